/*
 * Adapts the ChunkedFileTransfers interface to the sender and receiver inside ChunkedTransfers.
 * Incoming packets go straight to the receiver's coroutines, whose tasks are returned, while pause
 * and resume of outgoing files are started here and left to run.
 */
#include "state/transfers/chunked/chunked_file_service.h"

ChunkedFileService::ChunkedFileService(ChunkedTransferEnv& env) : m_transfers(env) {}

QCoro::Task<bool> ChunkedFileService::sendFile(OutgoingTransferRequest request) {
    SelectedTransferFile file = request.selection;
    // The size in the request replaces the one the selection carries.
    file.bytes = request.bytes;
    auto sending = m_transfers.sender().sendFileInChunks(request.contactId, request.messageId, file, request.kind);
    co_return co_await sending;
}

// Bypasses the receiver's own queue, which its handleStart() would use; the caller therefore has
// to run the steps of one transfer one after another, here and in the incoming handlers below.
QCoro::Task<void> ChunkedFileService::handleStart(QString peerId, FileTransferEvent event) {
    return m_transfers.receiver().start(std::move(peerId), std::move(event));
}

QCoro::Task<void> ChunkedFileService::handleChunk(QString peerId, FileTransferEvent event) {
    return m_transfers.receiver().chunk(std::move(peerId), std::move(event));
}

QCoro::Task<void> ChunkedFileService::handleComplete(QString peerId, FileTransferEvent event) {
    return m_transfers.receiver().complete(std::move(peerId), std::move(event));
}

QCoro::Task<void> ChunkedFileService::handleIncomingPause(QString peerId, FileTransferEvent event) {
    return m_transfers.receiver().pause(std::move(peerId), std::move(event));
}

QCoro::Task<void> ChunkedFileService::handleIncomingResume(QString peerId, FileTransferEvent event) {
    return m_transfers.receiver().answerResume(std::move(peerId), std::move(event));
}

bool ChunkedFileService::hasOutgoingTransfer(const QString& transferId) const {
    return m_transfers.sender().hasTransfer(transferId);
}

void ChunkedFileService::handleChunkAck(const QString& peerId, const FileTransferEvent& event) {
    m_transfers.sender().handleChunkAck(peerId, event);
}

void ChunkedFileService::handleOutgoingPause(const QString& peerId, const FileTransferEvent& event) {
    // Not awaited, as the handler returns nothing: a QCoro task keeps running after its handle is
    // gone.
    auto pausing = m_transfers.sender().pauseFromPeer(peerId, event);
    Q_UNUSED(pausing)
}

void ChunkedFileService::handleOutgoingResume(const QString& peerId, const FileTransferEvent& event) {
    // A resume without an offset counts as one from byte 0.
    auto resuming = m_transfers.sender().resumeFromPeer(peerId, event.id, event.offset.value_or(0));
    Q_UNUSED(resuming)
}

bool ChunkedFileService::hasIncomingTransfer(const QString& key) const {
    // Splits at the first separator: "a::b" gives peer "a" and transfer "b". A transfer id may
    // hold "::" itself, a peer id may not.
    const qsizetype split = key.indexOf(QStringLiteral("::"));
    if (split < 0) {
        return false;
    }
    return m_transfers.receiver().hasTransfer(key.left(split), key.mid(split + 2));
}

void ChunkedFileService::stopOutgoingForPeer(const QString& peerId, const QString& transferId) {
    m_transfers.sender().stopForDecision(peerId, transferId);
}

void ChunkedFileService::endIncoming(const QString& peerId, const QString& transferId, bool discard) {
    // With discard a running transfer's message ends as cancelled, without it as failed. The
    // partial file is deleted either way, and the peer is not told of it.
    auto ending = m_transfers.receiver().stopForSenderDecision(
        peerId, transferId, discard ? std::optional<QString>(QStringLiteral("cancelled")) : std::nullopt);
    Q_UNUSED(ending)
}

void ChunkedFileService::linkLost(const QString& peerId) {
    m_transfers.markPeerTransfersInterrupted(peerId);
}

QCoro::Task<bool> ChunkedFileService::pauseTransfer(TransferMessage message) {
    return m_transfers.sender().pause(std::move(message));
}

QCoro::Task<bool> ChunkedFileService::resumeTransfer(TransferMessage message) {
    return m_transfers.sender().resume(std::move(message));
}

QCoro::Task<bool> ChunkedFileService::cancelTransfer(TransferMessage message) {
    return m_transfers.sender().cancel(std::move(message));
}

void ChunkedFileService::dispose() {
    m_transfers.sender().dispose();
    m_transfers.receiver().dispose();
}
