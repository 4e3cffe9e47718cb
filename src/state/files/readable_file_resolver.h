#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "state/files/local_file_locator.h"
#include "state/files/received_file_index.h"
#include "utils/async_guard.h"

class Clock;
class FileMessageStore;
class ManagedFolders;
class MediaPreviews;

// Finds a readable file for a message or one of its attachments: the stored path, the cached
// preview, or the same name and size found again in the receive and import folders (written back
// into the message when it lies inside the managed folders).
class ReadableFileResolver final {
    Q_DISABLE_COPY_MOVE(ReadableFileResolver)

public:
    struct Options {
        FileMessageStore* messages = nullptr;
        const ManagedFolders* managed = nullptr;
        MediaPreviews* previews = nullptr;
        std::function<LocalFileLocator::SearchFolders(TransferKind)> searchFolders;
        const Clock* clock = nullptr; // none: the system's
    };

    explicit ReadableFileResolver(Options options);
    ~ReadableFileResolver();

    QCoro::Task<std::optional<QString>> resolveReadableLocalPath(TransferMessage message, bool writeBack,
                                                                 int attachmentIndex);
    // Videos: the thumbnail; every other kind: the readable path with write-back.
    QCoro::Task<std::optional<QString>> resolveForPreview(TransferMessage message, int attachmentIndex);
    // Images and videos: the file of the message (or attachment) found again by its name and size
    // in the receive and import folders, from listings walked on a worker; nothing is written back.
    QCoro::Task<std::optional<QString>> locateMovedFile(TransferMessage message, int attachmentIndex);

    ReceivedFileIndex& index() { return m_index; }

private:
    Options m_options;
    ReceivedFileIndex m_index;
    AliveFlag m_alive;
};
