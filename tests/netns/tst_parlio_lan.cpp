#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "support/lan_sandbox.h"
#include "utils/json_file.h"

#ifndef PARLIO_BINARY
#error "PARLIO_BINARY names the Parlio program under test"
#endif

namespace {

constexpr quint16 kBeaconPort = 45321;
constexpr quint16 kMdnsPort = 5353;
constexpr quint16 kLinkPort = 45322;
const char* const kBeaconGroup = "239.45.32.21";
const char* const kMdnsGroup = "224.0.0.251";
constexpr int kListenForMs = 90000;
constexpr int kProbeDeadlineMs = 20000;
constexpr int kWaitMs = 45000;
const QByteArray kDamagedIdentity = "{\"peerId\": \"od-windows-";
// The attacks of one LAN host, in small form: how long it holds its connections open, the deep
// line, the silent connections and the hellos with distinct ids.
constexpr int kAttackHoldMs = 12000;
constexpr qsizetype kDeepLineBytes = qsizetype{8} << 20;
constexpr int kSilentConnections = 32;
constexpr int kAttackHellos = 200;
// What the program must still do meanwhile: answer a probe within 1 s, beacon every 2 s.
constexpr int kProbeAnswerMs = 1000;
constexpr int kBeaconGapMs = 2000;
// Late by this much still counts as on time: the beacon timer and the listener's reads jitter.
constexpr int kBeaconSlackMs = 700;

// Resident memory of a process in KiB, 0 when unknown.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

QTcpSocket* openTo(const QHostAddress& address, quint16 port, QObject* parent) {
    auto* socket = new QTcpSocket(parent);
    socket->connectToHost(address, port);
    return socket->waitForConnected(2000) ? socket : nullptr;
}

} // namespace

// Prints every beacon ("beacon <sender> <json>") and every mDNS datagram ("mdns <sender> <hex>").
PARLIO_TEST_ROLE(listen, args) {
    Q_UNUSED(args);
    QUdpSocket beacons;
    QUdpSocket mdns;
    const auto share = QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint;
    if (!beacons.bind(QHostAddress::AnyIPv4, kBeaconPort, share))
        return 3;
    if (!mdns.bind(QHostAddress::AnyIPv4, kMdnsPort, share))
        return 4;
    beacons.joinMulticastGroup(QHostAddress(QString::fromLatin1(kBeaconGroup)));
    mdns.joinMulticastGroup(QHostAddress(QString::fromLatin1(kMdnsGroup)));
    QTextStream out(stdout);
    out << "ready" << Qt::endl;
    QObject::connect(&beacons, &QUdpSocket::readyRead, [&]() {
        while (beacons.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = beacons.receiveDatagram();
            QByteArray data = datagram.data();
            data.replace('\n', ' ');
            out << "beacon " << datagram.senderAddress().toString() << ' ' << data << Qt::endl;
        }
    });
    QObject::connect(&mdns, &QUdpSocket::readyRead, [&]() {
        while (mdns.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = mdns.receiveDatagram();
            out << "mdns " << datagram.senderAddress().toString() << ' ' << datagram.data().toHex() << Qt::endl;
        }
    });
    QTimer::singleShot(kListenForMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// Sends a probe hello to address:port and prints the first answer line ("answer <line>").
PARLIO_TEST_ROLE(probe, args) {
    const QString address = args.value(0);
    const auto port = static_cast<quint16>(args.value(1).toUInt());
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kProbeDeadlineMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(address), port);
        if (!socket.waitForConnected(1000)) {
            QThread::msleep(200);
            continue;
        }
        socket.write("{\"type\":\"hello\",\"peerId\":\"od-windows-probe00000000\",\"probe\":true}\n");
        socket.flush();
        while (!socket.canReadLine() && socket.waitForReadyRead(3000)) {
        }
        if (socket.canReadLine()) {
            QTextStream(stdout) << "answer " << socket.readLine().trimmed() << Qt::endl;
            return 0;
        }
        return 5;
    }
    return 6;
}

// Prints "beacon <ms>" for each beacon of the given sender, <ms> counted from the role's start.
PARLIO_TEST_ROLE(beacon_times, args) {
    const QHostAddress sender(args.value(0));
    QUdpSocket beacons;
    if (!beacons.bind(QHostAddress::AnyIPv4, kBeaconPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return 3;
    beacons.joinMulticastGroup(QHostAddress(QString::fromLatin1(kBeaconGroup)));
    QElapsedTimer clock;
    clock.start();
    QTextStream out(stdout);
    out << "ready" << Qt::endl;
    qint64 last = -1;
    QObject::connect(&beacons, &QUdpSocket::readyRead, [&]() {
        while (beacons.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = beacons.receiveDatagram();
            // One beacon goes out on several routes (group, broadcast): count each send once.
            if (datagram.senderAddress().isEqual(sender, QHostAddress::TolerantConversion) &&
                (last < 0 || clock.elapsed() - last > 500)) {
                last = clock.elapsed();
                out << "beacon " << last << Qt::endl;
            }
        }
    });
    QTimer::singleShot(kListenForMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// One probe hello to address:port: prints "answered <ms>" (connect to answer) or fails.
PARLIO_TEST_ROLE(probe_once, args) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(args.value(0)), static_cast<quint16>(args.value(1).toUInt()));
    if (!socket.waitForConnected(5000))
        return 4;
    socket.write("{\"type\":\"hello\",\"peerId\":\"od-windows-probe00000000\",\"probe\":true}\n");
    socket.flush();
    while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
    }
    if (!socket.canReadLine())
        return 5;
    QTextStream(stdout) << "answered " << elapsed.elapsed() << Qt::endl;
    return 0;
}

// The attacks of one LAN host on the link server at address:port; holds every connection for a
// while, then closes them all. Prints "attacking" once everything is sent.
PARLIO_TEST_ROLE(link_attack, args) {
    const QHostAddress address(args.value(0));
    const auto port = static_cast<quint16>(args.value(1).toUInt());
    QObject owner;
    // A deep line after a valid hello: a parser without a depth limit spends about 75 bytes per byte.
    if (QTcpSocket* deep = openTo(address, port, &owner)) {
        deep->write("{\"type\":\"hello\",\"peerId\":\"od-windows-attack-deep\"}\n");
        // As a "message", the one type whose lines may be that long, so it reaches the parser.
        deep->write("{\"type\":\"message\",\"x\":");
        deep->write(QByteArray(kDeepLineBytes, '['));
        deep->write("\n");
    }
    // Silent connections, reopened as the program closes them.
    for (int i = 0; i < kSilentConnections; ++i) {
        if (QTcpSocket* silent = openTo(address, port, &owner)) {
            QObject::connect(silent, &QTcpSocket::disconnected, &owner,
                             [&owner, address, port] { openTo(address, port, &owner); });
        }
    }
    // Hellos with distinct ids, each on its own connection, all held.
    for (int i = 0; i < kAttackHellos; ++i) {
        if (QTcpSocket* hello = openTo(address, port, &owner)) {
            hello->write(QStringLiteral("{\"type\":\"hello\",\"peerId\":\"od-windows-attack%1\"}\n").arg(i).toUtf8());
        }
    }
    // The mDNS flood of the same host belongs here once the mDNS reader drains its socket with a
    // per-turn limit.
    QTextStream(stdout) << "attacking" << Qt::endl;
    QTimer::singleShot(kAttackHoldMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// Keeps the link port taken on its host, so that the program there has to fall back.
PARLIO_TEST_ROLE(hold_link_port, args) {
    Q_UNUSED(args);
    QTcpServer server;
    if (!server.listen(QHostAddress::AnyIPv4, kLinkPort))
        return 3;
    QTextStream(stdout) << "holding" << Qt::endl;
    QTimer::singleShot(kListenForMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

class ParlioLanTest final : public QObject {
    Q_OBJECT

private slots:
    void twoProgramsAnnounceThemselvesAndAnswerProbes() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        QVERIFY2(QFileInfo(QStringLiteral(PARLIO_BINARY)).isExecutable(), PARLIO_BINARY);
        LanSandbox lan(3);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));

        QProcess* listener = lan.startRole(3, QStringLiteral("listen"));
        QTRY_VERIFY_WITH_TIMEOUT(listener->canReadLine(), 10000);
        QCOMPARE(listener->readLine().trimmed(), QByteArray("ready"));

        // Host 2's link port is taken: its program must bind another one and still announce it.
        QProcess* holder = lan.startRole(2, QStringLiteral("hold_link_port"));
        QTRY_VERIFY_WITH_TIMEOUT(holder->canReadLine(), 10000);
        QCOMPARE(holder->readLine().trimmed(), QByteArray("holding"));

        // Two programs, each with its own data and home folders.
        QTemporaryDir homes[2];
        QString identityFiles[2];
        QProcess* programs[2] = {};
        for (int i = 0; i < 2; ++i) {
            QVERIFY(homes[i].isValid());
            const QProcessEnvironment environment = programEnvironment(homes[i]);
            identityFiles[i] = homes[i].filePath(QStringLiteral("appdata/Parlio/identity.json"));
            if (i == 0) {
                // Host 1 starts from damaged files: the start-up goes on with new ids and defaults.
                QVERIFY(QDir().mkpath(QFileInfo(identityFiles[i]).absolutePath()));
                QFile identity(identityFiles[i]);
                QVERIFY(identity.open(QIODevice::WriteOnly));
                identity.write(kDamagedIdentity);
                identity.close();
                QFile settings(QFileInfo(identityFiles[i]).absolutePath() + QStringLiteral("/settings.json"));
                QVERIFY(settings.open(QIODevice::WriteOnly));
                settings.write("{\"themeMode\": ");
            }
            programs[i] = lan.start(i + 1, QStringLiteral(PARLIO_BINARY), {}, environment);
            QVERIFY(programs[i]);
        }

        QString peerIds[2];
        for (int i = 0; i < 2; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(readJsonFile(identityFiles[i]).has_value(), kWaitMs);
            const auto identity = readJsonFile(identityFiles[i]);
            peerIds[i] = fromStd((*identity)["peerId"].get<std::string>());
            QVERIFY2(peerIds[i].startsWith(QStringLiteral("od-windows-")), qPrintable(peerIds[i]));
            QVERIFY(
                fromStd((*identity)["stableDeviceId"].get<std::string>()).startsWith(QStringLiteral("sd-windows-")));
            if (i == 1) {
                // The data folder the program made is the owner's alone.
                const QFileInfo folder(QFileInfo(identityFiles[i]).absolutePath());
                QCOMPARE(folder.permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther),
                         QFile::Permissions());
            }
        }
        QVERIFY(peerIds[0] != peerIds[1]);
        // The damaged identity file was kept beside the new one.
        const QStringList kept =
            QFileInfo(identityFiles[0]).dir().entryList({QStringLiteral("identity.json.corrupt-*")});
        QCOMPARE(kept.size(), 1);
        QFile keptFile(QFileInfo(identityFiles[0]).dir().filePath(kept.first()));
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), kDamagedIdentity);

        // Both programs' beacons and mDNS announcements reach the third host.
        QByteArray seen;
        std::optional<nlohmann::ordered_json> beacons[2];
        bool mdnsSeen[2] = {false, false};
        const auto collect = [&]() {
            while (listener->canReadLine()) {
                const QByteArray line = listener->readLine().trimmed();
                seen += line + '\n';
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() < 3)
                    continue;
                for (int i = 0; i < 2; ++i) {
                    const QByteArray sender = lan.address(i + 1).toString().toUtf8();
                    if (parts[0] == "beacon" && parts[1] == sender) {
                        const auto beacon = parseJson(line.mid(parts[0].size() + parts[1].size() + 2));
                        if (beacon && beacon->is_object() && beacon->value("protocol", "") == "ondalix.discovery.v1" &&
                            fromStd(beacon->value("id", "")) == peerIds[i]) {
                            beacons[i] = beacon;
                        }
                    }
                    if (parts[0] == "mdns" && parts[1] == sender) {
                        // An announcement is a response (QR bit) naming the service type.
                        const QByteArray packet = QByteArray::fromHex(parts[2]);
                        if (packet.size() > 12 && (static_cast<quint8>(packet[2]) & 0x80) &&
                            packet.contains("_ondalix")) {
                            mdnsSeen[i] = true;
                        }
                    }
                }
            }
            return beacons[0] && beacons[1] && mdnsSeen[0] && mdnsSeen[1];
        };
        if (!QTest::qWaitFor(collect, kWaitMs)) {
            for (QProcess* program : programs) {
                qWarning().noquote()
                    << "Parlio output:"
                    << (program->readAllStandardOutput() + program->readAllStandardError()).right(3000);
            }
            QFAIL(seen.right(2000).constData());
        }

        // Each link server answers a probe hello from the third host with its own hello.
        for (int i = 0; i < 2; ++i) {
            const int port = (*beacons[i])["port"].get<int>();
            QVERIFY(port > 0);
            if (i == 1) {
                QVERIFY(port != kLinkPort); // fell back to another port, and the beacons say which
            }
            QByteArray answer;
            QCOMPARE(lan.run(3, QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--role"), QStringLiteral("probe"), lan.address(i + 1).toString(),
                              QString::number(port)},
                             &answer, kWaitMs),
                     0);
            const int start = answer.indexOf("answer ");
            QVERIFY2(start >= 0, answer.constData());
            const auto hello = parseJson(answer.mid(start + 7).trimmed());
            QVERIFY2(hello && hello->is_object(), answer.constData());
            QCOMPARE(fromStd(hello->value("type", "")), QStringLiteral("hello"));
            QCOMPARE(fromStd(hello->value("peerId", "")), peerIds[i]);
        }
        for (QProcess* program : programs) {
            QCOMPARE(program->state(), QProcess::Running);
        }
    }

    void linkAttacksFromOneHostLeaveTheProgramServing() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        LanSandbox lan(3);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        const QString target = lan.address(1).toString();
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString identityFile = home.filePath(QStringLiteral("appdata/Parlio/identity.json"));
        QProcess* beacons = lan.startRole(3, QStringLiteral("beacon_times"), {target});
        QTRY_VERIFY_WITH_TIMEOUT(beacons->canReadLine(), 10000);
        QCOMPARE(beacons->readLine().trimmed(), QByteArray("ready"));
        QProcess* program = lan.start(1, QStringLiteral(PARLIO_BINARY), {}, programEnvironment(home));
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(readJsonFile(identityFile).has_value(), kWaitMs);

        QList<qint64> beaconTimes;
        const auto readBeacons = [&] {
            while (beacons->canReadLine()) {
                const QList<QByteArray> parts = beacons->readLine().trimmed().split(' ');
                if (parts.size() == 2 && parts[0] == "beacon")
                    beaconTimes.append(parts[1].toLongLong());
            }
        };
        const auto probeMs = [&]() -> qint64 {
            QByteArray answer;
            const int code =
                lan.run(3, QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--role"), QStringLiteral("probe_once"), target, QString::number(kLinkPort)},
                        &answer, kWaitMs);
            const int at = answer.indexOf("answered ");
            return code == 0 && at >= 0 ? answer.mid(at + 9).trimmed().toLongLong() : -1;
        };
        // Settled and serving before the attack; its memory then is the baseline.
        QTRY_VERIFY_WITH_TIMEOUT((readBeacons(), beaconTimes.size() >= 3), kWaitMs);
        QVERIFY(probeMs() >= 0);
        const qint64 baseline = residentKiB(program->processId());
        QVERIFY(baseline > 0);

        QProcess* attacker = lan.startRole(2, QStringLiteral("link_attack"), {target, QString::number(kLinkPort)});
        QTRY_VERIFY_WITH_TIMEOUT(attacker->canReadLine(), kWaitMs);
        QCOMPARE(attacker->readLine().trimmed(), QByteArray("attacking"));
        readBeacons();
        const qint64 attackFrom = beaconTimes.isEmpty() ? 0 : beaconTimes.last();
        // While the attacker holds everything open, probes from another host are answered in time.
        QElapsedTimer during;
        during.start();
        while (during.elapsed() < kAttackHoldMs - 3000) {
            const qint64 ms = probeMs();
            QVERIFY2(ms >= 0 && ms <= kProbeAnswerMs, qPrintable(QStringLiteral("probe took %1 ms").arg(ms)));
            QTest::qWait(500);
        }
        QTRY_VERIFY_WITH_TIMEOUT(attacker->state() == QProcess::NotRunning, kWaitMs);
        QCOMPARE(program->state(), QProcess::Running);
        // Beacons kept their pace through the attack.
        QTest::qWait(3 * kBeaconGapMs);
        readBeacons();
        qint64 previous = attackFrom;
        int beaconsAfter = 0;
        for (const qint64 at : std::as_const(beaconTimes)) {
            if (at <= attackFrom)
                continue;
            ++beaconsAfter;
            QVERIFY2(at - previous <= kBeaconGapMs + kBeaconSlackMs,
                     qPrintable(QStringLiteral("no beacon for %1 ms").arg(at - previous)));
            previous = at;
        }
        QVERIFY(beaconsAfter >= 4);
        // Once the attacker's links are closed the memory goes back near its baseline.
        QTRY_VERIFY2_WITH_TIMEOUT(residentKiB(program->processId()) <= 2 * baseline,
                                  qPrintable(QStringLiteral("resident %1 KiB, baseline %2 KiB")
                                                 .arg(residentKiB(program->processId()))
                                                 .arg(baseline)),
                                  kWaitMs);
        QVERIFY(probeMs() >= 0);
        QCOMPARE(program->state(), QProcess::Running);
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioLanTest)
#include "tst_parlio_lan.moc"
