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
#include "services/link/link_chunk_predecoder.h"
#include "services/link/link_line_framer.h"
#include "services/link/link_packet_codec.h"
#include "utils/async_guard.h"
#include "utils/descriptor_caps.h"
#include "utils/serial_chain.h"

class Clock;
class IdSource;
class QTcpServer;
class QThreadPool;
class QTcpSocket;

// The TCP side of the link protocol: the link server, outgoing links to discovered peers, at most
// one socket per peer id, one reader per socket and one send operation per packet type. What it
// learns is published as PeerLinkEvent values through linkEvent(), always after the step that
// produced them has returned and in the order they were produced.
class VelmoraConnectionService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VelmoraConnectionService)

public:
    using milliseconds = std::chrono::milliseconds;

    struct Options {
        // The link port peers expect; tests give a port of their own or 0.
        quint16 preferredPort = 45322;
        // Addresses tried in turn with the preferred port; the last one is tried once more with
        // any free port. Any is dual stack, so IPv4 peers reach it too.
        QList<QHostAddress> listenAddresses{QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::AnyIPv4)};
        // A peer that does not take the TCP connection within this is the next candidate's turn.
        milliseconds connectTimeout{2000};
        // After the TCP connection opened, the far side must say who it is within this.
        milliseconds helloTimeout{5000};
        // An accepted socket that has not said hello within this is closed.
        milliseconds unboundTimeout{5000};
        // The socket that lost to another of the same two devices is still read until the far
        // side closes it or sends nothing for this long: what the far side wrote on it before it
        // saw the other socket arrives.
        milliseconds retiredLinger{3000};
        // A flushed send whose bytes the peer does not take within this fails and ends the link,
        // so one stuck peer cannot hold up the others.
        milliseconds sendTimeout{20000};
        // Sockets that have not said hello yet; at the cap the one that has waited longest is closed
        // for a new one.
        int maxUnboundSockets = DescriptorCaps::kUnboundSockets;
        // One address's share of those: a further socket from it closes that address's oldest
        // unbound socket, so one host cannot keep every other link and probe out.
        int maxUnboundSocketsPerAddress = 4;
        // Linked peers in all and from one address (a host runs one copy, a few in tests); a hello
        // of a new peer over either is refused.
        int maxLinkedPeers = DescriptorCaps::kLinkedPeers;
        // Every socket held (linked, unbound, lingering, connecting): the descriptors the link may use.
        qsizetype maxSockets = DescriptorCaps::kLinkedPeers + 2 * DescriptorCaps::kUnboundSockets;
        int maxLinkedPeersPerAddress = 8;
        // With every place taken, a link that has sent nothing for this long makes room for a new
        // peer: first one of a peer that is not kept (see setKeptPeers), else a kept one of an
        // address that holds more links than the newcomer's.
        milliseconds idleBeforeMakingRoom{10000};
        // Accepting pauses this long when the process is out of descriptors, instead of spinning
        // on a listening socket that stays readable.
        milliseconds acceptPause{500};
        // Unacknowledged data older than this ends the link (TCP_USER_TIMEOUT).
        milliseconds tcpUserTimeout{30000};
        // TCP keepalive probes on idle links: first after this, then every interval, given up after
        // the count, which ends the link after about 30 s of silence from a vanished peer.
        int keepAliveIdleSeconds = 15;
        int keepAliveIntervalSeconds = 5;
        int keepAliveCount = 3;
        // Bounds of an unfinished line before and after the peer's hello.
        qsizetype maxLineBeforeHello = LinkLineFramer::kMaxLineBeforeHello;
        qsizetype maxLineAfterHello = LinkLineFramer::kMaxLineAfterHello;
        qsizetype maxOtherLineAfterHello = LinkLineFramer::kMaxOtherLineAfterHello;
        // What lines take in memory over all links: unfinished and unhandled lines as held, and what
        // parsing the largest open "message" line will build. Over it the link with the largest
        // unfinished line ends.
        qsizetype maxOpenLineBytes = qsizetype{256} << 20;
        // One link's share of a turn of the event loop: after this many lines or bytes its next
        // lines wait for its next turn, behind every other link, probe and timer.
        int linesPerTurn = 64;
        qsizetype bytesPerTurn = qsizetype{1} << 20;
        // A "message" line of this many bytes or more is parsed on a worker, one such line at a
        // time over all links; the link's later lines wait for it, so their order stands.
        qsizetype offLoopLineBytes = qsizetype{1} << 20;
        // Chained sends queued for one peer (answers it has not taken yet); at this many its socket
        // is not read until half of them are gone, so a peer that does not read cannot make this
        // side hold an answer for every line it sends.
        int maxQueuedSendsPerPeer = 256;
        // Unreadable lines logged per link within one window; the rest are counted, not logged.
        int parseFailureLogsPerWindow = 5;
        milliseconds parseFailureLogWindow{10000};
        // Time source for decoded packets and the source of "remote-" ids; null: the process ones.
        const Clock* clock = nullptr;
        IdSource* ids = nullptr;
    };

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
    // The peers whose links never make room for a new peer (the conversation peers); none: every
    // idle link may.
    void setKeptPeers(std::function<bool(const QString& peerId)> kept) { m_keptPeer = std::move(kept); }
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
    int socketCountForTesting() const { return static_cast<int>(m_sockets.size()); }
    QPair<quint16, quint16> linkPortsForTesting(const QString& peerId) const;
    // Tests: the bytes of lines held over all links (without the parse reserve), and the reserve.
    qsizetype openLineBytesForTesting() const { return m_openLineBytes; }
    qsizetype parseReserveForTesting() const { return parseReserve(); }
    // Tests: lines handed to the worker so far.
    int offLoopParsesForTesting() const { return m_offLoopParses; }
    // Tests: turns a link gave up with work left, and reads held back for unsent answers.
    int deferredTurnsForTesting() const { return m_deferredTurns; }
    int heldReadsForTesting() const { return m_heldReads; }
    // Candidate (address, port) pairs of one connect, in the order they are tried.
    static QList<QPair<QString, quint16>> connectionCandidates(const DiscoveredPeer& peer);

Q_SIGNALS:
    void linkEvent(const PeerLinkEvent& event);

private:
    struct SocketState;
    using StatePtr = std::shared_ptr<SocketState>;

    void acceptPending();
    void onAcceptError(QAbstractSocket::SocketError error);
    bool makeRoomForUnbound(const QHostAddress& address);
    bool linkAllowed(const QString& peerId, const StatePtr& state);
    bool makeRoomForLink(const QHostAddress& newcomer);
    void accountOpenLine(const StatePtr& state);
    void logParseFailure(const StatePtr& state, const LinkLineResult& result);
    void noteClosedLink();
    StatePtr listenToSocket(QTcpSocket* socket, const QString& expectedPeerId, bool helloSent);
    void runOneTurn(const StatePtr& state);
    void scheduleTurn(const StatePtr& state);
    void runQueuedTurns();
    void readTurn(const StatePtr& state);
    // Delivers the events of the line just handled, inside its socket's turn; false when the
    // service or the socket is gone meanwhile.
    bool deliverInTurn(const StatePtr& state);
    bool readHeld(const StatePtr& state) const;
    void endAfterPending(const StatePtr& state, const QString& event, const QString& error);
    void finishEnding(const StatePtr& state);
    void endFarClosed(const StatePtr& state);
    static qsizetype heldLineBytes(const SocketState& state);
    // Bytes the far side sent that this side has not handled yet (read or still in the kernel).
    static bool hasUnreadBytes(const SocketState& state);
    void countMessageLine(SocketState& state, qsizetype bytes);
    qsizetype parseReserve() const;
    std::int64_t steadyNow() const;
    void noteSendQueued(const QString& peerId);
    void noteSendDone(const QString& peerId);
    void onSocketError(const StatePtr& state);
    void onSocketDisconnected(const StatePtr& state);
    void handleLine(const StatePtr& state, QByteArray line, bool predecoded = false);
    void applyLine(const StatePtr& state, LinkLineResult result);
    void parseOffLoop(const StatePtr& state, QByteArray line);
    void resumeAfterParse(const StatePtr& state, const QString& peerId, LinkParsedLine parsed);
    LinkLineContext lineContext(const SocketState& state) const;
    void handleHello(const StatePtr& state, LinkLineResult result);
    bool attachSocket(const QString& peerId, const StatePtr& state, bool isIncoming);
    // `handOver`: a lingering socket of the same peer, if any, carries the link from now on.
    void detachSocket(const StatePtr& state, bool handOver = true);
    // Sends to its peer no longer go by this socket; its lines still count as that peer's.
    void stopSendingBy(const StatePtr& state, bool handOver = true);
    bool handLinkToRetired(const QString& peerId, const StatePtr& leaving);
    void destroySocket(const StatePtr& state);
    void retireSocket(const StatePtr& state, const QString& peerId);
    void closeGracefully(const StatePtr& state);

    QCoro::Task<bool> connectCandidate(QString peerId, QString address, quint16 port);
    QCoro::Task<bool> flushedWrite(StatePtr state, QByteArray line, QString type, bool logFailure);
    QCoro::Task<bool> chainedSend(QString peerId, QByteArray line, QString type);
    QCoro::Task<void> chainedStep(AliveFlag::Token alive, QString peerId, QByteArray line, QString type,
                                  std::shared_ptr<bool> result);
    void writeDirect(const StatePtr& state, const QByteArray& line);
    void sendHello(const StatePtr& state);
    QByteArray helloLine() const;
    QByteArray profileLine() const;
    LinkProfileFields profileFields() const;

    void publish(PeerLinkEvent event);
    void deliverEvents();

    QString m_name;
    QString m_avatarAsset;
    QString m_avatarImageBase64;
    const QString m_localPeerId;
    const QString m_stableDeviceId;
    const Options m_options;

    QHash<QString, StatePtr> m_socketsByPeer;
    QHash<const SocketState*, QString> m_peerBySocket;
    QSet<QString> m_connectingPeers;
    SerialChain m_sendChains;
    std::function<bool(const QString&)> m_keptPeer;
    std::function<bool(const QString&)> m_readsHeld;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;

    // Every socket the service holds, bound or not, so dispose and the unbound cap see them all.
    QHash<const SocketState*, StatePtr> m_sockets;
    std::deque<PeerLinkEvent> m_pendingEvents;
    // Sockets waiting for their next turn, in the order they gave up the last one.
    std::deque<std::weak_ptr<SocketState>> m_turnQueue;
    bool m_turnsScheduled = false;
    // The read turns of one pass of the event loop, over all sockets: once they have taken
    // kReadPassBudget, the sockets that still wait get their turns in a later pass.
    std::int64_t m_passStartedMs = -1; // steady ms; -1: no pass open
    bool passSpent();
    // One read buffer for every socket: reads never overlap on this one thread.
    QByteArray m_readBuffer;
    QHash<QString, int> m_queuedSends; // chained sends not finished yet, per peer
    int m_deferredTurns = 0;
    int m_offLoopParses = 0;
    int m_parsingLines = 0; // long lines handed to the worker whose result is not in yet
    // Parses long lines off the loop, one at a time: what they build stays within one parse reserve.
    QThreadPool* m_parsePool = nullptr;
    int m_heldReads = 0;
    bool m_deliveryScheduled = false;
    bool m_delivering = false; // deliverEvents is running (listeners may spin a nested loop)
    int m_readDepth = 0;       // inside a socket's read handler
    bool m_disposed = false;
    // Bytes of unfinished lines over all sockets, as last counted per socket.
    qsizetype m_openLineBytes = 0;
    int m_openMessageLines = 0; // sockets whose open line is a large "message"
    std::uint64_t m_acceptSerial = 0;
    qsizetype m_connectsInFlight = 0;
    // Links closed since memory was last given back to the system.
    int m_closedSinceTrim = 0;
    bool m_trimScheduled = false;
    AliveFlag m_alive;
};

Q_DECLARE_METATYPE(PeerLinkEvent)
