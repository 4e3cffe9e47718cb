#pragma once

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/date_time.h"
#include "models/file_transfer_event.h"
#include "models/transfer_file_record.h"
#include "models/transfer_message.h"
#include "utils/async_guard.h"
#include "utils/serial_chain.h"

class FolderTransferEnvironment;
class ManagedFolders;

// One running incoming folder transfer, keyed by peer id "::" transfer id.
struct IncomingFolderTransfer {
    QString peerId;
    QString transferId;
    QString announcedName;
    QString folderName; // the announced name with "/", "\" and ":" replaced
    std::int64_t declaredTotal = 0;
    std::int64_t declaredFileCount = 0;
    QString stagingFolder;
    DateTime timestamp;
    std::unique_ptr<QFile> output;
    std::int64_t currentDeclared = 0;
    std::int64_t currentReceived = 0;
    std::optional<QString> currentRelativePath;
    QList<TransferFileRecord> records;
    QHash<QString, qsizetype> recordIndex; // relative path to its record, so updates stay O(1)
    std::int64_t announcedBytes = 0;       // sum of the announced file sizes
    std::int64_t received = 0;
    std::int64_t nextChunkIndex = 0;
    int chunksSinceFlush = 0;
    QByteArray chunkBuffer; // a chunk decoded here, reused by the next
    bool cancelled = false;
};

// Builds a received folder in a staging folder of the application-data folder, one file at a
// time under sanitised relative paths, accepting chunks only at the expected folder-wide offset.
// On completion the folder is moved into the receive folder for folders, or held in staging
// while the user decides. A failed folder leaves nothing behind.
class FolderReceiver final {
    Q_DISABLE_COPY_MOVE(FolderReceiver)

public:
    // Files one folder may announce: a bound on the records and the staging tree a peer can make.
    static constexpr int kMaxFiles = 100000;
    // Chunks between flushes of the file being written.
    static constexpr int kFlushEveryChunks = 4;

    struct Options {
        FolderTransferEnvironment* environment = nullptr;
        // Decides every write, move and delete: the staging root and the receive folder must be
        // among its roots.
        const ManagedFolders* managed = nullptr;
        int maxFiles = kMaxFiles;
    };

    explicit FolderReceiver(Options options);
    ~FolderReceiver();

    static QString transferKey(const QString& peerId, const QString& transferId);
    // "<application data>/incoming_folders".
    QString stagingRoot() const;

    // Queues the packet in its transfer's chain ("folderStart", "folderFile", "folderComplete",
    // and a "fileChunk" of a running folder transfer). False when it is not a folder packet.
    bool handle(const QString& peerId, const FileTransferEvent& event);
    // Whether a "fileChunk" of this id belongs to a folder transfer.
    bool ownsChunk(const QString& peerId, const QString& transferId) const;
    // Completes when every queued packet of the key has been handled.
    QCoro::Task<void> idle(QString peerId, QString transferId);

    QCoro::Task<void> fail(QString peerId, QString transferId, QString reason, bool notifyPeer = true);
    // The sender cancelled: the transfer and its staging folder go; the message is left alone.
    void discard(const QString& peerId, const QString& transferId);
    // The sender's negative decision arrived: the running transfer stops taking data.
    void markCancelled(const QString& peerId, const QString& transferId);
    // The link to the peer is lost: every running folder of it fails without telling the peer.
    QCoro::Task<void> peerLost(QString peerId);
    int countForPeer(const QString& peerId) const;

    // The user accepted a pending folder: the message as it should be stored.
    TransferMessage finalizePending(const TransferMessage& message, const QString& fallbackName);
    // The user rejected a pending folder: its staging folder goes.
    void discardPending(const TransferMessage& message);
    // The folder in the receive folder for folders; none when it cannot be placed there.
    std::optional<QString> finalize(const QString& stagingFolder, const QString& name);
    // The same with the receive folder given (blocking; callable on a worker with copies).
    static std::optional<QString> finalizeInto(const QString& destination, const ManagedFolders& managed,
                                               const QString& stagingFolder, const QString& name);

    // At start: removes every staging folder that no message refers to any more (left behind by
    // an exit during a transfer). Blocking: the caller runs it on a worker or before the loop.
    static void sweepStaging(const QString& stagingRoot, const QSet<QString>& referencedPaths,
                             const ManagedFolders& managed);

    bool isRunning(const QString& peerId, const QString& transferId) const {
        return m_transfers.contains(transferKey(peerId, transferId));
    }
    const IncomingFolderTransfer* transfer(const QString& peerId, const QString& transferId) const;
    QStringList runningStagingFolders() const;

    // The packet steps themselves, for a caller that keeps the per-key chains itself.
    QCoro::Task<void> start(QString peerId, FileTransferEvent event);
    QCoro::Task<void> appendFile(QString peerId, FileTransferEvent event);
    QCoro::Task<void> appendChunk(QString peerId, FileTransferEvent event);
    QCoro::Task<void> complete(QString peerId, FileTransferEvent event);

private:
    using TransferPtr = std::shared_ptr<IncomingFolderTransfer>;

    QCoro::Task<void> dispatch(QString peerId, FileTransferEvent event);
    QCoro::Task<void> markFailed(TransferPtr transfer, QString reason, bool notifyPeer);
    void dropTransfer(const TransferPtr& transfer);
    void markFileStatus(IncomingFolderTransfer& transfer, const QString& relativePath, TransferFileStatus status,
                        std::optional<std::int64_t> bytes = std::nullopt);
    void publishRecords(const IncomingFolderTransfer& transfer);
    static void closeOutput(IncomingFolderTransfer& transfer);

    Options m_options;
    QHash<QString, TransferPtr> m_transfers;
    QSet<QString> m_chainKeys; // keys with a chain entry (a "fileChunk" may wait behind a start)
    SerialChain m_chains;
    AliveFlag m_alive;
};
