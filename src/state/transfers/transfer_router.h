#pragma once

#include <QString>
#include <functional>

#include "models/file_transfer_event.h"
#include "utils/async_guard.h"
#include "utils/serial_chain.h"

class IncomingMessages;
struct TransferContext;

// Hands every transfer control packet of a linked peer to the step that handles it: steps of
// one incoming transfer run one after another on the chunked or the folder chain of its key,
// packets about our own sending run at once.
class TransferRouter final {
public:
    TransferRouter(TransferContext& context, IncomingMessages& incoming);
    TransferRouter(const TransferRouter&) = delete;
    TransferRouter& operator=(const TransferRouter&) = delete;

    void dispose() { m_alive.clear(); }

    void handleIncomingFileTransfer(const QString& peerId, const FileTransferEvent& event);
    // The message of an arriving item was removed here: its receive ends behind the steps queued
    // before, so none of them writes into what the removal deletes.
    void endRemoved(const QString& peerId, const QString& messageId);
    bool chunkedChainBusy(const QString& key) const { return m_chunked.isBusy(key); }
    bool folderChainBusy(const QString& key) const { return m_folders.isBusy(key); }

private:
    void onChunkedChain(const QString& key, SerialChain::Step step);
    void onFolderChain(const QString& key, SerialChain::Step step);
    // Queues `step` on the busy chain of the transfer, else runs `now` at once.
    void behindRunningSteps(const QString& peerId, const QString& messageId, SerialChain::Step step,
                            const std::function<void()>& now);
    void decide(const QString& peerId, const FileTransferEvent& event);
    void recall(const QString& peerId, const QString& messageId);

    TransferContext& m_context;
    IncomingMessages& m_incoming;
    SerialChain m_chunked;
    SerialChain m_folders;
    AliveFlag m_alive;
};
