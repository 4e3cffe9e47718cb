#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "models/date_time.h"
#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "state/subscription.h"

// What AppState needs of the link service: bring the server up, read its port, take its events,
// open, test and drop links, hand it profile changes, and take it down.
class LinkServicePort {
public:
    virtual ~LinkServicePort() = default;

    // Binds the link server (its preferred port, else any free port, else no server) and completes
    // when that has been decided. A call after a successful bind does nothing.
    virtual QCoro::Task<void> start() = 0;
    // The bound port; 0 while no server is bound.
    virtual int port() const = 0;
    // Events are delivered later on the event loop, in the order emitted.
    virtual Subscription subscribeEvents(std::function<void(const PeerLinkEvent&)> listener) = 0;
    virtual void updateProfile(const QString& name, const QString& avatarAsset, const QString& avatarImageBase64) = 0;
    // The peers whose idle links never make room for a new peer when every place is taken.
    virtual void setKeptPeers(std::function<bool(const QString& peerId)> /*kept*/) {}
    // The linked peers whose further lines wait in their sockets; resumeHeldReads asks again.
    virtual void setReadsHeld(std::function<bool(const QString& peerId)> /*held*/) {}
    virtual void resumeHeldReads() {}
    // Opens a link to the peer; true once the socket is connected and the hello written.
    virtual QCoro::Task<bool> connectToPeer(DiscoveredPeer peer) = 0;
    virtual bool hasConnection(const QString& peerId) const = 0;
    virtual bool hasConnections() const = 0;
    virtual bool isConnecting(const QString& peerId) const = 0;
    // One keepalive; a failed one drops the link.
    virtual QCoro::Task<bool> verifyConnection(QString peerId) = 0;
    // One keepalive per link, one after the other; the ids that answered.
    virtual QCoro::Task<QStringList> verifyAllConnections() = 0;
    virtual void dropConnection(const QString& peerId) = 0;
    virtual QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId) = 0;
    // Whether the peer takes this message in one "message" line; a longer one ends its link there.
    virtual bool messageFitsPeer(const TransferMessage& message) const = 0;
    // Transfer packets. Each is true once the line was written and flushed; false ends the link.
    virtual QCoro::Task<bool> sendMessage(QString peerId, TransferMessage message) = 0;
    virtual QCoro::Task<bool> sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                                  std::optional<QString> reason) = 0;
    virtual QCoro::Task<bool> sendFileTransferStart(QString peerId, QString transferId, TransferKind kind,
                                                    QString fileName, std::int64_t bytes, DateTime timestamp) = 0;
    virtual QCoro::Task<bool> sendFileTransferChunkBytes(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                         std::int64_t offset, QByteArray chunk) = 0;
    // A chunk's line built ahead of its send into `line`, whose capacity is reused (left empty: built
    // when sent), and its send. The sender builds the next line while the chunk before it waits for
    // its acknowledgement.
    virtual void prepareFileTransferChunk(QByteArray& line, const QString& /*transferId*/, std::int64_t /*chunkIndex*/,
                                          std::int64_t /*offset*/, QByteArrayView /*chunk*/) const {
        line.resize(0);
    }
    virtual QCoro::Task<bool> sendFileTransferChunkLine(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                        std::int64_t offset, QByteArray chunk, QByteArray /*line*/) {
        return sendFileTransferChunkBytes(std::move(peerId), std::move(transferId), chunkIndex, offset,
                                          std::move(chunk));
    }
    virtual QCoro::Task<bool> sendFileTransferChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                       std::int64_t offset) = 0;
    virtual QCoro::Task<bool> sendFileTransferPause(QString peerId, QString transferId) = 0;
    virtual QCoro::Task<bool> sendFileTransferResume(QString peerId, QString transferId, std::int64_t offset) = 0;
    virtual QCoro::Task<bool> sendFileTransferComplete(QString peerId, QString transferId) = 0;
    virtual QCoro::Task<bool> sendFolderTransferStart(QString peerId, QString transferId, QString folderName,
                                                      std::int64_t bytes, std::int64_t fileCount,
                                                      DateTime timestamp) = 0;
    virtual QCoro::Task<bool> sendFolderTransferComplete(QString peerId, QString transferId) = 0;
    // Any other packet on the peer's write chain ("folderFile").
    virtual QCoro::Task<bool> sendJsonPacket(QString peerId, nlohmann::ordered_json packet) = 0;
    // Closes the server and every link; nothing is published afterwards.
    virtual void dispose() = 0;
};
