/*
 * Declares the adapter through which users of the ChunkedFileTransfers interface drive chunked
 * files. It owns both the sending and the receiving side through one member, so their running
 * transfers live no longer than the service. Small queries are answered inline from the two sides,
 * and the rest is forwarded in the source file.
 */
#pragma once

#include "state/transfers/chunked/chunked_transfers.h"
#include "state/transfers/transfer_seams.h"

class ChunkedTransferEnv;

// The chunked file components behind the hand-over point of the inline send and receive path.
class ChunkedFileService final : public ChunkedFileTransfers {
public:
    // The environment is not owned and has to outlive the service, because both sides keep working
    // with it.
    explicit ChunkedFileService(ChunkedTransferEnv& env);

    ChunkedTransfers& transfers() { return m_transfers; }

    QCoro::Task<bool> sendFile(OutgoingTransferRequest request) override;
    bool wasPausedOrCancelled(const QString& transferId) const override {
        return m_transfers.sender().wasPausedOrCancelled(transferId);
    }
    QStringList outgoingFiles() const override { return m_transfers.sender().filesInUse(); }
    QCoro::Task<void> handleStart(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleChunk(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleComplete(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleIncomingPause(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleIncomingResume(QString peerId, FileTransferEvent event) override;
    bool hasOutgoingTransfer(const QString& transferId) const override;
    void handleChunkAck(const QString& peerId, const FileTransferEvent& event) override;
    void handleOutgoingPause(const QString& peerId, const FileTransferEvent& event) override;
    void handleOutgoingResume(const QString& peerId, const FileTransferEvent& event) override;
    // The key has the form "peer::transfer", as IncomingChunkedReceiver::transferKey() builds it.
    bool hasIncomingTransfer(const QString& key) const override;
    void stopOutgoingForPeer(const QString& peerId, const QString& transferId) override;
    void endIncoming(const QString& peerId, const QString& transferId, bool discard) override;
    void linkLost(const QString& peerId) override;
    int outgoingCountForPeer(const QString& peerId) const override {
        return static_cast<int>(m_transfers.sender().recordsForPeer(peerId).size());
    }
    // Counts running records, paused ones included; an unfinished file known just from the history
    // does not count.
    int incomingCountForPeer(const QString& peerId) const override {
        return m_transfers.receiver().transferCountForPeer(peerId);
    }
    QCoro::Task<bool> pauseTransfer(TransferMessage message) override;
    QCoro::Task<bool> resumeTransfer(TransferMessage message) override;
    QCoro::Task<bool> cancelTransfer(TransferMessage message) override;
    void dispose() override;

private:
    // Held by value and not copyable, which makes the service not copyable either.
    ChunkedTransfers m_transfers;
};
