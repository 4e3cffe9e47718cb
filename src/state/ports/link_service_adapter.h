/*
 * Puts one owned VelmoraConnectionService behind the LinkServicePort interface, so users of the
 * port need not name the concrete service. Under the port's contract start() binds the server,
 * connectToPeer() opens links, the send methods address them by peer id, and dispose() closes
 * everything. A file chunk can go in two steps: its line is built ahead by
 * prepareFileTransferChunk() and then handed to sendFileTransferChunkLine(). News from the links
 * comes back through subscribeEvents().
 */
#pragma once

#include <functional>
#include <memory>

#include "services/link/velmora_connection_service.h"
#include "state/ports/link_service_port.h"

// The real link service behind AppState's port.
class LinkServiceAdapter final : public LinkServicePort {
public:
    // Asked just before an answer ("messageDecision") goes to the link; false keeps it off the
    // wire, as a stop of the program at that instant would. Only tests set it.
    using AnswerGate = std::function<bool(const QString& peerId, const QString& messageId, bool accepted)>;

    // Takes ownership of the service. The gate defaults to an empty std::function, and calling an
    // empty one throws std::bad_function_call, so it has to be tested before use.
    explicit LinkServiceAdapter(std::unique_ptr<VelmoraConnectionService> service, AnswerGate answerGate = {});
    ~LinkServiceAdapter() override;

    QCoro::Task<void> start() override;
    int port() const override;
    Subscription subscribeEvents(std::function<void(const PeerLinkEvent&)> listener) override;
    void updateProfile(const QString& name, const QString& avatarAsset, const QString& avatarImageBase64) override;
    // The port gives this method and the next two empty bodies. Without these overrides the code
    // would still compile, but the callbacks would be dropped silently.
    void setKeptPeers(std::function<bool(const QString& peerId)> kept) override;
    void setReadsHeld(std::function<bool(const QString& peerId)> held) override;
    void resumeHeldReads() override;
    // Coroutine methods here take strings, peers and packets by value: the coroutine frame keeps
    // its own copy, while a reference could dangle once the caller moves on during a suspension.
    QCoro::Task<bool> connectToPeer(DiscoveredPeer peer) override;
    bool hasConnection(const QString& peerId) const override;
    bool hasConnections() const override;
    bool isConnecting(const QString& peerId) const override;
    QCoro::Task<bool> verifyConnection(QString peerId) override;
    QCoro::Task<QStringList> verifyAllConnections() override;
    void dropConnection(const QString& peerId) override;
    QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId) override;
    bool messageFitsPeer(const TransferMessage& message) const override;
    QCoro::Task<bool> sendMessage(QString peerId, TransferMessage message) override;
    QCoro::Task<bool> sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                          std::optional<QString> reason) override;
    QCoro::Task<bool> sendFileTransferStart(QString peerId, QString transferId, TransferKind kind, QString fileName,
                                            std::int64_t bytes, DateTime timestamp) override;
    QCoro::Task<bool> sendFileTransferChunkBytes(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                 std::int64_t offset, QByteArray chunk) override;
    // Not a coroutine, so references and a view are enough. The view owns no bytes, so the chunk
    // must stay alive for the whole call.
    void prepareFileTransferChunk(QByteArray& line, const QString& transferId, std::int64_t chunkIndex,
                                  std::int64_t offset, QByteArrayView chunk) const override;
    // The chunk travels with its line because an empty line means it is still to be built at
    // sending. The port's default body ignores the line and sends the bytes.
    QCoro::Task<bool> sendFileTransferChunkLine(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                std::int64_t offset, QByteArray chunk, QByteArray line) override;
    QCoro::Task<bool> sendFileTransferChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                               std::int64_t offset) override;
    QCoro::Task<bool> sendFileTransferPause(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendFileTransferResume(QString peerId, QString transferId, std::int64_t offset) override;
    QCoro::Task<bool> sendFileTransferComplete(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendFolderTransferStart(QString peerId, QString transferId, QString folderName,
                                              std::int64_t bytes, std::int64_t fileCount, DateTime timestamp) override;
    QCoro::Task<bool> sendFolderTransferComplete(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendJsonPacket(QString peerId, nlohmann::ordered_json packet) override;
    void dispose() override;

    // Gives access to the concrete service while the adapter keeps ownership. The reference is
    // valid no longer than the adapter, and the pointer must not be null.
    VelmoraConnectionService& service() const { return *m_service; }

private:
    std::unique_ptr<VelmoraConnectionService> m_service;
    AnswerGate m_answerGate;
};
