/*
 * Connects the link port to the real connection service, which the adapter owns. Nearly all calls
 * go straight through, and the tasks returned are the service's own. Three places do more:
 * subscribeEvents turns a signal into a Subscription, sendMessageDecision asks the answer gate
 * first, and the chunk methods split building a packet line from sending it. For a file chunk the
 * caller may prepare the line first and then send it, or leave it empty and let the service work
 * from the raw bytes.
 */
#include "state/ports/link_service_adapter.h"

#include <QObject>

#include "services/link/link_packet_codec.h"

// The service must not be null, as it is used without a check. The gate may be empty, which means
// that no decision is held back.
LinkServiceAdapter::LinkServiceAdapter(std::unique_ptr<VelmoraConnectionService> service, AnswerGate answerGate)
    : m_service(std::move(service)), m_answerGate(std::move(answerGate)) {}

// Destroys the owned service, and with it the signal connections made in subscribeEvents.
LinkServiceAdapter::~LinkServiceAdapter() = default;

// Not a coroutine itself: it hands the service's task to the caller, who awaits it directly. The
// other forwarding methods do the same, which is why their by-value arguments are moved into the
// call.
QCoro::Task<void> LinkServiceAdapter::start() {
    return m_service->start();
}

// Asked of the service at each call and not remembered here, so a caller sees the port as the
// service reports it at that moment.
int LinkServiceAdapter::port() const {
    return m_service->port();
}

Subscription LinkServiceAdapter::subscribeEvents(std::function<void(const PeerLinkEvent&)> listener) {
    // With the service as context object the listener is dropped when the service is destroyed.
    // The handle is captured by value, so the closure does not depend on the adapter still being
    // there.
    const auto connection =
        QObject::connect(m_service.get(), &VelmoraConnectionService::linkEvent, m_service.get(), std::move(listener));
    return Subscription([connection]() { QObject::disconnect(connection); });
}

void LinkServiceAdapter::updateProfile(const QString& name, const QString& avatarAsset,
                                       const QString& avatarImageBase64) {
    m_service->updateProfile(name, avatarAsset, avatarImageBase64);
}

void LinkServiceAdapter::setKeptPeers(std::function<bool(const QString& peerId)> kept) {
    m_service->setKeptPeers(std::move(kept));
}

// The adapter passes the predicate on and does not watch its answer; resumeHeldReads is a separate
// call that the caller has to make.
void LinkServiceAdapter::setReadsHeld(std::function<bool(const QString& peerId)> held) {
    m_service->setReadsHeld(std::move(held));
}

void LinkServiceAdapter::resumeHeldReads() {
    m_service->resumeHeldReads();
}

QCoro::Task<bool> LinkServiceAdapter::connectToPeer(DiscoveredPeer peer) {
    return m_service->connectToPeer(std::move(peer));
}

bool LinkServiceAdapter::hasConnection(const QString& peerId) const {
    return m_service->hasConnection(peerId);
}

bool LinkServiceAdapter::hasConnections() const {
    return m_service->hasConnections();
}

bool LinkServiceAdapter::isConnecting(const QString& peerId) const {
    return m_service->isConnecting(peerId);
}

QCoro::Task<bool> LinkServiceAdapter::verifyConnection(QString peerId) {
    return m_service->verifyConnection(std::move(peerId));
}

QCoro::Task<QStringList> LinkServiceAdapter::verifyAllConnections() {
    return m_service->verifyAllConnections();
}

void LinkServiceAdapter::dropConnection(const QString& peerId) {
    m_service->dropConnection(peerId);
}

QCoro::Task<bool> LinkServiceAdapter::sendMessageRecall(QString peerId, QString messageId) {
    return m_service->sendMessageRecall(std::move(peerId), std::move(messageId));
}

// A question only: sendMessage below does not ask it in this adapter, so a caller that needs the
// answer must ask before sending.
bool LinkServiceAdapter::messageFitsPeer(const TransferMessage& message) const {
    return m_service->messageFitsPeer(message);
}

QCoro::Task<bool> LinkServiceAdapter::sendMessage(QString peerId, TransferMessage message) {
    return m_service->sendMessage(std::move(peerId), std::move(message));
}

QCoro::Task<bool> LinkServiceAdapter::sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                                          std::optional<QString> reason) {
    // The gate runs before the moves below, while the ids are still intact. When it refuses,
    // nothing is passed to the service and the caller gets false, so false does not by itself mean
    // that the link failed.
    if (m_answerGate && !m_answerGate(peerId, messageId, accepted)) {
        // A small coroutine of its own supplies the finished task, because a function that used
        // co_return itself could not also return the service's task with a plain return. It
        // captures nothing, so the end of the temporary lambda leaves nothing dangling.
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return m_service->sendMessageDecision(std::move(peerId), std::move(messageId), accepted, std::move(reason));
}

// The size is 64 bits wide, so a file of 5,000,000,000 bytes, beyond the 32-bit limit of
// 2,147,483,647, keeps its value on the way through.
QCoro::Task<bool> LinkServiceAdapter::sendFileTransferStart(QString peerId, QString transferId, TransferKind kind,
                                                            QString fileName, std::int64_t bytes, DateTime timestamp) {
    return m_service->sendFileTransferStart(std::move(peerId), std::move(transferId), kind, std::move(fileName), bytes,
                                            timestamp);
}

QCoro::Task<bool> LinkServiceAdapter::sendFileTransferChunkBytes(QString peerId, QString transferId,
                                                                 std::int64_t chunkIndex, std::int64_t offset,
                                                                 QByteArray chunk) {
    return m_service->sendFileTransferChunkBytes(std::move(peerId), std::move(transferId), chunkIndex, offset,
                                                 std::move(chunk));
}

// Fills the caller's buffer through the packet codec and uses neither the service nor any other
// member. No peer id is involved, so the line is not tied to a receiver until it is sent.
void LinkServiceAdapter::prepareFileTransferChunk(QByteArray& line, const QString& transferId, std::int64_t chunkIndex,
                                                  std::int64_t offset, QByteArrayView chunk) const {
    LinkPacket::buildFileChunk(line, transferId, chunkIndex, offset, chunk);
}

QCoro::Task<bool> LinkServiceAdapter::sendFileTransferChunkLine(QString peerId, QString transferId,
                                                                std::int64_t chunkIndex, std::int64_t offset,
                                                                QByteArray chunk, QByteArray line) {
    // An empty line means that none was prepared, and the chunk is sent from its bytes. Otherwise
    // the line alone goes out and the transfer id, index, offset and chunk given here are ignored,
    // so it must have been built from the same values: a line made for chunk 3 is sent as chunk 3
    // even if the index says 4.
    if (line.isEmpty()) {
        return sendFileTransferChunkBytes(std::move(peerId), std::move(transferId), chunkIndex, offset,
                                          std::move(chunk));
    }
    return m_service->sendFileTransferChunkLine(std::move(peerId), std::move(line));
}

QCoro::Task<bool> LinkServiceAdapter::sendFileTransferChunkAck(QString peerId, QString transferId,
                                                               std::int64_t chunkIndex, std::int64_t offset) {
    return m_service->sendFileTransferChunkAck(std::move(peerId), std::move(transferId), chunkIndex, offset);
}

QCoro::Task<bool> LinkServiceAdapter::sendFileTransferPause(QString peerId, QString transferId) {
    return m_service->sendFileTransferPause(std::move(peerId), std::move(transferId));
}

QCoro::Task<bool> LinkServiceAdapter::sendFileTransferResume(QString peerId, QString transferId, std::int64_t offset) {
    return m_service->sendFileTransferResume(std::move(peerId), std::move(transferId), offset);
}

QCoro::Task<bool> LinkServiceAdapter::sendFileTransferComplete(QString peerId, QString transferId) {
    return m_service->sendFileTransferComplete(std::move(peerId), std::move(transferId));
}

// Total size and file count are both 64-bit and pass through unchanged; the adapter does not check
// them against the files sent later.
QCoro::Task<bool> LinkServiceAdapter::sendFolderTransferStart(QString peerId, QString transferId, QString folderName,
                                                              std::int64_t bytes, std::int64_t fileCount,
                                                              DateTime timestamp) {
    return m_service->sendFolderTransferStart(std::move(peerId), std::move(transferId), std::move(folderName), bytes,
                                              fileCount, timestamp);
}

QCoro::Task<bool> LinkServiceAdapter::sendFolderTransferComplete(QString peerId, QString transferId) {
    return m_service->sendFolderTransferComplete(std::move(peerId), std::move(transferId));
}

// The packet is handed over as it is, without a check of its keys here; the answer gate is not
// asked on this path.
QCoro::Task<bool> LinkServiceAdapter::sendJsonPacket(QString peerId, nlohmann::ordered_json packet) {
    return m_service->sendJsonPacket(std::move(peerId), std::move(packet));
}

// The service object itself stays until the adapter is destroyed, so the other methods still have
// an object to call after this.
void LinkServiceAdapter::dispose() {
    m_service->dispose();
}
