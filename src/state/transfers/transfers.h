#pragma once

#include <memory>

#include "state/transfers/chunked/chunked_transfer_env.h"
#include "state/transfers/incoming_messages.h"
#include "state/transfers/outgoing_queue.h"
#include "state/transfers/outgoing_transfers.h"
#include "state/transfers/transfer_context.h"
#include "state/transfers/transfer_router.h"
#include "state/transfers/transfer_seams.h"
#include "utils/clock.h"

// Owns the transfer components of the state and the streaming components behind the seams
// (null stand-ins until real ones are installed).
class Transfers final {
public:
    explicit Transfers(TransferContext context);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // The hooks a streaming component is built with.
    TransferSeamHooks seamHooks();
    // `env`, when given, is what `chunked` was built over: it is kept until `chunked` is gone.
    void installChunked(std::unique_ptr<ChunkedFileTransfers> chunked,
                        std::unique_ptr<ChunkedTransferEnv> env = nullptr);
    void installFolders(std::unique_ptr<FolderTransfers> folders);

    TransferContext& context() { return m_context; }
    OutgoingTransfers& outgoing() { return *m_outgoing; }
    OutgoingQueue& queue() { return *m_queue; }
    IncomingMessages& incoming() { return *m_incoming; }
    TransferRouter& router() { return *m_router; }
    ChunkedFileTransfers& chunked() { return *m_chunked; }
    FolderTransfers& folders() { return *m_folders; }

    // The files that running or paused sends still read, so nothing deletes them meanwhile.
    QStringList filesInUse() const;
    // The peer's link is gone: its running streamed transfers fail.
    void linkLost(const QString& peerId);
    void dispose();

private:
    TransferContext m_context;
    IdSource m_ids;
    std::unique_ptr<ChunkedTransferEnv> m_chunkedEnv; // declared first: outlives m_chunked
    std::unique_ptr<ChunkedFileTransfers> m_chunked;
    std::unique_ptr<FolderTransfers> m_folders;
    std::unique_ptr<OutgoingQueue> m_queue;
    std::unique_ptr<OutgoingTransfers> m_outgoing;
    std::unique_ptr<IncomingMessages> m_incoming;
    std::unique_ptr<TransferRouter> m_router;
};
