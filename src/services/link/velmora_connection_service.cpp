/*
 * Keeps the TCP links between this device and its peers: it listens, dials, ties each socket to
 * the peer id named in its hello line, and sends packets over the bound links. Accepted and
 * dialled sockets share one path: options set, added to m_sockets, watched by m_reader, then bound
 * by handleHello and attachSocket. State changes and received events pass through publish into one
 * queue, which deliverEvents empties in order. The coroutines that suspend here take a token from
 * m_alive first and test it after each wait, because dispose can run in between and the object may
 * then be gone.
 */
#include "services/link/velmora_connection_service.h"

#include <QDebug>
#include <QPointer>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include <qcoro/qcorosignal.h>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "services/link/link_wait.h"
#include "utils/json_file.h"
#include "utils/process_resources.h"
#include "utils/transfer_debug_log.h"

namespace {

// The simulator build of the phone app listens on fixed ports of its host machine.
const QString kSimulatorPeerId = QStringLiteral("od-ios-simulator");
// Loopback, so the extra candidates reach a simulator only when it runs on the same machine as
// this process.
const QString kSimulatorAddress = QStringLiteral("127.0.0.1");
constexpr quint16 kSimulatorPorts[] = {45322, 45323};

} // namespace

// The helpers are handed members built before them, and C++ initialises members in the order the
// class declares them, so that order must keep m_options, m_lines, m_sockets, m_reader, m_sends,
// m_admission. They get m_options and not the `options` argument, which has been moved from by
// then.
VelmoraConnectionService::VelmoraConnectionService(QString avatarAsset, QString avatarImageBase64, QString localPeerId,
                                                   QString stableDeviceId, QString name, Options options,
                                                   QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_avatarAsset(std::move(avatarAsset)),
      m_avatarImageBase64(std::move(avatarImageBase64)), m_localPeerId(std::move(localPeerId)),
      m_stableDeviceId(std::move(stableDeviceId)), m_options(std::move(options)), m_lines(m_options),
      m_sockets(m_options, m_lines, this,
                [this](const QString& peerId) {
                    // Goes through publish, so a report that comes while dispose tears the sockets
                    // down adds no event: m_disposed is set by then.
                    publish(PeerLinkEvent::stateOnly(peerId, PeerLinkState::disconnected));
                }),
      m_reader(m_options, m_localPeerId, m_sockets, m_lines, *this, this), m_sends(m_options, m_sockets, m_reader),
      m_admission(m_options, m_sockets, m_reader) {
    // Lets a queued connection to linkEvent copy the event into its stored call.
    qRegisterMetaType<PeerLinkEvent>();
    ProcessResources::keepLargeBuffersApart();
}

VelmoraConnectionService::VelmoraConnectionService(QString avatarAsset, QString avatarImageBase64, QString localPeerId,
                                                   QString stableDeviceId, QString name, QObject* parent)
    : VelmoraConnectionService(std::move(avatarAsset), std::move(avatarImageBase64), std::move(localPeerId),
                               std::move(stableDeviceId), std::move(name), Options{}, parent) {}

VelmoraConnectionService::~VelmoraConnectionService() {
    // Runs while the members still exist, since dispose uses m_sends, m_reader and m_sockets.
    // After an earlier explicit dispose it returns at once.
    dispose();
}

// --- server -------------------------------------------------------------------------------------

QCoro::Task<void> VelmoraConnectionService::start() {
    // Nothing below awaits, so the whole start runs within the call. m_server is set only once
    // listening works, so a start that failed can be tried again.
    if (m_server != nullptr || m_disposed) {
        co_return;
    }
    auto* server = new QTcpServer(this);
    QList<QPair<QHostAddress, quint16>> attempts;
    for (const auto& address : m_options.listenAddresses) {
        attempts.append({address, m_options.preferredPort});
    }
    // Port 0 lets the system choose a free port, as the last resort on the last address. With
    // addresses A and B and preferred port 5000 the attempts are A:5000, B:5000, B:0. The test for
    // an empty list is needed because last() must not be called on one.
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
    // A failed start is not reported to the caller. Dialling still works without a server, as
    // connectCandidate does not use one.
    if (!bound) {
        delete server;
        co_return;
    }
    m_server = server;
    // Read back from the server, because after the port 0 attempt the real port differs from the
    // preferred one. profileFields puts it in the hello, so it is set before the first connection
    // is accepted.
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
    // The pause may outlast the server. The guarded pointer covers its deletion, and the
    // comparison with m_server covers a server that dispose has closed but whose deletion is still
    // pending.
    const QPointer<QTcpServer> server = m_server;
    QTimer::singleShot(m_options.acceptPause, this, [this, server] {
        if (server && server == m_server && !m_disposed) {
            m_server->resumeAccepting();
            // Connections that were queued before the pause may give no new signal, so they are
            // fetched directly.
            acceptPending();
        }
    });
}

// One newConnection signal may stand for several connections, so the queue is emptied in one go.
// m_server is tested again on each round, as the work inside the loop can lead to its closing.
void VelmoraConnectionService::acceptPending() {
    while (m_server != nullptr && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (socket == nullptr) {
            return;
        }
        // The socket comes as a child of the server; without the new parent, deleting the server
        // would delete live links too.
        socket->setParent(this);
        // Admission is decided by address before any link state exists, so a refused socket needs
        // only abort and deleteLater, not m_sockets.
        if (!m_admission.admitAccepted(socket->peerAddress())) {
            TransferDebugLog::conn(QStringLiteral("accept_refused"), QString(),
                                   {{QStringLiteral("reason"), QStringLiteral("unboundLimit")}});
            socket->abort();
            socket->deleteLater();
            continue;
        }
        configureLinkSocket(socket, m_options);
        // No peer is expected on an accepted socket, so the id is left empty; connectCandidate
        // passes the dialled one. The accept data and the hello timer are set before readNow,
        // which may already bind or close the socket.
        const LinkSocketPtr state = m_sockets.add(socket, QString(), false);
        m_reader.watch(state);
        state->accepted = true;
        state->acceptSerial = m_admission.nextAcceptSerial();
        startHelloTimer(state);
        // A probe or hello that came with the connection is read now, with the accept: its answer
        // waits for no further pass of the event loop, however busy the links are.
        if (!m_reader.readNow(state)) {
            // After a false result nothing of this object is touched, not even m_server in the
            // loop condition. startHelloTimer stops in the same way.
            return;
        }
    }
}

void VelmoraConnectionService::startHelloTimer(const LinkSocketPtr& state) {
    // As a child of the socket the timer goes away with it and cannot fire for a deleted socket.
    state->helloTimer = new QTimer(state->socket);
    state->helloTimer->setSingleShot(true);
    // The timer's handler holds the state weakly; a strong pointer would keep the state alive for
    // as long as the timer exists.
    const std::weak_ptr<LinkSocket> weak = state;
    connect(state->helloTimer, &QTimer::timeout, this, [this, weak] {
        const LinkSocketPtr s = weak.lock();
        // The timer is left running when a hello binds the socket, so a late firing has to be
        // harmless for a bound or destroyed one.
        if (!s || s->destroyed || !s->boundId.isEmpty()) {
            return;
        }
        // A hello that arrived in time but waits for its socket's turn (a busy pass) is read
        // now: a probe that spoke at once is answered, not dropped.
        if (!s->closing && !s->ending && !s->helloGraced && s->hasUnreadBytes()) {
            if (!m_reader.readNow(s) || s->destroyed || s->closing || !s->boundId.isEmpty()) {
                return;
            }
            // Still in the kernel: its read notification comes within one more wait.
            s->helloGraced = true;
            // Granted once per socket, through helloGraced. With a timeout of 5 s a silent socket
            // is dropped at 5 s, and one that had unread bytes but still no binding at about 10 s.
            s->helloTimer->start(m_options.unboundTimeout);
            return;
        }
        TransferDebugLog::conn(QStringLiteral("hello_timeout"), QString());
        m_sockets.destroy(s);
    });
    state->helloTimer->start(m_options.unboundTimeout);
}

void VelmoraConnectionService::configureLinkSocket(QAbstractSocket* socket, const Options& options) {
    // Keepalive makes the system probe an idle link, so a peer that vanished without closing is
    // noticed even when nothing is sent.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Every chunk waits for its acknowledgement; small packets must not sit in Nagle's buffer.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
#ifdef Q_OS_LINUX
    // The options below need an open descriptor, so this must be called on an accepted or
    // connected socket. Before that the descriptor is -1 and only the Qt options are set.
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0) {
        return;
    }
    // Idle and interval are in seconds: with 10 and 5 the first probe goes out after 10 s of
    // silence and unanswered ones follow 5 s apart.
    const int idle = options.keepAliveIdleSeconds;
    const int interval = options.keepAliveIntervalSeconds;
    const int count = options.keepAliveCount;
    // The kernel reads this value as milliseconds, so tcpUserTimeout has to count in that unit. It
    // limits how long sent data may stay unacknowledged before the connection is ended.
    const auto userTimeout = static_cast<unsigned int>(options.tcpUserTimeout.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#else
    Q_UNUSED(options);
#endif
}

// --- lines --------------------------------------------------------------------------------------

void VelmoraConnectionService::applyLine(const LinkSocketPtr& state, LinkLineResult result) {
    switch (result.action) {
    case LinkLineAction::none:
        return;
    case LinkLineAction::answerProbe:
        // Answered before the own-id test, so a probe from this machine gets its answer too; handed
        // to the kernel now, not on the socket's next write notification.
        sendHello(state);
        // Writing the hello can end the socket, so its state is tested before the flush. The flush
        // comes before the close so that the answer goes out first.
        if (!state->destroyed) {
            state->socket->flush();
        }
        m_sockets.closeGracefully(state);
        return;
    case LinkLineAction::closeSelf:
        m_sockets.closeGracefully(state);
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

// Binds the socket if it does not yet carry this id, answers with the own hello once, and
// publishes the event last, when the link is already in place. A repeated hello with the same id
// skips the binding and only publishes its event.
void VelmoraConnectionService::handleHello(const LinkSocketPtr& state, LinkLineResult result) {
    const QString id = result.helloPeerId;
    if (state->retired) {
        return; // its peer is linked by the other socket
    }
    if (!state->boundId.isEmpty() && state->boundId != id) {
        // The far side now names another id on the same socket, so the old binding is undone
        // before the new one is tried.
        m_sockets.detach(state);
    }
    if (state->boundId != id) {
        // An outgoing socket counts as outgoing only when the expected peer answered on it.
        const bool isIncoming = state->expectedId != id;
        // The wait is taken out of the state before attachSocket, which may destroy or retire the
        // socket, so that only the lines below settle it. It belongs to the dialling coroutine and
        // may be gone by then, hence the guarded pointer.
        const QPointer<LinkWait> wait = state->helloWait;
        state->expectedId.clear();
        state->helloWait = nullptr;
        const bool bound = attachSocket(id, state, isIncoming);
        if (wait) {
            // Dialled for "a": a bound hello from "a" gives ok, a bound one from "b" gives
            // wrongPeer though the link to "b" stays, and a socket that was not bound gives
            // refused.
            wait->settle(!bound ? LinkWait::refused : (isIncoming ? LinkWait::wrongPeer : LinkWait::ok));
        }
        if (!bound) {
            if (state->retired && !state->helloSent) {
                sendHello(state); // so the far side's connect learns whom it reached and stops waiting
            }
            return;
        }
    }
    // A dialled socket has sent its hello in connectCandidate, so in practice this answers on
    // accepted ones.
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

bool VelmoraConnectionService::attachSocket(const QString& peerId, const LinkSocketPtr& state, bool isIncoming) {
    // True means `state` is now the link of `peerId`; on false it has been destroyed or retired.
    // The cases are taken in order: a new peer must pass admission, a rival from another address
    // loses, a rival from the same address is judged by the id rule, and whatever is left is
    // bound.
    m_sockets.releaseOtherBinding(state, peerId);
    const LinkSocketPtr existing = m_sockets.linkOf(peerId);
    // Only a peer without a link is put to the admission rule. A second socket of a linked peer
    // replaces the first or yields to it, so it adds no link.
    if (!existing && !m_admission.admitLink(peerId, *state)) {
        state->boundId.clear();
        m_sockets.destroy(state);
        return false;
    }
    if (existing && existing != state && !existing->isFrom(state->address)) {
        // A live link is not handed to whoever claims its id from elsewhere. The old link is asked
        // for a keepalive; if that fails it ends, and the peer's next connect finds the id free.
        TransferDebugLog::conn(
            QStringLiteral("duplicate_refused"), peerId,
            {{QStringLiteral("incoming"), isIncoming}, {QStringLiteral("reason"), QStringLiteral("otherAddress")}});
        m_sockets.forgetBinding(state);
        m_sockets.destroy(state);
        // Not awaited: the keepalive runs on after the task object is gone, and its outcome does
        // not change the refusal.
        auto check = verifyConnection(peerId);
        Q_UNUSED(check);
        return false;
    }
    if (existing && existing != state) {
        // Two connects of the same two devices: both sides keep the socket opened by the larger
        // id, whichever hello arrives first.
        const bool ownFirst = m_localPeerId < peerId;
        // Own id "a", peer "b": ownFirst is true, so the incoming socket, opened by "b", is kept.
        // On the other device ownFirst is false and its outgoing socket is kept, which is the same
        // connection. Both ends must compare ids alike, or each could retire the socket the other
        // keeps.
        if (isIncoming != ownFirst) {
            TransferDebugLog::conn(QStringLiteral("duplicate_refused"), peerId,
                                   {{QStringLiteral("incoming"), isIncoming}});
            m_sockets.retire(state, peerId);
            return false;
        }
        TransferDebugLog::conn(QStringLiteral("duplicate_replaced"), peerId,
                               {{QStringLiteral("incoming"), isIncoming}});
        // The old socket gives up the id before bind hands it on. It is retired rather than
        // destroyed, so handleHello can still recognise it and ignore its later hellos.
        m_sockets.retire(existing, peerId);
    }
    m_sockets.bind(peerId, state);
    return true;
}

// --- connecting ---------------------------------------------------------------------------------

QList<QPair<QString, quint16>> VelmoraConnectionService::connectionCandidates(const DiscoveredPeer& peer) {
    // Pairs each address with each port, and the order matters because connectToPeer tries the
    // pairs in turn, the advertised one first. For the simulator, two addresses and three ports
    // give up to six pairs.
    QStringList addresses{peer.address};
    // Kept wide until the range test: narrowed to 16 bits first, 70000 would turn into the valid
    // port 4464.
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
            // The advertised address or port may equal a fixed one; dropping the repeat saves a
            // second wait on the same target.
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
    // A link in the table may be dead, so it has to answer a keepalive before it counts. Without
    // an answer the method goes on to dial.
    if (hasConnection(id)) {
        const bool answered = co_await verifyConnection(id);
        if (!alive) {
            co_return false;
        }
        if (answered) {
            // Published although nothing changed, so that a listener waiting for the outcome of
            // this connect hears one.
            publish(PeerLinkEvent::stateOnly(id, PeerLinkState::connected));
            co_return true;
        }
    }
    // Tested after the await above, since another call may have begun dialling meanwhile. Nothing
    // suspends between this test and the insert, so two calls cannot both dial one peer. The later
    // call does not wait: it returns false while the first is still trying.
    if (m_connectingPeers.contains(id)) {
        co_return hasConnection(id);
    }
    m_connectingPeers.insert(id);
    publish(PeerLinkEvent::stateOnly(id, PeerLinkState::connecting));
    const auto candidates = connectionCandidates(peer);
    for (const auto& [address, port] : candidates) {
        const bool linked = co_await connectCandidate(id, address, port);
        if (!alive) {
            // The service may be destroyed, so not even m_connectingPeers is cleaned up here;
            // dispose has cleared it.
            co_return false;
        }
        if (linked) {
            // The connected event was published from the peer's hello.
            m_connectingPeers.remove(id);
            co_return true;
        }
        // The peer may have connected from its side meanwhile, or the duplicate rule may have kept
        // its socket. Further candidates would only make more duplicates.
        if (hasConnection(id)) {
            break;
        }
    }
    m_connectingPeers.remove(id);
    // Success is judged by the link table and not by the last candidate, so a link that the peer
    // opened counts as well.
    const bool linked = hasConnection(id);
    publish(PeerLinkEvent::stateOnly(id, linked ? PeerLinkState::connected : PeerLinkState::failed));
    co_return linked;
}

// Waits twice, first for the TCP connection and then for the far side's hello, each with its own
// timeout. True only when the expected peer answered and was bound.
QCoro::Task<bool> VelmoraConnectionService::connectCandidate(QString peerId, QString address, quint16 port) {
    const auto alive = m_alive.token();
    if (!m_admission.admitConnect(peerId)) {
        co_return false;
    }
    QPointer<QTcpSocket> socket = new QTcpSocket(this);
    {
        auto opened = std::make_shared<LinkWait>(m_options.connectTimeout);
        LinkWait* wait = opened.get();
        connect(socket, &QTcpSocket::connected, wait, [wait] { wait->settle(LinkWait::ok); });
        connect(socket, &QTcpSocket::errorOccurred, wait, [wait] { wait->settle(LinkWait::failed); });
        // Deletion of the socket settles the wait too, so the coroutine need not sit out the
        // timeout.
        connect(socket, &QObject::destroyed, wait, [wait] { wait->settle(LinkWait::failed); });
        socket->connectToHost(address, port);
        // connectToHost may fail at once and settle the wait before anyone listens. settled is
        // emitted only once, so awaiting it then would hang for good.
        if (opened->result() == LinkWait::pending) {
            m_admission.connectStarted();
            co_await qCoro(wait, &LinkWait::settled);
            // Returns before connectEnded, because m_admission may have gone with the service.
            if (!alive) {
                co_return false;
            }
            m_admission.connectEnded();
        }
        if (!socket) {
            co_return false;
        }
        // The wait is over; the abort below and any later error of the socket must not reach it.
        QObject::disconnect(socket, nullptr, wait, nullptr);
        if (!alive) {
            // Disposed meanwhile: this socket is nobody's any more.
            socket->abort();
            socket->deleteLater();
            co_return false;
        }
        if (opened->result() != LinkWait::ok) {
            socket->abort();
            socket->deleteLater();
            co_return false;
        }
    }
    configureLinkSocket(socket, m_options);
    const LinkSocketPtr state = m_sockets.add(socket, peerId, true);
    m_reader.watch(state);
    // The far side must name itself before this link counts; until then nothing is sent on it.
    auto hello = std::make_shared<LinkWait>(m_options.helloTimeout);
    // Registered before the hello is sent, so that a failure during the send can already find the
    // wait. The result is tested before awaiting, for the same reason as above.
    state->helloWait = hello.get();
    sendHello(state);
    if (hello->result() == LinkWait::pending) {
        co_await qCoro(hello.get(), &LinkWait::settled);
    }
    if (!alive) {
        co_return false;
    }
    switch (hello->result()) {
    case LinkWait::ok:
        co_return true;
    case LinkWait::timedOut:
        // The socket may have been destroyed or bound at the moment the timer fired; only one that
        // is still open and nameless is dropped here.
        if (!state->destroyed && state->boundId.isEmpty()) {
            TransferDebugLog::conn(QStringLiteral("hello_timeout"), peerId);
            state->helloWait = nullptr;
            m_sockets.destroy(state);
        }
        co_return false;
    // Nothing is cleaned up for the other results. After refused, attachSocket has dealt with the
    // socket, and after wrongPeer it is a working link to the peer that answered.
    default:
        co_return false;
    }
}

// --- sending ------------------------------------------------------------------------------------

bool VelmoraConnectionService::hasConnection(const QString& peerId) const {
    return m_sockets.links().contains(peerId);
}

bool VelmoraConnectionService::hasConnections() const {
    return !m_sockets.links().isEmpty();
}

bool VelmoraConnectionService::isConnecting(const QString& peerId) const {
    return m_connectingPeers.contains(peerId);
}

QPair<quint16, quint16> VelmoraConnectionService::linkPortsForTesting(const QString& peerId) const {
    const LinkSocketPtr state = m_sockets.linkOf(peerId);
    if (!state) {
        return {0, 0};
    }
    return {state->socket->localPort(), state->socket->peerPort()};
}

LinkProfileFields VelmoraConnectionService::profileFields() const {
    // Built anew on each call, so a changed name, avatar or port shows in the next line that
    // carries the profile.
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

void VelmoraConnectionService::sendHello(const LinkSocketPtr& state) {
    // Set before the write, so that nothing the write sets off can send a second hello.
    state->helloSent = true;
    m_sends.writeDirect(state, helloLine());
}

QCoro::Task<bool> VelmoraConnectionService::sendJsonPacket(QString peerId, nlohmann::ordered_json packet) {
    // The type is only a label passed along with the line. A packet whose "type" is missing or not
    // a string is still sent, with an empty label.
    QString type;
    if (const auto it = packet.find("type"); it != packet.end() && it->is_string()) {
        type = fromStd(it->get<std::string>());
    }
    QByteArray line = dumpJsonBytes(packet);
    line.append('\n');
    return m_sends.send(std::move(peerId), std::move(line), std::move(type));
}

QCoro::Task<bool> VelmoraConnectionService::verifyConnection(QString peerId) {
    if (!hasConnection(peerId)) {
        // The lambda captures nothing, so its coroutine does not depend on the temporary that
        // created it.
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return m_sends.send(std::move(peerId), LinkPacket::keepalive(), QStringLiteral("keepalive"));
}

QCoro::Task<QStringList> VelmoraConnectionService::verifyAllConnections() {
    const auto alive = m_alive.token();
    // The ids are copied, because links can come and go during the waits. Peers are asked one
    // after another, so a slow one delays those behind it.
    const QStringList peers = m_sockets.links().keys();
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
    // Taken out of the table first, so hasConnection is already false when listeners hear of it.
    // Without a link nothing is published.
    const LinkSocketPtr state = m_sockets.takeLink(peerId);
    if (!state) {
        return;
    }
    TransferDebugLog::conn(QStringLiteral("drop"), peerId, {{QStringLiteral("reason"), QStringLiteral("explicit")}});
    publish(PeerLinkEvent::stateOnly(peerId, PeerLinkState::disconnected));
    m_sockets.destroy(state);
}

void VelmoraConnectionService::updateProfile(const QString& name, const QString& avatarAsset,
                                             const QString& avatarImageBase64) {
    m_name = name;
    m_avatarAsset = avatarAsset;
    m_avatarImageBase64 = avatarImageBase64;
    // Built after the fields are set, and once for all links. A socket that is not bound yet is
    // not among them; an accepted one gets the new values with its hello.
    const QByteArray line = profileLine();
    // Written whole behind whatever the socket already holds, without waiting for the chain.
    const auto states = m_sockets.links().values();
    for (const auto& state : states) {
        m_sends.writeDirect(state, line);
    }
}

void VelmoraConnectionService::resumeHeldReads() {
    for (const auto& socket : m_sockets.all()) {
        m_reader.resumeHeld(socket);
    }
}

// The bound is inclusive: a line of 1001 bytes with its "\n" counts as 1000 and fits a bound of
// 1000. The profile travels inside the message line, so the size holds only for the profile it was
// measured with.
bool VelmoraConnectionService::messageFitsPeer(const TransferMessage& message, const LinkProfileFields& profile,
                                               qsizetype bound) {
    // The bound counts the line without its "\n".
    return LinkPacket::messageLineBytes(message, profile) - 1 <= bound;
}

QCoro::Task<bool> VelmoraConnectionService::sendMessage(QString peerId, TransferMessage message) {
    // The message is tied to the socket that is the link now, whereas the other send methods pass
    // the peer id on to m_sends.
    const LinkSocketPtr state = m_sockets.linkOf(peerId);
    if (!state || m_disposed) {
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return m_sends.writeFlushed(state, LinkPacket::message(message, profileFields()), QStringLiteral("message"), false);
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferStart(QString peerId, QString transferId, TransferKind kind,
                                                                  QString fileName, std::int64_t bytes,
                                                                  DateTime timestamp) {
    // Like the send methods below, this builds the line at once and returns the task of m_sends,
    // so it needs no m_alive token of its own. The start lines carry the profile fields; chunk and
    // control lines do not.
    return m_sends.send(std::move(peerId),
                       LinkPacket::fileStart(transferId, kind, fileName, bytes, timestamp, profileFields()),
                       QStringLiteral("fileStart"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunk(QString peerId, QString transferId,
                                                                  std::int64_t chunkIndex, std::int64_t offset,
                                                                  QString payloadBase64) {
    return m_sends.send(std::move(peerId), LinkPacket::fileChunk(transferId, chunkIndex, offset, payloadBase64),
                       QStringLiteral("fileChunk"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunkBytes(QString peerId, QString transferId,
                                                                       std::int64_t chunkIndex, std::int64_t offset,
                                                                       QByteArray chunk) {
    // The view selects the overload for raw bytes, where the method above passes text that is
    // already Base64. It is needed only while the line is built, so `chunk` may end with this
    // call.
    return m_sends.send(std::move(peerId), LinkPacket::fileChunk(transferId, chunkIndex, offset, QByteArrayView(chunk)),
                       QStringLiteral("fileChunk"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunkLine(QString peerId, QByteArray line) {
    // The line goes out as given, so the caller must supply a complete chunk line with its closing
    // "\n".
    return m_sends.send(std::move(peerId), std::move(line), QStringLiteral("fileChunk"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferChunkAck(QString peerId, QString transferId,
                                                                     std::int64_t chunkIndex, std::int64_t offset) {
    return m_sends.send(std::move(peerId), LinkPacket::fileChunkAck(transferId, chunkIndex, offset),
                       QStringLiteral("fileChunkAck"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferPause(QString peerId, QString transferId) {
    return m_sends.send(std::move(peerId), LinkPacket::filePause(transferId), QStringLiteral("filePause"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferResume(QString peerId, QString transferId,
                                                                   std::int64_t offset) {
    return m_sends.send(std::move(peerId), LinkPacket::fileResume(transferId, offset), QStringLiteral("fileResume"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFileTransferComplete(QString peerId, QString transferId) {
    return m_sends.send(std::move(peerId), LinkPacket::fileComplete(transferId), QStringLiteral("fileComplete"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFolderTransferStart(QString peerId, QString transferId,
                                                                    QString folderName, std::int64_t bytes,
                                                                    std::int64_t fileCount, DateTime timestamp) {
    return m_sends.send(std::move(peerId),
                       LinkPacket::folderStart(transferId, folderName, bytes, fileCount, timestamp, profileFields()),
                       QStringLiteral("folderStart"));
}

QCoro::Task<bool> VelmoraConnectionService::sendFolderTransferComplete(QString peerId, QString transferId) {
    return m_sends.send(std::move(peerId), LinkPacket::folderComplete(transferId), QStringLiteral("folderComplete"));
}

QCoro::Task<bool> VelmoraConnectionService::sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                                                std::optional<QString> reason) {
    return m_sends.send(std::move(peerId), LinkPacket::messageDecision(messageId, accepted, reason),
                       QStringLiteral("messageDecision"));
}

QCoro::Task<bool> VelmoraConnectionService::sendMessageRecall(QString peerId, QString messageId) {
    return m_sends.send(std::move(peerId), LinkPacket::messageRecall(messageId), QStringLiteral("messageRecall"));
}

// --- events and disposal ------------------------------------------------------------------------

void VelmoraConnectionService::publish(PeerLinkEvent event) {
    if (m_disposed) {
        return;
    }
    // Only queues: listeners do not run inside the caller, which may be halfway through changing
    // its state.
    m_pendingEvents.push_back(std::move(event));
    // Inside a read, the end of the read delivers (or the delivery under way takes it).
    if (!m_deliveryScheduled && !m_reader.reading()) {
        // One queued call serves all events that gather until it runs: three events published in a
        // row lead to one deliverEvents.
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(this, &VelmoraConnectionService::deliverEvents, Qt::QueuedConnection);
    }
}

void VelmoraConnectionService::deliverEvents() {
    if (m_delivering) {
        return; // a listener's nested event loop: the delivery under way keeps the order
    }
    // A listener may delete the service. The flags are then gone with it, so the loop returns
    // without writing them.
    const QPointer<VelmoraConnectionService> self(this);
    m_delivering = true;
    // Events a listener causes while this runs are taken in the same pass, still in order.
    while (!m_disposed && !m_pendingEvents.empty()) {
        // Taken off the queue before the emit, since a listener may publish more events or call
        // dispose, which clears the queue.
        const PeerLinkEvent event = std::move(m_pendingEvents.front());
        m_pendingEvents.pop_front();
        Q_EMIT linkEvent(event);
        if (!self) {
            return;
        }
    }
    // Reset only when the queue is empty or the service is disposed. A queued call that finds
    // nothing left passes straight through.
    m_delivering = false;
    m_deliveryScheduled = false;
}

void VelmoraConnectionService::dispose() {
    if (m_disposed) {
        return;
    }
    // Set first, so that events caused by the teardown below are dropped by publish and a nested
    // dispose returns at once.
    m_disposed = true;
    // Cleared before the helpers stop, so a coroutine that the teardown wakes sees the end and
    // leaves the members alone.
    m_alive.clear();
    m_sends.dispose();
    m_reader.dispose();
    m_pendingEvents.clear();
    m_sockets.destroyAll();
    m_connectingPeers.clear();
    if (m_server != nullptr) {
        m_server->close();
        // Deleted later rather than now, because dispose may be running inside a signal of this
        // server. The null pointer ends the loop in acceptPending and makes a pending accept pause
        // do nothing.
        m_server->deleteLater();
        m_server = nullptr;
    }
}

