#pragma once

#include <QHash>
#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/date_time.h"
#include "models/selected_transfer_file.h"
#include "models/transfer_file_status.h"
#include "state/transfers/folders/folder_chunk_ack_wait.h"
#include "state/transfers/folders/folder_enumeration.h"
#include "utils/async_guard.h"

class Clock;
class FolderTransferEnvironment;

// One running outgoing folder transfer, registered under its transfer id.
struct OutgoingFolderTransfer {
    QString contactId;
    QString transferId;
    QString folderName;
    DateTime timestamp;
    QList<FolderEntry> entries;
    std::int64_t totalBytes = 0;
    std::int64_t sentBytes = 0;
    std::int64_t nextChunkIndex = 0;
    int currentFileIndex = -1;
    bool cancelled = false;
    bool waiting = false;   // recorded and listed, behind other transfers of the contact
    FolderChunkAckWait ack; // shared by every file of the folder
};

// Sends a folder to a contact as "folderStart", then per file "folderFile" and its chunks with
// folder-wide indexes and offsets, then "folderComplete". Each chunk waits for its
// acknowledgement (or is paced) before the next one is read.
class FolderSender final {
    Q_DISABLE_COPY_MOVE(FolderSender)

public:
    // Bytes of one chunk: the size every peer expects.
    static constexpr std::int64_t kChunkBytes = 262144;
    // Files per folder: a bound on the records one message and one transfer hold.
    static constexpr int kMaxFiles = 100000;
    // Tries to write "folderStart": plain, after a link check, after a forced reconnect.
    static constexpr int kStartAttempts = 3;

    struct Options {
        FolderTransferEnvironment* environment = nullptr;
        const Clock* clock = nullptr;
        FolderChunkAckTimings timings;
        int maxFiles = kMaxFiles;
    };

    explicit FolderSender(Options options);
    ~FolderSender();

    // Records the folder message under `messageId`, lists the folder on a worker and registers
    // the transfer as waiting; false (the message failed) when the folder cannot be sent.
    QCoro::Task<bool> prepareFolder(QString contactId, QString messageId, SelectedTransferFile selection);
    // Runs the transfer prepared under `messageId` (prepared now when it was not); true only when
    // the whole folder was sent. The caller runs it in the contact's transfer chain, once the
    // contact is linked.
    QCoro::Task<bool> sendFolder(QString contactId, QString messageId, SelectedTransferFile selection);

    // An acknowledgement for a running folder transfer from its contact; true when it matched.
    bool acknowledge(const QString& peerId, const QString& transferId, std::int64_t chunkIndex);
    // The user's cancel or the peer's negative decision: the job stops and changes no status.
    bool cancel(const QString& transferId);
    // The contact's link is gone: every transfer to it stops.
    void cancelContact(const QString& contactId);
    int countForContact(const QString& contactId) const;

    bool isRunning(const QString& transferId) const { return m_transfers.contains(transferId); }
    QStringList runningIds() const { return m_transfers.keys(); }
    const OutgoingFolderTransfer* transfer(const QString& transferId) const;

private:
    using TransferPtr = std::shared_ptr<OutgoingFolderTransfer>;

    QCoro::Task<bool> runJob(TransferPtr transfer);
    QCoro::Task<bool> sendStart(TransferPtr transfer);
    QCoro::Task<void> sendEntryChunks(TransferPtr transfer, FolderEntry entry);
    QCoro::Task<void> sendChunkPayload(TransferPtr transfer, QByteArray bytes);
    void setFileStatus(const OutgoingFolderTransfer& transfer, int index, TransferFileStatus status);
    void failMessage(const QString& contactId, const QString& transferId, std::int64_t transferred);
    void logFailure(const OutgoingFolderTransfer& transfer, const QString& error);

    Options m_options;
    QHash<QString, TransferPtr> m_transfers;
    AliveFlag m_alive;
};
