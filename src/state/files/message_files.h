#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "utils/async_guard.h"

class FileLauncher;
class LegacyFolderArchives;
class PayloadRestore;
class ReadableFileResolver;

// Opening and revealing a message's file or folder: the file is looked for as the previews look
// for it (stored path, then the same name and size found again), a folder message's folder is
// its stored folder or the one unpacked from its old archive; a file that is gone but whose
// payload the message still holds is written again.
class MessageFiles final {
    Q_DISABLE_COPY_MOVE(MessageFiles)

public:
    struct Options {
        ReadableFileResolver* resolver = nullptr;
        const FileLauncher* launcher = nullptr;
        LegacyFolderArchives* archives = nullptr; // none: old archives are not unpacked
        PayloadRestore* restore = nullptr;        // none: files are not written from payloads
    };

    explicit MessageFiles(Options options);
    ~MessageFiles();

    QCoro::Task<bool> openMessageFile(TransferMessage message);
    QCoro::Task<bool> revealMessageFile(TransferMessage message);

    // The message's readable file: its first attachment's or its own; references as they are.
    QCoro::Task<std::optional<QString>> messageFilePath(TransferMessage message);
    // Where the message's item is, for revealing: its file, else its stored path when it exists.
    QCoro::Task<std::optional<QString>> messageLocationPath(TransferMessage message);
    // A folder message's folder: the stored folder, else the one unpacked from its old archive.
    QCoro::Task<std::optional<QString>> folderFor(TransferMessage message);

private:
    Options m_options;
    AliveFlag m_alive;
};
