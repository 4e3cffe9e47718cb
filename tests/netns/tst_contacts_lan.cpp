#include <QElapsedTimer>
#include <QHash>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

#include "state/app_state.h"
#include "state/ports/real_lan_services.h"
#include "support/lan_sandbox.h"
#include "utils/json_file.h"

// Peers that link on their own: a conversation in the history is enough for the program to open a
// link to that peer when it beacons, to keep it, and to open it again after the peer dropped it.

namespace {

constexpr quint16 kBeaconPort = 45321;
const char* const kBeaconGroup = "239.45.32.21";
constexpr quint16 kRawPeerLinkPort = 46100;
const char* const kRawPeerId = "od-windows-7f3c1a52-0d4e-4b61-9a0e-52c1b7d3e901";
constexpr int kBeaconEveryMs = 1000;
constexpr int kRoleLifetimeMs = 120000;
constexpr int kStartWaitMs = 45000;
// A beacon (<= 1 s), then one 3 s auto-connect pass, with slack for a loaded machine.
constexpr int kLinkOnItsOwnMs = 6500;
// A dropped link shows for the 2800 ms grace, then the next pass (3 s) or the back-off connects.
constexpr int kRelinkMs = 12000;
constexpr int kGraceMs = 2800;
constexpr int kGraceSlackMs = 300; // the kill and the line's arrival are seen from the test's side
constexpr int kKeepLinkMs = 12500; // past one 10 s keepalive sweep

// A history file that holds one empty conversation with `peerId`.
bool seedConversation(const QString& dataFolder, const QString& peerId) {
    if (!QDir().mkpath(dataFolder))
        return false;
    QFile file(dataFolder + QStringLiteral("/messages.json"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray id = peerId.toUtf8();
    file.write("{\"messages\":{\"" + id + "\":[]},\"conversations\":[\"" + id + "\"]}");
    return file.error() == QFileDevice::NoError;
}

QByteArray beacon(quint16 linkPort) {
    nlohmann::ordered_json packet = {{"protocol", "ondalix.discovery.v1"},
                                     {"id", kRawPeerId},
                                     {"stableDeviceId", "sd-windows-rawpeer"},
                                     {"name", "Raw peer"},
                                     {"avatarAsset", "avatar.cloud"},
                                     {"deviceName", "RAW-PEER"},
                                     {"platform", "windows"},
                                     {"port", linkPort},
                                     {"timestamp", QDateTime::currentMSecsSinceEpoch()}};
    return QByteArray::fromStdString(packet.dump());
}

// A hello line naming a peer id (a writer puts the keys compactly).
bool isHello(const QByteArray& line) {
    return line.contains("\"type\":\"hello\"") && line.contains("\"peerId\":\"");
}

// Every line of a process so far, split.
QList<QByteArray> readLines(QProcess* process) {
    QList<QByteArray> lines;
    while (process->canReadLine())
        lines << process->readLine().trimmed();
    return lines;
}

} // namespace

// A peer that only beacons and listens: prints "ready", then "hello <n>" for the n-th link that
// opens with a hello naming a peer id; the first link is closed by this side after a second.
PARLIO_TEST_ROLE(contacts_raw_peer, args) {
    Q_UNUSED(args);
    QTcpServer server;
    if (!server.listen(QHostAddress::AnyIPv4, kRawPeerLinkPort))
        return 3;
    QUdpSocket sender;
    QTimer beacons;
    const auto sendBeacon = [&]() {
        sender.writeDatagram(beacon(kRawPeerLinkPort), QHostAddress(QString::fromLatin1(kBeaconGroup)), kBeaconPort);
        sender.writeDatagram(beacon(kRawPeerLinkPort), QHostAddress::Broadcast, kBeaconPort);
    };
    QObject::connect(&beacons, &QTimer::timeout, sendBeacon);
    beacons.start(kBeaconEveryMs);
    sendBeacon();
    QTextStream out(stdout);
    int hellos = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setParent(&server);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket]() {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(64 * 1024);
                    if (!isHello(line))
                        continue;
                    ++hellos;
                    out << "hello " << hellos << Qt::endl;
                    if (hellos == 1)
                        QTimer::singleShot(1000, socket, [socket]() { socket->abort(); });
                }
            });
        }
    });
    out << "ready" << Qt::endl;
    QTimer::singleShot(kRoleLifetimeMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// The program's state with the real LAN services of its host: prints "id <own peer id>" once it
// started, "peer <id>" for each peer it discovers and "link <id> <state>" for each change of a
// link's state. Arguments: the data folder, the home folder.
PARLIO_TEST_ROLE(state, args) {
    if (args.size() < 2)
        return 2;
    AppState::Options options;
    options.dataFolder = args[0];
    options.userHome = args[1];
    options.services = realLanServices();
    options.observeApplicationState = false;
    auto* state = new AppState(std::move(options));
    QTextStream out(stdout);
    QSet<QString> peers;
    QHash<QString, PeerLinkState> links;
    QObject::connect(state, &AppState::startupFinished, [&]() { out << "id " << state->localPeerId() << Qt::endl; });
    QObject::connect(state, &AppState::changed, [&]() {
        QStringList ids = state->conversationContactIds();
        for (const DiscoveredPeer& peer : state->discoveredPeers()) {
            if (!peers.contains(peer.id)) {
                peers.insert(peer.id);
                out << "peer " << peer.id << Qt::endl;
            }
            ids << peer.id;
        }
        for (const QString& id : ids) {
            const PeerLinkState now = state->connectionStateFor(id);
            if (links.value(id, PeerLinkState::disconnected) != now) {
                links.insert(id, now);
                out << "link " << id << ' ' << peerLinkStateName(now) << Qt::endl;
            }
        }
    });
    state->firstFrameDrawn();
    QTimer::singleShot(kRoleLifetimeMs, QCoreApplication::instance(), &QCoreApplication::quit);
    const int result = QCoreApplication::exec();
    AppState::release(state);
    return result;
}

class ContactsLanTest final : public QObject {
    Q_OBJECT

private:
    // Waits for a line of `process` that `match` accepts; every line read is kept in `seen`.
    static bool waitForLine(QProcess* process, const std::function<bool(const QByteArray&)>& match, int timeoutMs,
                            QByteArray* seen) {
        return QTest::qWaitFor(
            [&]() {
                for (const QByteArray& line : readLines(process)) {
                    *seen += line + '\n';
                    if (match(line))
                        return true;
                }
                return false;
            },
            timeoutMs);
    }

    static QString output(QProcess* process, const QByteArray& seen) {
        return QString::fromUtf8(seen + process->readAllStandardOutput() + process->readAllStandardError().right(3000));
    }

private slots:
    void aProgramLinksToAConversationPeerOnItsOwnAndRelinksAfterADrop() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        const QString program = qEnvironmentVariable("PARLIO_BINARY");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(seedConversation(home.filePath(QStringLiteral("appdata/Parlio")), QString::fromLatin1(kRawPeerId)));

        QProcess* peer = lan.startRole(2, QStringLiteral("contacts_raw_peer"));
        QByteArray peerSeen;
        QVERIFY2(waitForLine(
                     peer, [](const QByteArray& line) { return line == "ready"; }, 10000, &peerSeen),
                 qPrintable(output(peer, peerSeen)));

        QProcess* parlio = lan.start(1, program, {}, programEnvironment(home));
        QVERIFY(parlio);
        // The program is up once it wrote its identity; from then on the peer's next beacon and one
        // auto-connect pass are all it may take.
        const QString identityFile = home.filePath(QStringLiteral("appdata/Parlio/identity.json"));
        QTRY_VERIFY_WITH_TIMEOUT(readJsonFile(identityFile).has_value(), kStartWaitMs);
        QElapsedTimer sinceStart;
        sinceStart.start();
        QVERIFY2(waitForLine(
                     peer, [](const QByteArray& line) { return line == "hello 1"; }, kLinkOnItsOwnMs, &peerSeen),
                 qPrintable(output(peer, peerSeen) + output(parlio, {})));
        qInfo("linked on its own %lld ms after the program was up", static_cast<long long>(sinceStart.elapsed()));

        // The peer drops the first link a second later; the program links again by itself.
        QVERIFY2(waitForLine(
                     peer, [](const QByteArray& line) { return line == "hello 2"; }, kRelinkMs, &peerSeen),
                 qPrintable(output(peer, peerSeen) + output(parlio, {})));
        QCOMPARE(parlio->state(), QProcess::Running);
    }

    void twoStatesSeeEachOtherKeepTheLinkAndShowALossOnlyAfterTheGrace() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir folders;
        QVERIFY(folders.isValid());
        const auto folder = [&](const QString& name) {
            const QString path = folders.filePath(name);
            QDir().mkpath(path);
            return path;
        };

        // B first, for its peer id; then A with a conversation with B in its history.
        QProcess* b = lan.startRole(2, QStringLiteral("state"),
                                    {folder(QStringLiteral("b/Parlio")), folder(QStringLiteral("b/home"))});
        QByteArray bSeen;
        QVERIFY2(waitForLine(
                     b, [](const QByteArray& line) { return line.startsWith("id "); }, kStartWaitMs, &bSeen),
                 qPrintable(output(b, bSeen)));
        const QString bPeerId = QString::fromUtf8(bSeen.mid(bSeen.indexOf("id ") + 3).split('\n').value(0));
        QVERIFY(bPeerId.startsWith(QStringLiteral("od-")));
        QVERIFY(seedConversation(folder(QStringLiteral("a/Parlio")), bPeerId));
        QProcess* a = lan.startRole(1, QStringLiteral("state"),
                                    {folder(QStringLiteral("a/Parlio")), folder(QStringLiteral("a/home"))});
        QByteArray aSeen;
        QVERIFY2(waitForLine(
                     a, [](const QByteArray& line) { return line.startsWith("id "); }, kStartWaitMs, &aSeen),
                 qPrintable(output(a, aSeen)));
        const QString aPeerId = QString::fromUtf8(aSeen.mid(aSeen.indexOf("id ") + 3).split('\n').value(0));

        // Each sees the other; A links on its own.
        const QByteArray linked = "link " + bPeerId.toUtf8() + " connected";
        QVERIFY2(waitForLine(
                     a, [&](const QByteArray& line) { return line == linked; }, kLinkOnItsOwnMs + 2000, &aSeen),
                 qPrintable(output(a, aSeen)));
        QVERIFY2(aSeen.contains("peer " + bPeerId.toUtf8()), aSeen.constData());
        QVERIFY2(
            waitForLine(
                b, [&](const QByteArray& line) { return line == "peer " + aPeerId.toUtf8(); }, kStartWaitMs, &bSeen) ||
                bSeen.contains("peer " + aPeerId.toUtf8()),
            qPrintable(output(b, bSeen)));

        // The link stays up through a keepalive sweep.
        const QByteArray anyChange = "link " + bPeerId.toUtf8() + ' ';
        QVERIFY2(!waitForLine(
                     a, [&](const QByteArray& line) { return line.startsWith(anyChange); }, kKeepLinkMs, &aSeen),
                 qPrintable(output(a, aSeen)));

        // B dies: A shows it lost only once the grace has passed.
        QElapsedTimer sinceKill;
        b->kill();
        sinceKill.start();
        const QByteArray lost = "link " + bPeerId.toUtf8() + " disconnected";
        QVERIFY2(waitForLine(
                     a, [&](const QByteArray& line) { return line.startsWith(anyChange); }, kGraceMs + 15000, &aSeen),
                 qPrintable(output(a, aSeen)));
        QVERIFY2(aSeen.trimmed().endsWith(lost) || aSeen.trimmed().endsWith(anyChange + "failed"), aSeen.constData());
        QVERIFY2(sinceKill.elapsed() >= kGraceMs - kGraceSlackMs,
                 qPrintable(QStringLiteral("shown lost after %1 ms").arg(sinceKill.elapsed())));
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ContactsLanTest)

#include "tst_contacts_lan.moc"
