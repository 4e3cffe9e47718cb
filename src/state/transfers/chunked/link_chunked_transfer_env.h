/*
 * Binds the chunked file components to the application through one bundle of pointers and
 * functions, handed over at construction and kept for the object's lifetime. Calls that send go
 * out as coroutines answering whether the write succeeded, while history, folders, clock and
 * timers are handed out by reference. OutgoingChunkedSender, for one, reaches its peer, its
 * history and its timers only through this interface, so the environment has to outlive it.
 */
#pragma once

#include <functional>
#include <memory>

#include "state/transfers/chunked/chunked_transfer_env.h"
#include "state/transfers/chunked/transfer_waiter.h"

class LinkServicePort;

// The chunked file components' environment in the application: packets through the link port,
// the history, the one containment check and Qt timers; the rest comes from the state's parts as
// functions (left empty they do nothing, or answer "no").
class LinkChunkedTransferEnv final : public ChunkedTransferEnv {
public:
    // The pointers are borrowed, not owned. What they point to, and whatever the functions
    // capture, must stay valid as long as the environment does.
    struct Parts {
        LinkServicePort* link = nullptr;
        // Must be set although it defaults to null, because history() dereferences it without a
        // check. The same goes for folders and managedFolders().
        MessageHistoryPort* history = nullptr;
        const ManagedFolders* folders = nullptr;
        const Clock* clock = nullptr; // default: the system clock
        // The sender passes forceReconnect as true only on the third attempt at a file start; its
        // other calls accept a link that is already up.
        std::function<QCoro::Task<bool>(QString peerId, bool forceReconnect)> ensureConnected;
        std::function<void(const QString& peerId)> markLinkDisconnected;
        std::function<void(const QString& peerId)> checkLink;
        std::function<bool(const QString& peerId)> isSlowPeer; // empty: every peer is slow
        // A false result makes the sender mark the message failed and send nothing, so true has to
        // mean that the record was really written.
        std::function<QCoro::Task<bool>(const TransferMessage& message)> addOutgoingMessage;
        std::function<void(const QString& contactId, const SelectedTransferFile& file, TransferKind kind)>
            addFailedFileMessage;
        std::function<void(const TransferMessage& message)> addIncomingMessage;
        std::function<void(const QString& conversationId, const QString& messageId)> announce;
        std::function<bool(const QString& peerId)> requiresReceiveConfirmation;
        std::function<void()> refreshStorageStats;
        // The sender calls this once the outgoing message is recorded and still has the status
        // sending, before the first packet.
        std::function<void(const TransferMessage& message)> transferStarted;
        std::function<void(const TransferMessage& message)> cachePreview;
        std::function<QString(TransferKind kind)> incomingDirectoryFor;
        std::function<QString()> unnamedFileName;
        int incomingIdleTimeoutMs = TransferLimits::kIncomingIdleTimeoutMs;
    };

    explicit LinkChunkedTransferEnv(Parts parts);

    // Free space of the volume of `folder`, found through its nearest existing parent.
    static std::optional<std::int64_t> freeBytesOfVolume(const QString& folder);

    const Clock& clock() const override;
    TransferTimers& timers() override { return m_timers; }
    int incomingIdleTimeoutMs() const override { return m_parts.incomingIdleTimeoutMs; }
    MessageHistoryPort& history() override { return *m_parts.history; }
    const ManagedFolders& managedFolders() const override { return *m_parts.folders; }
    // The strings are taken by value because a coroutine can suspend and outlive the arguments of
    // its caller.
    QCoro::Task<bool> sendFileStart(QString peerId, QString transferId, TransferKind kind, QString fileName,
                                    std::int64_t bytes, DateTime timestamp) override;
    QCoro::Task<bool> sendFileChunk(QString peerId, QString transferId, std::int64_t chunkIndex, std::int64_t offset,
                                    QByteArray chunk) override;
    // Builds the wire line into the caller's buffer ahead of time, so the time spent encoding
    // overlaps the wait for the previous acknowledgement.
    void prepareFileChunk(QByteArray& line, const QString& transferId, std::int64_t chunkIndex, std::int64_t offset,
                          QByteArrayView chunk) const override;
    // Takes chunk and line by value so the caller can move them in. Their memory is reusable by
    // the reader once these copies are released.
    QCoro::Task<bool> sendPreparedFileChunk(QString peerId, QString transferId, std::int64_t chunkIndex,
                                            std::int64_t offset, QByteArray chunk, QByteArray line) override;
    QCoro::Task<bool> sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                       std::int64_t offset) override;
    QCoro::Task<bool> sendFilePause(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendFileResume(QString peerId, QString transferId, std::int64_t offset) override;
    QCoro::Task<bool> sendFileComplete(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                          std::optional<QString> reason) override;
    QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId) override;
    QCoro::Task<bool> ensureConnected(QString peerId, bool forceReconnect) override;
    void markLinkDisconnected(const QString& peerId) override;
    void checkLink(const QString& peerId) override;
    bool isSlowPeer(const QString& peerId) const override;
    // Takes a reference, unlike the send calls, so the caller must keep the message alive until
    // the task ends. The sender does so by awaiting it with the message in its own frame.
    QCoro::Task<bool> addOutgoingMessage(const TransferMessage& message) override;
    void addFailedFileMessage(const QString& contactId, const SelectedTransferFile& file, TransferKind kind) override;
    void addIncomingMessage(const TransferMessage& message) override;
    void announce(const QString& conversationId, const QString& messageId) override;
    bool requiresReceiveConfirmation(const QString& peerId) const override;
    void refreshStorageStats() override;
    void transferStarted(const TransferMessage& message) override;
    void cachePreview(const TransferMessage& message) override;
    QString incomingDirectoryFor(TransferKind kind) const override;
    std::optional<std::int64_t> freeBytesAt(const QString& folder) const override;
    QString unnamedFileName() const override;

private:
    Parts m_parts;
    QtTransferTimers m_timers;
};
