/*
 * Runs a peer link service against real loopback TCP sockets and checks three things: the events
 * it publishes, the bytes it writes and the sockets it keeps. A case builds a Node, which starts a
 * service and records its events, then talks to it from a second Node or from a RawPeer whose
 * lines the test writes by hand. Test and service share one thread, so the service moves on only
 * while the test runs the event loop, through QCoro::waitFor, the QTRY_ macros or settle(). Checks
 * made with no loop turn in between therefore see the state before the service has read anything
 * new. Evidence comes from three places: the event log, the service's ForTesting counters and the
 * lines in TransferDebugLog, which init() resets before each run of a test function.
 */
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <memory>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "models/discovered_peer.h"
#include "services/link/link_packet_codec.h"
#include "services/link/velmora_connection_service.h"
#include "state/ports/real_lan_services.h"
#include "utils/clock.h"
#include "utils/descriptor_caps.h"
#include "utils/json_file.h"
#include "utils/process_resources.h"
#include "utils/transfer_debug_log.h"

#include <QDir>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Service = VelmoraConnectionService;

namespace {

// The order of these two ids matters as much as their values: "…aaa" sorts below "…bbb", so node A
// is the smaller id and node B the larger. The cases about duplicate sockets depend on that,
// because the socket opened by the larger id is the one kept.
const QString kIdA = QStringLiteral("od-windows-aaa");
const QString kIdB = QStringLiteral("od-windows-bbb");
const QHostAddress kLoopback(QHostAddress::LocalHost);

// Base options that cases copy and then narrow. Port 0 lets the system choose a free port, so two
// nodes can listen at once in one process. The timeouts are long enough not to fire in a case that
// isn't about them; a case that waits for a timeout lowers its own value.
Service::Options loopbackOptions() {
    Service::Options options;
    options.preferredPort = 0;
    options.listenAddresses = {kLoopback};
    options.connectTimeout = 2000ms;
    options.helloTimeout = 2000ms;
    options.unboundTimeout = 5000ms;
    options.sendTimeout = 5000ms;
    // aReconnectingPeerKeepsItsLinkOnTheNewSocket waits 600 ms to be past this linger, twice its
    // length. Raise one and the other has to follow, or that case ends before the linger could
    // have closed the socket.
    options.retiredLinger = 300ms;
    return options;
}

// Every event one service publishes, in order.
class EventLog final : public QObject {
public:
    // Node hooks this up before it calls start(), so events published during the start are
    // recorded too. The log keeps no pointer to the service; it just appends what the signal
    // delivers, in the order of delivery.
    explicit EventLog(Service& service) {
        // With `this` as context the connection ends with the log. In a Node the log is destroyed
        // before the service, so an event emitted while the service is being torn down finds no
        // slot instead of a dead list.
        connect(&service, &Service::linkEvent, this, [this](const PeerLinkEvent& event) { events.append(event); });
    }
    // An empty peerId matches events of any peer. So count(disconnected) says whether any link was
    // lost at all, while count(disconnected, id) looks at one peer.
    int count(PeerLinkState state, const QString& peerId = QString()) const {
        int n = 0;
        for (const auto& event : events) {
            if (event.state == state && (peerId.isEmpty() || event.peerId == peerId)) {
                ++n;
            }
        }
        return n;
    }
    QList<PeerLinkEvent> events;
};

// One running service with its log. The member order is needed: `log` is built from `*service`, so
// `service` has to be declared first, and destruction runs the other way round.
struct Node {
    explicit Node(const QString& id, Service::Options options = loopbackOptions())
        : service(std::make_unique<Service>(QStringLiteral("avatar.desktop"), QString(), id, QStringLiteral("sd-") + id,
                                            QStringLiteral("Name ") + id, std::move(options))),
          log(*service) {
        // Waits until the start has finished, so that port() gives the bound port as soon as the
        // constructor returns. The cases read it at once, for peer() or for a RawPeer.
        QCoro::waitFor(service->start());
    }
    // What the other side would have learned by discovery: id, address and the port this service
    // really listens on. The port is read on each call, so it reflects the service's state at that
    // moment.
    DiscoveredPeer peer() const {
        DiscoveredPeer peer;
        peer.id = service->localPeerId();
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = service->port();
        return peer;
    }
    std::unique_ptr<Service> service;
    EventLog log;
};

// A hand-driven peer on a plain socket, for the cases a service never produces.
struct RawPeer {
    // `from`: the loopback address the peer connects from (127.0.0.0/8 holds many), for cases
    // that depend on the far side's address.
    explicit RawPeer(quint16 port, qint64 readBuffer = 0, const QHostAddress& from = QHostAddress()) {
        // Zero leaves Qt's buffer unlimited. A positive size makes Qt stop taking bytes from the
        // kernel once that many lie unread, which is how a case makes a peer that stops reading:
        // after the buffer, the kernel's own buffers fill up and the sender stalls.
        if (readBuffer > 0) {
            socket.setReadBufferSize(readBuffer);
        }
        // The bind has to come before the connect, since it fixes the source address the service
        // sees. Port 0 leaves the source port to the system. With a null address the system picks
        // the source address itself, so two such peers look like the same host.
        if (!from.isNull()) {
            socket.bind(from, 0);
        }
        socket.connectToHost(kLoopback, port);
        // The slot captures `this`, so a RawPeer must stay where it was built; the cases that need
        // several keep them behind unique_ptr. Connecting the slot after connectToHost() loses
        // nothing, because no event loop turn runs in between.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
    }
    // waitForConnected() blocks without running the event loop. It still succeeds against a
    // service in this same thread, because the kernel completes the handshake for a listening
    // socket before anybody accepts it. Being connected here therefore doesn't mean that the
    // service has seen the socket; cases check socketCountForTesting() for that.
    bool waitConnected() { return socket.state() == QAbstractSocket::ConnectedState || socket.waitForConnected(2000); }
    // flush() hands the kernel what it will take now, without a loop turn. A large write may leave
    // a rest in Qt's buffer, which goes out as the loop runs later; finishSending() waits for that
    // rest.
    void send(const QByteArray& bytes) {
        waitConnected();
        socket.write(bytes);
        socket.flush();
    }
    // Splits on the newline and drops the empty piece after the last one: "a\nb\n" gives a, b and
    // "", so two lines. An unfinished last line counts as well: "a\nb" is also two. With nothing
    // received the split gives one empty piece, which is dropped, so the result is empty.
    QList<QByteArray> lines() const {
        QList<QByteArray> out = received.split('\n');
        if (!out.isEmpty() && out.last().isEmpty()) {
            out.removeLast();
        }
        return out;
    }
    // True for any unconnected socket, also one whose connect was refused or hasn't come about. A
    // case that means "the service closed it" therefore makes sure of the connection first,
    // through waitConnected() or send(). nothingIsPublishedAfterDispose uses the other meaning: a
    // refused connect counts as closed.
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    // Ends its side once all it wrote is with the kernel, and reads on: a close() with answers
    // still unread resets the connection, and the kernel drops what it had not sent yet.
    bool finishSending(int waitMs = 60000) {
        // The event loop runs meanwhile: the receiving side may live in this process.
        const bool written = QTest::qWaitFor([this] { return socket.bytesToWrite() == 0; }, waitMs);
        ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
        // The write side is shut down even when the wait ran out. The result tells the caller
        // whether everything had left Qt's buffer by then, so a case that depends on complete data
        // has to check it.
        return written;
    }
    QTcpSocket socket;
    QByteArray received;
};

// One hello as a finished line, newline included. The probe member is added only when asked for,
// so an ordinary hello doesn't carry it at all, not even as false. There is no port in it either,
// unlike the hello a service writes.
QByteArray helloFrom(const QString& id, bool probe = false) {
    nlohmann::ordered_json packet{{"type", "hello"}, {"peerId", id.toStdString()}, {"name", "raw"}};
    if (probe) {
        packet["probe"] = true;
    }
    return dumpJsonBytes(packet) + '\n';
}

// An unreadable line becomes a null value. Indexing that by a key yields null again, which
// compares unequal to the expected string, so a broken answer shows up as a failed comparison.
nlohmann::ordered_json parsed(const QByteArray& line) {
    return parseJson(line).value_or(nlohmann::ordered_json());
}

// More than loopback's socket buffers take from a peer that does not read (4 MiB send, 128 KiB
// receive window before the reader reads).
QString stuckPayload() {
    // 12 MiB against roughly 4 MiB plus 128 KiB of kernel buffers leaves more than 7 MiB that
    // can't go out until the peer reads. A send of this payload therefore stays pending for as
    // long as a case wants it to.
    return QString(12 * 1024 * 1024, QLatin1Char('B'));
}

// Lets queued events and socket traffic settle without waiting on anything in particular.
void settle() {
    // Used mainly before a check that something did not happen, such as a second event or a lost
    // link: without loop turns in between such a check would pass simply because nothing had been
    // handled. It is no wait for slow things; timeouts and the linger need longer waits of their
    // own.
    QTest::qWait(50);
}

// Gives peers distinct source addresses on one machine, which the per-address limits and the check
// on a newcomer's address need. n is the last part of the address, so it has to stay within a
// byte.
QHostAddress loopbackHost(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

// Counts occurrences of the text over all log lines together, so it counts events and not lines.
// The name is matched as a prefix: an event whose name merely begins with this one would be
// counted too.
int logCount(const char* event) {
    return static_cast<int>(TransferDebugLog::lines().join('\n').count(QLatin1String("event=") + QLatin1String(event)));
}

// A client process: 40 hosts with 8 peers each, every one saying hello; holds them until its
// standard input closes.
const char* const kManyHostsClient =
    "import resource, select, socket, sys, time\n"
    "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
    "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
    "port = int(sys.argv[1])\n"
    "pending = []\n"
    "for a in range(40):\n"
    "    for i in range(8):\n"
    "        s = socket.socket()\n"
    "        s.setblocking(False)\n"
    "        s.bind((\"127.0.0.%d\" % (20 + a), 0))\n"
    "        s.connect_ex((\"127.0.0.1\", port))\n"
    "        pending.append((s, \"od-windows-c%d-%d\" % (a, i)))\n"
    "held = list(pending)\n"
    "deadline = time.time() + 10\n"
    "while pending and time.time() < deadline:\n"
    "    _, writable, _ = select.select([], [s for s, _ in pending], [], 0.2)\n"
    "    rest = []\n"
    "    for s, peer in pending:\n"
    "        if s in writable:\n"
    "            try:\n"
    "                s.send(('{\"type\":\"hello\",\"peerId\":\"%s\",\"name\":\"c\"}\\n' % peer).encode())\n"
    "            except OSError:\n"
    "                pass\n"
    "        else:\n"
    "            rest.append((s, peer))\n"
    "    pending = rest\n"
    "print(\"ready\", flush=True)\n"
    "sys.stdin.read()\n";

} // namespace

// Qt Test runs the private slots by name. One that ends in _data supplies the rows for the slot
// without the suffix, and init() runs again before each row, so exact values of logCount() are per
// row and not per function.
class LinkServiceTest final : public QObject {
    Q_OBJECT

private slots:
    // Turns off the debug output of this one logging category. The cases don't read the console:
    // they ask TransferDebugLog::lines() for what was logged.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("parlio.transfer.debug=false")); }
    void init() { TransferDebugLog::resetForTesting(); }

    void helloExchangeGivesOneConnectedEventPerSide() {
        Node a(kIdA);
        Node b(kIdB);
        QVERIFY(a.service->port() != 0);
        auto connecting = a.service->connectToPeer(b.peer());
        // Holds with no loop turn since the call: a QCoro task runs at once up to its first
        // suspension, so connectToPeer() has already marked the peer as connecting when it returns
        // its task.
        QVERIFY(a.service->isConnecting(kIdB));
        // A second connect while one runs returns at once with the current state and no event.
        QVERIFY(!QCoro::waitFor(a.service->connectToPeer(b.peer())));
        QVERIFY(QCoro::waitFor(connecting));
        // By the time the connect reports a link, the peer has said who it is.
        QVERIFY(a.service->hasConnection(kIdB));
        QVERIFY(!a.service->isConnecting(kIdB));
        QTRY_COMPARE(b.log.count(PeerLinkState::connected, kIdA), 1);
        QTRY_COMPARE(a.log.count(PeerLinkState::connected, kIdB), 1);
        settle();
        // Two events on the side that opened the link: connecting with the state alone, then
        // connected with the fields of the other side's hello. The side that was called publishes
        // just the connected one, which is why its log holds one event.
        QCOMPARE(a.log.events.size(), 2);
        QCOMPARE(a.log.events.at(0), PeerLinkEvent::stateOnly(kIdB, PeerLinkState::connecting));
        const PeerLinkEvent& fromHello = a.log.events.at(1);
        QCOMPARE(fromHello.name, std::optional<QString>(QStringLiteral("Name ") + kIdB));
        QCOMPARE(fromHello.stableDeviceId, std::optional<QString>(QStringLiteral("sd-") + kIdB));
        QCOMPARE(fromHello.port, std::optional<std::int64_t>(b.service->port()));
        QCOMPARE(fromHello.platform, std::optional<DevicePlatform>(DevicePlatform::windows));
        QVERIFY(fromHello.avatarImageIncluded);
        QCOMPARE(b.log.events.size(), 1);
        // The port in B's event is the one A listens on, taken from A's hello. The source port of
        // the accepted socket would be of no use for connecting back.
        QCOMPARE(b.log.events.at(0).port, std::optional<std::int64_t>(a.service->port()));

        // Connecting to a linked peer that takes the keepalive gives only connected.
        QVERIFY(QCoro::waitFor(a.service->connectToPeer(b.peer())));
        settle();
        QCOMPARE(a.log.events.size(), 3);
        // No new hello is exchanged on a link that already stands, so this event has the state and
        // nothing of the profile. Compared with the event at index 1, it shows that the second
        // connect reused the socket.
        QCOMPARE(a.log.events.at(2), PeerLinkEvent::stateOnly(kIdB, PeerLinkState::connected));
        QCOMPARE(a.log.count(PeerLinkState::disconnected) + b.log.count(PeerLinkState::disconnected), 0);
    }

    void simultaneousConnectsKeepTheLargerIdsSocket_data() {
        // Which side starts first must not change the outcome: the socket that stays is chosen by
        // the ids. Both orders are run for that reason.
        QTest::addColumn<bool>("smallerFirst");
        QTest::newRow("smaller-id-first") << true;
        QTest::newRow("larger-id-first") << false;
    }
    // Both connects are started before either is waited for, so two sockets cross on their way.
    // Several rounds are run because the order in which hellos and accepts are handled can differ
    // from one round to the next. Whatever that order, both connects report success, one socket is
    // left on each side and no disconnected or failed event appears.
    void simultaneousConnectsKeepTheLargerIdsSocket() {
        QFETCH(bool, smallerFirst);
        for (int round = 0; round < 5; ++round) {
            Node a(kIdA);
            Node b(kIdB);
            std::optional<QCoro::Task<bool>> first;
            std::optional<QCoro::Task<bool>> second;
            if (smallerFirst) {
                first.emplace(a.service->connectToPeer(b.peer()));
                second.emplace(b.service->connectToPeer(a.peer()));
            } else {
                first.emplace(b.service->connectToPeer(a.peer()));
                second.emplace(a.service->connectToPeer(b.peer()));
            }
            QVERIFY(QCoro::waitFor(std::move(*first)));
            QVERIFY(QCoro::waitFor(std::move(*second)));
            QTRY_COMPARE(a.service->socketCountForTesting(), 1);
            QTRY_COMPARE(b.service->socketCountForTesting(), 1);
            settle();
            QVERIFY(a.service->hasConnection(kIdB));
            QVERIFY(b.service->hasConnection(kIdA));
            // The surviving socket is the one the larger id opened: it arrived at the smaller id's server.
            QCOMPARE(a.service->linkPortsForTesting(kIdB).first, a.service->port());
            QCOMPARE(b.service->linkPortsForTesting(kIdA).second, a.service->port());
            QCOMPARE(a.log.count(PeerLinkState::disconnected), 0);
            QCOMPARE(b.log.count(PeerLinkState::disconnected), 0);
            QCOMPARE(a.log.count(PeerLinkState::failed) + b.log.count(PeerLinkState::failed), 0);
            // And it carries packets both ways.
            QVERIFY(QCoro::waitFor(a.service->sendFileTransferPause(kIdB, QStringLiteral("t1"))));
            QVERIFY(QCoro::waitFor(b.service->sendFileTransferPause(kIdA, QStringLiteral("t2"))));
            QTRY_VERIFY(std::any_of(b.log.events.cbegin(), b.log.events.cend(),
                                    [](const PeerLinkEvent& e) { return e.fileTransfer.has_value(); }));
            QTRY_VERIFY(std::any_of(a.log.events.cbegin(), a.log.events.cend(),
                                    [](const PeerLinkEvent& e) { return e.fileTransfer.has_value(); }));
        }
    }

    // The larger id's two sockets, driven by hand: the smaller id's own connect loses to the one
    // the larger id opened, whichever hello comes first. What the larger id wrote on the losing
    // socket before it saw the other one must still arrive, and that socket's end is no loss.
    void packetsOnTheLosingSocketStillArrive_data() {
        // winnerFirst decides whether the socket opened by the smaller id is turned down on its
        // hello (the other one is linked already) or is linked first and replaced afterwards.
        // farSideCloses decides who ends it: the far side, or the service once the linger has run
        // out.
        QTest::addColumn<bool>("winnerFirst");
        QTest::addColumn<bool>("farSideCloses");
        QTest::newRow("refused, far side closes") << true << true;
        QTest::newRow("replaced, far side closes") << false << true;
        QTest::newRow("refused, far side goes quiet") << true << false;
    }
    void packetsOnTheLosingSocketStillArrive() {
        QFETCH(bool, winnerFirst);
        QFETCH(bool, farSideCloses);
        Node small(kIdA);
        // Plays the larger id's server by hand, so the test can hold back its hello on one socket
        // while the other is being linked. A real second service would answer at once and hide the
        // order under test.
        QTcpServer larger; // kIdB's server, where the smaller id's connect arrives
        QVERIFY(larger.listen(kLoopback, 0));
        DiscoveredPeer peer;
        peer.id = kIdB;
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = larger.serverPort();

        std::unique_ptr<RawPeer> winner;
        const auto openWinner = [&]() {
            winner = std::make_unique<RawPeer>(small.service->port());
            winner->send(helloFrom(kIdB));
            QTRY_VERIFY(winner->lines().size() == 1); // the smaller id's hello back
        };
        auto connecting = small.service->connectToPeer(peer);
        QTRY_VERIFY(larger.hasPendingConnections());
        QTcpSocket* loser = larger.nextPendingConnection();
        QTRY_VERIFY(loser->canReadLine()); // its hello
        // The larger id's own socket is linked here while the smaller id's connect still waits for
        // its hello, so that connect's socket arrives at a peer that already has a link. In the
        // other branch below, hasConnection() is awaited first, so that a standing link really is
        // replaced.
        if (winnerFirst) {
            openWinner();
        }
        loser->write(helloFrom(kIdB));
        loser->flush();
        if (!winnerFirst) {
            QTRY_VERIFY(small.service->hasConnection(kIdB));
            openWinner();
        }
        settle();
        // By now the loser has lost in both orders, and the message is written on it all the same.
        // It has to come out as an ordinary event of the peer: a losing socket is no longer
        // written to, but it is still read.
        TransferMessage text;
        text.id = QStringLiteral("m-late");
        text.kind = TransferKind::text;
        text.text = QStringLiteral("written before the larger id saw the other socket");
        text.timestamp = DateTime::fromMicros(1'000'000);
        loser->write(LinkPacket::message(text, LinkProfileFields{}));
        loser->flush();
        QTRY_VERIFY(std::any_of(small.log.events.cbegin(), small.log.events.cend(), [](const PeerLinkEvent& e) {
            return e.peerId == kIdB && e.message && e.message->id == QStringLiteral("m-late");
        }));
        if (farSideCloses) {
            loser->disconnectFromHost();
        }
        QTRY_COMPARE(small.service->socketCountForTesting(), 1);
        // In the row where the far side goes quiet nobody but the service can end this socket, so
        // this waits for the 300 ms linger. The link has to outlive it, without a disconnected
        // event for the peer.
        QTRY_COMPARE(loser->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(small.service->hasConnection(kIdB));
        QCOMPARE(small.service->linkPortsForTesting(kIdB).first, small.service->port());
        QCOMPARE(small.log.count(PeerLinkState::disconnected), 0);
        QVERIFY(QCoro::waitFor(small.service->sendFileTransferPause(kIdB, QStringLiteral("t1"))));
        QTRY_VERIFY(winner->received.contains("filePause"));
        // The coroutine is run to its end before the node goes out of scope. What it returns is
        // not compared, since the state of the link has been checked above.
        QCoro::waitFor(std::move(connecting));
    }

    // A peer that reconnects before its old socket's end is seen here: its new socket loses the
    // duplicate rule (the larger id keeps its own connect) and lingers, read only. Once the old one
    // ends, the new one is the link: no disconnect, and sends reach the peer there.
    void aReconnectingPeerKeepsItsLinkOnTheNewSocket() {
        Node larger(kIdB);
        // Neither this socket nor the later one names a source address, so both come from the same
        // host. That is needed: a second socket for a linked id from a different address is
        // refused, as impostorFromAnotherAddressDoesNotTakeTheLink shows.
        RawPeer old(larger.service->port());
        old.send(helloFrom(kIdA));
        QTRY_VERIFY(larger.service->hasConnection(kIdA));
        QTRY_COMPARE(old.lines().size(), 1); // the hello back
        RawPeer fresh(larger.service->port());
        fresh.send(helloFrom(kIdA));
        QTRY_COMPARE(fresh.lines().size(), 1);
        // Both sockets are held at this point: the old one as the link, the new one as a spare
        // that is only read. It has already been answered with a hello, so it can take over
        // without another exchange when the old one ends.
        QTRY_COMPARE(larger.service->socketCountForTesting(), 2);
        old.socket.disconnectFromHost();
        QTRY_COMPARE(larger.service->socketCountForTesting(), 1);
        settle();
        QVERIFY(larger.service->hasConnection(kIdA));
        QCOMPARE(larger.log.count(PeerLinkState::disconnected, kIdA), 0);
        QVERIFY(QCoro::waitFor(larger.service->sendFileTransferPause(kIdA, QStringLiteral("t1"))));
        QTRY_VERIFY(fresh.received.contains("filePause"));
        // Past the linger of a losing socket: the link stays.
        QTest::qWait(600);
        QCOMPARE(larger.service->socketCountForTesting(), 1);
        QVERIFY(larger.service->hasConnection(kIdA));
    }

    // A probe asks who is there and wants no link. Both rows expect the same: one hello as the
    // answer, then the close, and no event. The own-id row matters because an ordinary hello with
    // the own id is closed without an answer, as the next case shows.
    void probeHelloIsAnsweredAndClosed_data() {
        QTest::addColumn<QString>("probeId");
        QTest::newRow("other-id") << QStringLiteral("od-windows-zzz");
        QTest::newRow("own-id") << kIdA;
    }
    void probeHelloIsAnsweredAndClosed() {
        QFETCH(QString, probeId);
        Node a(kIdA);
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        raw.send(helloFrom(probeId, true));
        QTRY_VERIFY(raw.closed());
        const auto lines = raw.lines();
        QCOMPARE(lines.size(), 1);
        const auto answer = parsed(lines.first());
        QCOMPARE(answer.value("type", ""), "hello");
        QCOMPARE(QString::fromStdString(answer.value("peerId", "")), kIdA);
        QCOMPARE(answer.value("port", -1), a.service->port());
        settle();
        QVERIFY(a.log.events.isEmpty());
        QVERIFY(!a.service->hasConnections());
        QTRY_COMPARE(a.service->socketCountForTesting(), 0);
    }

    // The service has met its own id, so there is no peer to link. Unlike a probe this hello gets
    // no answer: the socket is closed with nothing written, and nothing is published.
    void helloWithOwnIdIsClosed() {
        Node a(kIdA);
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        raw.send(helloFrom(kIdA));
        QTRY_VERIFY(raw.closed());
        QVERIFY(raw.received.isEmpty());
        settle();
        QVERIFY(a.log.events.isEmpty());
        QVERIFY(!a.service->hasConnections());
    }

    // The time limit covers the whole wait for a hello, so sending something doesn't extend it for
    // good. The rows cover no bytes at all, a line that stays open, and complete packets that
    // would be valid on a linked socket but come before any hello.
    void silentSocketIsClosedBeforeHello_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("open-line") << QByteArray("{\"type\":\"hel");
        QTest::newRow("packets-before-hello")
            << QByteArray("{\"type\":\"keepalive\"}\n{\"type\":\"filePause\",\"id\":\"x\"}\n");
    }
    void silentSocketIsClosedBeforeHello() {
        QFETCH(QByteArray, bytes);
        auto options = loopbackOptions();
        options.unboundTimeout = 200ms;
        Node a(kIdA, options);
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        if (!bytes.isEmpty()) {
            raw.send(bytes);
        }
        QTRY_VERIFY(raw.closed());
        // The service speaks second on a socket it accepted: its own hello goes out in reply to
        // one. A caller that didn't introduce itself has therefore learned nothing when it is
        // closed.
        QVERIFY(raw.received.isEmpty());
        QVERIFY(a.log.events.isEmpty());
        QCOMPARE(a.service->socketCountForTesting(), 0);
    }

    // The sockets come from different addresses, so the total cap is what acts here and not the
    // share of one address. After each connect the count is awaited, because age is what decides
    // and the accept order has to be known. The 10 s limit keeps a timeout from closing a socket
    // and passing for the cap.
    void unboundSocketsAreCapped() {
        auto options = loopbackOptions();
        options.maxUnboundSockets = 2;
        options.unboundTimeout = 10000ms;
        Node a(kIdA, options);
        RawPeer first(a.service->port(), 0, loopbackHost(2));
        QVERIFY(first.waitConnected());
        QTRY_COMPARE(a.service->socketCountForTesting(), 1);
        RawPeer second(a.service->port(), 0, loopbackHost(3));
        QVERIFY(second.waitConnected());
        QTRY_COMPARE(a.service->socketCountForTesting(), 2);
        // At the cap the socket that has waited longest makes room for the new one.
        RawPeer third(a.service->port(), 0, loopbackHost(4));
        QVERIFY(third.waitConnected());
        QTRY_VERIFY(first.closed());
        QVERIFY(!second.closed());
        QVERIFY(!third.closed());
        QCOMPARE(logCount("unbound_replaced"), 1);
        // A socket that says hello no longer counts against the cap.
        third.send(helloFrom(QStringLiteral("od-windows-r1")));
        QTRY_VERIFY(a.service->hasConnection(QStringLiteral("od-windows-r1")));
        RawPeer fourth(a.service->port(), 0, loopbackHost(5));
        QVERIFY(fourth.waitConnected());
        // Three sockets with a cap of two: the linked third no longer counts, so second and fourth
        // are the two waiting ones. The fourth therefore pushes nobody out.
        QTRY_COMPARE(a.service->socketCountForTesting(), 3);
        QVERIFY(!fourth.closed());
        QVERIFY(!second.closed());
    }

    // At the cap the address holding the most waiting sockets gives way, not a lone older one: a
    // fresh host's probe outlives any churn of hosts that each hold several silent sockets.
    void theAddressHoldingMostUnboundSocketsGivesWay() {
        // Traced: one socket from host 2, then two from host 3 fill the three places. The socket
        // from host 4 needs room, and host 3 holds the most, so its older socket many1 goes. Going
        // by age alone would have closed lone, which came first.
        auto options = loopbackOptions();
        options.maxUnboundSockets = 3;
        options.maxUnboundSocketsPerAddress = 2;
        options.unboundTimeout = 10000ms;
        Node a(kIdA, options);
        RawPeer lone(a.service->port(), 0, loopbackHost(2));
        QVERIFY(lone.waitConnected());
        QTRY_COMPARE(a.service->socketCountForTesting(), 1);
        RawPeer many1(a.service->port(), 0, loopbackHost(3));
        QVERIFY(many1.waitConnected());
        QTRY_COMPARE(a.service->socketCountForTesting(), 2);
        RawPeer many2(a.service->port(), 0, loopbackHost(3));
        QVERIFY(many2.waitConnected());
        QTRY_COMPARE(a.service->socketCountForTesting(), 3);
        RawPeer fresh(a.service->port(), 0, loopbackHost(4));
        QVERIFY(fresh.waitConnected());
        QTRY_VERIFY(many1.closed());
        QVERIFY(!lone.closed());
        QVERIFY(!many2.closed());
        QVERIFY(!fresh.closed());
        lone.send(helloFrom(QStringLiteral("od-windows-probe"), true));
        QTRY_COMPARE(lone.lines().size(), 1);
    }

    // Many hosts each holding their share of silent sockets: a new host's probe is still answered.
    void probeIsAnsweredWhileSilentSocketsFillEveryPlace_data() {
        // The rows fill the places in different ways: several sockets from some hosts, one from
        // each of many, and more from a few hosts than one address may hold. In the last two the
        // plain rule of "who holds more" has little or nothing to tell apart, or is overtaken by
        // the share per address.
        QTest::addColumn<int>("hosts");
        QTest::addColumn<int>("socketsPerHost");
        QTest::newRow("10 hosts x 4") << 10 << 4;
        QTest::newRow("40 hosts x 1") << 40 << 1;
        QTest::newRow("3 hosts x 12") << 3 << 12;
    }
    void probeIsAnsweredWhileSilentSocketsFillEveryPlace() {
        QFETCH(int, hosts);
        QFETCH(int, socketsPerHost);
        auto options = loopbackOptions();
        // A minute is far longer than the case runs, so none of the silent sockets leaves by
        // timeout. A probe that gets in has therefore taken a place from one of them.
        options.unboundTimeout = 60000ms;
        Node a(kIdA, options);
        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int host = 0; host < hosts; ++host) {
            for (int i = 0; i < socketsPerHost; ++i) {
                silent.push_back(std::make_unique<RawPeer>(a.service->port(), 0, loopbackHost(10 + host)));
                QVERIFY(silent.back()->waitConnected());
            }
        }
        // How many silent sockets survive: each host is cut to its share first, then the sum to
        // the total cap. For 3 hosts with 12 sockets each, that is at most three shares, however
        // many were opened. Waiting for this exact number makes sure that the places are settled
        // before the probes start.
        const int held = std::min(hosts * std::min(socketsPerHost, options.maxUnboundSocketsPerAddress),
                                  options.maxUnboundSockets);
        QTRY_COMPARE(a.service->socketCountForTesting(), held);
        for (int round = 0; round < 3; ++round) {
            // Probes come from hosts 100 to 102, the silent sockets from hosts 10 to 49 at most,
            // so the ranges don't meet. A fresh address for each round means the probe isn't
            // charged for sockets its own host already holds.
            RawPeer probe(a.service->port(), 0, loopbackHost(100 + round));
            probe.send(helloFrom(QStringLiteral("od-windows-probe"), true));
            QTRY_COMPARE(probe.lines().size(), 1);
            QCOMPARE(parsed(probe.lines().first())["peerId"], kIdA.toStdString());
            QTRY_VERIFY(probe.closed());
        }
        QVERIFY(a.service->socketCountForTesting() <= options.maxUnboundSockets);
    }

    // Connections that piled up while the loop was busy are accepted in one go; each has sent its
    // probe already. Making room for the later ones must not close the earlier ones unread.
    void probesAcceptedTogetherAreAllAnswered_data() {
        // The cap is 4 and the share 2, so two silent hosts with two sockets each take every
        // place, and none of them leaves room for the six probes. In the first row no silent
        // socket exists, and six probes from one host run against its share of 2.
        QTest::addColumn<int>("silentHosts");
        QTest::addColumn<bool>("probesFromOneHost");
        QTest::newRow("one host, more probes than its share") << 0 << true;
        QTest::newRow("every place held, a probe from each of many hosts") << 2 << false;
        QTest::newRow("every place held, many probes from one host") << 2 << true;
    }
    void probesAcceptedTogetherAreAllAnswered() {
        QFETCH(int, silentHosts);
        QFETCH(bool, probesFromOneHost);
        auto options = loopbackOptions();
        options.maxUnboundSockets = 4;
        options.maxUnboundSocketsPerAddress = 2;
        options.unboundTimeout = 60000ms;
        Node a(kIdA, options);
        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int host = 0; host < silentHosts; ++host) {
            for (int i = 0; i < 2; ++i) {
                silent.push_back(std::make_unique<RawPeer>(a.service->port(), 0, loopbackHost(10 + host)));
                QVERIFY(silent.back()->waitConnected());
            }
        }
        QTRY_COMPARE(a.service->socketCountForTesting(), 2 * silentHosts);
        // Blocking sockets: the kernel completes each connect and takes each probe while this
        // thread, the service's, does not run its loop.
        constexpr int kProbes = 6;
        // Plain descriptors, closed by the scope guard below. A failing QCOMPARE or QVERIFY
        // returns from the function at once, and the guard still closes what has been opened up to
        // then.
        std::vector<int> probes;
        const auto closeAll = qScopeGuard([&] {
            for (const int fd : probes) {
                ::close(fd);
            }
        });
        const QByteArray probe = helloFrom(QStringLiteral("od-windows-probe"), true);
        for (int i = 0; i < kProbes; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            probes.push_back(fd);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            // Either all six probes come from host 50, or they come from hosts 50 to 55, one each.
            // toIPv4Address() gives the number in host byte order, hence htonl(). The port stays
            // zero, so the system picks a source port for each.
            from.sin_addr.s_addr = htonl(loopbackHost(probesFromOneHost ? 50 : 50 + i).toIPv4Address());
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(a.service->port());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
            // The probe sits in the kernel's buffer before the service has accepted the socket.
            // When the loop runs again, all six are accepted in one go with their hello already
            // there to read, which is the situation under test.
            QCOMPARE(::send(fd, probe.constData(), size_t(probe.size()), MSG_NOSIGNAL), ssize_t(probe.size()));
        }
        // Each probe gets the hello, then the close; none is closed unanswered.
        for (int i = 0; i < kProbes; ++i) {
            QByteArray received;
            // Reads what arrived; true once the far side has closed.
            const auto ended = [&] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(probes[i], buffer, sizeof buffer, MSG_DONTWAIT);
                    // recv() gives 0 once the far side has closed in order. A negative result with
                    // EAGAIN means "nothing yet" and makes the QTRY ask again; any other error,
                    // such as a reset, counts as the end too. `received` lives outside the lambda,
                    // so bytes from earlier attempts are kept.
                    if (n <= 0) {
                        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    }
                    received.append(buffer, n);
                }
            };
            QTRY_VERIFY_WITH_TIMEOUT(ended(), 5000);
            QVERIFY2(received.endsWith('\n'), qPrintable(QStringLiteral("probe %1 closed unanswered").arg(i)));
            QCOMPARE(parsed(received.trimmed())["peerId"], kIdA.toStdString());
        }
        QVERIFY(a.service->socketCountForTesting() <= options.maxUnboundSockets);
    }

    // When every place is taken, the link idle longest among the peers not kept makes room; a kept
    // (conversation) peer's idle link makes room only for an address that holds fewer links than
    // its own.
    void idleLinksMakeRoomForANewPeer_data() {
        // Six rows for three linked peers and one newcomer. With hosts 2, 3, 3 and all kept, host
        // 3 holds two links, so its idlest, p1, goes although p0 has been idle longer. With hosts
        // 2, 3, 4 and the newcomer on host 2, no address holds more than the newcomer's own one
        // link, so it is refused.
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QList<int>>("hosts"); // the loopback host each of the three peers links from
        QTest::addColumn<int>("newcomerHost");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<QString>("replaced"); // empty: the newcomer is refused
        const QStringList all{QStringLiteral("od-windows-p0"), QStringLiteral("od-windows-p1"),
                              QStringLiteral("od-windows-p2")};
        const QList<int> apart{2, 3, 4};
        QTest::newRow("none kept: the idlest goes")
            << QStringList() << apart << 9 << 2000 << QStringLiteral("od-windows-p0");
        QTest::newRow("conversation peer keeps its link")
            << QStringList{QStringLiteral("od-windows-p0")} << apart << 9 << 2000 << QStringLiteral("od-windows-p1");
        QTest::newRow("all kept, one link per address: the idlest goes to a new address")
            << all << apart << 9 << 2000 << QStringLiteral("od-windows-p0");
        QTest::newRow("all kept: the address with most links gives way")
            << all << QList<int>{2, 3, 3} << 9 << 2000 << QStringLiteral("od-windows-p1");
        QTest::newRow("all kept, the newcomer's address holds as many: refused")
            << all << apart << 2 << 2000 << QString();
        QTest::newRow("not idle long enough: refused") << QStringList() << apart << 9 << 500 << QString();
    }
    void idleLinksMakeRoomForANewPeer() {
        QFETCH(QStringList, kept);
        QFETCH(QList<int>, hosts);
        QFETCH(int, newcomerHost);
        QFETCH(int, idleMs);
        QFETCH(QString, replaced);
        // Declared before the node, whose options hold a plain pointer to it, so the clock
        // outlives the service. Idle time moves when the test says so, and the slowness of a
        // machine can't make a link look idle.
        ManualClock clock;
        auto options = loopbackOptions();
        options.clock = &clock;
        options.maxLinkedPeers = 3;
        options.idleBeforeMakingRoom = 1000ms;
        Node a(kIdA, options);
        a.service->setKeptPeers([kept](const QString& id) { return kept.contains(id); });
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringLiteral("od-windows-p%1").arg(i);
            peers.push_back(std::make_unique<RawPeer>(a.service->port(), 0, loopbackHost(hosts.at(i))));
            peers.back()->send(helloFrom(id));
            QTRY_VERIFY(a.service->hasConnection(id));
            // The step makes the idle times differ. After three links and the advance below, p0
            // has been idle for idleMs + 30, p1 for idleMs + 20 and p2 for idleMs + 10. With 2000
            // that is well over the 1000 ms needed; with 500 even p0 reaches just 530, so no link
            // may be given up.
            clock.advanceMillis(10);
        }
        clock.advanceMillis(idleMs);
        RawPeer newcomer(a.service->port(), 0, loopbackHost(newcomerHost));
        newcomer.send(helloFrom(QStringLiteral("od-windows-new")));
        // An empty name means refusal: the newcomer is closed, the three links stay without a
        // disconnected event, and one refusal is logged. In the other rows exactly one peer is
        // lost, and it has to be the one named.
        if (replaced.isEmpty()) {
            QTRY_VERIFY(newcomer.closed());
            QVERIFY(!a.service->hasConnection(QStringLiteral("od-windows-new")));
            QCOMPARE(logCount("link_refused"), 1);
            QCOMPARE(a.log.count(PeerLinkState::disconnected), 0);
            return;
        }
        QTRY_VERIFY(a.service->hasConnection(QStringLiteral("od-windows-new")));
        QVERIFY(!a.service->hasConnection(replaced));
        QTRY_COMPARE(a.log.count(PeerLinkState::disconnected, replaced), 1);
        QCOMPARE(a.log.count(PeerLinkState::disconnected), 1);
        QCOMPARE(logCount("link_replaced"), 1);
    }

    // One link flooding small lines gets a bounded share of each turn: another link's line and a
    // probe are handled long before the flood is through, and every flooded line is published, in
    // order.
    void aFloodingLinkDoesNotStarveOthers_data() {
        // `%1` takes the serial number of a line, as the id or as the offset, so the order can be
        // checked afterwards. The first row is many tiny lines that get no answer; the second is
        // messages, each of which makes the listener send one back.
        QTest::addColumn<QByteArray>("floodLine");
        QTest::addColumn<int>("lines");
        QTest::newRow("fileResume trickle of an unknown id")
            << QByteArray(R"({"type":"fileResume","id":"nope","offset":%1})") << 40000;
        QTest::newRow("burst of short texts")
            << QByteArray(R"({"type":"message","id":"m%1","kind":"text","text":"hi","attachments":[]})") << 10000;
    }
    void aFloodingLinkDoesNotStarveOthers() {
        QFETCH(QByteArray, floodLine);
        QFETCH(int, lines);
        auto options = loopbackOptions();
        // In the message row thousands of answers queue up for one peer while its lines are still
        // being read. The long limit keeps a send that merely waits its turn from timing out and
        // taking the link down.
        options.sendTimeout = 60000ms;
        Node a(kIdA, options);
        const QString flooderId = QStringLiteral("od-windows-flood");
        const QString otherId = QStringLiteral("od-windows-other");
        RawPeer flooder(a.service->port(), 0, loopbackHost(2));
        RawPeer other(a.service->port(), 0, loopbackHost(3));
        flooder.send(helloFrom(flooderId));
        other.send(helloFrom(otherId));
        QTRY_VERIFY(a.service->hasConnection(flooderId) && a.service->hasConnection(otherId));
        // Every message is answered, as the state answers them.
        int floodEvents = 0;
        // Not a time but a position: how many lines of the flood had been published when the other
        // peer's line came through. -1 means "not seen yet". A count doesn't depend on how fast
        // the machine is, where a number of milliseconds would.
        qsizetype otherSeenAt = -1;
        connect(a.service.get(), &Service::linkEvent, this, [&](const PeerLinkEvent& event) {
            if (event.peerId == flooderId && (event.message || event.fileTransfer)) {
                ++floodEvents;
                if (event.message) {
                    // The task handle is dropped at the end of this block, and the send goes on
                    // without it. The check near the end relies on that: it waits for one answer
                    // per message.
                    auto answer = a.service->sendMessageDecision(flooderId, event.message->id, true);
                    Q_UNUSED(answer);
                }
            } else if (event.peerId == otherId && event.fileTransfer && otherSeenAt < 0) {
                otherSeenAt = floodEvents;
            }
        });
        QByteArray flood;
        for (int i = 0; i < lines; ++i) {
            flood += QByteArray(floodLine).replace("%1", QByteArray::number(i)) + '\n';
        }
        flooder.send(flood);
        // Written after the whole flood has been handed to the other socket, so it starts behind.
        // It still has to be published before half of the flood is, as the check against lines / 2
        // demands: before the 20000th of 40000 lines, or the 5000th of 10000.
        other.send("{\"type\":\"filePause\",\"id\":\"t1\"}\n");
        qsizetype probeSeenAt = -1;
        RawPeer probe(a.service->port(), 0, loopbackHost(4));
        connect(&probe.socket, &QTcpSocket::readyRead, this, [&] {
            if (probeSeenAt < 0) {
                probeSeenAt = floodEvents;
            }
        });
        probe.send(helloFrom(QStringLiteral("od-windows-probe"), true));
        QTRY_COMPARE_WITH_TIMEOUT(floodEvents, lines, 60000);
        QVERIFY(otherSeenAt >= 0);
        QVERIFY(probeSeenAt >= 0);
        QVERIFY2(otherSeenAt < lines / 2, qPrintable(QString::number(otherSeenAt)));
        QVERIFY2(probeSeenAt < lines / 2, qPrintable(QString::number(probeSeenAt)));
        // Shows that the service really gave up its turn with work left over. Without this, fast
        // handling of small reads could satisfy the two position checks on its own.
        QVERIFY(a.service->deferredTurnsForTesting() > 0);
        // In order, each exactly once.
        qsizetype next = 0;
        // `next` walks along the flood: the first of its events must carry 0, the next 1, and so
        // on. A lost, doubled or swapped line breaks the comparison at its place, and the final
        // count catches a missing end.
        for (const auto& event : a.log.events) {
            if (event.peerId != flooderId || !(event.message || event.fileTransfer)) {
                continue;
            }
            const QString expected = QString::number(next++);
            if (event.message) {
                QCOMPARE(event.message->id, QStringLiteral("m") + expected);
            } else {
                QCOMPARE(event.fileTransfer->offset, std::optional<std::int64_t>(expected.toLongLong()));
            }
        }
        QCOMPARE(next, qsizetype(lines));
        if (floodLine.contains("message")) {
            // One line more than the flood: the service's hello comes first, then one answer for
            // each of the 10000 messages. The last answer names the last message, so answers keep
            // the order too.
            QTRY_COMPARE_WITH_TIMEOUT(flooder.lines().size(), lines + 1, 60000); // hello and every answer
            QCOMPARE(parsed(flooder.lines().last())["id"], "m" + std::to_string(lines - 1));
        }
        QVERIFY(!flooder.closed());
    }

    // A peer that does not take its answers is not read further: its sender is slowed by TCP, and
    // once it reads again everything it sent is handled and answered, in order.
    void aPeerThatTakesNoAnswersIsReadWithBackpressure() {
        auto options = loopbackOptions();
        options.maxQueuedSendsPerPeer = 8;
        options.sendTimeout = 60000ms;
        Node a(kIdA, options);
        const QString id = QStringLiteral("od-windows-mute");
        QTcpSocket mute;
        mute.setReadBufferSize(1); // reads nothing until asked: the answers stay in the kernel
        mute.bind(loopbackHost(2), 0);
        mute.connectToHost(kLoopback, a.service->port());
        QVERIFY(mute.waitForConnected(2000));
        mute.write(helloFrom(id));
        QTRY_VERIFY(a.service->hasConnection(id));
        // Each message is answered with a large packet, as a peer's requests may be.
        const std::string filler(16 * 1024, 'f');
        connect(a.service.get(), &Service::linkEvent, this, [&](const PeerLinkEvent& event) {
            if (event.message) {
                auto answer = a.service->sendJsonPacket(
                    id, {{"type", "note"}, {"id", event.message->id.toStdString()}, {"filler", filler}});
                Q_UNUSED(answer);
            }
        });
        // More than the receiver's buffers and the kernel's take together.
        const int count = 3000;
        // 3000 messages of 8 KiB are about 24 MB on the way in, and 16 KiB for each answer makes
        // about 48 MB on the way back. Neither fits into buffers, so with just 8 sends allowed in
        // the queue the service has to stop reading long before the end.
        const QByteArray text(8 * 1024, 't');
        QByteArray burst;
        for (int i = 0; i < count; ++i) {
            burst += "{\"type\":\"message\",\"id\":\"m" + QByteArray::number(i) +
                     "\",\"kind\":\"text\",\"text\":\"" + text + "\"}\n";
        }
        mute.write(burst);
        // Waits until the service reports a held read. Before that a standstill in the message
        // count would prove nothing, since the loop might just not have got there.
        QTRY_VERIFY_WITH_TIMEOUT(a.service->heldReadsForTesting() > 0, 20000);
        const auto messages = [&] {
            return std::count_if(a.log.events.cbegin(), a.log.events.cend(),
                                 [](const PeerLinkEvent& e) { return e.message.has_value(); });
        };
        // The count is taken, the loop runs on for a while, and the count must be the same. It
        // also has to be short of 3000 and bytes must still wait in the sender; otherwise the case
        // would have ended before the reading was held.
        const auto whileHeld = messages();
        settle();
        QCOMPARE(messages(), whileHeld); // nothing read while held
        QVERIFY(whileHeld < count);
        QVERIFY(mute.bytesToWrite() > 0); // TCP holds the sender back
        QVERIFY(mute.state() == QAbstractSocket::ConnectedState);
        // It reads again: everything is handled and answered.
        mute.setReadBufferSize(0);
        QByteArray answers;
        connect(&mute, &QTcpSocket::readyRead, this, [&] { answers += mute.readAll(); });
        // The byte that was buffered while the limit was 1 announced itself before this slot
        // existed. It is taken by hand, so the start of the hello isn't lost and the socket can go
        // on reading.
        answers += mute.readAll();
        QTRY_COMPARE_WITH_TIMEOUT(messages(), qsizetype(count), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(answers.count('\n'), qsizetype(count + 1), 60000);
        QList<QByteArray> lines = answers.split('\n');
        for (int i = 0; i < count; ++i) {
            // Index 0 is the service's hello, so the answer to message i is at i + 1. The order
            // has to hold across the pause as well.
            QCOMPARE(parsed(lines.at(i + 1))["id"], "m" + std::to_string(i));
        }
        QVERIFY(a.service->hasConnection(id));
    }

    // Before the hello a line may have 1024 bytes, afterwards 64 KiB. So 4096 bytes are too many
    // for a stranger, and 100 KiB too many for a linked peer. Invalid UTF-8 closes the link as
    // well, in contrast to text that is merely not JSON, which unreadableLineKeepsTheLink covers.
    void lineBoundsCloseTheLink_data() {
        QTest::addColumn<bool>("helloFirst");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("long-line-before-hello") << false << QByteArray(4096, 'x');
        QTest::newRow("long-line-after-hello") << true << QByteArray(100 * 1024, 'x');
        QTest::newRow("invalid-utf8-after-hello") << true << QByteArray("{\"type\":\"\xff\"}\n");
        QTest::newRow("hello-and-long-line-in-one-read")
            << false << helloFrom(QStringLiteral("od-windows-r")) + QByteArray(100 * 1024, 'x');
    }
    void lineBoundsCloseTheLink() {
        QFETCH(bool, helloFirst);
        QFETCH(QByteArray, bytes);
        auto options = loopbackOptions();
        options.maxLineBeforeHello = 1024;
        options.maxLineAfterHello = 64 * 1024;
        Node a(kIdA, options);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        if (helloFirst) {
            raw.send(helloFrom(rawId));
            QTRY_VERIFY(a.service->hasConnection(rawId));
        }
        raw.send(bytes);
        QTRY_VERIFY(raw.closed());
        settle();
        // In the last row the hello and the long line arrive in one send. The hello still has to
        // be handled first, so the peer is linked and then lost: one event of each kind. A socket
        // that wasn't bound to an id publishes neither.
        const bool wasBound = helloFirst || bytes.startsWith("{\"type\":\"hello\"");
        QCOMPARE(a.log.count(PeerLinkState::connected, rawId), wasBound ? 1 : 0);
        QCOMPARE(a.log.count(PeerLinkState::disconnected, rawId), wasBound ? 1 : 0);
        QVERIFY(!a.service->hasConnections());
        QVERIFY(TransferDebugLog::lines().join('\n').contains(QLatin1String("event=socket_listen_error")));
    }

    void unreadableLineKeepsTheLink() {
        Node a(kIdA);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        // After the hello come an empty line, "not json", another empty line and a last packet
        // without a newline. A line ends at "\n" and a "\r" before it isn't part of it, which is
        // why "not json" is logged with length 8.
        raw.send(helloFrom(rawId) + "\r\nnot json\r\n\n{\"type\":\"fileComplete\",\"id\":\"t9\"}");
        QTRY_COMPARE(a.log.count(PeerLinkState::connected, rawId), 1);
        // The open last line is read when the peer closes.
        raw.socket.disconnectFromHost();
        QTRY_COMPARE(a.log.count(PeerLinkState::disconnected, rawId), 1);
        // Connected, the file event from the open last line, disconnected. The last line comes
        // before the end of its link, so what a peer wrote before closing isn't lost or published
        // late.
        QCOMPARE(a.log.events.size(), 3);
        QCOMPARE(a.log.events.at(1).fileTransfer->id, QStringLiteral("t9"));
        const QString log = TransferDebugLog::lines().join('\n');
        // "\r\n" after the hello's "\n" is an empty line, and so is the lone "\n" after "not json\r\n".
        QCOMPARE(log.count(QLatin1String("event=line_parse_failed")), 3);
        QVERIFY(log.contains(QLatin1String("lineLen=0")));
        QVERIFY(log.contains(QLatin1String("lineLen=8")));
    }

    // The peer closes inside a long "message" line: a line that cannot be an object is logged and
    // dropped at once, not parsed on the worker behind every other; a whole last line without its
    // "\n" still arrives.
    void aLongLineCutByTheCloseGoesUnparsed_data() {
        // The rows turn on whether the line's last character, trailing blanks aside, is the
        // closing brace. "]" leaves the object open, so the line is dropped; "}" followed by a
        // space and "\r" is still a whole object and arrives.
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("cut inside its text") << QByteArray() << false;
        QTest::newRow("cut after its text") << QByteArray("\",\"attachments\":[]") << false;
        QTest::newRow("whole, no newline") << QByteArray("\",\"attachments\":[]}") << true;
        QTest::newRow("whole, then spaces") << QByteArray("\",\"attachments\":[]} \r") << true;
    }
    void aLongLineCutByTheCloseGoesUnparsed() {
        QFETCH(QByteArray, ending);
        QFETCH(bool, arrives);
        auto options = loopbackOptions();
        // The line has over 200 KiB and the limit is 64 KiB, so a whole one goes to the worker.
        // That makes the worker's counter a witness: 1 when the line arrived, 0 when it was
        // dropped without a parse.
        options.offLoopLineBytes = 64 * 1024;
        Node a(kIdA, options);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer raw(a.service->port());
        raw.send(helloFrom(rawId));
        QTRY_VERIFY(a.service->hasConnection(rawId));
        const QByteArray head = "{\"type\":\"message\",\"id\":\"last\",\"kind\":\"text\",\"text\":\"";
        const QByteArray line = head + QByteArray(200 * 1024, 'z') + ending;
        raw.send(line);
        QVERIFY(raw.finishSending());
        QTRY_COMPARE(a.log.count(PeerLinkState::disconnected, rawId), 1);
        const bool arrived = std::any_of(a.log.events.cbegin(), a.log.events.cend(),
                                         [](const PeerLinkEvent& e) { return e.message.has_value(); });
        QCOMPARE(arrived, arrives);
        QCOMPARE(a.service->offLoopParsesForTesting(), arrives ? 1 : 0);
        QCOMPARE(logCount("line_parse_failed"), arrives ? 0 : 1);
        if (!arrives) {
            QVERIFY(TransferDebugLog::lines().join('\n').contains(QStringLiteral("lineLen=%1").arg(line.size())));
        }
        QCOMPARE(a.service->openLineBytesForTesting(), 0);
        QVERIFY(!a.service->hasConnections());
    }

    // Long "message" lines are parsed on the worker: each still arrives whole, once and in the
    // order it was sent among the lines around it, also when the peer closes right after them, and
    // an unreadable long line is logged and the link kept.
    void longMessageLinesKeepTheirPlace_data() {
        // chars is the length of a long text, above the 64 KiB limit in each row. unreadable
        // replaces the long message with one cut before its end, and closeAfter has the peer stop
        // sending right behind the last line, while long lines may still be with the worker.
        QTest::addColumn<int>("longLines");
        QTest::addColumn<qsizetype>("chars");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<bool>("closeAfter");
        QTest::newRow("one long text among short ones") << 1 << qsizetype{300 * 1024} << false << false;
        QTest::newRow("three long texts, then the peer closes") << 3 << qsizetype{200 * 1024} << false << true;
        QTest::newRow("unreadable long line") << 1 << qsizetype{200 * 1024} << true << false;
        QTest::newRow("4 MiB text") << 1 << qsizetype{4 << 20} << false << false;
    }
    void longMessageLinesKeepTheirPlace() {
        QFETCH(int, longLines);
        QFETCH(qsizetype, chars);
        QFETCH(bool, unreadable);
        QFETCH(bool, closeAfter);
        auto options = loopbackOptions();
        options.offLoopLineBytes = 64 * 1024;
        Node a(kIdA, options);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer raw(a.service->port());
        raw.send(helloFrom(rawId));
        QTRY_VERIFY(a.service->hasConnection(rawId));
        const auto text = [](int i, qsizetype size) {
            // Characters of one, two, three and four UTF-8 bytes, so a copy that cuts or mangles shows.
            QString body = QStringLiteral("%1:").arg(i);
            // Five characters but six UTF-16 units, because the last one takes a surrogate pair;
            // in UTF-8 they are 1 + 1 + 2 + 3 + 4 = 11 bytes. Whole patterns are appended, so no
            // pair is split. A text of 300 * 1024 units comes to about 563,000 bytes on the wire.
            const QString pattern = QStringLiteral("ab\u00e9\u20ac\U0001F600");
            while (body.size() < size) {
                body += pattern;
            }
            return body;
        };
        QByteArray bytes;
        QStringList expected;
        int serial = 0;
        // Writes one message line and notes what must come out for it: the id and a hash of the
        // text. The serial number is also the beginning of the text, so two texts of the same
        // length still differ. qHash may be seeded per process, which does no harm as both sides
        // are computed in this one.
        const auto add = [&](qsizetype size) {
            const QString id = QStringLiteral("m%1").arg(serial);
            const QString body = text(serial++, size);
            const nlohmann::ordered_json packet{{"type", "message"},
                                                {"id", id.toStdString()},
                                                {"kind", "text"},
                                                {"text", body.toStdString()},
                                                {"attachments", nlohmann::ordered_json::array()}};
            bytes += dumpJsonBytes(packet) + '\n';
            expected << id + QLatin1Char('/') + QString::number(qHash(body));
        };
        // Each round puts a long line between two short ones. The short line behind it could be
        // handled at once, while the long one is still being parsed elsewhere; it must wait its
        // turn all the same.
        for (int l = 0; l < longLines; ++l) {
            add(2);
            if (unreadable) {
                // Cut before its end: not JSON, and as long as a real one.
                bytes += "{\"type\":\"message\",\"id\":\"bad\",\"kind\":\"text\",\"text\":\"" + QByteArray(chars, 'z') + '\n';
                // The unreadable line uses up a number, so the good ones around it are m0 and m2.
                // Its own entry isn't added to the expected list, because nothing may be published
                // for it.
                ++serial;
            } else {
                add(chars);
            }
            add(3);
        }
        bytes += "{\"type\":\"filePause\",\"id\":\"t-last\"}\n";
        raw.send(bytes);
        if (closeAfter) {
            QVERIFY(raw.finishSending());
        }
        // Builds the list that is compared with `expected`, from both forms a text can arrive in.
        // Reading event.message->text alone would find nothing for a long one.
        const auto seen = [&] {
            QStringList out;
            for (const auto& event : a.log.events) {
                if (event.message) {
                    // A long text comes beside its message, as UTF-8.
                    const QString body = event.messageText ? event.messageText->toString()
                                                           : event.message->text.value_or(QString());
                    out << event.message->id + QLatin1Char('/') + QString::number(qHash(body));
                }
            }
            return out;
        };
        // The pause is the last line sent, and lines are published in order. Once it is there, all
        // messages before it must have been published, so the list can be compared without further
        // waiting.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(a.log.events.cbegin(), a.log.events.cend(),
                                             [](const PeerLinkEvent& e) { return e.fileTransfer.has_value(); }),
                                 60000);
        QCOMPARE(seen(), expected);
        // Holds for the unreadable line too: it ended with a newline and its flaw shows only on
        // parsing, so it goes to the worker like a good one. A line cut by the close is sorted out
        // before that, as the case above shows.
        QCOMPARE(a.service->offLoopParsesForTesting(), longLines);
        // Once a message line is long, each read brings a little of it: a megabyte into fresh pages at
        // once, for many such links in one pass, held the loop.
        const qint64 mostRead = a.service->mostReadIntoLongMessageForTesting();
        QVERIFY2(mostRead <= 64 * 1024, qPrintable(QString::number(mostRead)));
        // Only the 4 MiB row has to show such reads at all. The shorter texts may have arrived
        // before the counter had anything to measure, so for them zero is accepted.
        QVERIFY(chars < (1 << 20) || mostRead > 0);
        const QString log = TransferDebugLog::lines().join('\n');
        QCOMPARE(log.count(QLatin1String("event=line_parse_failed")), unreadable ? longLines : 0);
        if (unreadable) {
            // 51 is the length of the text in front of the filler, from the opening brace to the
            // quote that starts the text. With 200 * 1024 characters the logged length is 204800 +
            // 51 = 204851, the newline not counted.
            QVERIFY(log.contains(QStringLiteral("lineLen=%1").arg(chars + 51)));
        }
        // The pause is the last line: nothing after it, and the link's end comes after everything it sent.
        if (closeAfter) {
            QTRY_COMPARE(a.log.count(PeerLinkState::disconnected, rawId), 1);
            QVERIFY(a.log.events.last().state == PeerLinkState::disconnected);
            QVERIFY(a.log.events.at(a.log.events.size() - 2).fileTransfer.has_value());
        } else {
            settle();
            QVERIFY(a.service->hasConnection(rawId));
            QVERIFY(a.log.events.last().fileTransfer.has_value());
        }
        // Both reserves have to return to zero after good lines, after an unreadable one and after
        // a close. A rest left behind would count against later lines of other links.
        QTRY_COMPARE(a.service->openLineBytesForTesting(), qsizetype{0});
        QCOMPARE(a.service->parseReserveForTesting(), qsizetype{0});
    }

    // A second hello with a new id moves the socket to that id. The old peer is reported as lost
    // before the new one is reported as linked, so a listener doesn't see both on one socket.
    void helloWithAnotherIdRebindsTheSocket() {
        Node a(kIdA);
        const QString first = QStringLiteral("od-windows-r1");
        const QString second = QStringLiteral("od-windows-r2");
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        raw.send(helloFrom(first));
        QTRY_VERIFY(a.service->hasConnection(first));
        raw.send(helloFrom(second));
        QTRY_VERIFY(a.service->hasConnection(second));
        QVERIFY(!a.service->hasConnection(first));
        settle();
        QCOMPARE(a.log.events.size(), 3);
        QCOMPARE(a.log.events.at(0).peerId, first);
        QCOMPARE(a.log.events.at(1), PeerLinkEvent::stateOnly(first, PeerLinkState::disconnected));
        QCOMPARE(a.log.events.at(2).peerId, second);
        QCOMPARE(a.log.events.at(2).state, PeerLinkState::connected);
        // The own hello is written once per socket.
        QCOMPARE(raw.lines().size(), 1);
    }

    // The two rows in which no hello comes can end only through the time limit, so it is 300 ms
    // there. The other rows are decided by the answer and get 5 s, so that a slow run isn't taken
    // for a silent peer.
    void outgoingLinkWaitsForTheExpectedHello_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<int>("helloTimeout");
        QTest::newRow("expected-peer") << helloFrom(QStringLiteral("od-windows-q")) << true << 5000;
        QTest::newRow("silent") << QByteArray() << false << 300;
        QTest::newRow("other-device") << helloFrom(QStringLiteral("od-windows-other")) << false << 5000;
        QTest::newRow("packets-without-hello") << QByteArray("{\"type\":\"filePause\",\"id\":\"x\"}\n") << false << 300;
    }
    void outgoingLinkWaitsForTheExpectedHello() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, linked);
        QFETCH(int, helloTimeout);
        auto options = loopbackOptions();
        options.helloTimeout = std::chrono::milliseconds(helloTimeout);
        Node a(kIdA, options);
        // A bare server in the place of the peer. It accepts the connection and collects what the
        // service writes, and it says nothing until the test has looked at the state in between.
        QTcpServer fake;
        QVERIFY(fake.listen(kLoopback, 0));
        QTcpSocket* farSide = nullptr;
        QByteArray heard;
        connect(&fake, &QTcpServer::newConnection, &fake, [&] {
            farSide = fake.nextPendingConnection();
            connect(farSide, &QTcpSocket::readyRead, farSide, [&] { heard += farSide->readAll(); });
        });
        DiscoveredPeer peer;
        peer.id = QStringLiteral("od-windows-q");
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = fake.serverPort();
        auto connecting = a.service->connectToPeer(peer);
        QTRY_VERIFY(farSide != nullptr);
        QTRY_VERIFY(heard.contains("\"type\":\"hello\""));
        // Open but not yet introduced: nothing may be sent to it as the peer.
        QVERIFY(!a.service->hasConnection(peer.id));
        // A TCP connection alone isn't proof of who answers. A send in this state fails at once,
        // and the check at the end makes sure that it wasn't kept and delivered later.
        QVERIFY(!QCoro::waitFor(a.service->sendFileTransferPause(peer.id, QStringLiteral("t"))));
        if (!answer.isEmpty()) {
            farSide->write(answer);
        }
        QCOMPARE(QCoro::waitFor(connecting), linked);
        QCOMPARE(a.service->hasConnection(peer.id), linked);
        settle();
        QCOMPARE(a.log.count(PeerLinkState::connected, peer.id), linked ? 1 : 0);
        // A connect that ends without the expected hello is a failed connect. There was no link,
        // so there is no disconnected event either; a listener can tell the two apart.
        QCOMPARE(a.log.count(PeerLinkState::failed, peer.id), linked ? 0 : 1);
        QCOMPARE(a.log.count(PeerLinkState::disconnected, peer.id), 0);
        QVERIFY(!heard.contains("fileChunk") && !heard.contains("filePause"));
    }

    // Starts all sends without waiting, so they pile up behind one another, and puts two profile
    // updates and one message among them. 12 chunks of 200 KiB are about 2.4 MB, enough for sends
    // to overlap. What arrives has to keep the order of the calls.
    void sendsKeepTheirOrderAroundDirectWrites() {
        Node a(kIdA);
        Node b(kIdB);
        QVERIFY(QCoro::waitFor(a.service->connectToPeer(b.peer())));
        QTRY_COMPARE(b.log.count(PeerLinkState::connected, kIdA), 1);
        const QString payload = QString(200 * 1024, QLatin1Char('A'));
        std::vector<QCoro::Task<bool>> sends;
        for (int i = 0; i < 12; ++i) {
            sends.push_back(a.service->sendFileTransferChunk(kIdB, QStringLiteral("t"), i, i * 1000, payload));
            if (i == 3 || i == 8) {
                a.service->updateProfile(QStringLiteral("Renamed %1").arg(i), QStringLiteral("avatar.cat"), QString());
            }
            if (i == 5) {
                TransferMessage message;
                message.id = QStringLiteral("local-1");
                message.kind = TransferKind::text;
                message.text = QStringLiteral("hi");
                sends.push_back(a.service->sendMessage(kIdB, message));
            }
        }
        // The bytes form of a chunk goes through the same chain.
        const QByteArray raw("\x00\x01"
                             "binary"
                             "\xff",
                             9);
        // The sample has 2 + 6 + 1 = 9 bytes, with a length of its own because it begins with a
        // zero byte. Its literal is in pieces since the "b" of "binary" would otherwise be read as
        // a further hex digit of \x01. The chunk goes in last, as index 12.
        sends.push_back(a.service->sendFileTransferChunkBytes(kIdB, QStringLiteral("t"), 12, 12000, raw));
        for (auto& send : sends) {
            QVERIFY(QCoro::waitFor(std::move(send)));
        }
        // One connected event, 13 chunks, two profile updates and one message: 17 in all. The last
        // must be the chunk sent as bytes, which reaches the listener as the same base64 text a
        // caller could have passed.
        QTRY_COMPARE(b.log.events.size(), 1 + 13 + 2 + 1);
        QCOMPARE(*b.log.events.last().fileTransfer->payloadBase64, raw.toBase64());
        QList<qint64> chunks;
        QStringList names;
        int messages = 0;
        for (const auto& event : std::as_const(b.log.events)) {
            if (event.fileTransfer) {
                chunks.append(*event.fileTransfer->chunkIndex);
                // The first twelve chunks have the large payload. The thirteenth is the one from
                // raw bytes, compared above, and has another length.
                if (chunks.size() <= 12) {
                    QCOMPARE(event.fileTransfer->payloadBase64->size(), payload.size());
                }
            } else if (event.message) {
                ++messages;
                QCOMPARE(event.message->text, std::optional<QString>(QStringLiteral("hi")));
            } else if (event.name && event.name->startsWith(QLatin1String("Renamed"))) {
                names.append(*event.name);
            }
        }
        QCOMPARE(chunks, (QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        QCOMPARE(names, (QStringList{QStringLiteral("Renamed 3"), QStringLiteral("Renamed 8")}));
        QCOMPARE(messages, 1);
    }

    void aLineTheKernelTakesInPartsArrivesWholeAndInOrder() {
        Node a(kIdA);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer raw(a.service->port(), 4096);
        raw.send(helloFrom(rawId));
        QTRY_VERIFY(a.service->hasConnection(rawId));
        QTRY_COMPARE(raw.lines().size(), 1); // the service's hello
        // This is QObject::disconnect(): it removes the readyRead slot and leaves the TCP
        // connection open. Nobody takes bytes any more, Qt stops at its 4096, and the kernel's
        // buffers fill behind it. The other cases with a stuck peer do the same.
        raw.socket.disconnect();             // reads nothing for now: the kernel takes only part of the chunk
        auto big = a.service->sendFileTransferChunk(rawId, QStringLiteral("t"), 0, 0, stuckPayload());
        auto pause = a.service->sendFileTransferPause(rawId, QStringLiteral("t"));
        QTest::qWait(200);
        raw.socket.setReadBufferSize(0);
        QObject::connect(&raw.socket, &QTcpSocket::readyRead, &raw.socket,
                         [&raw] { raw.received += raw.socket.readAll(); });
        // Takes what was buffered while no slot was connected. Those bytes are the start of the
        // chunk, and their readyRead has already passed.
        raw.received += raw.socket.readAll();
        QVERIFY(QCoro::waitFor(std::move(big)));
        QVERIFY(QCoro::waitFor(std::move(pause)));
        // The service's hello, the chunk, the pause. lines() cuts the newline off, so it is added
        // again for the comparison with the codec's own output. The pause was queued while the
        // chunk was half written and must not end up inside it.
        QTRY_COMPARE(raw.lines().size(), 3);
        QCOMPARE(raw.lines()[1] + '\n', LinkPacket::fileChunk(QStringLiteral("t"), 0, 0, stuckPayload()));
        QCOMPARE(raw.lines()[2] + '\n', LinkPacket::filePause(QStringLiteral("t")));
    }

    void aChunkArrivingInPiecesIsDecodedOnItsWay_data() {
        // "\/" is a valid JSON spelling of "/", yet as raw bytes it isn't base64. A payload that
        // has it can't be decoded piece by piece straight from the line; it has to arrive
        // correctly all the same.
        QTest::addColumn<bool>("escaped");
        QTest::newRow("plain payload") << false;
        QTest::newRow("escaped slash in its first half") << true;
    }
    void aChunkArrivingInPiecesIsDecodedOnItsWay() {
        QFETCH(bool, escaped);
        Node a(kIdA);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer raw(a.service->port());
        raw.send(helloFrom(rawId));
        QTRY_VERIFY(a.service->hasConnection(rawId));
        QByteArray bytes(200 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // The second term shifts the pattern by one every 256 bytes. Without it the content
            // would repeat with that period, and a piece put in the wrong place by a multiple of
            // 256 would go unnoticed.
            bytes[i] = static_cast<char>(i * 7 + i / 256);
        }
        const QByteArray text = bytes.toBase64();
        QByteArray written = text;
        if (escaped) {
            const qsizetype slash = text.indexOf('/');
            // Makes sure that the escape lies in the half that is sent first. If it came in the
            // second half, the service could rightly have decoded the first half ahead, and the
            // check on the open bytes would fail.
            QVERIFY(slash >= 0 && slash < 1000);
            written.replace(slash, 1, "\\/");
        }
        const QByteArray line =
            QByteArray(R"({"type":"fileChunk","id":"t","chunkIndex":0,"offset":0,"payloadBase64":")") + written +
            "\"}\n";
        const qsizetype half = line.size() / 2;
        raw.send(line.first(half));
        // What is decoded ahead counts against the budget of open lines too.
        if (escaped) {
            // Nothing decoded ahead: what the open line's buffer holds, at most twice the line so far.
            QTRY_VERIFY(a.service->openLineBytesForTesting() >= half);
            QVERIFY(a.service->openLineBytesForTesting() <= 2 * half);
        } else {
            // The open line holds `half` bytes, and decoding base64 gives three quarters of the
            // text's length on top, so the sum comes near 1.75 times half. Asking for more than
            // 1.5 times shows that decoding began before the line was complete.
            QTRY_VERIFY(a.service->openLineBytesForTesting() > half + half / 2);
        }
        raw.send(line.sliced(half));
        QTRY_VERIFY(!a.log.events.isEmpty() && a.log.events.last().fileTransfer);
        const FileTransferEvent chunk = *a.log.events.last().fileTransfer;
        // The text is handed on in both rows, with the escape resolved. The decoded bytes come
        // along only where they could be made on the way, so a listener has to be ready for a
        // chunk without them.
        QCOMPARE(*chunk.payloadBase64, text);
        QCOMPARE(chunk.payload.has_value(), !escaped);
        if (chunk.payload) {
            QCOMPARE(*chunk.payload, bytes);
        }
        QCOMPARE(a.service->openLineBytesForTesting(), qsizetype{0});
    }

    // A listener may run a nested event loop, for example through a dialog or a wait. Chunks 1 to
    // 4 reach the socket while the listener is still busy with chunk 0; they must be published
    // after it returns. Otherwise the listener would be entered again and see chunk 1 before it
    // had finished with chunk 0.
    void aListenerThatSpinsTheLoopGetsNoEventInsideItself() {
        Node a(kIdA);
        Node b(kIdB);
        QVERIFY(QCoro::waitFor(a.service->connectToPeer(b.peer())));
        QTRY_COMPARE(b.log.count(PeerLinkState::connected, kIdA), 1);
        int depth = 0;
        int deepest = 0;
        QList<qint64> order;
        std::vector<QCoro::Task<bool>> sends;
        // Context of the connection below. Being declared after the variables the listener refers
        // to, it is destroyed before them, so the connection is gone when they go.
        QObject guard;
        connect(b.service.get(), &Service::linkEvent, &guard, [&](const PeerLinkEvent& event) {
            if (!event.fileTransfer) {
                return;
            }
            ++depth;
            // `depth` counts the listener calls that are running at the moment, and `deepest`
            // keeps the maximum. A value of 2 would mean that an event was published from within
            // the nested loop.
            deepest = std::max(deepest, depth);
            order.append(*event.fileTransfer->chunkIndex);
            if (order.size() == 1) {
                // The later chunks are sent, and reach this socket, while this listener still runs.
                for (int i = 1; i < 5; ++i) {
                    sends.push_back(
                        a.service->sendFileTransferChunk(kIdB, QStringLiteral("t"), i, i * 10, QStringLiteral("QUJD")));
                }
                QTest::qWait(200);
            }
            --depth;
        });
        sends.push_back(a.service->sendFileTransferChunk(kIdB, QStringLiteral("t"), 0, 0, QStringLiteral("QUJD")));
        QTRY_COMPARE(order.size(), 5);
        for (auto& send : sends) {
            QVERIFY(QCoro::waitFor(std::move(send)));
        }
        QCOMPARE(order, (QList<qint64>{0, 1, 2, 3, 4}));
        QCOMPARE(deepest, 1);
    }

    void sendAfterTheLinkDroppedFails() {
        Node a(kIdA);
        Node b(kIdB);
        QVERIFY(QCoro::waitFor(a.service->connectToPeer(b.peer())));
        QTRY_COMPARE(b.log.count(PeerLinkState::connected, kIdA), 1);
        b.service->dropConnection(kIdA);
        // The second call finds no link any more and has to be without effect: the log at the end
        // must hold one disconnected event and not two.
        b.service->dropConnection(kIdA);
        QVERIFY(!b.service->hasConnection(kIdA));
        QTRY_COMPARE(a.log.count(PeerLinkState::disconnected, kIdB), 1);
        // Sends to a peer without a link report false instead of waiting for one. They add no
        // further disconnected event, which the counts after settle() confirm.
        QVERIFY(!QCoro::waitFor(a.service->sendFileTransferComplete(kIdB, QStringLiteral("t"))));
        QVERIFY(!QCoro::waitFor(a.service->verifyConnection(kIdB)));
        TransferMessage message;
        message.id = QStringLiteral("local-2");
        QVERIFY(!QCoro::waitFor(a.service->sendMessage(kIdB, message)));
        settle();
        QCOMPARE(a.log.count(PeerLinkState::disconnected, kIdB), 1);
        QCOMPARE(b.log.count(PeerLinkState::disconnected, kIdA), 1);
        QCOMPARE(b.log.events.last(), PeerLinkEvent::stateOnly(kIdA, PeerLinkState::disconnected));
    }

    // The far side has just closed or reset its link, and this side has not read that yet: a send
    // (the keepalive that tells whether a link still holds, a recall that no answer follows) is not
    // reported as done, and what the far side sent before it closed still arrives.
    void sendToAFarSideThatHasGoneFails_data() {
        // In the rows without a reset the far side ends in order, so bytes sent before the close
        // are still readable. A reset can make the kernel drop unread bytes, and so there is no
        // row that combines it with a last line.
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("lastLine");
        QTest::newRow("closed") << false << false;
        QTest::newRow("closed after a last line") << false << true;
        QTest::newRow("reset") << true << false;
    }
    void sendToAFarSideThatHasGoneFails() {
        QFETCH(bool, reset);
        QFETCH(bool, lastLine);
        Node a(kIdA);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        raw.send(helloFrom(rawId));
        QTRY_VERIFY(a.service->hasConnection(rawId));
        QTRY_VERIFY(raw.received.contains("\"type\":\"hello\"")); // all read: a close is a plain close
        if (lastLine) {
            raw.send("{\"type\":\"messageRecall\",\"id\":\"last-words\"}\n");
        }
        if (reset) {
            // Linger switched on with a time of zero: closing the socket then sends a reset
            // instead of an orderly end. It has to be set before abort(), which closes the
            // descriptor.
            const linger now{1, 0};
            const int descriptor = static_cast<int>(raw.socket.socketDescriptor());
            QCOMPARE(::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof(now)), 0);
        }
        raw.socket.abort();
        QVERIFY(a.service->hasConnection(rawId)); // nothing of the close has been read here yet
        // No loop turn has run since the abort, so by its own records the service is still linked.
        // The write alone could succeed too, since the kernel accepts bytes for a connection the
        // far side has just closed. The send has to find out about the end from the socket before
        // it reports success.
        QVERIFY(!QCoro::waitFor(a.service->verifyConnection(rawId)));
        QVERIFY(!QCoro::waitFor(a.service->sendMessageRecall(rawId, QStringLiteral("local-1"))));
        QVERIFY(!a.service->hasConnection(rawId));
        QTRY_COMPARE(a.log.count(PeerLinkState::disconnected, rawId), 1);
        if (lastLine) {
            QTRY_VERIFY(std::any_of(a.log.events.cbegin(), a.log.events.cend(), [&](const PeerLinkEvent& event) {
                return event.peerId == rawId && event.fileTransfer &&
                       event.fileTransfer->type == FileTransferEventType::recall &&
                       event.fileTransfer->id == QLatin1String("last-words");
            }));
        }
        settle();
        QCOMPARE(a.log.count(PeerLinkState::disconnected, rawId), 1);
        // Two sends fail, one is logged. The first discovers the end and takes the link down; the
        // second finds no link, and a send that was on no wire isn't logged as failed.
        QCOMPARE(logCount("send_failed"), 1);
    }

    // One peer reads, the other doesn't. The keepalive round has to wait behind the 12 MiB chunk
    // of the stuck peer, whose send runs out after 300 ms and costs it the link. The round then
    // finishes, with the healthy peer as the only one that answered and its link untouched.
    void stuckPeerFailsItsSendAndNotTheOthers() {
        auto options = loopbackOptions();
        options.sendTimeout = 300ms;
        Node a(kIdA, options);
        Node b(kIdB);
        QVERIFY(QCoro::waitFor(a.service->connectToPeer(b.peer())));
        // A peer that says hello and then stops reading.
        const QString stuckId = QStringLiteral("od-windows-stuck");
        RawPeer stuck(a.service->port(), 4096);
        QVERIFY(stuck.waitConnected());
        stuck.send(helloFrom(stuckId));
        QTRY_VERIFY(a.service->hasConnection(stuckId));
        stuck.socket.disconnect();
        auto big = a.service->sendFileTransferChunk(stuckId, QStringLiteral("t"), 0, 0, stuckPayload());
        // The keepalive pass gets past the stuck peer once its send has timed out.
        const QStringList answered = QCoro::waitFor(a.service->verifyAllConnections());
        QCOMPARE(answered, QStringList{kIdB});
        QVERIFY(!QCoro::waitFor(std::move(big)));
        settle();
        QCOMPARE(a.log.count(PeerLinkState::disconnected, stuckId), 1);
        QCOMPARE(a.log.count(PeerLinkState::disconnected, kIdB), 0);
        QVERIFY(TransferDebugLog::lines().join('\n').contains(QLatin1String("error=\"send timed out\"")));
    }

    void queuedSendUsesTheSocketOfItsTurn_data() {
        QTest::addColumn<bool>("relink");
        QTest::newRow("new-link-by-then") << true;
        QTest::newRow("no-link-by-then") << false;
    }
    // The pause is queued behind a chunk that can't get out. It isn't tied to the socket that was
    // current when it was queued: when its turn comes, it uses whatever link the peer has then. So
    // it succeeds on the new socket, or fails if there is none; the chunk fails either way.
    void queuedSendUsesTheSocketOfItsTurn() {
        QFETCH(bool, relink);
        auto options = loopbackOptions();
        options.sendTimeout = 500ms;
        Node a(kIdA, options);
        const QString rawId = QStringLiteral("od-windows-r");
        RawPeer stuck(a.service->port(), 4096);
        QVERIFY(stuck.waitConnected());
        stuck.send(helloFrom(rawId));
        QTRY_VERIFY(a.service->hasConnection(rawId));
        stuck.socket.disconnect();
        auto big = a.service->sendFileTransferChunk(rawId, QStringLiteral("t"), 0, 0, stuckPayload());
        auto queued = a.service->sendFileTransferPause(rawId, QStringLiteral("t"));
        std::unique_ptr<RawPeer> fresh;
        if (relink) {
            // The same peer comes back on a new socket, which replaces the stuck one.
            fresh = std::make_unique<RawPeer>(a.service->port());
            QVERIFY(fresh->waitConnected());
            // The id sorts above the service's own and the address is the same, so the new socket
            // is taken and the stuck one loses. What was already partly written there can't be
            // continued elsewhere, and that is why the chunk isn't sent again.
            fresh->send(helloFrom(rawId));
        }
        QVERIFY(!QCoro::waitFor(std::move(big)));
        QCOMPARE(QCoro::waitFor(std::move(queued)), relink);
        if (relink) {
            QTRY_VERIFY(fresh->received.contains("{\"type\":\"filePause\",\"id\":\"t\"}\n"));
            QVERIFY(a.service->hasConnection(rawId));
        }
        settle();
        // Only the send that was on the wire when its link ended is logged as failed.
        QCOMPARE(TransferDebugLog::lines().join('\n').count(QLatin1String("event=send_failed")), 1);
    }

    void nothingIsPublishedAfterDispose() {
        Node a(kIdA);
        Node b(kIdB);
        QVERIFY(QCoro::waitFor(a.service->connectToPeer(b.peer())));
        QTRY_COMPARE(b.log.count(PeerLinkState::connected, kIdA), 1);
        // Events still queued at dispose are dropped too.
        a.service->dropConnection(kIdB);
        // The drop's own event may still be queued here, since no loop turn has run since. The
        // count is taken before dispose() and must not grow afterwards, so that event is dropped
        // along with everything later.
        const auto before = a.log.events.size();
        a.service->dispose();
        QTRY_COMPARE(b.log.count(PeerLinkState::disconnected, kIdA), 1);
        // Calls on a disposed service have to come back with a plain "no": false for a connect or
        // a send, an empty list for the keepalive round. None of them may publish anything.
        QVERIFY(!QCoro::waitFor(a.service->connectToPeer(b.peer())));
        QVERIFY(!QCoro::waitFor(a.service->sendFileTransferPause(kIdB, QStringLiteral("t"))));
        QCOMPARE(QCoro::waitFor(a.service->verifyAllConnections()), QStringList());
        settle();
        QCOMPARE(a.log.events.size(), before);
        QVERIFY(!a.service->hasConnections());
        // Its server is gone.
        RawPeer raw(a.peer().port);
        QTRY_VERIFY(raw.closed());
    }

    void disposeWhileConnecting() {
        auto options = loopbackOptions();
        // Far longer than the case should take, so the connect is ended by dispose() and not by
        // its own limit. The server accepts the connection and stays silent, which keeps the
        // coroutine waiting for a hello.
        options.helloTimeout = 5000ms;
        auto a = std::make_unique<Node>(kIdA, options);
        QTcpServer fake;
        QVERIFY(fake.listen(kLoopback, 0));
        DiscoveredPeer peer;
        peer.id = QStringLiteral("od-windows-q");
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = fake.serverPort();
        auto connecting = a->service->connectToPeer(peer);
        QTRY_VERIFY(fake.hasPendingConnections());
        a->service->dispose();
        QVERIFY(!QCoro::waitFor(std::move(connecting)));
        settle();
        QCOMPARE(a->log.events.size(), 1); // only the connecting event before the dispose
        // Destroys the node only after the connect's coroutine has come to its end, and shows that
        // a service can be destroyed after dispose().
        a.reset();
    }

    // In the first row the wanted port is held by another server, and the service has to settle
    // for a free one. In the second the address is from a block reserved for documentation, which
    // no interface here should have, so binding fails for any port and port() stays 0.
    void serverFallsBackToAFreePort_data() {
        QTest::addColumn<bool>("occupied");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("bound");
        QTest::newRow("preferred-taken") << true << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("nothing-bindable") << true << QStringLiteral("192.0.2.1") << false;
    }
    void serverFallsBackToAFreePort() {
        QFETCH(bool, occupied);
        QFETCH(QString, address);
        QFETCH(bool, bound);
        QTcpServer taken;
        QVERIFY(taken.listen(kLoopback, 0));
        auto options = loopbackOptions();
        options.preferredPort = occupied ? taken.serverPort() : 0;
        options.listenAddresses = {QHostAddress(address)};
        Node a(kIdA, options);
        if (!bound) {
            QCOMPARE(a.service->port(), quint16(0));
            return;
        }
        QVERIFY(a.service->port() != 0);
        QVERIFY(a.service->port() != taken.serverPort());
        // The profile fields carry the port actually bound.
        RawPeer raw(a.service->port());
        QVERIFY(raw.waitConnected());
        raw.send(helloFrom(QStringLiteral("od-windows-p"), true));
        // The hello in the answer tells others where to connect. If it gave the preferred port
        // instead of the bound one, they would end up at the server that holds it.
        QTRY_VERIFY(raw.closed());
        QCOMPARE(parsed(raw.lines().value(0)).value("port", -1), a.service->port());
        // A second start keeps the server.
        const auto port = a.service->port();
        QCoro::waitFor(a.service->start());
        QCOMPARE(a.service->port(), port);
    }

    // An ordinary peer has one candidate: its address with its port. For the simulator id two more
    // ports are tried, then the same three on loopback: 2 addresses times 3 ports make 6. If its
    // own port is one of the extra two, it isn't listed twice, so 4 remain. 70000 is above 65535,
    // the highest port, and gives none.
    void connectionCandidates_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ordinary") << QStringLiteral("od-windows-x") << qint64(50000)
                                  << QStringList{QStringLiteral("192.168.1.5:50000")};
        QTest::newRow("simulator") << QStringLiteral("od-ios-simulator") << qint64(50000)
                                   << QStringList{
                                          QStringLiteral("192.168.1.5:50000"), QStringLiteral("192.168.1.5:45322"),
                                          QStringLiteral("192.168.1.5:45323"), QStringLiteral("127.0.0.1:50000"),
                                          QStringLiteral("127.0.0.1:45322"),   QStringLiteral("127.0.0.1:45323")};
        QTest::newRow("simulator-on-45322")
            << QStringLiteral("od-ios-simulator") << qint64(45322)
            << QStringList{QStringLiteral("192.168.1.5:45322"), QStringLiteral("192.168.1.5:45323"),
                           QStringLiteral("127.0.0.1:45322"), QStringLiteral("127.0.0.1:45323")};
        QTest::newRow("port-out-of-range") << QStringLiteral("od-windows-x") << qint64(70000) << QStringList{};
    }
    void connectionCandidates() {
        QFETCH(QString, id);
        QFETCH(qint64, port);
        QFETCH(QStringList, expected);
        DiscoveredPeer peer;
        peer.id = id;
        peer.address = QStringLiteral("192.168.1.5");
        peer.port = port;
        QStringList got;
        for (const auto& [address, p] : Service::connectionCandidates(peer)) {
            got << QStringLiteral("%1:%2").arg(address).arg(p);
        }
        QCOMPARE(got, expected);
    }

    void failedConnectReportsFailedOnce() {
        Node a(kIdA);
        QTcpServer closed;
        QVERIFY(closed.listen(kLoopback, 0));
        DiscoveredPeer peer;
        peer.id = QStringLiteral("od-windows-gone");
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = closed.serverPort();
        // Listening and then closing yields a port that was free a moment ago and that nobody
        // serves now. A connect to it is refused by the kernel at once, with no time limit
        // involved.
        closed.close();
        QVERIFY(!QCoro::waitFor(a.service->connectToPeer(peer)));
        settle();
        // The list is compared whole: one connecting, one failed, nothing else, both with the
        // state alone. A further failed event after the loop has run on would show here.
        QCOMPARE(a.log.events, (QList<PeerLinkEvent>{PeerLinkEvent::stateOnly(peer.id, PeerLinkState::connecting),
                                                     PeerLinkEvent::stateOnly(peer.id, PeerLinkState::failed)}));
        QVERIFY(!a.service->isConnecting(peer.id));
    }

    void oneAddressGetsOnlyItsShareOfUnboundSlots() {
        auto options = loopbackOptions();
        options.maxUnboundSocketsPerAddress = 2;
        options.unboundTimeout = 10000ms;
        Node a(kIdA, options);
        // Silent connections from one host, reopened as they close.
        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int i = 0; i < 5; ++i) {
            silent.push_back(std::make_unique<RawPeer>(a.service->port(), 0, loopbackHost(2)));
            QVERIFY(silent.back()->waitConnected());
            // The count goes 1, 2, 2, 2, 2. Waiting for it after each connect keeps the order of
            // arrival the same as the index, on which the checks about the oldest ones rely. From
            // the third on, each newcomer pushes one out, three in all, and that is the number of
            // log entries expected at the end.
            QTRY_COMPARE(a.service->socketCountForTesting(), std::min(i + 1, 2));
        }
        // The oldest went first; the newest two are held.
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY(silent[i]->closed());
        }
        QVERIFY(!silent[3]->closed());
        QVERIFY(!silent[4]->closed());
        // Another host still gets in and links.
        RawPeer other(a.service->port(), 0, loopbackHost(3));
        QVERIFY(other.waitConnected());
        other.send(helloFrom(QStringLiteral("od-windows-r3")));
        QTRY_VERIFY(a.service->hasConnection(QStringLiteral("od-windows-r3")));
        QCOMPARE(logCount("unbound_replaced"), 3);
    }

    void linkedPeersAreCapped() {
        auto options = loopbackOptions();
        options.maxLinkedPeers = 3;
        options.maxLinkedPeersPerAddress = 2;
        Node a(kIdA, options);
        std::vector<std::unique_ptr<RawPeer>> peers;
        // Returns a pointer to the peer itself. It stays valid when the vector grows, since the
        // vector moves the unique_ptrs and not the peers they own.
        const auto hello = [&](int host, const QString& id) {
            peers.push_back(std::make_unique<RawPeer>(a.service->port(), 0, loopbackHost(host)));
            RawPeer& peer = *peers.back();
            peer.send(helloFrom(id));
            return &peer;
        };
        // Distinct ids from one host: two are linked, the third is refused.
        QVERIFY(hello(2, QStringLiteral("od-windows-h1")));
        QVERIFY(hello(2, QStringLiteral("od-windows-h2")));
        QTRY_VERIFY(a.service->hasConnection(QStringLiteral("od-windows-h2")));
        QTRY_VERIFY(a.service->hasConnection(QStringLiteral("od-windows-h1")));
        RawPeer* third = hello(2, QStringLiteral("od-windows-h3"));
        QTRY_VERIFY(third->closed());
        QVERIFY(!a.service->hasConnection(QStringLiteral("od-windows-h3")));
        // Another host fills the last place; after that no new peer is linked from anywhere.
        QVERIFY(hello(3, QStringLiteral("od-windows-o1")));
        QTRY_VERIFY(a.service->hasConnection(QStringLiteral("od-windows-o1")));
        RawPeer* overall = hello(4, QStringLiteral("od-windows-o2"));
        QTRY_VERIFY(overall->closed());
        QVERIFY(!a.service->hasConnection(QStringLiteral("od-windows-o2")));
        // A linked peer's own new link is no new peer: it replaces its old one as before.
        RawPeer* again = hello(2, QStringLiteral("od-windows-h1"));
        // The old socket of this peer is closed once its linger is over, so this waits. The
        // per-address share is full at that moment, and so is the total: both count peers and not
        // sockets, or the new socket would have been refused. The two refusals in the log are h3
        // and o2.
        QTRY_VERIFY(peers[0]->closed());
        QVERIFY(!again->closed());
        QVERIFY(a.service->hasConnection(QStringLiteral("od-windows-h1")));
        QCOMPARE(logCount("link_refused"), 2);
    }

    void impostorFromAnotherAddressDoesNotTakeTheLink() {
        Node a(kIdA);
        // This id sorts above the own one, so the rule for two simultaneous connects would keep the
        // newcomer; from another address it is refused.
        const QString id = QStringLiteral("od-windows-zzz");
        RawPeer real(a.service->port(), 0, loopbackHost(2));
        real.send(helloFrom(id));
        QTRY_VERIFY(a.service->hasConnection(id));
        RawPeer impostor(a.service->port(), 0, loopbackHost(3));
        impostor.send(helloFrom(id));
        QTRY_VERIFY(impostor.closed());
        settle();
        QVERIFY(!real.closed());
        QCOMPARE(a.log.count(PeerLinkState::disconnected), 0);
        // The live link still carries packets from the real peer.
        real.send("{\"type\":\"filePause\",\"id\":\"t1\"}\n");
        QTRY_VERIFY(std::any_of(a.log.events.cbegin(), a.log.events.cend(),
                                [](const PeerLinkEvent& e) { return e.fileTransfer.has_value(); }));
        // From the same address the newcomer is taken, as for two connects of one device; the
        // one it replaced lingers, but only one per peer, however many come and keep talking.
        std::vector<std::unique_ptr<RawPeer>> newcomers;
        // Each newcomer replaces the one before it, which then lingers. Had every replaced socket
        // been kept while it talks, four rounds would pile them up; with one lingering socket per
        // peer the count stays at the link plus one.
        for (int i = 0; i < 4; ++i) {
            for (const auto& peer : newcomers) {
                if (!peer->closed()) {
                    peer->send("{\"type\":\"keepalive\"}\n"); // still talking: no linger ends
                }
            }
            newcomers.push_back(std::make_unique<RawPeer>(a.service->port(), 0, loopbackHost(2)));
            newcomers.back()->send(helloFrom(id));
            QTRY_VERIFY(newcomers.back()->lines().size() == 1); // taken: the service said hello
            // Checked without waiting: the limit has to hold at the moment the newcomer has been
            // answered, not some time after.
            QVERIFY(a.service->socketCountForTesting() <= 2);
        }
        QTRY_VERIFY(real.closed());
        QVERIFY(!newcomers.back()->closed());
        QVERIFY(a.service->hasConnection(id));
    }

    void openLinesHaveATotalBudget() {
        auto options = loopbackOptions();
        options.maxOpenLineBytes = 100 * 1024;
        Node a(kIdA, options);
        std::vector<std::unique_ptr<RawPeer>> peers;
        const QByteArray open = "{\"type\":\"message\",\"text\":\"";
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringLiteral("od-windows-p%1").arg(i);
            peers.push_back(std::make_unique<RawPeer>(a.service->port(), 0, loopbackHost(2 + i)));
            peers.back()->send(helloFrom(id));
            QTRY_VERIFY(a.service->hasConnection(id));
        }
        peers[0]->send(open + QByteArray(30 * 1024, 'a'));
        peers[1]->send(open + QByteArray(50 * 1024, 'b'));
        // Both lines have to be in before the third is sent, so that the third one tips the sum:
        // 30 + 50 = 80 KiB is below 100, another 30 makes 110. The 50 KiB line goes although the
        // third peer caused the excess, and about 60 KiB stay open.
        QTRY_VERIFY(a.service->openLineBytesForTesting() > 80 * 1024);
        // The third puts the sum over the budget: the largest open line's link goes.
        peers[2]->send(open + QByteArray(30 * 1024, 'c'));
        QTRY_VERIFY(peers[1]->closed());
        settle();
        QVERIFY(!peers[0]->closed());
        QVERIFY(!peers[2]->closed());
        QVERIFY(a.service->openLineBytesForTesting() <= options.maxOpenLineBytes);
        QCOMPARE(a.log.count(PeerLinkState::disconnected, QStringLiteral("od-windows-p1")), 1);
        // Finished lines give their bytes back.
        peers[0]->send("\"}\n");
        peers[2]->send("\"}\n");
        QTRY_COMPARE(a.service->openLineBytesForTesting(), qsizetype{0});
    }

    void unreadableLinesAreLoggedAtABoundedRate() {
        ManualClock clock;
        auto options = loopbackOptions();
        options.clock = &clock;
        options.parseFailureLogsPerWindow = 3;
        options.parseFailureLogWindow = 10000ms;
        Node a(kIdA, options);
        RawPeer raw(a.service->port());
        raw.send(helloFrom(QStringLiteral("od-windows-r")));
        QTRY_VERIFY(a.service->hasConnection(QStringLiteral("od-windows-r")));
        const QByteArray bad = "[" + QByteArray(5000, 'x') + "\n";
        QByteArray burst;
        for (int i = 0; i < 20; ++i) {
            burst += bad;
        }
        // The pause behind the bad lines marks the end: when it is published, all 20 have been
        // handled. The manual clock stands still meanwhile, so they fall into one window and three
        // are logged.
        raw.send(burst + "{\"type\":\"filePause\",\"id\":\"t1\"}\n");
        QTRY_VERIFY(std::any_of(a.log.events.cbegin(), a.log.events.cend(),
                                [](const PeerLinkEvent& e) { return e.fileTransfer.has_value(); }));
        QCOMPARE(logCount("line_parse_failed"), 3);
        clock.advanceMillis(10000);
        raw.send(bad + "{\"type\":\"filePause\",\"id\":\"t2\"}\n");
        QTRY_COMPARE(logCount("line_parse_failed"), 4);
        const QString log = TransferDebugLog::lines().join('\n');
        // 20 lines minus the 3 logged are 17. The number is carried by the first entry of the next
        // window, so nothing reports it until another bad line comes after the 10 s have passed.
        QVERIFY(log.contains(QLatin1String("suppressed=17")));
        // No logged line holds the peer's text whole.
        for (const auto& line : TransferDebugLog::lines()) {
            // The bad lines are over 5000 characters long, so a limit of 1000 for an entry shows
            // that they were cut before logging.
            QVERIFY(line.size() < 1000);
        }
        QVERIFY(!raw.closed());
    }

    void acceptPausesWhileOutOfDescriptors() {
        auto options = loopbackOptions();
        options.acceptPause = 100ms;
        Node a(kIdA, options);
        // A connection the kernel completes while the process has no descriptor left to accept it.
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(client >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(a.service->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        std::vector<int> fillers;
        // Copies the client's descriptor until the process can't have another one. With a very
        // high limit the loop stops after 100001 copies, and then descriptors may be left over.
        for (int fd = ::dup(client); fd >= 0; fd = ::dup(client)) {
            fillers.push_back(fd);
            if (fillers.size() > 100000) {
                break;
            }
        }
        // With a pause of 100 ms, 450 ms leave time for about four or five attempts. The check
        // below accepts 1 to 10; retrying without a rest would give far more, because a waiting
        // connection keeps the server's socket readable.
        QTest::qWait(450);
        for (const int fd : fillers) {
            ::close(fd);
        }
        const int paused = logCount("accept_paused");
        // It rested between attempts instead of retrying at once.
        QVERIFY2(paused >= 1 && paused <= 10, qPrintable(QString::number(paused)));
        // And took the connection once descriptors were free again.
        QTRY_COMPARE(a.service->socketCountForTesting(), 1);
        ::close(client);
    }

    // Links from many hosts, with the process's limit of open files lowered: the caps follow the
    // limit, so the process keeps descriptors to spare (the event loop's own pipes among them).
    void capsFollowALoweredOpenFileLimit() {
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const rlim_t lowered = 128;
        if (saved.rlim_max < lowered) {
            QSKIP("hard limit of open files below the case");
        }
        // Many hosts, each with as many peers as it may link: a client process of its own.
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString script = QString::fromLatin1(kManyHostsClient);

        rlimit limit = saved;
        limit.rlim_cur = lowered;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        // The limit belongs to the whole process, so it has to be put back for the cases that
        // follow. The guard does that on an early return from a failed check as well.
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
        const DescriptorCaps caps = DescriptorCaps::forLimit(ProcessResources::openFileLimit());
        // Guards the premise of the case: if the lowered limit didn't lower the cap for linked
        // peers, the rest would pass without testing anything.
        QVERIFY(caps.linkedPeers < DescriptorCaps::kLinkedPeers);
        Service::Options options = linkOptions(caps);
        const Service::Options loopback = loopbackOptions();
        // Everything else keeps the values derived from the lowered limit. Only the port and the
        // address are replaced, so the service listens on loopback and on a free port.
        options.preferredPort = loopback.preferredPort;
        options.listenAddresses = loopback.listenAddresses;
        Node a(kIdA, options);
        // The child inherits the lowered soft limit, and the script first raises its own to the
        // hard limit, since it opens 40 * 8 = 320 sockets against the 128 allowed here. "ready"
        // appears when its hellos are out or its time is up.
        client.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, QString::number(a.service->port())});
        QVERIFY(client.waitForStarted(10000));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += client.readAllStandardOutput()).contains("ready"), 30000);
        settle();
        const auto open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
        // Three quarters of 128 are 96. The listing itself has a descriptor open while it reads
        // the directory, so it counts one more than the service needs.
        QVERIFY2(open < qsizetype(lowered) * 3 / 4, qPrintable(QString::number(open)));
        int wake[2];
        QCOMPARE(::pipe(wake), 0); // what the event loop needs for a new thread still opens
        ::close(wake[0]);
        ::close(wake[1]);
        QVERIFY(a.service->hasConnections());
        QVERIFY(a.service->socketCountForTesting() <= options.maxSockets);
        // The script waits for the end of its standard input. Closing it lets the process exit,
        // its sockets close with it, and the service must end up with no links.
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(10000));
        QTRY_VERIFY(!a.service->hasConnections());
    }

    // Reads the options back from the kernel, so this checks what the socket really got and not
    // what was asked for. Keepalive finds a dead peer on a quiet link; the user timeout limits how
    // long written data may stay unacknowledged. getsockopt() writes to `size`, which is why it is
    // set anew before each call.
    void linkSocketsGetKeepaliveAndUserTimeout() {
        QTcpServer server;
        QVERIFY(server.listen(kLoopback, 0));
        QTcpSocket socket;
        socket.connectToHost(kLoopback, server.serverPort());
        QVERIFY(socket.waitForConnected(2000));
        Service::Options options;
        options.tcpUserTimeout = 30000ms;
        Service::configureLinkSocket(&socket, options);
        const auto fd = static_cast<int>(socket.socketDescriptor());
        int keepAlive = 0;
        unsigned int userTimeout = 0;
        int idle = 0;
        socklen_t size = sizeof keepAlive;
        QCOMPARE(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
        size = sizeof userTimeout;
        QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size), 0);
        size = sizeof idle;
        QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
        QCOMPARE(keepAlive, 1);
        QCOMPARE(userTimeout, 30000u);
        QCOMPARE(idle, options.keepAliveIdleSeconds);
    }
};

// Starts a core application, which supplies the event loop the service needs but no display. The
// include after it brings in the code moc generates for the Q_OBJECT class, which is defined in
// this source and not in a header.
QTEST_GUILESS_MAIN(LinkServiceTest)
#include "tst_service.moc"
