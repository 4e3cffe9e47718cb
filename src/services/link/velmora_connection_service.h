#pragma once

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "models/date_time.h"
#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "services/link/link_admission.h"
#include "services/link/link_line_budget.h"
#include "services/link/link_packet_codec.h"
#include "services/link/link_reader.h"
#include "services/link/link_send_chain.h"
#include "services/link/link_service_options.h"
#include "services/link/link_socket.h"
#include "services/link/link_sockets.h"
#include "utils/async_guard.h"

class QTcpServer;

// The TCP side of the link protocol: the link server, outgoing links to discovered peers, at most
// one socket per peer id, one reader per socket and one send operation per packet type. What it
// learns is published as PeerLinkEvent values through linkEvent(), always after the step that
// produced them has returned and in the order they were produced.
// The service accepts, connects and tells who is on the far side; its parts hold the rest: who may
// hold a socket (LinkAdmission), how sockets are read (LinkReader, within LinkLineBudget), the
// sockets' lifecycle and each peer's link (LinkSockets) and how packets are written (LinkSendChain).
class VelmoraConnectionService final : public QObject, private LinkReader::Owner {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VelmoraConnectionService)

public:
    using Options = LinkServiceOptions;

    VelmoraConnectionService(QString avatarAsset, QString avatarImageBase64, QString localPeerId,
                             QString stableDeviceId, QString name, Options options, QObject* parent = nullptr);
    VelmoraConnectionService(QString avatarAsset, QString avatarImageBase64, QString localPeerId,
                             QString stableDeviceId, QString name, QObject* parent = nullptr);
    ~VelmoraConnectionService() override;

    const QString& localPeerId() const { return m_localPeerId; }
    const QString& stableDeviceId() const { return m_stableDeviceId; }
    // The bound link port; 0 while the server is not bound.
    quint16 port() const { return m_port; }

    QCoro::Task<void> start();
    QCoro::Task<bool> connectToPeer(DiscoveredPeer peer);
    bool hasConnection(const QString& peerId) const;
    bool hasConnections() const;
    bool isConnecting(const QString& peerId) const;
    QCoro::Task<bool> verifyConnection(QString peerId);
    QCoro::Task<QStringList> verifyAllConnections();
    void dropConnection(const QString& peerId);
    void updateProfile(const QString& name, const QString& avatarAsset, const QString& avatarImageBase64);
    // The conversation peers, whose idle links make room only for a newcomer of an address that
    // holds fewer links; none: every idle link may.
    void setKeptPeers(std::function<bool(const QString& peerId)> kept) { m_admission.setKeptPeers(std::move(kept)); }
    // Linked peers whose next lines wait in their sockets (what they sent is not yet taken); none:
    // only unanswered sends hold a link. resumeHeldReads asks every waiting link again.
    void setReadsHeld(std::function<bool(const QString& peerId)> held) { m_readsHeld = std::move(held); }
    void resumeHeldReads();

    // Whether a peer's reader takes this message's "message" line: it drops a longer one and ends
    // the link, so the sender refuses it instead of writing it. A peer reads with the bound this
    // side reads with.
    bool messageFitsPeer(const TransferMessage& message) const {
        return messageFitsPeer(message, profileFields(), m_options.maxLineAfterHello);
    }
    // The same for a given profile and a reader's bound (tests give a small one).
    static bool messageFitsPeer(const TransferMessage& message, const LinkProfileFields& profile,
                                qsizetype bound = LinkLineFramer::kMaxLineAfterHello);
    QCoro::Task<bool> sendMessage(QString peerId, TransferMessage message);
    QCoro::Task<bool> sendFileTransferStart(QString peerId, QString transferId, TransferKind kind, QString fileName,
                                            std::int64_t bytes, DateTime timestamp);
    QCoro::Task<bool> sendFileTransferChunk(QString peerId, QString transferId, std::int64_t chunkIndex,
                                            std::int64_t offset, QString payloadBase64);
    // The same "fileChunk" from the chunk's bytes; the line is written without a text copy of the payload.
    QCoro::Task<bool> sendFileTransferChunkBytes(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                 std::int64_t offset, QByteArray chunk);
    // A "fileChunk" line built ahead by LinkPacket::fileChunk.
    QCoro::Task<bool> sendFileTransferChunkLine(QString peerId, QByteArray line);
    QCoro::Task<bool> sendFileTransferChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                               std::int64_t offset);
    QCoro::Task<bool> sendFileTransferPause(QString peerId, QString transferId);
    QCoro::Task<bool> sendFileTransferResume(QString peerId, QString transferId, std::int64_t offset);
    QCoro::Task<bool> sendFileTransferComplete(QString peerId, QString transferId);
    QCoro::Task<bool> sendFolderTransferStart(QString peerId, QString transferId, QString folderName,
                                              std::int64_t bytes, std::int64_t fileCount, DateTime timestamp);
    QCoro::Task<bool> sendFolderTransferComplete(QString peerId, QString transferId);
    QCoro::Task<bool> sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                          std::optional<QString> reason = std::nullopt);
    QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId);
    // The chained write itself; the folder sender uses it for "folderFile".
    QCoro::Task<bool> sendJsonPacket(QString peerId, nlohmann::ordered_json packet);

    // Ends everything; nothing is published afterwards.
    void dispose();

    // Sets keepalive and the user time-out on a connected socket (public for tests).
    static void configureLinkSocket(QAbstractSocket* socket, const Options& options);
    // Tests: the sockets held (bound or not), and the local and far port of a peer's link.
    int socketCountForTesting() const { return static_cast<int>(m_sockets.count()); }
    QPair<quint16, quint16> linkPortsForTesting(const QString& peerId) const;
    // Tests: the bytes of lines held over all links (without the parse reserve), and the reserve.
    qsizetype openLineBytesForTesting() const { return m_lines.openBytes(); }
    qsizetype parseReserveForTesting() const { return m_lines.parseReserve(m_sockets.all()); }
    // Tests: lines handed to the worker so far.
    int offLoopParsesForTesting() const { return m_reader.offLoopParses(); }
    // Tests: turns a link gave up with work left, and reads held back for unsent answers.
    int deferredTurnsForTesting() const { return m_reader.deferredTurns(); }
    int heldReadsForTesting() const { return m_reader.heldReads(); }
    qint64 mostReadIntoLongMessageForTesting() const { return m_reader.mostReadIntoLongMessage(); }
    // Candidate (address, port) pairs of one connect, in the order they are tried.
    static QList<QPair<QString, quint16>> connectionCandidates(const DiscoveredPeer& peer);

Q_SIGNALS:
    void linkEvent(const PeerLinkEvent& event);

private:
    // What a line means: a probe answered, the own id refused, a hello binding its socket, or a
    // packet published.
    void applyLine(const LinkSocketPtr& socket, LinkLineResult result) override;
    bool eventsWaiting() const override { return !m_delivering && !m_pendingEvents.empty(); }
    void deliverEvents() override;
    // Its answers are not taken yet, or the state holds its next lines.
    bool answersBacklogged(const QString& peerId) const override {
        return (m_readsHeld && m_readsHeld(peerId)) || m_sends.backlogged(peerId);
    }

    void acceptPending();
    void onAcceptError(QAbstractSocket::SocketError error);
    // An accepted socket that says nothing within the time-out is closed.
    void startHelloTimer(const LinkSocketPtr& socket);
    void handleHello(const LinkSocketPtr& socket, LinkLineResult result);
    // The duplicate rule: whether the socket becomes the peer's link.
    bool attachSocket(const QString& peerId, const LinkSocketPtr& socket, bool isIncoming);
    QCoro::Task<bool> connectCandidate(QString peerId, QString address, quint16 port);
    void sendHello(const LinkSocketPtr& socket);
    QByteArray helloLine() const;
    QByteArray profileLine() const;
    LinkProfileFields profileFields() const;
    void publish(PeerLinkEvent event);

    QString m_name;
    QString m_avatarAsset;
    QString m_avatarImageBase64;
    const QString m_localPeerId;
    const QString m_stableDeviceId;
    const Options m_options;

    LinkLineBudget m_lines;
    LinkSockets m_sockets;
    LinkReader m_reader;
    LinkSendChain m_sends;
    LinkAdmission m_admission;
    QSet<QString> m_connectingPeers;
    std::function<bool(const QString&)> m_readsHeld;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    std::deque<PeerLinkEvent> m_pendingEvents;
    bool m_deliveryScheduled = false;
    bool m_delivering = false; // deliverEvents is running (listeners may spin a nested loop)
    bool m_disposed = false;
    AliveFlag m_alive;
};

Q_DECLARE_METATYPE(PeerLinkEvent)
