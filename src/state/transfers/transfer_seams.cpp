/*
 * Gives the null streaming components their failure answers. A send reports a failed message
 * through one hook and returns false, an incoming start is refused through the other, and an
 * accepted folder comes back with status failed.
 */
#include "state/transfers/transfer_seams.h"
#include "state/transfers/decision_reasons.h"


namespace {

using DecisionReasons::kReceiveFailed;

void failIncoming(const TransferSeamHooks& hooks, const QString& peerId, const QString& transferId) {
    // An unset hook is skipped, since calling an empty std::function throws
    // std::bad_function_call.
    if (hooks.sendDecision) {
        hooks.sendDecision(peerId, transferId, false, kReceiveFailed);
    }
}

bool failOutgoing(const TransferSeamHooks& hooks, const OutgoingTransferRequest& request) {
    if (hooks.addFailedFileMessage) {
        hooks.addFailedFileMessage(request);
    }
    return false;
}

} // namespace

QCoro::Task<bool> NullChunkedFileTransfers::sendFile(OutgoingTransferRequest request) {
    co_return failOutgoing(m_hooks, request);
}

QCoro::Task<void> NullChunkedFileTransfers::handleStart(QString peerId, FileTransferEvent event) {
    failIncoming(m_hooks, peerId, event.id);
    co_return;
}

QCoro::Task<bool> NullFolderTransfers::sendFolder(OutgoingTransferRequest request) {
    co_return failOutgoing(m_hooks, request);
}

QCoro::Task<void> NullFolderTransfers::handleFolderStart(QString peerId, FileTransferEvent event) {
    failIncoming(m_hooks, peerId, event.id);
    co_return;
}

QCoro::Task<TransferMessage> NullFolderTransfers::finishAcceptedFolder(TransferMessage message) {
    co_return message.copyWith({.status = TransferStatus::failed});
}
