/*
 * Builds the transfer components in dependency order, wires them through one shared context and
 * shuts them down together. The queue and the outgoing side need each other, so the queue is built
 * first and gets its sender afterwards. Streaming components are replaceable: installing one swaps
 * the owner and the context's pointer, which the router reads for each packet.
 */
#include "state/transfers/transfers.h"

#include "utils/transfer_debug_log.h"

Transfers::Transfers(TransferContext context) : m_context(std::move(context)), m_ids(*m_context.clock) {
    // Set before any component is built, as they are all handed this context.
    m_context.ids = &m_ids;
    m_queue = std::make_unique<OutgoingQueue>(m_context);
    m_outgoing = std::make_unique<OutgoingTransfers>(m_context, *m_queue);
    OutgoingTransfers* outgoing = m_outgoing.get();
    m_queue->setSender(
        {[outgoing](QString id, SelectedTransferFile file, TransferKind kind, std::optional<QString> replaces) {
             return outgoing->sendFileReplacing(std::move(id), std::move(file), kind, std::move(replaces));
         },
         [outgoing](const QString& id, const SelectedTransferFile& file, TransferKind kind,
                    const std::optional<QString>& replaces) {
             return outgoing->addFailedFileMessage(id, file, kind, replaces);
         }});
    m_incoming = std::make_unique<IncomingMessages>(m_context);
    m_router = std::make_unique<TransferRouter>(m_context, *m_incoming);
    installChunked(std::make_unique<NullChunkedFileTransfers>(seamHooks()));
    installFolders(std::make_unique<NullFolderTransfers>(seamHooks()));
}

Transfers::~Transfers() {
    // Runs while all members still exist; they are then destroyed in reverse order of declaration,
    // the router first. After an explicit dispose() this is a second call, so the components must
    // bear being disposed twice.
    dispose();
}

TransferSeamHooks Transfers::seamHooks() {
    TransferSeamHooks hooks;
    OutgoingTransfers* outgoing = m_outgoing.get();
    IncomingMessages* incoming = m_incoming.get();
    hooks.addFailedFileMessage = [outgoing](const OutgoingTransferRequest& request) {
        outgoing->addFailedFileMessage(request.contactId, request.selection, request.kind);
    };
    hooks.sendDecision = [incoming](const QString& peerId, const QString& messageId, bool accepted,
                                    std::optional<QString> reason) {
        incoming->sendDecision(peerId, messageId, accepted, std::move(reason));
    };
    return hooks;
}

void Transfers::installChunked(std::unique_ptr<ChunkedFileTransfers> chunked, std::unique_ptr<ChunkedTransferEnv> env) {
    // The old component goes before the environment it may have been built over.
    m_chunked = std::move(chunked);
    m_chunkedEnv = std::move(env);
    // Steps already queued keep the pointer they captured; only later packets reach the new
    // component.
    m_context.chunked = m_chunked.get();
}

void Transfers::installFolders(std::unique_ptr<FolderTransfers> folders) {
    m_folders = std::move(folders);
    m_context.folderTransfers = m_folders.get();
}

void Transfers::linkLost(const QString& peerId) {
    // Logged before the calls below, which end transfers and could change the counts.
    TransferDebugLog::conn(QStringLiteral("peer_transfers_interrupted"), peerId,
                           {{QStringLiteral("outFolder"), m_folders->outgoingCountForPeer(peerId)},
                            {QStringLiteral("outChunk"), m_chunked->outgoingCountForPeer(peerId)},
                            {QStringLiteral("inFolder"), m_folders->incomingCountForPeer(peerId)},
                            {QStringLiteral("inChunk"), m_chunked->incomingCountForPeer(peerId)}});
    m_chunked->linkLost(peerId);
    m_folders->linkLost(peerId);
}

void Transfers::dispose() {
    // The router goes first, so no waiting step starts on a component that is already disposed.
    m_router->dispose();
    m_incoming->dispose();
    m_outgoing->dispose();
    m_queue->dispose();
    m_chunked->dispose();
    m_folders->dispose();
}

QStringList Transfers::filesInUse() const {
    QStringList files = m_outgoing->filesInUse();
    files.append(m_chunked->outgoingFiles());
    files.append(m_folders->outgoingFiles());
    return files;
}
