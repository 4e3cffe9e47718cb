/*
 * Sorts transfer packets by type and either runs their handler at once or queues it on one of two
 * serial chains, chunked and folder, keyed by peer and transfer id. Packets about an outgoing
 * transfer skip the chains; incoming ones become steps that own a copy of the packet. Decisions,
 * recalls and removals join a chain only while it is busy for their key. An alive flag covers all
 * of it: once it is cleared, new packets are dropped and steps still waiting return without doing
 * their work.
 */
#include "state/transfers/transfer_router.h"

#include <QDebug>
#include <exception>

#include "state/transfers/incoming_messages.h"
#include "state/transfers/transfer_context.h"
#include "state/transfers/transfer_seams.h"

namespace {

// Runs one step and logs what it throws, so the steps behind it still run.
SerialChain::Step guarded(const char* label, AliveFlag::Token alive, SerialChain::Step step) {
    return [label, alive, step = std::move(step)]() -> QCoro::Task<void> {
        // Checked when the step's turn comes, not when it is queued, so a dispose in between turns
        // the step into a no-op. A step already past this line runs on.
        if (!alive) {
            co_return;
        }
        try {
            auto running = step();
            co_await running;
        } catch (const std::exception& error) {
            qDebug().noquote() << label << error.what();
        }
    };
}

// Runs a step that may record an incoming item, then notes when this side received it: the
// peer's recall window is counted from here, never from the time the peer claims, and from the
// first receipt only (a start sent again or the end of the transfer does not renew it).
SerialChain::Step thenNoteReceipt(IncomingMessages* incoming, QString peerId, QString messageId,
                                  SerialChain::Step step) {
    return [incoming, peerId = std::move(peerId), messageId = std::move(messageId),
            step = std::move(step)]() -> QCoro::Task<void> {
        // Read before the step, because the step itself may record the item and a later look could
        // not tell a first receipt from a repeat. Example: a first start finds nothing, so the
        // time is noted after it; if that start recorded the item, the complete behind it finds it
        // known and leaves the time alone.
        const bool known = incoming->holdsIncoming(peerId, messageId);
        auto running = step();
        co_await running;
        if (!known) {
            incoming->noteReceived(peerId, messageId);
        }
    };
}

} // namespace

// Keeps references, so both arguments must outlive the router. The component pointers inside the
// context are read again for each packet.
TransferRouter::TransferRouter(TransferContext& context, IncomingMessages& incoming)
    : m_context(context), m_incoming(incoming) {}

void TransferRouter::onChunkedChain(const QString& key, SerialChain::Step step) {
    m_chunked.enqueue(key, guarded("Chunked receive pipeline error: ", m_alive.token(), std::move(step)));
}

void TransferRouter::onFolderChain(const QString& key, SerialChain::Step step) {
    m_folders.enqueue(key, guarded("Folder receive pipeline error: ", m_alive.token(), std::move(step)));
}

// `step` and `now` must do the same work, since exactly one of them is used. A queued step
// outlives this call and must own its data; `now` runs before the call returns, so it may capture
// by reference.
void TransferRouter::behindRunningSteps(const QString& peerId, const QString& messageId, SerialChain::Step step,
                                        const std::function<void()>& now) {
    const QString key = incomingTransferKey(peerId, messageId);
    // A decision or a recall about a running receive waits behind the steps queued before it, so
    // a "cancelled" never overtakes the start it cancels, nor a recall the cancel before it.
    if (m_chunked.isBusy(key)) {
        // The chunked chain is asked first: if both chains were busy under one key, the step would
        // wait on this one alone.
        onChunkedChain(key, std::move(step));
    } else if (m_folders.isBusy(key)) {
        onFolderChain(key, std::move(step));
    } else {
        now();
    }
}

void TransferRouter::decide(const QString& peerId, const FileTransferEvent& event) {
    IncomingMessages* incoming = &m_incoming;
    auto step = [incoming, peerId, event]() -> QCoro::Task<void> {
        incoming->handleTransferDecision(peerId, event);
        co_return;
    };
    behindRunningSteps(peerId, event.id, std::move(step), [&]() { m_incoming.handleTransferDecision(peerId, event); });
}

void TransferRouter::recall(const QString& peerId, const QString& messageId) {
    IncomingMessages* incoming = &m_incoming;
    auto step = [incoming, peerId, messageId]() -> QCoro::Task<void> {
        auto recalling = incoming->handleIncomingRecall(peerId, messageId);
        co_await recalling;
    };
    // With no busy chain the recall starts here and its task is not awaited, so this may return
    // while the recall is still suspended.
    behindRunningSteps(peerId, messageId, std::move(step),
                       [&]() { m_incoming.handleIncomingRecall(peerId, messageId); });
}

void TransferRouter::endRemoved(const QString& peerId, const QString& messageId) {
    IncomingMessages* incoming = &m_incoming;
    auto step = [incoming, peerId, messageId]() -> QCoro::Task<void> {
        incoming->endRemovedReceive(peerId, messageId);
        co_return;
    };
    behindRunningSteps(peerId, messageId, std::move(step), [&]() { m_incoming.endRemovedReceive(peerId, messageId); });
}

void TransferRouter::handleIncomingFileTransfer(const QString& peerId, const FileTransferEvent& event) {
    // An empty id would give all such packets of peer "p1" the same key "p1::" and chain unrelated
    // transfers together.
    if (!m_alive.alive() || event.id.isEmpty()) {
        return;
    }
    const QString key = incomingTransferKey(peerId, event.id);
    // Queued steps hold these raw pointers as they were when the packet arrived, so a component
    // must outlive the steps queued for it.
    ChunkedFileTransfers* chunked = m_context.chunked;
    FolderTransfers* folders = m_context.folderTransfers;
    IncomingMessages* incoming = &m_incoming;
    switch (event.type) {
    case FileTransferEventType::start:
        onChunkedChain(key, thenNoteReceipt(incoming, peerId, event.id, [chunked, peerId, event]() {
                           return chunked->handleStart(peerId, event);
                       }));
        break;
    case FileTransferEventType::chunk:
        // A folderStart still waiting in its chain has not registered the transfer yet, so a busy
        // folder chain also marks the chunk as a folder's. Example: a folderStart and a chunk with
        // id "t1" arrive back to back; the first test may be false, but the second puts the chunk
        // behind its start.
        if (folders->hasIncomingTransfer(key) || m_folders.isBusy(key)) {
            onFolderChain(key, [folders, peerId, event]() { return folders->handleFolderChunk(peerId, event); });
        } else {
            onChunkedChain(key, [chunked, peerId, event]() { return chunked->handleChunk(peerId, event); });
        }
        break;
    case FileTransferEventType::chunkAck:
        // Folders share the chunk acknowledgement with single files.
        if (chunked->hasOutgoingTransfer(event.id)) {
            chunked->handleChunkAck(peerId, event);
        } else {
            // Acknowledgements for ids that neither component knows end up here too; the returned
            // bool is not used.
            folders->handleChunkAck(peerId, event);
        }
        break;
    case FileTransferEventType::pause:
        // The id alone tells the direction. If we are not sending under it, the peer is pausing
        // its own sending, and that must stay behind the chunks queued before it.
        if (chunked->hasOutgoingTransfer(event.id)) {
            chunked->handleOutgoingPause(peerId, event);
        } else {
            onChunkedChain(key, [chunked, peerId, event]() { return chunked->handleIncomingPause(peerId, event); });
        }
        break;
    case FileTransferEventType::resume:
        if (chunked->hasOutgoingTransfer(event.id)) {
            chunked->handleOutgoingResume(peerId, event);
        } else {
            onChunkedChain(key, [chunked, peerId, event]() { return chunked->handleIncomingResume(peerId, event); });
        }
        break;
    case FileTransferEventType::complete:
        // The chain drops the key's entry itself once its last step ended, and only its own.
        onChunkedChain(key, thenNoteReceipt(incoming, peerId, event.id, [chunked, peerId, event]() {
                           return chunked->handleComplete(peerId, event);
                       }));
        break;
    case FileTransferEventType::folderStart:
        onFolderChain(key, thenNoteReceipt(incoming, peerId, event.id, [folders, peerId, event]() {
                          return folders->handleFolderStart(peerId, event);
                      }));
        break;
    case FileTransferEventType::folderFile:
        onFolderChain(key, [folders, peerId, event]() { return folders->handleFolderFile(peerId, event); });
        break;
    case FileTransferEventType::folderComplete:
        onFolderChain(key, thenNoteReceipt(incoming, peerId, event.id, [folders, peerId, event]() {
                          return folders->handleFolderComplete(peerId, event);
                      }));
        break;
    // The chain is looked up by the incoming key, so a decision about something we send runs at
    // once unless a receive is busy under the same peer and id.
    case FileTransferEventType::decision:
        decide(peerId, event);
        break;
    case FileTransferEventType::recall:
        recall(peerId, event.id);
        break;
    }
}
