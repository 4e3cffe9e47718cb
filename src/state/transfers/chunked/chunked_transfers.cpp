/*
 * Routes a peer's transfer packets to the side that holds the transfer. Start, chunk and complete
 * concern incoming files and acknowledgements outgoing ones; pause and resume can mean either, so
 * the sender is asked for the id first. Decisions and lost links are passed to both sides.
 */
#include "state/transfers/chunked/chunked_transfers.h"

#include "utils/transfer_debug_log.h"

bool ChunkedTransfers::handlePacket(const QString& peerId, const FileTransferEvent& event) {
    switch (event.type) {
    case FileTransferEventType::start:
        m_receiver.handleStart(peerId, event);
        return true;
    case FileTransferEventType::chunk:
        m_receiver.handleChunk(peerId, event);
        return true;
    case FileTransferEventType::chunkAck:
        m_sender.handleChunkAck(peerId, event);
        return true;
    case FileTransferEventType::complete:
        m_receiver.handleComplete(peerId, event);
        return true;
    case FileTransferEventType::pause:
        // An id the sender does not know goes to the receiver, which can also pause or reopen a
        // file it knows just from the history.
        if (m_sender.hasTransfer(event.id)) {
            auto pausing = m_sender.pauseFromPeer(peerId, event);
            Q_UNUSED(pausing)
        } else {
            m_receiver.handlePause(peerId, event);
        }
        return true;
    case FileTransferEventType::resume:
        if (m_sender.hasTransfer(event.id)) {
            auto resuming = m_sender.resumeFromPeer(peerId, event.id, event.offset.value_or(0));
            Q_UNUSED(resuming)
        } else {
            m_receiver.handleResume(peerId, event);
        }
        return true;
    default:
        return false;
    }
}

void ChunkedTransfers::handleNegativeDecision(const QString& peerId, const QString& transferId,
                                              const std::optional<QString>& reason) {
    // The reason matters to the receiver alone: "cancelled" discards a running file, anything else
    // fails it.
    m_sender.stopForDecision(peerId, transferId);
    auto stopping = m_receiver.stopForSenderDecision(peerId, transferId, reason);
    Q_UNUSED(stopping)
}

void ChunkedTransfers::markPeerTransfersInterrupted(const QString& peerId) {
    m_sender.interruptPeer(peerId);
    m_receiver.interruptPeer(peerId);
}
