#include "services/link/velmora_connection_service.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QPointer>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <qcoro/qcorosignal.h>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "utils/clock.h"
#include "utils/json_file.h"
#include "utils/process_resources.h"
#include "utils/transfer_debug_log.h"

namespace {

// The simulator build of the phone app listens on fixed ports of its host machine.
const QString kSimulatorPeerId = QStringLiteral("od-ios-simulator");
const QString kSimulatorAddress = QStringLiteral("127.0.0.1");
constexpr quint16 kSimulatorPorts[] = {45322, 45323};
// Bytes taken from one socket per read, so one read never holds more than this in memory.
constexpr qint64 kReadBufferBytes = qint64{1} << 20;

// What the kernel takes of `bytes` at once; a full socket buffer or an error leaves the rest to
// the socket's own write path, which waits for room and reports the error.
qsizetype sendWithoutWaiting(qintptr descriptor, QByteArrayView bytes) {
    qsizetype sent = 0;
    while (descriptor >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(static_cast<int>(descriptor), bytes.data() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return sent;
}

// What the kernel holds for `descriptor`, up to `size` bytes, without waiting; 0 when nothing
// (an end or an error is left to the socket's own read path, which reports it).
qint64 receiveWithoutWaiting(qintptr descriptor, char* data, qint64 size) {
#ifdef Q_OS_LINUX
    for (;;) {
        const ssize_t n =
            descriptor < 0 ? -1 : ::recv(static_cast<int>(descriptor), data, static_cast<size_t>(size), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 ? n : 0;
    }
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(data);
    Q_UNUSED(size);
    return 0;
#endif
}

// Taken at once from a socket that has not said hello yet: a hello and more.
constexpr qint64 kHelloReadBytes = qint64{64} << 10;

// What parsing a "message" line builds, per byte of the line: its compact JSON (bounded by the
// parser) and the message's texts in UTF-16 (twice their UTF-8 bytes).
constexpr qsizetype kParseBytesPerMessageByte = LinkLineLimits::kBuiltBytesPerLineByte + 2;

// What the read turns of one pass of the event loop may take, over all sockets, before the rest
// wait for a later pass: many links each bringing a megabyte at once must not hold the views, the
// timers and a probe's answer for seconds.
constexpr std::int64_t kReadPassBudgetMs = 8;
// What one socket's turn may take, its lines' listeners included: a few dozen short texts in an
// optimised build; a line that costs more than this ends the turn alone.
constexpr std::int64_t kTurnBudgetMs = 50;

// Closed links after which freed memory goes back to the system, and how long after the last of a
// burst: a burst of hundreds of links leaves the heap's pages held otherwise.
constexpr int kClosedLinksBeforeTrim = 16;
constexpr std::chrono::milliseconds kTrimDelay{1000};

// One host, whichever family its address arrived in (the dual-stack server maps IPv4 addresses).
bool sameHost(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

// One host as a key, whichever family its address arrived in.
QString linkHostKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QString::number(v4) : address.toString();
}

enum WaitResult {
    kPending = 0,
    kOk,
    kFailed,
    kTimedOut,
    kRefused,   // the duplicate rule kept the other socket
    kWrongPeer, // the far side is another device than the one expected
    kClosed,
};

} // namespace

// One pending result that a coroutine waits for, settled once by a signal handler or its timer.
// It lives in the waiting coroutine's frame, so it cannot vanish while waited on.
class LinkWait final : public QObject {
    Q_OBJECT
public:
    explicit LinkWait(std::chrono::milliseconds timeout) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { settle(kTimedOut); });
        m_timer.start(timeout);
    }
    void settle(int result) {
        if (m_result != kPending) {
            return;
        }
        m_result = result;
        m_timer.stop();
        Q_EMIT settled();
    }
    int result() const { return m_result; }

Q_SIGNALS:
    void settled();

private:
    QTimer m_timer;
    int m_result = kPending;
};

// How a link ends once the lines it delivered are handled: the log event and its error, if any.
struct FarEnd {
    QString event;
    QString error;
};

struct VelmoraConnectionService::SocketState {
    SocketState(QTcpSocket* s, qsizetype beforeHello, qsizetype afterHello, qsizetype otherAfterHello)
        : socket(s), framer(beforeHello, afterHello, otherAfterHello) {}

    QTcpSocket* socket;
    QString boundId;    // the peer this socket carries; empty until bound
    QString expectedId; // an outgoing socket's peer, until that peer's hello arrives
    bool accepted = false;
    bool helloSent = false;
    bool closing = false; // answered a probe or found itself: no more lines are read
    bool retired = false; // lost to another socket of its peer: read only, while it lingers
    bool destroyed = false;
    LinkLineFramer framer;
    LinkChunkPredecoder predecoder; // the chunk payload of the unfinished line, decoded as it arrives
    std::deque<QByteArray> pendingLines; // read, not handled yet: handled in later turns, in order
    qsizetype pendingBytes = 0;
    // A long line parsed on the worker: nothing more of this socket is handled until its result is.
    bool parsing = false;
    qsizetype parsingLine = 0; // that line's length: held until its result is in
    bool turnQueued = false;   // waits in the turn queue
    bool inTurn = false;       // its turn runs (and may be delivering its events)
    bool heldForSends = false; // not read until the peer takes more of its answers, or the state takes its lines
    bool helloGraced = false;  // its hello timer waited once more for bytes it had sent in time
    std::optional<FarEnd> farEnd; // the far side closed or failed: read what the socket holds, then end
    std::optional<FarEnd> ending; // reads nothing more; ends once the pending lines are handled
    std::int64_t lastActivity = 0; // steady ms of the last bytes read
    qsizetype messageLineBytes = 0; // the open line, when it is a "message" past the other types' bound
    qsizetype countedOpenBytes = 0; // this socket's share of m_openLineBytes
    std::uint64_t acceptSerial = 0; // accepted sockets: the order they came in
    QHostAddress address;           // the far side, as it was when the socket connected
    std::int64_t parseLogWindowStart = 0;
    int parseLogsInWindow = 0;
    int parseLogsSuppressed = 0;
    QTimer* helloTimer = nullptr; // accepted sockets: closes one that never says hello
    QTimer* lingerTimer = nullptr; // retired sockets: closes one the far side has stopped using
    QPointer<LinkWait> helloWait; // outgoing sockets: the connect waiting for the hello
};

VelmoraConnectionService::VelmoraConnectionService(QString avatarAsset, QString avatarImageBase64, QString localPeerId,
                                                   QString stableDeviceId, QString name, Options options,
                                                   QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_avatarAsset(std::move(avatarAsset)),
      m_avatarImageBase64(std::move(avatarImageBase64)), m_localPeerId(std::move(localPeerId)),
      m_stableDeviceId(std::move(stableDeviceId)), m_options(std::move(options)) {
    qRegisterMetaType<PeerLinkEvent>();
    ProcessResources::keepLargeBuffersApart();
}

VelmoraConnectionService::VelmoraConnectionService(QString avatarAsset, QString avatarImageBase64, QString localPeerId,
                                                   QString stableDeviceId, QString name, QObject* parent)
    : VelmoraConnectionService(std::move(avatarAsset), std::move(avatarImageBase64), std::move(localPeerId),
                               std::move(stableDeviceId), std::move(name), Options{}, parent) {}

VelmoraConnectionService::~VelmoraConnectionService() {
    dispose();
}

// --- server -------------------------------------------------------------------------------------

QCoro::Task<void> VelmoraConnectionService::start() {
    if (m_server != nullptr || m_disposed) {
        co_return;
    }
    auto* server = new QTcpServer(this);
    QList<QPair<QHostAddress, quint16>> attempts;
    for (const auto& address : m_options.listenAddresses) {
        attempts.append({address, m_options.preferredPort});
    }
    if (!m_options.listenAddresses.isEmpty()) {
        attempts.append({m_options.listenAddresses.last(), quint16{0}});
    }
    bool bound = false;
    for (const auto& [address, port] : std::as_const(attempts)) {
        if (server->listen(address, port)) {
            bound = true;
            break;
        }
    }
    if (!bound) {
        delete server;
        co_return;
    }
    m_server = server;
    m_port = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &VelmoraConnectionService::acceptPending);
    connect(server, &QTcpServer::acceptError, this, &VelmoraConnectionService::onAcceptError);
}

void VelmoraConnectionService::onAcceptError(QAbstractSocket::SocketError error) {
    if (m_server == nullptr || error != QAbstractSocket::SocketResourceError) {
        return;
    }
    // Out of descriptors (EMFILE/ENFILE): the listening socket stays readable while accept fails,
    // so accepting rests a moment and then tries again.
    TransferDebugLog::conn(QStringLiteral("accept_paused"), QString(),
                           {{QStringLiteral("error"), m_server->errorString()}});
    m_server->pauseAccepting();
    const QPointer<QTcpServer> server = m_server;
    QTimer::singleShot(m_options.acceptPause, this, [this, server] {
        if (server && server == m_server && !m_disposed) {
            m_server->resumeAccepting();
            acceptPending();
        }
    });
}

bool VelmoraConnectionService::makeRoomForUnbound(const QHostAddress& address) {
    // A socket whose hello has arrived but not been read yet (a busy pass, a burst of connects
    // accepted at once) is read rather than closed: a probe that spoke in time is answered and a
    // peer's hello binds, and only a socket that is still silent gives way.
    std::vector<StatePtr> read;
    const QPointer<VelmoraConnectionService> self(this);
    for (;;) {
        // The unbound sockets of each far address: how many, and the one that has waited longest.
        struct Share {
            QHostAddress address;
            int count = 0;
            StatePtr oldest;
        };
        std::vector<Share> shares;
        int unbound = 0;
        for (const auto& state : std::as_const(m_sockets)) {
            if (!state->accepted || !state->boundId.isEmpty() || state->closing || state->ending) {
                continue;
            }
            ++unbound;
            auto share = std::find_if(shares.begin(), shares.end(),
                                      [&](const Share& s) { return sameHost(s.address, state->address); });
            if (share == shares.end()) {
                shares.push_back({state->address, 0, state});
                share = shares.end() - 1;
            }
            ++share->count;
            if (state->acceptSerial < share->oldest->acceptSerial) {
                share->oldest = state;
            }
        }
        const auto own =
            std::find_if(shares.cbegin(), shares.cend(), [&](const Share& s) { return sameHost(s.address, address); });
        const int ofAddress = own == shares.cend() ? 0 : own->count;
        // The address with the most waiting sockets gives way first, its oldest one: a fresh
        // address's probe or hello is never pushed out by addresses that each hold several silent sockets.
        StatePtr oldest;
        int most = 0;
        for (const Share& share : shares) {
            if (share.count > most || (share.count == most && share.oldest->acceptSerial < oldest->acceptSerial)) {
                most = share.count;
                oldest = share.oldest;
            }
        }
        StatePtr victim;
        QString reason;
        if (ofAddress >= m_options.maxUnboundSocketsPerAddress && own->oldest) {
            victim = own->oldest;
            reason = QStringLiteral("addressShare");
        } else if (unbound < m_options.maxUnboundSockets &&
                   m_sockets.size() + m_connectsInFlight < m_options.maxSockets) {
            return true;
        } else if (!oldest) {
            return false;
        } else {
            // Silent sockets from many addresses must not keep a new peer's hello or a probe out:
            // a real peer says hello at once, so a socket that has waited gives way.
            victim = oldest;
            reason = QStringLiteral("unboundLimit");
        }
        if (std::find(read.cbegin(), read.cend(), victim) == read.cend()) {
            read.push_back(victim);
            runOneTurn(victim);
            if (!self) {
                return false;
            }
            continue; // counted again: it may have been answered, bound or closed
        }
        TransferDebugLog::conn(QStringLiteral("unbound_replaced"), QString(), {{QStringLiteral("reason"), reason}});
        destroySocket(victim);
        return true;
    }
}

void VelmoraConnectionService::acceptPending() {
    while (m_server != nullptr && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (socket == nullptr) {
            return;
        }
        socket->setParent(this);
        if (!makeRoomForUnbound(socket->peerAddress())) {
            TransferDebugLog::conn(QStringLiteral("accept_refused"), QString(),
                                   {{QStringLiteral("reason"), QStringLiteral("unboundLimit")}});
            socket->abort();
            socket->deleteLater();
            continue;
        }
        configureLinkSocket(socket, m_options);
        const StatePtr state = listenToSocket(socket, QString(), false);
        state->accepted = true;
        state->acceptSerial = ++m_acceptSerial;
        state->helloTimer = new QTimer(socket);
        state->helloTimer->setSingleShot(true);
        const std::weak_ptr<SocketState> weak = state;
        connect(state->helloTimer, &QTimer::timeout, this, [this, weak] {
            const StatePtr s = weak.lock();
            if (!s || s->destroyed || !s->boundId.isEmpty()) {
                return;
            }
            // A hello that arrived in time but waits for its socket's turn (a busy pass) is read
            // now: a probe that spoke at once is answered, not dropped.
            if (!s->closing && !s->ending && !s->helloGraced && hasUnreadBytes(*s)) {
                const QPointer<VelmoraConnectionService> self(this);
                runOneTurn(s);
                if (!self || s->destroyed || s->closing || !s->boundId.isEmpty()) {
                    return;
                }
                // Still in the kernel: its read notification comes within one more wait.
                s->helloGraced = true;
                s->helloTimer->start(m_options.unboundTimeout);
                return;
            }
            TransferDebugLog::conn(QStringLiteral("hello_timeout"), QString());
            destroySocket(s);
        });
        state->helloTimer->start(m_options.unboundTimeout);
        // A probe or hello that came with the connection is read now, with the accept: its answer
        // waits for no further pass of the event loop, however busy the links are.
        const QPointer<VelmoraConnectionService> self(this);
        runOneTurn(state);
        if (!self) {
            return;
        }
    }
}

void VelmoraConnectionService::configureLinkSocket(QAbstractSocket* socket, const Options& options) {
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Every chunk waits for its acknowledgement; small packets must not sit in Nagle's buffer.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
#ifdef Q_OS_LINUX
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0) {
        return;
    }
    const int idle = options.keepAliveIdleSeconds;
    const int interval = options.keepAliveIntervalSeconds;
    const int count = options.keepAliveCount;
    const auto userTimeout = static_cast<unsigned int>(options.tcpUserTimeout.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#else
    Q_UNUSED(options);
#endif
}

// --- reading ------------------------------------------------------------------------------------

VelmoraConnectionService::StatePtr
VelmoraConnectionService::listenToSocket(QTcpSocket* socket, const QString& expectedPeerId, bool helloSent) {
    auto state = std::make_shared<SocketState>(socket, m_options.maxLineBeforeHello, m_options.maxLineAfterHello,
                                               m_options.maxOtherLineAfterHello);
    state->address = socket->peerAddress();
    state->expectedId = expectedPeerId;
    state->helloSent = helloSent;
    state->lastActivity = steadyNow();
    socket->setReadBufferSize(kReadBufferBytes);
    m_sockets.insert(state.get(), state);
    const std::weak_ptr<SocketState> weak = state;
    connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
        const StatePtr s = weak.lock();
        // A socket waiting for its next turn is read then, not now: its share of this turn is spent.
        // A socket that has not said hello yet is read at once: what it may send is small, and a
        // probe's answer must not wait behind the links' work.
        if (s && !s->turnQueued) {
            if (passSpent() && !s->boundId.isEmpty()) {
                ++m_deferredTurns;
                scheduleTurn(s);
            } else {
                runOneTurn(s);
            }
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
        if (const StatePtr s = weak.lock()) {
            onSocketDisconnected(s);
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, weak] {
        if (const StatePtr s = weak.lock()) {
            onSocketError(s);
        }
    });
    // Bytes that arrived before the reader was attached.
    if (socket->bytesAvailable() > 0) {
        scheduleTurn(state);
    }
    return state;
}

void VelmoraConnectionService::runOneTurn(const StatePtr& state) {
    if (state->inTurn) {
        return; // a listener's nested loop inside this socket's turn: the turn under way reads on
    }
    const QPointer<VelmoraConnectionService> self(this);
    ++m_readDepth;
    state->inTurn = true;
    readTurn(state);
    if (!self) {
        return;
    }
    state->inTurn = false;
    --m_readDepth;
    // The events of these lines go out now, the turn being done, rather than on the next turn of
    // the event loop: a chunk's acknowledgement (and the next chunk after it) waits for no extra turn.
    if (m_readDepth != 0 || m_delivering || m_pendingEvents.empty()) {
        return;
    }
    deliverEvents();
    // A listener may have spun the event loop: what this socket took in meanwhile got no readyRead
    // of its own (the socket sends none inside this one), so it gets a turn of its own.
    if (self && !state->destroyed && !state->turnQueued && state->socket->bytesAvailable() > 0) {
        scheduleTurn(state);
    }
}

void VelmoraConnectionService::scheduleTurn(const StatePtr& state) {
    if (state->destroyed || state->turnQueued) {
        return;
    }
    state->turnQueued = true;
    m_turnQueue.push_back(state);
    if (!m_turnsScheduled) {
        m_turnsScheduled = true;
        QMetaObject::invokeMethod(this, &VelmoraConnectionService::runQueuedTurns, Qt::QueuedConnection);
    }
}

bool VelmoraConnectionService::passSpent() {
    const std::int64_t now = steadyNow();
    if (m_passStartedMs < 0) {
        // The pass ends once the loop has handled what this pass brought: the next read starts a new one.
        m_passStartedMs = now;
        QMetaObject::invokeMethod(this, [this] { m_passStartedMs = -1; }, Qt::QueuedConnection);
        return false;
    }
    return now - m_passStartedMs >= kReadPassBudgetMs;
}

void VelmoraConnectionService::runQueuedTurns() {
    m_turnsScheduled = false;
    if (m_disposed) {
        return;
    }
    // One turn for each socket that waited, as far as this pass's budget goes (at least one); the
    // sockets that still have work line up again behind everything else this pass of the event
    // loop brings (other sockets, probes, timers, the views).
    std::deque<std::weak_ptr<SocketState>> queue;
    queue.swap(m_turnQueue);
    const QPointer<VelmoraConnectionService> self(this);
    bool first = true;
    while (!queue.empty()) {
        const StatePtr state = queue.front().lock();
        if (state && !first && passSpent()) {
            // Their places stay: ahead of what queued up meanwhile.
            ++m_deferredTurns;
            for (auto it = m_turnQueue.begin(); it != m_turnQueue.end(); ++it) {
                queue.push_back(std::move(*it));
            }
            m_turnQueue.swap(queue);
            if (!m_turnsScheduled) {
                m_turnsScheduled = true;
                QMetaObject::invokeMethod(this, &VelmoraConnectionService::runQueuedTurns, Qt::QueuedConnection);
            }
            return;
        }
        queue.pop_front();
        if (!state) {
            continue;
        }
        if (first) {
            (void)passSpent(); // opens the pass when none is
            first = false;
        }
        state->turnQueued = false;
        runOneTurn(state);
        if (!self) {
            return;
        }
    }
}

bool VelmoraConnectionService::readHeld(const StatePtr& state) const {
    // Only the peer's current link waits for its answers; the send that drains them resumes it.
    if (state->boundId.isEmpty() || state->farEnd || m_socketsByPeer.value(state->boundId) != state) {
        return false;
    }
    if (m_readsHeld && m_readsHeld(state->boundId)) {
        return true;
    }
    const auto it = m_queuedSends.constFind(state->boundId);
    return it != m_queuedSends.cend() && it.value() >= m_options.maxQueuedSendsPerPeer;
}

void VelmoraConnectionService::resumeHeldReads() {
    for (const auto& state : std::as_const(m_sockets)) {
        if (state->heldForSends) {
            state->heldForSends = false;
            scheduleTurn(state);
        }
    }
}

bool VelmoraConnectionService::deliverInTurn(const StatePtr& state) {
    if (m_readDepth != 1 || m_delivering || m_pendingEvents.empty()) {
        return true;
    }
    const QPointer<VelmoraConnectionService> self(this);
    deliverEvents();
    return self && !m_disposed && !state->destroyed;
}

void VelmoraConnectionService::readTurn(const StatePtr& state) {
    int lines = 0;
    qsizetype bytes = 0;
    const std::int64_t started = steadyNow();
    // Lines and bytes bound what one turn takes in; its time bounds what handling them costs,
    // whatever each line's listener does with it. A turn handles at least one line.
    const auto spent = [&] {
        return lines >= m_options.linesPerTurn || bytes >= m_options.bytesPerTurn ||
               (lines > 0 && steadyNow() - started >= kTurnBudgetMs);
    };
    const auto handleNext = [&] {
        QByteArray line = std::move(state->pendingLines.front());
        state->pendingLines.pop_front();
        state->pendingBytes -= line.size();
        ++lines;
        bytes += line.size();
        handleLine(state, std::move(line));
        return deliverInTurn(state);
    };
    while (!state->destroyed && !state->closing) {
        if (state->parsing) {
            // Its next lines and bytes wait for the long line's result, which gives the next turn.
            accountOpenLine(state);
            return;
        }
        // Lines read earlier go first, in their order; nothing more is read while any wait.
        while (!state->pendingLines.empty() && !spent() && !state->destroyed && !state->closing &&
               !state->parsing) {
            if (!handleNext()) {
                return;
            }
        }
        if (state->destroyed || state->closing) {
            return;
        }
        if (state->parsing) {
            continue;
        }
        accountOpenLine(state);
        if (state->destroyed) {
            return;
        }
        if (!state->pendingLines.empty()) {
            ++m_deferredTurns;
            scheduleTurn(state);
            return;
        }
        if (state->ending) {
            finishEnding(state);
            return;
        }
        if (readHeld(state)) {
            // Its answers (or its lines) are not taken: reading waits for them, and TCP slows the
            // sender once the socket's buffer is full. The send that drains the queue, or
            // resumeHeldReads, gives the socket its turn.
            state->heldForSends = true;
            ++m_heldReads;
            return;
        }
        // Before its hello a socket is also read straight from the kernel when the socket's own
        // buffer is empty: the hello is read at the accept, or when a full cap must make room,
        // rather than at the socket's next read notification.
        const bool direct = state->socket->bytesAvailable() <= 0 && state->boundId.isEmpty() && !state->farEnd;
        if (state->socket->bytesAvailable() <= 0 && !direct) {
            if (state->farEnd) {
                endFarClosed(state);
                continue;
            }
            return;
        }
        if (spent()) {
            ++m_deferredTurns;
            scheduleTurn(state);
            return;
        }
        // Bounded by the read buffer size set on the socket; one buffer serves every socket.
        const qint64 wanted = direct ? kHelloReadBytes : std::min(state->socket->bytesAvailable(), kReadBufferBytes);
        if (m_readBuffer.size() < wanted) {
            m_readBuffer.resize(wanted);
        }
        const qint64 got = direct
                               ? receiveWithoutWaiting(state->socket->socketDescriptor(), m_readBuffer.data(), wanted)
                               : state->socket->read(m_readBuffer.data(), wanted);
        if (got <= 0) {
            return;
        }
        state->lastActivity = steadyNow();
        if (state->lingerTimer != nullptr) {
            state->lingerTimer->start(); // still in use by the far side
        }
        auto result = state->framer.feed(m_readBuffer.constData(), got);
        const bool linesEnded = !result.lines.isEmpty();
        for (qsizetype i = 1; i < result.lines.size(); ++i) {
            state->pendingBytes += result.lines.at(i).size();
            state->pendingLines.push_back(std::move(result.lines[i]));
        }
        accountOpenLine(state);
        if (state->destroyed) {
            return;
        }
        if (linesEnded) {
            // The first line is the one the predecoder has followed, if any; reading it starts the
            // predecoder over.
            ++lines;
            bytes += result.lines.first().size();
            handleLine(state, std::move(result.lines.first()), true);
            if (!deliverInTurn(state) || state->destroyed || state->closing) {
                return;
            }
        }
        std::optional<LinkLineFramer::Error> error = result.error;
        if (!error && state->pendingLines.empty()) {
            if (!state->boundId.isEmpty()) {
                state->predecoder.advance(state->framer.openLine());
            }
            // An unbound peer gets no benefit of the doubt: its open line is held to the small bound now.
            if (state->boundId.isEmpty() && state->framer.bufferedBytes() > m_options.maxLineBeforeHello) {
                error = LinkLineFramer::Error::lineTooLong;
            }
        }
        if (linesEnded || state->predecoder.heldBytes() > 0) {
            accountOpenLine(state); // the decoded bytes held for the open line
            if (state->destroyed) {
                return;
            }
        }
        if (error) {
            // The lines before the fault still count; the link ends once they are handled.
            endAfterPending(state, QStringLiteral("socket_listen_error"), LinkLineFramer::errorText(*error));
        }
    }
}

void VelmoraConnectionService::endAfterPending(const StatePtr& state, const QString& event, const QString& error) {
    if (state->destroyed || state->ending) {
        return;
    }
    state->ending = FarEnd{event, error};
    // Nothing more is read, and the open line goes at once.
    state->framer.discardOpenLine();
    state->predecoder.reset();
    accountOpenLine(state);
    if (state->destroyed) {
        return;
    }
    if (state->pendingLines.empty() && !state->parsing) {
        finishEnding(state);
    } else {
        scheduleTurn(state);
    }
}

void VelmoraConnectionService::finishEnding(const StatePtr& state) {
    if (state->destroyed || !state->ending) {
        return;
    }
    const FarEnd end = *state->ending;
    if (end.error.isEmpty()) {
        TransferDebugLog::conn(end.event, state->boundId);
    } else {
        TransferDebugLog::conn(end.event, state->boundId, {{QStringLiteral("error"), end.error}});
        qDebug().noquote() << "Incoming socket stream error: " + end.error;
    }
    detachSocket(state);
    destroySocket(state);
}

void VelmoraConnectionService::endFarClosed(const StatePtr& state) {
    const FarEnd end = *state->farEnd;
    if (end.error.isEmpty()) {
        // The open last line counts when the peer closes.
        auto result = state->framer.finish();
        for (auto& line : result.lines) {
            state->pendingBytes += line.size();
            state->pendingLines.push_back(std::move(line));
        }
    }
    endAfterPending(state, end.event, end.error);
}

void VelmoraConnectionService::accountOpenLine(const StatePtr& state) {
    // Only a "message" line may outgrow the bound of the other types.
    const qsizetype open = state->destroyed ? 0 : state->framer.bufferedBytes();
    countMessageLine(*state, open > m_options.maxOtherLineAfterHello ? open : 0);
    const qsizetype now = state->destroyed ? 0 : heldLineBytes(*state);
    m_openLineBytes += now - state->countedOpenBytes;
    state->countedOpenBytes = now;
    while (m_openLineBytes + parseReserve() > m_options.maxOpenLineBytes) {
        // Many links each holding a large unfinished line: the largest open line goes first.
        StatePtr largest;
        qsizetype largestOpen = 0;
        for (const auto& candidate : std::as_const(m_sockets)) {
            // Lines read whole (waiting or being parsed) are handled whatever happens to the link.
            const qsizetype open = candidate->countedOpenBytes - candidate->pendingBytes - candidate->parsingLine;
            if (!candidate->ending && open > largestOpen) {
                largest = candidate;
                largestOpen = open;
            }
        }
        if (!largest) {
            return;
        }
        endAfterPending(largest, QStringLiteral("socket_listen_error"),
                        QStringLiteral("unfinished lines of all links over their budget"));
    }
}

void VelmoraConnectionService::onSocketError(const StatePtr& state) {
    if (state->destroyed || state->farEnd) {
        return;
    }
    const auto error = state->socket->error();
    // The peer's orderly close; disconnected() follows and ends the socket.
    if (error == QAbstractSocket::RemoteHostClosedError || state->closing) {
        return;
    }
    // What the socket took in before the fault is still handled, in turns, before it ends.
    state->farEnd = FarEnd{QStringLiteral("socket_stream_error"), state->socket->errorString()};
    scheduleTurn(state);
}

void VelmoraConnectionService::onSocketDisconnected(const StatePtr& state) {
    if (state->destroyed) {
        return;
    }
    if (state->closing) {
        TransferDebugLog::conn(QStringLiteral("socket_done"), state->boundId);
        detachSocket(state);
        destroySocket(state);
        return;
    }
    if (!state->farEnd) {
        state->farEnd = FarEnd{QStringLiteral("socket_done"), QString()};
    }
    scheduleTurn(state);
}

void VelmoraConnectionService::logParseFailure(const StatePtr& state, const LinkLineResult& result) {
    // A peer that sends nothing but unreadable lines would otherwise fill the log at line rate.
    const Clock& clock = m_options.clock != nullptr ? *m_options.clock : Clock::system();
    const std::int64_t now = clock.steadyMillis();
    if (state->parseLogsInWindow == 0 || now - state->parseLogWindowStart >= m_options.parseFailureLogWindow.count()) {
        state->parseLogWindowStart = now;
        state->parseLogsInWindow = 0;
    }
    if (state->parseLogsInWindow >= m_options.parseFailureLogsPerWindow) {
        ++state->parseLogsSuppressed;
        return;
    }
    ++state->parseLogsInWindow;
    TransferLogFields fields{{QStringLiteral("error"), *result.error},
                             {QStringLiteral("lineLen"), static_cast<long long>(result.lineLength)}};
    if (state->parseLogsSuppressed > 0) {
        fields.emplace_back(QStringLiteral("suppressed"), static_cast<long long>(state->parseLogsSuppressed));
        state->parseLogsSuppressed = 0;
    }
    TransferDebugLog::conn(QStringLiteral("line_parse_failed"), state->boundId, fields);
    qDebug().noquote() << "Incoming socket line parse failed: " + *result.error;
}

LinkLineContext VelmoraConnectionService::lineContext(const SocketState& state) const {
    const Clock& clock = m_options.clock != nullptr ? *m_options.clock : Clock::system();
    IdSource& ids = m_options.ids != nullptr ? *m_options.ids : IdSource::process();
    return LinkLineContext{m_localPeerId, state.boundId, ids, clock};
}

void VelmoraConnectionService::handleLine(const StatePtr& state, QByteArray line, bool predecoded) {
    if (!state->boundId.isEmpty() && line.size() >= m_options.offLoopLineBytes &&
        LinkLineFramer::startsMessage(QByteArrayView(line).first(std::min<qsizetype>(line.size(), 64)))) {
        if (predecoded) {
            state->predecoder.reset();
        }
        parseOffLoop(state, std::move(line));
        return;
    }
    const LinkLineContext context = lineContext(*state);
    applyLine(state, predecoded ? decodeLinkLine(std::move(line), context, state->predecoder)
                                : decodeLinkLine(std::move(line), context));
}

void VelmoraConnectionService::parseOffLoop(const StatePtr& state, QByteArray line) {
    if (m_parsePool == nullptr) {
        m_parsePool = new QThreadPool(this);
        m_parsePool->setMaxThreadCount(1);
        m_parsePool->setExpiryTimeout(5000);
    }
    ++m_offLoopParses;
    state->parsing = true;
    // Its bytes are held until the result is in; what its parse builds is in the parse reserve.
    state->parsingLine = line.size();
    ++m_parsingLines;
    // The watcher goes with the service; a parse still running then only frees its own line.
    auto* watcher = new QFutureWatcher<LinkParsedLine>(this);
    const std::weak_ptr<SocketState> weak = state;
    connect(watcher, &QFutureWatcher<LinkParsedLine>::finished, this, [this, watcher, weak, peerId = state->boundId] {
        watcher->deleteLater();
        --m_parsingLines;
        const StatePtr owner = weak.lock();
        if (owner && !m_disposed) {
            // Taken, not copied: the packet holds the whole text.
            resumeAfterParse(owner, peerId, watcher->future().takeResult());
        }
    });
    watcher->setFuture(QtConcurrent::run(m_parsePool, [line = std::move(line)] { return parseLinkLine(line); }));
}

void VelmoraConnectionService::resumeAfterParse(const StatePtr& state, const QString& peerId,
                                                 LinkParsedLine parsed) {
    state->parsing = false;
    state->parsingLine = 0;
    if (state->destroyed) {
        return;
    }
    const QPointer<VelmoraConnectionService> self(this);
    ++m_readDepth;
    // As the peer it came from when it was read.
    LinkLineContext context = lineContext(*state);
    context.boundPeerId = peerId;
    applyLine(state, decodeParsedLinkLine(std::move(parsed), context));
    --m_readDepth;
    if (!self) {
        return;
    }
    // The rest of the socket (its waiting lines, its unread bytes, its end) in its next turn.
    if (!state->destroyed) {
        accountOpenLine(state);
        scheduleTurn(state);
    }
    if (m_readDepth == 0 && !m_delivering && !m_pendingEvents.empty()) {
        deliverEvents();
    }
}

void VelmoraConnectionService::applyLine(const StatePtr& state, LinkLineResult result) {
    if (result.error) {
        logParseFailure(state, result);
    }
    switch (result.action) {
    case LinkLineAction::none:
        return;
    case LinkLineAction::answerProbe:
        // Answered before the own-id test, so a probe from this machine gets its answer too; handed
        // to the kernel now, not on the socket's next write notification.
        sendHello(state);
        if (!state->destroyed) {
            state->socket->flush();
        }
        closeGracefully(state);
        return;
    case LinkLineAction::closeSelf:
        closeGracefully(state);
        return;
    case LinkLineAction::bindHello:
        handleHello(state, std::move(result));
        return;
    case LinkLineAction::publish:
        if (result.event) {
            publish(std::move(*result.event));
        }
        return;
    }
}

void VelmoraConnectionService::handleHello(const StatePtr& state, LinkLineResult result) {
    const QString id = result.helloPeerId;
    if (state->retired) {
        return; // its peer is linked by the other socket
    }
    if (!state->boundId.isEmpty() && state->boundId != id) {
        detachSocket(state);
    }
    if (state->boundId != id) {
        // An outgoing socket counts as outgoing only when the expected peer answered on it.
        const bool isIncoming = state->expectedId != id;
        const QPointer<LinkWait> wait = state->helloWait;
        state->expectedId.clear();
        state->helloWait = nullptr;
        const bool bound = attachSocket(id, state, isIncoming);
        if (wait) {
            wait->settle(!bound ? kRefused : (isIncoming ? kWrongPeer : kOk));
        }
        if (!bound) {
            if (state->retired && !state->helloSent) {
                sendHello(state); // so the far side's connect learns whom it reached and stops waiting
            }
            return;
        }
    }
    if (!state->helloSent) {
        sendHello(state);
        if (state->destroyed) {
            return;
        }
    }
    if (result.event) {
        publish(std::move(*result.event));
    }
}

// --- binding ------------------------------------------------------------------------------------

bool VelmoraConnectionService::attachSocket(const QString& peerId, const StatePtr& state, bool isIncoming) {
    if (!state->boundId.isEmpty() && state->boundId != peerId) {
        const auto it = m_socketsByPeer.find(state->boundId);
        if (it != m_socketsByPeer.end() && it.value() == state) {
            m_socketsByPeer.erase(it);
        }
    }
    const StatePtr existing = m_socketsByPeer.value(peerId);
    if (!existing && !linkAllowed(peerId, state)) {
        state->boundId.clear();
        destroySocket(state);
        return false;
    }
    if (existing && existing != state && !sameHost(existing->address, state->address)) {
        // A live link is not handed to whoever claims its id from elsewhere. The old link is asked
        // for a keepalive; if that fails it ends, and the peer's next connect finds the id free.
        TransferDebugLog::conn(
            QStringLiteral("duplicate_refused"), peerId,
            {{QStringLiteral("incoming"), isIncoming}, {QStringLiteral("reason"), QStringLiteral("otherAddress")}});
        m_peerBySocket.remove(state.get());
        state->boundId.clear();
        destroySocket(state);
        auto check = verifyConnection(peerId);
        Q_UNUSED(check);
        return false;
    }
    if (existing && existing != state) {
        // Two connects of the same two devices: both sides keep the socket opened by the larger
        // id, whichever hello arrives first.
        const bool ownFirst = m_localPeerId < peerId;
        if (isIncoming != ownFirst) {
            TransferDebugLog::conn(QStringLiteral("duplicate_refused"), peerId,
                                   {{QStringLiteral("incoming"), isIncoming}});
            retireSocket(state, peerId);
            return false;
        }
        TransferDebugLog::conn(QStringLiteral("duplicate_replaced"), peerId,
                               {{QStringLiteral("incoming"), isIncoming}});
        retireSocket(existing, peerId);
    }
    m_socketsByPeer.insert(peerId, state);
    m_peerBySocket.insert(state.get(), peerId);
    state->boundId = peerId;
    state->framer.setHelloSeen(true);
    if (state->helloTimer != nullptr) {
        state->helloTimer->stop();
    }
    return true;
}

bool VelmoraConnectionService::linkAllowed(const QString& peerId, const StatePtr& state) {
    int ofAddress = 0;
    for (const auto& linked : std::as_const(m_socketsByPeer)) {
        if (sameHost(linked->address, state->address)) {
            ++ofAddress;
        }
    }
    const char* reason = nullptr;
    if (ofAddress >= m_options.maxLinkedPeersPerAddress) {
        reason = "addressLimit";
    } else if (m_socketsByPeer.size() >= qsizetype{m_options.maxLinkedPeers} && !makeRoomForLink(state->address)) {
        reason = "peerLimit";
    }
    if (reason == nullptr) {
        return true;
    }
    TransferDebugLog::conn(QStringLiteral("link_refused"), peerId,
                           {{QStringLiteral("reason"), QString::fromLatin1(reason)}});
    return false;
}

bool VelmoraConnectionService::makeRoomForLink(const QHostAddress& newcomer) {
    // Only a link idle a while gives way, the one idle longest: first among the peers nobody
    // talks to; else a conversation peer's, but only of an address that holds more links than the
    // newcomer's, so a new address always gets in and strangers from a few hosts cannot keep every
    // place by sending one text each. A conversation peer that loses its place links again when it
    // has something to say.
    const std::int64_t idleSince = steadyNow() - m_options.idleBeforeMakingRoom.count();
    QHash<QString, int> perAddress;
    for (const auto& linked : std::as_const(m_socketsByPeer)) {
        ++perAddress[linkHostKey(linked->address)];
    }
    const int own = perAddress.value(linkHostKey(newcomer));
    StatePtr idlest;
    StatePtr idlestKept;
    int idlestKeptShare = 0;
    for (auto it = m_socketsByPeer.cbegin(); it != m_socketsByPeer.cend(); ++it) {
        const StatePtr& linked = it.value();
        if (linked->lastActivity > idleSince || linked->ending || linked->farEnd || !linked->pendingLines.empty() ||
            linked->parsing) {
            continue;
        }
        if (!m_keptPeer || !m_keptPeer(it.key())) {
            if (!idlest || linked->lastActivity < idlest->lastActivity) {
                idlest = linked;
            }
            continue;
        }
        const int share = perAddress.value(linkHostKey(linked->address));
        if (share <= own) {
            continue;
        }
        // The address with the most links gives way first, its link idle longest.
        if (!idlestKept || share > idlestKeptShare ||
            (share == idlestKeptShare && linked->lastActivity < idlestKept->lastActivity)) {
            idlestKept = linked;
            idlestKeptShare = share;
        }
    }
    const StatePtr victim = idlest ? idlest : idlestKept;
    if (!victim) {
        return false;
    }
    TransferDebugLog::conn(QStringLiteral("link_replaced"), victim->boundId,
                           {{QStringLiteral("reason"), idlest ? QStringLiteral("idle") : QStringLiteral("addressShare")}});
    detachSocket(victim, false); // its place goes to the new peer
    destroySocket(victim);
    return true;
}

void VelmoraConnectionService::noteClosedLink() {
    if (++m_closedSinceTrim < kClosedLinksBeforeTrim || m_trimScheduled || m_disposed) {
        return;
    }
    m_trimScheduled = true;
    QTimer::singleShot(kTrimDelay, this, [this] {
        m_trimScheduled = false;
        m_closedSinceTrim = 0;
        ProcessResources::releaseFreedMemory();
    });
}

void VelmoraConnectionService::detachSocket(const StatePtr& state, bool handOver) {
    stopSendingBy(state, handOver);
    state->boundId.clear();
}

void VelmoraConnectionService::stopSendingBy(const StatePtr& state, bool handOver) {
    const auto release = [&](const QString& peerId, const char* via) {
        const auto bySocket = m_socketsByPeer.find(peerId);
        if (bySocket == m_socketsByPeer.end() || bySocket.value() != state) {
            return;
        }
        TransferDebugLog::conn(QStringLiteral("detach"), peerId, {{QStringLiteral("via"), QString::fromLatin1(via)}});
        m_socketsByPeer.erase(bySocket);
        if (!handOver || !handLinkToRetired(peerId, state)) {
            publish(PeerLinkEvent::stateOnly(peerId, PeerLinkState::disconnected));
        }
    };
    if (const QString peerId = m_peerBySocket.take(state.get()); !peerId.isEmpty()) {
        release(peerId, "attached");
    } else if (!state->boundId.isEmpty()) {
        release(state->boundId, "peerId");
    }
}

bool VelmoraConnectionService::handLinkToRetired(const QString& peerId, const StatePtr& leaving) {
    // The peer reconnected before this socket's end was seen here, and its new socket lost the
    // duplicate rule to this one: that socket is its link now, or what it sends is answered nowhere.
    for (const auto& other : std::as_const(m_sockets)) {
        if (other == leaving || !other->retired || other->destroyed || other->closing || other->ending ||
            other->farEnd || other->boundId != peerId) {
            continue;
        }
        other->retired = false;
        if (other->lingerTimer != nullptr) {
            other->lingerTimer->stop();
            other->lingerTimer->deleteLater();
            other->lingerTimer = nullptr;
        }
        m_socketsByPeer.insert(peerId, other);
        m_peerBySocket.insert(other.get(), peerId);
        TransferDebugLog::conn(QStringLiteral("retired_promoted"), peerId);
        return true;
    }
    return false;
}

void VelmoraConnectionService::destroySocket(const StatePtr& state) {
    if (state->destroyed) {
        return;
    }
    state->destroyed = true;
    QTcpSocket* socket = state->socket;
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (state->helloTimer != nullptr) {
        state->helloTimer->stop();
    }
    if (state->lingerTimer != nullptr) {
        state->lingerTimer->stop();
    }
    socket->abort();
    socket->deleteLater();
    if (state->helloWait) {
        state->helloWait->settle(kClosed);
    }
    m_sockets.remove(state.get());
    m_openLineBytes -= state->countedOpenBytes;
    state->countedOpenBytes = 0;
    countMessageLine(*state, 0);
    state->pendingLines.clear();
    state->pendingBytes = 0;
    noteClosedLink();
}

void VelmoraConnectionService::retireSocket(const StatePtr& state, const QString& peerId) {
    // The far side may not have seen the other socket yet and may still write here; closing now
    // would throw away what it wrote. Nothing is sent here any more (sends go by the peer's
    // socket), its lines still count as the peer's, and its end is no loss of the link.
    // One retired socket per peer: a host that keeps opening sockets under one id cannot pile
    // them up, the older one goes.
    StatePtr older;
    for (const auto& other : std::as_const(m_sockets)) {
        if (other != state && other->retired && !other->destroyed && other->boundId == peerId) {
            older = other;
        }
    }
    if (older) {
        detachSocket(older);
        destroySocket(older);
    }
    m_peerBySocket.remove(state.get());
    state->boundId = peerId;
    state->retired = true;
    state->framer.setHelloSeen(true);
    if (state->helloTimer != nullptr) {
        state->helloTimer->stop();
    }
    if (state->lingerTimer == nullptr) {
        state->lingerTimer = new QTimer(state->socket);
        state->lingerTimer->setSingleShot(true);
        state->lingerTimer->setInterval(m_options.retiredLinger);
        const std::weak_ptr<SocketState> weak = state;
        connect(state->lingerTimer, &QTimer::timeout, this, [this, weak]() {
            const StatePtr retired = weak.lock();
            if (!retired || retired->destroyed || !retired->retired) {
                return; // gone, or the peer's link now
            }
            if (retired->parsing) {
                retired->lingerTimer->start(); // a line it sent is still being read
                return;
            }
            TransferDebugLog::conn(QStringLiteral("retired_closed"), retired->boundId);
            detachSocket(retired);
            destroySocket(retired);
        });
    }
    state->lingerTimer->start();
}

void VelmoraConnectionService::closeGracefully(const StatePtr& state) {
    if (state->destroyed || state->closing) {
        return;
    }
    state->closing = true;
    if (state->helloWait) {
        state->helloWait->settle(kClosed);
    }
    // Pending bytes (a probe's answer) still go out; disconnected() then ends the socket.
    state->socket->disconnectFromHost();
    if (state->socket->state() == QAbstractSocket::UnconnectedState && !state->destroyed) {
        detachSocket(state);
        destroySocket(state);
    }
}

// --- connecting ---------------------------------------------------------------------------------

QList<QPair<QString, quint16>> VelmoraConnectionService::connectionCandidates(const DiscoveredPeer& peer) {
    QStringList addresses{peer.address};
    QList<std::int64_t> ports{peer.port};
    if (peer.id == kSimulatorPeerId) {
        addresses.append(kSimulatorAddress);
        for (const auto port : kSimulatorPorts) {
            ports.append(port);
        }
    }
    QList<QPair<QString, quint16>> candidates;
    for (const auto& address : std::as_const(addresses)) {
        for (const auto port : std::as_const(ports)) {
            // A port outside the TCP range cannot be opened; such a pair is no candidate.
            if (address.isEmpty() || port < 1 || port > 65535) {
                continue;
            }
            const QPair<QString, quint16> candidate{address, static_cast<quint16>(port)};
            if (!candidates.contains(candidate)) {
                candidates.append(candidate);
            }
        }
    }
    return candidates;
}

QCoro::Task<bool> VelmoraConnectionService::connectToPeer(DiscoveredPeer peer) {
    const auto alive = m_alive.token();
    const QString id = peer.id;
    if (m_disposed) {
        co_return false;
    }
    if (hasConnection(id)) {
        const bool answered = co_await verifyConnection(id);
        if (!alive) {
            co_return false;
        }
        if (answered) {
            publish(PeerLinkEvent::stateOnly(id, PeerLinkState::connected));
            co_return true;
        }
    }
    if (m_connectingPeers.contains(id)) {
        co_return hasConnection(id);
    }
    m_connectingPeers.insert(id);
    publish(PeerLinkEvent::stateOnly(id, PeerLinkState::connecting));
    const auto candidates = connectionCandidates(peer);
    for (const auto& [address, port] : candidates) {
        const bool linked = co_await connectCandidate(id, address, port);
        if (!alive) {
            co_return false;
        }
        if (linked) {
            // The connected event was published from the peer's hello.
            m_connectingPeers.remove(id);
            co_return true;
        }
        if (hasConnection(id)) {
            break;
        }
    }
    m_connectingPeers.remove(id);
    const bool linked = hasConnection(id);
    publish(PeerLinkEvent::stateOnly(id, linked ? PeerLinkState::connected : PeerLinkState::failed));
    co_return linked;
}

QCoro::Task<bool> VelmoraConnectionService::connectCandidate(QString peerId, QString address, quint16 port) {
    const auto alive = m_alive.token();
    if (m_sockets.size() + m_connectsInFlight >= m_options.maxSockets) {
        // Every descriptor the link may take is in use; a link that ends makes room.
        TransferDebugLog::conn(QStringLiteral("connect_refused"), peerId,
                               {{QStringLiteral("reason"), QStringLiteral("socketLimit")}});
        co_return false;
    }
    QPointer<QTcpSocket> socket = new QTcpSocket(this);
    {
        auto opened = std::make_shared<LinkWait>(m_options.connectTimeout);
        LinkWait* wait = opened.get();
        connect(socket, &QTcpSocket::connected, wait, [wait] { wait->settle(kOk); });
        connect(socket, &QTcpSocket::errorOccurred, wait, [wait] { wait->settle(kFailed); });
        connect(socket, &QObject::destroyed, wait, [wait] { wait->settle(kFailed); });
        socket->connectToHost(address, port);
        if (opened->result() == kPending) {
            ++m_connectsInFlight;
            co_await qCoro(wait, &LinkWait::settled);
            if (!alive) {
                co_return false;
            }
            --m_connectsInFlight;
        }
        if (!socket) {
            co_return false;
        }
        QObject::disconnect(socket, nullptr, wait, nullptr);
        if (!alive) {
            // Disposed meanwhile: this socket is nobody's any more.
            socket->abort();
            socket->deleteLater();
            co_return false;
        }
        if (opened->result() != kOk) {
            socket->abort();
            socket->deleteLater();
            co_return false;
        }
    }
    configureLinkSocket(socket, m_options);
    const StatePtr state = listenToSocket(socket, peerId, true);
    // The far side must name itself before this link counts; until then nothing is sent on it.
    auto hello = std::make_shared<LinkWait>(m_options.helloTimeout);
    state->helloWait = hello.get();
    sendHello(state);
    if (hello->result() == kPending) {
        co_await qCoro(hello.get(), &LinkWait::settled);
    }
    if (!alive) {
        co_return false;
    }
    switch (hello->result()) {
    case kOk:
        co_return true;
    case kTimedOut:
        if (!state->destroyed && state->boundId.isEmpty()) {
            TransferDebugLog::conn(QStringLiteral("hello_timeout"), peerId);
            state->helloWait = nullptr;
            destroySocket(state);
        }
        co_return false;
    default:
        co_return false;
    }
}

// --- sending ------------------------------------------------------------------------------------

bool VelmoraConnectionService::hasConnection(const QString& peerId) const {
    return m_socketsByPeer.contains(peerId);
}

bool VelmoraConnectionService::hasConnections() const {
    return !m_socketsByPeer.isEmpty();
}

bool VelmoraConnectionService::isConnecting(const QString& peerId) const {
    return m_connectingPeers.contains(peerId);
}

QPair<quint16, quint16> VelmoraConnectionService::linkPortsForTesting(const QString& peerId) const {
    const StatePtr state = m_socketsByPeer.value(peerId);
    if (!state) {
        return {0, 0};
    }
    return {state->socket->localPort(), state->socket->peerPort()};
}

LinkProfileFields VelmoraConnectionService::profileFields() const {
    return LinkProfileFields{m_stableDeviceId,
                             m_name,
                             m_avatarAsset,
                             m_avatarImageBase64,
                             LinkProfileFields::deviceNameFromHostName(QSysInfo::machineHostName()),
                             m_port};
}

QByteArray VelmoraConnectionService::helloLine() const {
    return LinkPacket::hello(m_localPeerId, profileFields());
}

QByteArray VelmoraConnectionService::profileLine() const {
    return LinkPacket::profile(m_localPeerId, profileFields());
}

void VelmoraConnectionService::writeDirect(const StatePtr& state, const QByteArray& line) {
    if (state->destroyed) {
        return;
    }
    if (state->socket->write(line) != line.size()) {
        detachSocket(state);
        destroySocket(state);
    }
}

void VelmoraConnectionService::sendHello(const StatePtr& state) {
    state->helloSent = true;
    writeDirect(state, helloLine());
}

QCoro::Task<bool> VelmoraConnectionService::flushedWrite(StatePtr state, QByteArray line, QString type,
                                                         bool logFailure) {
    const auto alive = m_alive.token();
    if (state->destroyed) {
        co_return false;
    }
    QString error;
    QTcpSocket* socket = state->socket;
    // Straight to the kernel when nothing waits in the socket's own buffer: the socket's path
    // switches its write notifier on and off for every write, each a wake-up of the event loop.
    const qsizetype direct = socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState
                                 ? sendWithoutWaiting(socket->socketDescriptor(), line)
                                 : 0;
    if (direct == line.size()) {
        co_return true;
    }
    const qsizetype rest = line.size() - direct;
    if (socket->write(line.constData() + direct, rest) != rest) {
        error = socket->errorString();
    } else if (socket->flush(), state->destroyed) {
        // Handed to the kernel now rather than on the next loop turn: the peer's answer (an
        // acknowledgement, the next chunk) is not held up by a turn of this loop.
        error = QStringLiteral("connection closed");
    } else if (socket->bytesToWrite() > 0) {
        auto flushed = std::make_shared<LinkWait>(m_options.sendTimeout);
        LinkWait* wait = flushed.get();
        connect(socket, &QTcpSocket::bytesWritten, wait, [wait, socket] {
            if (socket->bytesToWrite() == 0) {
                wait->settle(kOk);
            }
        });
        connect(socket, &QTcpSocket::errorOccurred, wait, [wait] { wait->settle(kFailed); });
        connect(socket, &QTcpSocket::disconnected, wait, [wait] { wait->settle(kClosed); });
        connect(socket, &QObject::destroyed, wait, [wait] { wait->settle(kClosed); });
        co_await qCoro(wait, &LinkWait::settled);
        if (!alive) {
            co_return false;
        }
        switch (flushed->result()) {
        case kOk:
            break;
        case kTimedOut:
            error = QStringLiteral("send timed out");
            break;
        case kClosed:
            error = QStringLiteral("connection closed");
            break;
        default:
            error = state->destroyed ? QStringLiteral("connection closed") : socket->errorString();
        }
        if (!state->destroyed) {
            QObject::disconnect(socket, nullptr, wait, nullptr);
        }
    }
    if (error.isEmpty()) {
        co_return true;
    }
    if (logFailure) {
        TransferDebugLog::conn(QStringLiteral("send_failed"), state->boundId,
                               {{QStringLiteral("type"), type}, {QStringLiteral("error"), error}});
    }
    if (state->destroyed) {
        co_return false;
    }
    // Lines it has read are still handled, as its peer's, before it ends: a peer that closed right
    // after writing (its answers then have nowhere to go) loses none of them.
    if (state->farEnd || state->parsing || !state->pendingLines.empty()) {
        stopSendingBy(state);
        if (!state->farEnd) {
            endAfterPending(state, QStringLiteral("send_failed"), error);
        }
        co_return false;
    }
    detachSocket(state);
    destroySocket(state);
    co_return false;
}

QCoro::Task<void> VelmoraConnectionService::chainedStep(AliveFlag::Token alive, QString peerId, QByteArray line,
                                                        QString type, std::shared_ptr<bool> result) {
    if (!alive) {
        co_return;
    }
    // The socket of this moment: a link made after the send was queued carries it.
    const StatePtr state = m_socketsByPeer.value(peerId);
    if (!state) {
        co_return;
    }
    const bool sent = co_await flushedWrite(state, std::move(line), std::move(type), true);
    *result = sent;
}

QCoro::Task<bool> VelmoraConnectionService::chainedSend(QString peerId, QByteArray line, QString type) {
    const auto alive = m_alive.token();
    if (m_disposed) {
        co_return false;
    }
    auto result = std::make_shared<bool>(false);
    auto step = [this, alive, peerId, line = std::move(line), type = std::move(type), result]() {
        return chainedStep(alive, peerId, line, type, result);
    };
    noteSendQueued(peerId);
    co_await m_sendChains.run(peerId, std::move(step));
    if (!alive) {
        co_return false;
    }
    noteSendDone(peerId);
    co_return *result;
}

void VelmoraConnectionService::noteSendQueued(const QString& peerId) {
    ++m_queuedSends[peerId];
}

void VelmoraConnectionService::noteSendDone(const QString& peerId) {
    const auto it = m_queuedSends.find(peerId);
    if (it == m_queuedSends.end()) {
        return;
    }
    const int left = --it.value();
    if (left <= 0) {
        m_queuedSends.erase(it);
    }
    if (left > m_options.maxQueuedSendsPerPeer / 2) {
        return;
    }
    const StatePtr state = m_socketsByPeer.value(peerId);
    if (state && state->heldForSends) {
        state->heldForSends = false;
        scheduleTurn(state);
    }
}

void VelmoraConnectionService::countMessageLine(SocketState& state, qsizetype bytes) {
    if ((bytes > 0) != (state.messageLineBytes > 0)) {
        m_openMessageLines += bytes > 0 ? 1 : -1;
    }
    state.messageLineBytes = bytes;
}

qsizetype VelmoraConnectionService::parseReserve() const {
    if (m_openMessageLines == 0 && m_parsingLines == 0) {
        return 0;
    }
    // Lines are parsed one at a time: what the largest open or waiting message line will build.
    qsizetype largest = 0;
    for (const auto& state : std::as_const(m_sockets)) {
        largest = std::max({largest, state->messageLineBytes, state->parsingLine});
    }
    return largest * kParseBytesPerMessageByte;
}

bool VelmoraConnectionService::hasUnreadBytes(const SocketState& state) {
    if (!state.pendingLines.empty() || state.socket->bytesAvailable() > 0) {
        return true;
    }
#ifdef Q_OS_LINUX
    char byte = 0;
    const qintptr descriptor = state.socket->socketDescriptor();
    return descriptor >= 0 && ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
#else
    return false;
#endif
}

qsizetype VelmoraConnectionService::heldLineBytes(const SocketState& state) {
    // A socket feeding a long line has its read buffer filled again between its turns.
    const qsizetype socketBuffer = state.messageLineBytes > 0 ? kReadBufferBytes : 0;
    return state.framer.heldBytes() + state.predecoder.heldBytes() + state.pendingBytes + state.parsingLine +
           socketBuffer;
}

std::int64_t VelmoraConnectionService::steadyNow() const {
    const Clock& clock = m_options.clock != nullptr ? *m_options.clock : Clock::system();
    return clock.steadyMillis();
}

QCoro::Task<bool> VelmoraConnectionService::sendJsonPacket(QString peerId, nlohmann::ordered_json packet) {
    QString type;
    if (const auto it = packet.find("type"); it != packet.end() && it->is_string()) {
        type = fromStd(it->get<std::string>());
    }
    QByteArray line = dumpJsonBytes(packet);
    line.append('\n');
    return chainedSend(std::move(peerId), std::move(line), std::move(type));
}

QCoro::Task<bool> VelmoraConnectionService::verifyConnection(QString peerId) {
    if (!hasConnection(peerId)) {
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return chainedSend(std::move(peerId), LinkPacket::keepalive(), QStringLiteral("keepalive"));
}

QCoro::Task<QStringList> VelmoraConnectionService::verifyAllConnections() {
    const auto alive = m_alive.token();
    const QStringList peers = m_socketsByPeer.keys();
    QStringList answered;
    for (const auto& peerId : peers) {
        const bool ok = co_await verifyConnection(peerId);
        if (!alive) {
            co_return QStringList();
        }
        if (ok) {
            answered.append(peerId);
        }
    }
    co_return answered;
}

void VelmoraConnectionService::dropConnection(const QString& peerId) {
    const StatePtr state = m_socketsByPeer.take(peerId);
    if (!state) {
        return;
    }
    TransferDebugLog::conn(QStringLiteral("drop"), peerId, {{QStringLiteral("reason"), QStringLiteral("explicit")}});
    m_peerBySocket.remove(state.get());
    state->boundId.clear();
    publish(PeerLinkEvent::stateOnly(peerId, PeerLinkState::disconnected));
    destroySocket(state);
}

void VelmoraConnectionService::updateProfile(const QString& name, const QString& avatarAsset,
                                             const QString& avatarImageBase64) {
    m_name = name;
    m_avatarAsset = avatarAsset;
    m_avatarImageBase64 = avatarImageBase64;
    const QByteArray line = profileLine();
    // Written whole behind whatever the socket already holds, without waiting for the chain.
    const auto states = m_socketsByPeer.values();
    for (const auto& state : states) {
        writeDirect(state, line);
    }
}

bool VelmoraConnectionService::messageFitsPeer(const TransferMessage& message, const LinkProfileFields& profile,
                                               qsizetype bound) {
    // The bound counts the line without its "\n".
    return LinkPacket::messageLineBytes(message, profile) - 1 <= bound;
}

QCoro::Task<bool> VelmoraConnectionService::sendMessage(QString peerId, TransferMessage message) {
    const StatePtr state = m_socketsByPeer.value(peerId);
    if (!state || m_disposed) {
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return flushedWrite(state, LinkPacket::message(message, profileFields()), QStringLiteral("message"), false);
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferStart(QString peerId, QString transferId, TransferKind kind,
                                                                  QString fileName, std::int64_t bytes,
                                                                  DateTime timestamp) {
    return chainedSend(std::move(peerId),
                       LinkPacket::fileStart(transferId, kind, fileName, bytes, timestamp, profileFields()),
                       QStringLiteral("fileStart"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunk(QString peerId, QString transferId,
                                                                  std::int64_t chunkIndex, std::int64_t offset,
                                                                  QString payloadBase64) {
    return chainedSend(std::move(peerId), LinkPacket::fileChunk(transferId, chunkIndex, offset, payloadBase64),
                       QStringLiteral("fileChunk"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunkBytes(QString peerId, QString transferId,
                                                                       std::int64_t chunkIndex, std::int64_t offset,
                                                                       QByteArray chunk) {
    return chainedSend(std::move(peerId), LinkPacket::fileChunk(transferId, chunkIndex, offset, QByteArrayView(chunk)),
                       QStringLiteral("fileChunk"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunkLine(QString peerId, QByteArray line) {
    return chainedSend(std::move(peerId), std::move(line), QStringLiteral("fileChunk"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunkAck(QString peerId, QString transferId,
                                                                     std::int64_t chunkIndex, std::int64_t offset) {
    return chainedSend(std::move(peerId), LinkPacket::fileChunkAck(transferId, chunkIndex, offset),
                       QStringLiteral("fileChunkAck"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferPause(QString peerId, QString transferId) {
    return chainedSend(std::move(peerId), LinkPacket::filePause(transferId), QStringLiteral("filePause"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferResume(QString peerId, QString transferId,
                                                                   std::int64_t offset) {
    return chainedSend(std::move(peerId), LinkPacket::fileResume(transferId, offset), QStringLiteral("fileResume"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferComplete(QString peerId, QString transferId) {
    return chainedSend(std::move(peerId), LinkPacket::fileComplete(transferId), QStringLiteral("fileComplete"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFolderTransferStart(QString peerId, QString transferId,
                                                                    QString folderName, std::int64_t bytes,
                                                                    std::int64_t fileCount, DateTime timestamp) {
    return chainedSend(std::move(peerId),
                       LinkPacket::folderStart(transferId, folderName, bytes, fileCount, timestamp, profileFields()),
                       QStringLiteral("folderStart"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFolderTransferComplete(QString peerId, QString transferId) {
    return chainedSend(std::move(peerId), LinkPacket::folderComplete(transferId), QStringLiteral("folderComplete"));
}

QCoro::Task<bool> VelmoraConnectionService::sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                                                std::optional<QString> reason) {
    return chainedSend(std::move(peerId), LinkPacket::messageDecision(messageId, accepted, reason),
                       QStringLiteral("messageDecision"));
}

QCoro::Task<bool> VelmoraConnectionService::sendMessageRecall(QString peerId, QString messageId) {
    return chainedSend(std::move(peerId), LinkPacket::messageRecall(messageId), QStringLiteral("messageRecall"));
}

// --- events and disposal ------------------------------------------------------------------------

void VelmoraConnectionService::publish(PeerLinkEvent event) {
    if (m_disposed) {
        return;
    }
    m_pendingEvents.push_back(std::move(event));
    // Inside a read, the end of the read delivers (or the delivery under way takes it).
    if (!m_deliveryScheduled && m_readDepth == 0) {
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(this, &VelmoraConnectionService::deliverEvents, Qt::QueuedConnection);
    }
}

void VelmoraConnectionService::deliverEvents() {
    if (m_delivering) {
        return; // a listener's nested event loop: the delivery under way keeps the order
    }
    const QPointer<VelmoraConnectionService> self(this);
    m_delivering = true;
    // Events a listener causes while this runs are taken in the same pass, still in order.
    while (!m_disposed && !m_pendingEvents.empty()) {
        const PeerLinkEvent event = std::move(m_pendingEvents.front());
        m_pendingEvents.pop_front();
        Q_EMIT linkEvent(event);
        if (!self) {
            return;
        }
    }
    m_delivering = false;
    m_deliveryScheduled = false;
}

void VelmoraConnectionService::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_alive.clear();
    m_pendingEvents.clear();
    const auto states = m_sockets.values();
    for (const auto& state : states) {
        destroySocket(state);
    }
    m_sockets.clear();
    m_socketsByPeer.clear();
    m_peerBySocket.clear();
    m_connectingPeers.clear();
    if (m_server != nullptr) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

#include "velmora_connection_service.moc"
