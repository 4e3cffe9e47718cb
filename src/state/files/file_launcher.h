#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_kind.h"

class FileActionsService;

// Opening and revealing files through the host, with the fall-backs a user expects: a file the
// host cannot open is shown in the file manager, and what cannot be shown opens the common
// receive folder. Nothing here throws.
class FileLauncher final {
public:
    struct Options {
        const FileActionsService* fileActions = nullptr; // none: every host call counts as failed
        std::function<QString()> commonReceiveFolder;
    };

    explicit FileLauncher(Options options);

    // Opens a message's file; a "no" from the host reveals it instead; a failed call is false.
    QCoro::Task<bool> openFile(QString path, TransferKind kind) const;
    // Opens a received folder; a "no" opens the common receive folder; a failed call is false.
    QCoro::Task<bool> openFolder(QString folder) const;
    // Reveals a message: its folder (folder transfers) when given, else its location; falls back
    // to the common receive folder.
    QCoro::Task<bool> revealMessage(std::optional<QString> folder, std::optional<QString> location) const;
    // Shows the common receive folder (created first).
    QCoro::Task<bool> openStorageLocation() const;

    // References as they are, an existing file or folder unchanged, anything else the folder to
    // show instead.
    static QString pathForReveal(const QString& path, const QString& commonReceiveFolder);
    // The folder itself, a file's parent folder, else the common receive folder.
    static QString directoryPathForReveal(const QString& path, const QString& commonReceiveFolder);

private:
    QString commonFolder() const;

    Options m_options;
};
