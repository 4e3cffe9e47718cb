#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "utils/async_guard.h"

class FileMessageStore;
class ManagedFolders;

// Folder messages of an older version hold the folder as one gzip-compressed tar archive. This
// unpacks one when the user opens or reveals it: into a new folder of the common receive folder,
// on a worker. On a complete unpack the message points at the folder from then on, and the
// archive of a received message is deleted; on failure the message and its archive stay as they
// were and the partly written folder goes.
class LegacyFolderArchives final {
    Q_DISABLE_COPY_MOVE(LegacyFolderArchives)

public:
    struct Options {
        FileMessageStore* messages = nullptr;
        const ManagedFolders* managed = nullptr;
        // The common receive folder at the time of the call.
        std::function<QString()> destination;
        // The localized name of a folder message that has none.
        std::function<QString()> fallbackFolderName;
        // Called after a successful unpack (the storage figures follow the change).
        std::function<void()> storageChanged;
        // Below 0: the free space of the destination's volume.
        std::int64_t maxUnpackedBytes = -1;
    };

    explicit LegacyFolderArchives(Options options);
    ~LegacyFolderArchives();

    // The unpacked folder of a folder message whose archive is `archivePath` (the file that the
    // caller located for it), or none.
    QCoro::Task<std::optional<QString>> extractFolderArchive(TransferMessage message, QString archivePath);

    // The message's name less a final ".tar.gz", made safe as a folder name.
    static QString folderNameFor(const QString& fileName);
    // `name` in `folder`, or "name (1)", "name (2)", ... when taken, the name cut at a character
    // boundary so that each stays within one folder level's 255 bytes.
    static QString uniqueDirectory(const QString& folder, const QString& name);

private:
    Options m_options;
    AliveFlag m_alive;
};
