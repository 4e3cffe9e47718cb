#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"
#include "models/transfer_message.h"
#include "state/changes/state_changes.h"
#include "state/files/local_file_locator.h"
#include "state/files/saved_location_label.h"
#include "state/files/storage_figures.h"

class BinaryMessenger;
class FileActionsService;
class FileLauncher;
class HistoryFileMessages;
class LegacyFolderArchives;
class ManagedFolders;
class MediaPreviews;
class MessageFiles;
class MessageHistoryPort;
class PayloadRestore;
class ReadableFileResolver;
class ReceiveFolders;
class StalePathRepair;
class WebTransferGlue;
class WebTransferPort;

// The files of this device in one place: finding, opening and revealing a message's file, the
// previews, the storage figures and the cache, old folder archives, and the browser-transfer glue.
// AppState owns one and forwards to it.
class LocalFiles final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalFiles)

public:
    struct Options {
        QString dataFolder;
        MessageHistoryPort* history = nullptr;
        const ManagedFolders* managed = nullptr;
        const ReceiveFolders* folders = nullptr;
        BinaryMessenger* messenger = nullptr; // none: every host call counts as not served
        WebTransferPort* webTransfer = nullptr;
        const ActiveTransferFiles* transfers = nullptr;
        QString tempFolder; // empty: the system's temporary folder
        // The texts of the current language and the current profile's import choices.
        std::function<QString(const QString& key)> text;
        std::function<std::pair<bool, bool>()> autoImport;                   // images, videos
        std::function<QCoro::Task<QList<SelectedTransferFile>>()> pickFiles; // empty: the host's picker
        std::function<void(StateChanges)> notify;
        // The bytes of payloads held in the history, kept as it changes (empty: walked for).
        std::function<std::int64_t()> payloadBytes;
    };

    explicit LocalFiles(Options options, QObject* parent = nullptr);
    ~LocalFiles() override;

    const StorageSnapshot& storageSnapshot() const;
    QCoro::Task<void> refreshStorageStats();
    // After a change of stored files or messages, with nothing waiting for the figures.
    void refreshStorageAfterChange();
    QCoro::Task<void> clearCache();

    QCoro::Task<std::optional<QString>> resolveReadableLocalPathForPreview(TransferMessage message,
                                                                           int attachmentIndex);
    QCoro::Task<bool> openMessageFile(TransferMessage message);
    QCoro::Task<bool> revealMessageFile(TransferMessage message);
    QCoro::Task<bool> openStorageLocation();
    QString savedLocationLabelFor(const TransferMessage& message) const;
    // After the history's load: moved pictures and videos found again (nothing saved here); true
    // when a message changed.
    QCoro::Task<bool> repairStaleLocalPaths();

    MediaPreviews& previews() const { return *m_previews; }
    LegacyFolderArchives& archives() const { return *m_archives; }
    WebTransferGlue& webTransfer() const { return *m_webTransfer; }
    StorageFigures& storage() const { return *m_storage; }

private:
    LocalFileLocator::SearchFolders searchFolders(TransferKind kind) const;

    Options m_options;
    std::unique_ptr<FileActionsService> m_fileActions;
    std::unique_ptr<HistoryFileMessages> m_messages;
    std::unique_ptr<FileLauncher> m_launcher;
    std::unique_ptr<ReadableFileResolver> m_resolver;
    MediaPreviews* m_previews = nullptr;
    StorageFigures* m_storage = nullptr;
    std::unique_ptr<LegacyFolderArchives> m_archives;
    std::unique_ptr<PayloadRestore> m_restore;
    std::unique_ptr<MessageFiles> m_files;
    std::unique_ptr<StalePathRepair> m_repair;
    WebTransferGlue* m_webTransfer = nullptr;
};
