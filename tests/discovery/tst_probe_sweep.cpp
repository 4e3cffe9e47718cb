/*
 * Runs the discovery service and single TCP probes against real loopback sockets and checks what
 * arrives at both ends. A ProbeServer plays the remote side and records connections and hello
 * lines; sweepOptions and makeService build a service that sees one loopback interface and the
 * ports a test chooses, while probeOnce runs one probe without a service. Everything shares one
 * thread, so servers, service and probes advance only while a test spins the event loop through
 * the QTRY_ macros, qWait or QCoro::waitFor. A service must be started before it sweeps, and
 * counters are compared only once the sweep concerned has come to rest.
 */
#include <QtTest>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <qcoro/qcorotask.h>

#include "services/discovery/tcp_probe.h"
#include "services/discovery/velmora_discovery_service.h"
#include "utils/json_file.h"

namespace {

// The same id is spelled out in the expected hello and in the own-answer test; change all three
// together.
const QString kOwnId = QStringLiteral("od-windows-own000000001");
// Announces port 45322, which is not the port the ProbeServer listens on, so a test can tell which
// of the two the service keeps.
const QByteArray kFarHello = "{\"type\":\"hello\",\"peerId\":\"od-windows-far\",\"name\":\"Far\",\"avatarAsset\":"
                             "\"avatar.router\",\"deviceName\":\"Windows\",\"platform\":\"windows\",\"port\":45322}\n";

// A loopback TCP server standing in for a link server: answers the first line it reads (and
// closes), says nothing at all, or sends a fixed text as soon as a client connects (and stays).
class ProbeServer final : public QObject {
public:
    enum class Mode { Answer, Silent, Push };

    // The delay applies to Answer only; Push writes its text as soon as the connection is taken.
    explicit ProbeServer(Mode mode, QByteArray text = {}, int delayMs = 0)
        : m_mode(mode), m_reply(std::move(text)), m_delayMs(delayMs) {
        // Port 0 lets the system pick a free port, so several servers can run side by side; port()
        // reads the choice back.
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            // Takes every pending connection in one go, so the counter is right even if several
            // queued up before this slot ran.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
                if (m_mode == Mode::Push) socket->write(m_reply);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                    // readyRead may come with only part of a line. The fragment stays in the
                    // socket's buffer until the line break arrives.
                    if (!socket->canReadLine()) return;
                    hellos << socket->readLine();
                    // In Silent mode the hello is recorded but the socket stays open, so the
                    // prober has to run into its own time limit.
                    if (m_mode == Mode::Answer) reply(socket);
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    int connections = 0;
    QList<QByteArray> hellos;

private:
    void reply(QTcpSocket* socket) {
        // The socket is the timer's context: if it is destroyed before the delay is over, the
        // reply is dropped instead of writing to a dead socket.
        QTimer::singleShot(m_delayMs, socket, [this, socket]() {
            socket->write(m_reply);
            // Closes only after the pending bytes are written, so the reply goes out whole and the
            // close marks its end.
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    Mode m_mode;
    QByteArray m_reply;
    int m_delayMs;
};

// A port with nothing listening on it.
quint16 closedPort() {
    // Listens just long enough to be given a port number; the destructor releases the port on
    // return, so a later connection there is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

VelmoraDiscoveryService::Options sweepOptions(QList<quint16> probePorts, quint16 beaconPort) {
    VelmoraDiscoveryService::Options options;
    options.udpPort = 0;
    options.beaconPort = beaconPort;
    options.multicastGroup = QHostAddress();
    options.limitedBroadcast = false;
    // Replaces the machine's real interfaces with one loopback entry, so a sweep makes one address
    // and port pair per entry in probePorts.
    options.interfaces = []() {
        return QList<LanInterface>{LanInterface{QStringLiteral("lo"), 1, QHostAddress(QHostAddress::LocalHost), {}}};
    };
    options.enableMdns = false;
    options.probePorts = std::move(probePorts);
    // A silent server holds a probe for this long. Tests that need several sweeps in a row lower
    // it.
    options.probeAnswerMs = 150;
    return options;
}

// The service comes back not yet started. The name, avatar, ids and port 45330 given here reappear
// in the hello that the first test compares.
std::unique_ptr<VelmoraDiscoveryService> makeService(const VelmoraDiscoveryService::Options& options) {
    return std::make_unique<VelmoraDiscoveryService>(QStringLiteral("Alice"), QStringLiteral("avatar.cloud"),
                                                     QString(), kOwnId, QStringLiteral("sd-own"),
                                                     []() { return 45330; }, options);
}

std::optional<QByteArray> probeOnce(quint16 port, int answerMs = 500) {
    TcpProbe::Limits limits;
    limits.answerMs = answerMs;
    auto task = TcpProbe::run(QHostAddress(QHostAddress::LocalHost), port, QByteArray("{\"probe\":true}\n"), limits);
    // waitFor spins an event loop until the task ends; the ProbeServer in this same thread needs
    // that loop to accept and answer.
    return QCoro::waitFor(task);
}

} // namespace

class ProbeSweepTest final : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and data row, so each one gets a freshly bound port.
    void init() { QVERIFY(m_beaconSink.bind(QHostAddress::LocalHost, 0)); }
    void cleanup() { m_beaconSink.close(); }

    void sweepFindsTheLinkServerAndTakesItsAnswersPort() {
        // The silent port comes first in the list, so the sweep must also cope with a port that
        // never answers.
        ProbeServer silent(ProbeServer::Mode::Silent);
        ProbeServer link(ProbeServer::Mode::Answer, kFarHello);
        auto service = makeService(sweepOptions({silent.port(), link.port()}, m_beaconSink.localPort()));
        auto started = service->start(); // scanning is on from construction
        QTRY_VERIFY(!service->peers().isEmpty());
        const DiscoveredPeer peer = service->peers().first();
        QCOMPARE(peer.id, QStringLiteral("od-windows-far"));
        QCOMPARE(peer.address, QStringLiteral("127.0.0.1"));
        // Probed on another port, the answer's own port is the one kept.
        QCOMPARE(peer.port, 45322);
        QCOMPARE(peer.name, QStringLiteral("Far"));

        QCOMPARE(link.hellos.size(), 1);
        const QByteArray hello = link.hellos.first();
        QVERIFY(hello.endsWith('\n'));
        // Compared byte for byte, so the order of the fields counts too. Only the device name is
        // taken from the service, as it depends on the machine.
        const QByteArray expected =
            "{\"protocol\":\"ondalix.discovery.v1\",\"id\":\"od-windows-own000000001\",\"stableDeviceId\":\"sd-own\","
            "\"name\":\"Alice\",\"avatarAsset\":\"avatar.cloud\",\"hasAvatarImageBase64\":false,\"avatarImageHash\":\"\","
            "\"deviceName\":\"" + service->_deviceName().toUtf8() +
            "\",\"platform\":\"windows\",\"port\":45330,\"type\":\"hello\",\"peerId\":\"od-windows-own000000001\","
            "\"probe\":true}\n";
        QCOMPARE(hello, expected);
        // The peer can show up while the silent port is still being waited for, so the end of the
        // sweep needs a wait of its own.
        QTRY_VERIFY(service->isSweepScheduled());
        QVERIFY(!service->scanInProgress());
    }

    void ownAnswerIsIgnored() {
        const QByteArray own = "{\"type\":\"hello\",\"peerId\":\"od-windows-own000000001\",\"name\":\"Me\"}\n";
        ProbeServer link(ProbeServer::Mode::Answer, own);
        auto service = makeService(sweepOptions({link.port()}, m_beaconSink.localPort()));
        auto started = service->start();
        // Waits for a whole sweep first; an empty peer list before the answer came in would prove
        // nothing.
        QTRY_COMPARE(service->sweepsCompleted(), 1);
        QCOMPARE(link.connections, 1);
        QVERIFY(service->peers().isEmpty());
    }

    void switchingScanningOffStopsTheSweep() {
        ProbeServer silent(ProbeServer::Mode::Silent);
        auto options = sweepOptions({silent.port(), closedPort()}, m_beaconSink.localPort());
        options.probeAnswerMs = 20;
        options.sweepPauseMs = 10;
        auto service = makeService(options);
        auto started = service->start();
        // Two finished sweeps show that they repeat by themselves before scanning is switched off.
        QTRY_VERIFY(service->sweepsCompleted() >= 2);
        service->setActiveScanning(false);
        QVERIFY(!service->isSweepScheduled());
        // The schedule is gone at once, but a probe in flight may still run to its limit, so this
        // check waits. The counters are read only afterwards.
        QTRY_VERIFY(!service->scanInProgress());
        const int connections = silent.connections;
        const int sweeps = service->sweepsCompleted();
        // Many sweep pauses later nothing more was probed.
        QTest::qWait(200);
        // A round takes roughly 20 ms of waiting plus a 10 ms pause, so 200 ms would have held
        // about six more.
        QCOMPARE(silent.connections, connections);
        QCOMPARE(service->sweepsCompleted(), sweeps);
        QVERIFY(!service->isSweepScheduled());
        // Switched on again, a new sweep starts at once.
        service->setActiveScanning(true);
        QTRY_VERIFY(silent.connections > connections);
    }

    void scanningWaitsForStartAndEndsWithStop() {
        ProbeServer silent(ProbeServer::Mode::Silent);
        auto options = sweepOptions({silent.port()}, m_beaconSink.localPort());
        options.probeAnswerMs = 20;
        options.sweepPauseMs = 10;
        auto service = makeService(options);
        service->setActiveScanning(false);
        service->setActiveScanning(true); // only a wish while stopped
        QVERIFY(!service->scanInProgress());
        QCOMPARE(silent.connections, 0);
        auto started = service->start();
        QTRY_VERIFY(service->sweepsCompleted() >= 1);
        service->stop();
        QVERIFY(!service->isSweepScheduled());
        QVERIFY(!service->scanInProgress());
        const int connections = silent.connections;
        QTest::qWait(150);
        QVERIFY(silent.connections <= connections + 1); // at most the probe that was in flight
        // stop() ends the sweeping but leaves the wish to scan in place.
        QVERIFY(service->activeScanning());
    }

    void quickRestartNeverRunsTwoSweeps_data() {
        QTest::addColumn<bool>("restartService");
        QTest::newRow("stop and start") << true;
        QTest::newRow("scanning off and on") << false;
    }

    void quickRestartNeverRunsTwoSweeps() {
        QFETCH(bool, restartService);
        ProbeServer first(ProbeServer::Mode::Silent);
        ProbeServer second(ProbeServer::Mode::Silent);
        auto options = sweepOptions({first.port(), second.port()}, m_beaconSink.localPort());
        options.probeWorkers = 1; // one pair after the other: first, then second
        // Far longer than the test runs, so no regular follow-up sweep can add to the counts
        // below.
        options.sweepPauseMs = 60000;
        auto service = makeService(options);
        auto started = service->start();
        // The silent server holds this probe for up to 150 ms; the restart has to fall inside that
        // window.
        QTRY_COMPARE(first.connections, 1); // the first probe is in flight
        if (restartService) {
            service->stop();
            auto again = service->start();
        } else {
            service->setActiveScanning(false);
            service->setActiveScanning(true);
        }
        // The new sweep runs both pairs; the old one ends after its probe in flight.
        QTRY_VERIFY(service->isSweepScheduled());
        QVERIFY(!service->scanInProgress());
        // The first server sees the old sweep's probe and the new one's, 1 + 1 = 2. The second
        // sees only the new sweep; had the old one carried on, it would count 2.
        QCOMPARE(first.connections, 2);
        QCOMPARE(second.connections, 1);
    }

    void probeTakesOnlyTheFirstLine() {
        ProbeServer server(ProbeServer::Mode::Answer, "first\nsecond\n");
        QCOMPARE(probeOnce(server.port()), std::optional<QByteArray>("first"));
    }

    // The server closes after "only", and that close ends the line in place of a break.
    void probeTakesALastLineWithoutBreak() {
        ProbeServer server(ProbeServer::Mode::Answer, "only");
        QCOMPARE(probeOnce(server.port()), std::optional<QByteArray>("only"));
    }

    void probeBoundsTheFirstLine() {
        ProbeServer server(ProbeServer::Mode::Push, QByteArray(300 * 1024, 'x'));
        QCOMPARE(probeOnce(server.port()), std::nullopt);
        // Here the line does end, but only after 307200 bytes, and the break does not rescue it.
        ProbeServer endless(ProbeServer::Mode::Push, QByteArray(300 * 1024, 'x') + "\n");
        QCOMPARE(probeOnce(endless.port()), std::nullopt);
    }

    void probeIgnoresALateAnswer() {
        ProbeServer server(ProbeServer::Mode::Answer, kFarHello, 300);
        QCOMPARE(probeOnce(server.port(), 50), std::nullopt);
        // The connection was made, so the empty result comes from the 50 ms limit running out
        // before the 300 ms reply.
        QCOMPARE(server.connections, 1);
    }

    void probeOfAClosedPortGivesNothing() { QCOMPARE(probeOnce(closedPort()), std::nullopt); }

private:
    // Nothing reads from it; it only keeps the port used as beaconPort bound while a test runs.
    QUdpSocket m_beaconSink;
};

QTEST_GUILESS_MAIN(ProbeSweepTest)
#include "tst_probe_sweep.moc"
