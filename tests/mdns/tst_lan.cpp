/*
 * Runs the mDNS service as separate processes on the virtual hosts of a LanSandbox and checks what
 * they learn about one another over real sockets. The role mdns_peer is the program on such a
 * host: it starts a service and prints its state, then one JSON line per found report. One test
 * starts two peers and reads these lines; the other lets a Python browser script look for two
 * peers and compares its findings with the names, ports and addresses expected. Both are skipped
 * where network namespaces are not available.
 */
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "services/mdns/ondalix_mdns_service.h"
#include "support/lan_sandbox.h"

namespace {
const QString Service = QStringLiteral("_ondalix._tcp.local");

// The stable id is derived from the id, so a test that knows a peer's id can work out this field
// too.
QVariantMap payloadFor(const QString& id, int port) {
    return {
        {QStringLiteral("protocol"), QStringLiteral("ondalix.discovery.v1")},
        {QStringLiteral("id"), id},
        {QStringLiteral("stableDeviceId"), QStringLiteral("sd-") + id},
        {QStringLiteral("name"), QStringLiteral("Parlio 用户")},
        {QStringLiteral("avatarAsset"), QStringLiteral("fox")},
        {QStringLiteral("hasAvatarImageBase64"), false},
        {QStringLiteral("avatarImageHash"), QString()},
        {QStringLiteral("deviceName"), QStringLiteral("Desk")},
        {QStringLiteral("platform"), QStringLiteral("windows")},
        {QStringLiteral("port"), port},
    };
}

// Reads a process's output line by line into a list until the predicate holds for one line.
bool waitForLine(QProcess* process, QByteArray& buffer, const std::function<bool(const QByteArray&)>& match,
                 int timeoutMs) {
    // The buffer belongs to the caller and is searched from its start in each pass. A read may end
    // in the middle of a line; the fragment does not match, and the line is found once the rest
    // has arrived.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        buffer += process->readAllStandardOutput();
        for (const auto& line : buffer.split('\n')) {
            if (match(line)) return true;
        }
        // Runs the event loop while waiting, which a plain sleep would not do; QProcess needs it
        // to take in the output.
        QTest::qWait(50);
    }
    buffer += process->readAllStandardOutput();
    return false;
}

QJsonObject parseLine(const QByteArray& line, const char* prefix) {
    // A line with another prefix or with incomplete JSON gives an empty object. Its values read as
    // empty strings, so such a line fails the comparison without any special handling.
    if (!line.startsWith(prefix)) return {};
    return QJsonDocument::fromJson(line.mid(int(qstrlen(prefix)))).object();
}
} // namespace

// Runs the real service on the real group and port of this namespace host and prints every
// found report as "found {json}". Args: id, link port, run time in ms.
PARLIO_TEST_ROLE(mdns_peer, args) {
    const QString id = args.value(0);
    const int port = args.value(1).toInt();
    OndalixMdnsService::Config config; // 224.0.0.251:5353, the host's own interfaces
    // With a query every half second and an announcement every second, many exchanges fit into the
    // 20 seconds a test waits, so a single lost packet does not decide the result.
    config.queryIntervalMs = 500;
    config.announceIntervalMs = 1000;
    QTextStream out(stdout);
    // Both callbacks hold references to locals of this function. id, port and out are declared
    // before the service and so outlive it; keep that order.
    OndalixMdnsService service([&] { return payloadFor(id, port); },
                               [&](const MdnsFoundReport& report) {
                                   // Compact JSON keeps a report on one line, as the reading side
                                   // splits at line breaks. Qt::endl also flushes; without that,
                                   // text going to a pipe could stay in the buffer until the
                                   // process ends.
                                   out << "found " << QJsonDocument(QJsonObject::fromVariantMap(report.toVariantMap())).toJson(QJsonDocument::Compact)
                                       << Qt::endl;
                               },
                               config);
    service.start();
    // The first test requires the output to begin with "bound", so nothing may be printed earlier.
    out << (service.isBound() ? "bound" : "unbound") << Qt::endl;
    QTimer::singleShot(args.value(2).toInt(), QCoreApplication::instance(), &QCoreApplication::quit);
    const int result = QCoreApplication::exec();
    service.dispose();
    return result;
}

class MdnsLanTest final : public QObject {
    Q_OBJECT

private slots:
    void twoServicesFindEachOther() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        const QString id1 = QStringLiteral("od-windows-aaaa00000001");
        const QString id2 = QStringLiteral("od-windows-bbbb00000002");
        // The peers run for 30 seconds, longer than the 20 seconds allowed for a match, so neither
        // should leave while the other is still looking for it.
        QProcess* one = lan.startRole(1, QStringLiteral("mdns_peer"), {id1, QStringLiteral("45401"), QStringLiteral("30000")});
        QProcess* two = lan.startRole(2, QStringLiteral("mdns_peer"), {id2, QStringLiteral("45402"), QStringLiteral("30000")});
        struct Expect {
            QProcess* process;
            QString peerId;
            QString address;
            int port;
        };
        // The entries are crossed over: process one must report the id, address and port of host
        // 2, and process two those of host 1.
        for (const Expect& e : {Expect{one, id2, lan.address(2).toString(), 45402},
                                Expect{two, id1, lan.address(1).toString(), 45401}}) {
            QByteArray buffer;
            const bool found = waitForLine(e.process, buffer, [&](const QByteArray& line) {
                const QJsonObject r = parseLine(line, "found ");
                return r.value(QStringLiteral("id")).toString() == e.peerId &&
                       r.value(QStringLiteral("address")).toString() == e.address &&
                       r.value(QStringLiteral("port")).toInt() == e.port &&
                       r.value(QStringLiteral("name")).toString() == QStringLiteral("Parlio 用户") &&
                       r.value(QStringLiteral("stableDeviceId")).toString() == QStringLiteral("sd-") + e.peerId &&
                       r.value(QStringLiteral("source")).toString() == QStringLiteral("mdns");
            }, 20000);
            QVERIFY2(found, buffer.constData());
            QVERIFY2(buffer.startsWith("bound"), buffer.constData());
            // A service never reports itself.
            QVERIFY(!buffer.contains(QStringLiteral("\"id\":\"%1\"").arg(e.peerId == id1 ? id2 : id1).toUtf8()));
        }
    }

    void standardBrowserListsAndResolvesTheService() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        const QString script = QStringLiteral(PARLIO_TESTS_DIR "/mdns/zeroconf_browse.py");
        QVERIFY(QFileInfo::exists(script));
        if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) QSKIP("python3 missing");
        LanSandbox lan(3);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        const QString id1 = QStringLiteral("od-windows-cccc00000001");
        const QString id2 = QStringLiteral("od-windows-dddd00000002");
        lan.startRole(1, QStringLiteral("mdns_peer"), {id1, QStringLiteral("45501"), QStringLiteral("30000")});
        lan.startRole(2, QStringLiteral("mdns_peer"), {id2, QStringLiteral("45502"), QStringLiteral("30000")});
        QList<QProcess*> browsers;
        // One browser on a third host, one beside a running service (both bind 5353 there).
        for (int host : {3, 1}) {
            // Both browsers are started before either is waited for, so they search at the same
            // time and within the 30 seconds the peers run.
            QProcess* browser = lan.start(host, QStringLiteral("/usr/bin/python3"),
                                          {script, Service + QLatin1Char('.'), QStringLiteral("2"), QStringLiteral("20")});
            browsers.append(browser);
        }
        for (QProcess* browser : std::as_const(browsers)) {
            QTRY_VERIFY_WITH_TIMEOUT(browser->state() == QProcess::NotRunning, 30000);
            const QByteArray output = browser->readAllStandardOutput();
            const QByteArray errors = browser->readAllStandardError();
            // The exit code is checked before the output is parsed, so a script error shows up
            // with its own message and not as a missing name.
            QVERIFY2(browser->exitCode() == 0, (output + errors).constData());
            QHash<QString, QJsonObject> byName;
            for (const auto& line : output.split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                // Lines that are not JSON objects are passed over, and a later line for the same
                // name replaces the earlier one.
                if (!o.isEmpty()) byName.insert(o.value(QStringLiteral("name")).toString(), o);
            }
            struct Expect {
                QString id;
                int host;
                int port;
            };
            // Both browsers must list both peers, so the one on host 1 also has to find the
            // service running beside it.
            for (const Expect& e : {Expect{id1, 1, 45501}, Expect{id2, 2, 45502}}) {
                // The browser prints names with a final dot, which instanceName and hostName leave
                // off, so it is added before comparing.
                const QString name = OndalixMdnsService::instanceName(e.id) + QLatin1Char('.');
                QVERIFY2(byName.contains(name), output.constData());
                const QJsonObject o = byName.value(name);
                QCOMPARE(o.value(QStringLiteral("port")).toInt(), e.port);
                QCOMPARE(o.value(QStringLiteral("server")).toString(), OndalixMdnsService::hostName(e.id) + QLatin1Char('.'));
                QCOMPARE(o.value(QStringLiteral("addresses")).toArray().first().toString(), lan.address(e.host).toString());
                const QJsonObject props = o.value(QStringLiteral("properties")).toObject();
                QCOMPARE(props.value(QStringLiteral("id")).toString(), e.id);
                QCOMPARE(props.value(QStringLiteral("name")).toString(), QStringLiteral("Parlio 用户"));
                QCOMPARE(props.value(QStringLiteral("protocol")).toString(), QStringLiteral("ondalix.discovery.v1"));
            }
        }
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(MdnsLanTest)
#include "tst_lan.moc"
