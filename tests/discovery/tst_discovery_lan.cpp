#include <QtTest>

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>

#include "services/discovery/velmora_discovery_service.h"
#include "support/lan_sandbox.h"

// Everything here broadcasts, multicasts or probes, so it runs only inside a namespace LAN.

namespace {

// Lines a role printed so far, read from its standard output as they come.
class RoleOutput {
public:
    explicit RoleOutput(QProcess* process) : m_process(process) {}

    const QStringList& lines() {
        m_buffer += m_process->readAllStandardOutput();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
        }
        return m_lines;
    }

    // The first line that starts with the prefix and contains the text, or "".
    QString find(const QString& prefix, const QString& text = {}) {
        for (const QString& line : lines()) {
            if (line.startsWith(prefix) && line.contains(text)) return line;
        }
        return {};
    }

    QString last(const QString& prefix) {
        const QStringList& all = lines();
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (it->startsWith(prefix)) return *it;
        }
        return {};
    }

private:
    QProcess* m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

} // namespace

// Runs a discovery service with the default ports:
//   discover <peer id> <targets: all|subnet|limited|multicast|none|mdns> <scanning 0|1> <start at, epoch ms>
//            <beacon ms> <expiry ms>
// Prints "started <udp port>", then on every published list
// "peers <beacons sent> <id>@<address>:<port> ...".
PARLIO_TEST_ROLE(discover, args) {
    const QString peerId = args.value(0);
    const QString targets = args.value(1);
    VelmoraDiscoveryService::Options options;
    options.enableMdns = false; // beacons (and the sweep) alone must find the peer
    options.deviceLabel = []() { return QStringLiteral("Windows-00000001"); };
    options.beaconIntervalMs = args.value(4).toInt();
    options.expiryMs = args.value(5).toInt();
    options.pruneIntervalMs = 100;
    const LanInterfaceLister none = []() { return QList<LanInterface>{}; };
    if (targets == QLatin1String("subnet")) {
        options.limitedBroadcast = false;
        options.multicastGroup = QHostAddress();
    } else if (targets == QLatin1String("limited")) {
        options.multicastGroup = QHostAddress();
        options.interfaces = none;
    } else if (targets == QLatin1String("multicast")) {
        options.limitedBroadcast = false;
        options.interfaces = none;
    } else if (targets == QLatin1String("none") || targets == QLatin1String("mdns")) {
        if (targets == QLatin1String("mdns")) {
            // No subnet broadcast either: multicast DNS on its own interfaces is the only way out.
            options.enableMdns = true;
            options.interfaces = none;
            options.mdnsConfig.interfaces = &OndalixMdnsService::systemInterfaces;
        }
        options.loopbackTarget = false;
        options.limitedBroadcast = false;
        options.multicastGroup = QHostAddress();
        options.beaconIntervalMs = 60000;
    }
    VelmoraDiscoveryService service(QStringLiteral("Role"), QStringLiteral("avatar.cloud"), QString(), peerId,
                                    QStringLiteral("sd-") + peerId, []() { return 45322; }, options);
    service.setActiveScanning(args.value(2) == QLatin1String("1"));
    QTextStream out(stdout);
    QObject::connect(&service, &VelmoraDiscoveryService::peersStream, [&](const QList<DiscoveredPeer>& peers) {
        out << "peers " << service.beaconsSent();
        for (const auto& peer : peers) out << ' ' << peer.id << '@' << peer.address << ':' << peer.port;
        out << Qt::endl;
    });
    const qint64 startAt = args.value(3).toLongLong();
    const qint64 delay = std::max<qint64>(0, startAt - QDateTime::currentMSecsSinceEpoch());
    QTimer::singleShot(static_cast<int>(delay), &service, [&]() {
        auto started = service.start();
        out << "started " << service.udpPort() << Qt::endl;
    });
    QTimer::singleShot(60000, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// A link server stand-in: answers the first line (a probe hello) with a hello naming port 45322.
//   probe_answer <listen port> <peer id>
PARLIO_TEST_ROLE(probe_answer, args) {
    QTcpServer server;
    if (!server.listen(QHostAddress::AnyIPv4, static_cast<quint16>(args.value(0).toUInt()))) return 3;
    const QByteArray hello = "{\"type\":\"hello\",\"peerId\":\"" + args.value(1).toUtf8() +
                             "\",\"name\":\"Far\",\"avatarAsset\":\"avatar.router\",\"deviceName\":\"Windows\","
                             "\"platform\":\"windows\",\"port\":45322}\n";
    QTextStream out(stdout);
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, hello, &out]() {
                if (!socket->canReadLine()) return;
                out << "probed " << socket->readLine().contains("\"probe\":true") << Qt::endl;
                socket->write(hello);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    out << "listening" << Qt::endl;
    QTimer::singleShot(60000, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

class DiscoveryLanTest final : public QObject {
    Q_OBJECT

private slots:
    void beaconsFindEachOtherAndExpire_data() {
        QTest::addColumn<QString>("targets");
        QTest::newRow("all targets") << QStringLiteral("all");
        QTest::newRow("subnet broadcast address") << QStringLiteral("subnet");
        QTest::newRow("limited broadcast") << QStringLiteral("limited");
        QTest::newRow("multicast group") << QStringLiteral("multicast");
    }

    void beaconsFindEachOtherAndExpire() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        QFETCH(QString, targets);
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        // Both start their service at the same moment, so neither has a head start.
        const QString startAt = QString::number(QDateTime::currentMSecsSinceEpoch() + 3000);
        const QString beaconMs = QStringLiteral("400");
        const QString expiryMs = QStringLiteral("1200");
        const QString id1 = QStringLiteral("od-windows-host1");
        const QString id2 = QStringLiteral("od-windows-host2");
        QProcess* host1 = lan.startRole(1, QStringLiteral("discover"), {id1, targets, "0", startAt, beaconMs, expiryMs});
        QProcess* host2 = lan.startRole(2, QStringLiteral("discover"), {id2, targets, "0", startAt, beaconMs, expiryMs});
        RoleOutput out1(host1);
        RoleOutput out2(host2);
        QTRY_VERIFY_WITH_TIMEOUT(!out1.find("started").isEmpty() && !out2.find("started").isEmpty(), 15000);
        QCOMPARE(out1.find("started"), QStringLiteral("started 45321"));
        QCOMPARE(out2.find("started"), QStringLiteral("started 45321"));

        const QString at2 = id2 + '@' + lan.address(2).toString() + QStringLiteral(":45322");
        const QString at1 = id1 + '@' + lan.address(1).toString() + QStringLiteral(":45322");
        QTRY_VERIFY_WITH_TIMEOUT(!out1.find("peers", at2).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!out2.find("peers", at1).isEmpty(), 10000);
        // Found within one beacon interval: by the first beacon or the one a tick later.
        for (const QString& line : {out1.find("peers", at2), out2.find("peers", at1)}) {
            const int beacons = line.section(' ', 1, 1).toInt();
            QVERIFY2(beacons >= 1 && beacons <= 2, qPrintable(line));
        }

        // Host 2 goes away without a word; host 1 drops it after the expiry.
        host2->kill();
        host2->waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(!out1.last("peers").contains(id2), 10000);
        QCOMPARE(out1.last("peers").section(' ', 2), QString());
    }

    void multicastDnsAloneFindsThePeer() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
        QProcess* host1 = lan.startRole(1, QStringLiteral("discover"), {"od-windows-m1", "mdns", "0", now, "60000", "30000"});
        QProcess* host2 = lan.startRole(2, QStringLiteral("discover"), {"od-windows-m2", "mdns", "0", now, "60000", "30000"});
        RoleOutput out1(host1);
        RoleOutput out2(host2);
        // No beacon leaves either host: the sightings come from the multicast-DNS service it owns.
        QTRY_VERIFY_WITH_TIMEOUT(!out1.find("peers", "od-windows-m2@" + lan.address(2).toString() + ":45322").isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!out2.find("peers", "od-windows-m1@" + lan.address(1).toString() + ":45322").isEmpty(), 20000);
        QCOMPARE(out1.find("peers").section(' ', 1, 1), QStringLiteral("0"));
    }

    void sweepFindsTheOtherHostsLinkServer() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        // Listening on the second link port only: the probe on 45322 is refused, the one on 45323
        // is answered with a hello that names 45322.
        QProcess* far = lan.startRole(2, QStringLiteral("probe_answer"), {"45323", "od-windows-far"});
        RoleOutput farOut(far);
        QTRY_VERIFY_WITH_TIMEOUT(!farOut.find("listening").isEmpty(), 15000);
        const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
        QProcess* near = lan.startRole(1, QStringLiteral("discover"), {"od-windows-near", "none", "1", now, "60000", "8000"});
        RoleOutput nearOut(near);
        const QString found = QStringLiteral("od-windows-far@") + lan.address(2).toString() + QStringLiteral(":45322");
        QTRY_VERIFY_WITH_TIMEOUT(!nearOut.find("peers", found).isEmpty(), 15000);
        QCOMPARE(farOut.find("probed"), QStringLiteral("probed 1"));
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(DiscoveryLanTest)
#include "tst_discovery_lan.moc"
