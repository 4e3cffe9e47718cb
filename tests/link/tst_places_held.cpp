/*
 * Checks that a server whose places are all held by strangers still answers a newcomer from
 * another loopback address within a second. A Python child process opens the crowd of connections,
 * so the servers under test meet real sockets while their own event loop runs in the test process.
 * Each data row picks the server and the crowd: web rows go through freshBrowser, the link row
 * through freshPeer. Both start the server first, since the strangers need its port, then wait
 * until the places are taken, and only then time the newcomer.
 */
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <qcoro/qcorotask.h>

#include "services/link/velmora_connection_service.h"
#include "services/web_transfer/web_transfer_session_service.h"
#include "utils/clock.h"
#include "utils/transfer_debug_log.h"

using namespace std::chrono_literals;

namespace {

// Strangers in a process of their own: `hosts` loopback addresses from 127.0.0.20 up, `perHost`
// connections each, all held until standard input closes. "dribble" trickles a request head,
// "silent" says nothing, "body" sends an upload head with the code and then one byte a second,
// "link" says hello and sends one text. Every web connection that is closed comes back; a link
// closed before it was answered tries again, twice at most.
const char* const kStrangers =
    "import os, resource, select, socket, sys, time\n"
    "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
    "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
    "mode, port, hosts, per, code = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]\n"
    "def opening(a, i, n):\n"
    "    if mode == 'dribble':\n"
    "        return ('GET /api/status?token=%s HTTP/1.1\\r\\n' % code).encode()\n"
    "    if mode == 'body':\n"
    "        return ('POST /api/upload?token=%s HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 100000000\\r\\n'\n"
    "                'X-Filename: s%d-%d-%d.bin\\r\\n\\r\\n' % (code, a, i, n)).encode()\n"
    "    if mode == 'link':\n"
    "        return ('{\"type\":\"hello\",\"peerId\":\"od-windows-s%d-%d\",\"name\":\"s\"}\\n'\n"
    "                '{\"type\":\"message\",\"id\":\"m%d-%d\",\"kind\":\"text\",\"text\":\"hi\",\"attachments\":[]}\\n'\n"
    "                % (a, i, a, i)).encode()\n"
    "    return b''\n"
    "socks = {}\n"
    "serial = [0]\n"
    "again = []\n"
    "def open_one(a, i, tries=0):\n"
    "    s = socket.socket()\n"
    "    s.setblocking(False)\n"
    "    s.bind(('127.0.0.%d' % (20 + a), 0))\n"
    "    s.connect_ex(('127.0.0.1', port))\n"
    "    serial[0] += 1\n"
    "    socks[s] = [a, i, False, serial[0], False, tries]\n"
    "def lost(s):\n"
    "    a, i, answered, tries = socks[s][0], socks[s][1], socks[s][4], socks[s][5]\n"
    "    del socks[s]\n"
    "    s.close()\n"
    "    if mode != 'link' or (not answered and tries < 2):\n"
    "        again.append((a, i, tries + 1))\n"
    "for a in range(hosts):\n"
    "    for i in range(per):\n"
    "        open_one(a, i)\n"
    "ready = False\n"
    "tick = time.time()\n"
    "while True:\n"
    "    for a, i, tries in again:\n"
    "        open_one(a, i, tries)\n"
    "    again = []\n"
    "    waiting = [s for s, v in socks.items() if not v[2]]\n"
    "    if not waiting and not ready:\n"
    "        print('ready', flush=True)\n"
    "        ready = True\n"
    "    r, w, _ = select.select(list(socks) + [0], waiting, [], 0.05)\n"
    "    if 0 in r and not os.read(0, 4096):\n"
    "        break\n"
    "    for s in w:\n"
    "        if s not in socks:\n"
    "            continue\n"
    "        v = socks[s]\n"
    "        try:\n"
    "            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):\n"
    "                raise OSError()\n"
    "            s.send(opening(v[0], v[1], v[3]))\n"
    "            v[2] = True\n"
    "        except OSError:\n"
    "            lost(s)\n"
    "    for s in r:\n"
    "        if s == 0 or s not in socks:\n"
    "            continue\n"
    "        try:\n"
    "            data = s.recv(65536)\n"
    "        except OSError:\n"
    "            data = b''\n"
    "        if not data:\n"
    "            lost(s)\n"
    "        else:\n"
    "            socks[s][4] = True\n"
    "    now = time.time()\n"
    "    if (mode == 'dribble' and now - tick >= 0.1) or (mode == 'body' and now - tick >= 1.0):\n"
    "        tick = now\n"
    "        for s, v in list(socks.items()):\n"
    "            if v[2]:\n"
    "                try:\n"
    "                    s.send(b'X-Slow: 1\\r\\n' if mode == 'dribble' else b'x')\n"
    "                except OSError:\n"
    "                    lost(s)\n";

// A fresh address, never one of the strangers'.
QHostAddress freshHost(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(240 + n));
}

struct Strangers {
    // Closing the write channel is the stop signal: the script reads end of file on standard
    // input, leaves its loop and drops its sockets by exiting. The kill after ten seconds keeps a
    // hung script from outliving the test.
    ~Strangers() {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Returns true once the script has printed "ready", which it does when no open socket is still
    // waiting to send its opening. That shows the connections were made, not that the server has
    // dealt with them, so callers wait a little longer before they measure. False means python3
    // did not start or the crowd was not up within 30 seconds.
    bool start(const QString& mode, quint16 port, int hosts, int perHost, const QString& code) {
        // Standard error goes straight to the test's output, so a Python traceback is visible, and
        // standard output stays free for the "ready" line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With -c the script's own arguments begin at sys.argv[1], so this order must match the
        // line that unpacks mode, port, hosts, per and code.
        process.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kStrangers), mode,
                                                  QString::number(port), QString::number(hosts),
                                                  QString::number(perHost), code.isEmpty() ? QStringLiteral("-") : code});
        if (!process.waitForStarted(10000)) {
            return false;
        }
        QByteArray out;
        // qWaitFor keeps the event loop turning, which the server in this same process needs to
        // accept the strangers; a blocking read here would stall both sides. The output is
        // gathered in `out` because "ready" may arrive in pieces.
        return QTest::qWaitFor([&] { return (out += process.readAllStandardOutput()).contains("ready"); }, 30000);
    }
    QProcess process;
};

} // namespace

class PlacesHeldTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("parlio.transfer.debug=false")); }
    void init() { TransferDebugLog::resetForTesting(); }

    // Strangers take every place of a server; a browser or a peer from another address is still
    // served within a second, each time it comes.
    void aFreshAddressIsServed_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("hosts");
        QTest::addColumn<int>("perHost");
        // Each web row opens 8 x 8 = 64 connections.
        QTest::newRow("web: 8 addresses x 8 header dribblers") << "web" << "dribble" << 8 << 8;
        QTest::newRow("web: 8 addresses x 8 silent") << "web" << "silent" << 8 << 8;
        QTest::newRow("web: 8 addresses x 8 slow bodies with the code") << "web" << "body" << 8 << 8;
        // 40 x 8 = 320 links, each with a peer id of its own. freshPeer waits for as many talkers
        // as maxLinkedPeers, so that product must not fall below the limit.
        QTest::newRow("link: 40 addresses x 8 links that each sent a text") << "link" << "link" << 40 << 8;
    }
    void aFreshAddressIsServed() {
        QFETCH(QString, server);
        QFETCH(QString, mode);
        QFETCH(int, hosts);
        QFETCH(int, perHost);
        if (server == QLatin1String("web")) {
            freshBrowser(mode, hosts, perHost);
        } else {
            // The mode column is not passed on, as freshPeer names the "link" mode itself.
            freshPeer(hosts, perHost);
        }
    }

private:
    void freshBrowser(const QString& mode, int hosts, int perHost) {
        QTemporaryDir data;
        WebTransferSessionOptions options;
        // Port 0 lets the system choose a free port, which is read back through web.port() after
        // the start.
        options.port = 0;
        options.bindAddress = QHostAddress(QHostAddress::LocalHost);
        // A fixed interface list keeps the test independent of the machine's network; the
        // connections themselves go to loopback.
        options.interfaces = [] {
            return QList<WebTransferInterface>{{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}}};
        };
        WebTransferSessionService web(options);
        QVERIFY(web.start(data.path()));
        const QString code = web.token().value_or(QString());
        Strangers strangers;
        QVERIFY(strangers.start(mode, web.port(), hosts, perHost, code));
        QTest::qWait(500); // every place taken, bodies under way
        const QByteArray request = "GET /api/status?token=" + code.toLatin1() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        for (int round = 0; round < 5; ++round) {
            QTcpSocket browser;
            // Binding has to come before connecting, or the system would pick the source address
            // and the browser would not stand apart from the strangers.
            browser.bind(freshHost(round % 2), 0);
            QElapsedTimer timer;
            timer.start();
            browser.connectToHost(QHostAddress::LocalHost, web.port());
            QByteArray answer;
            connect(&browser, &QTcpSocket::connected, this, [&] { browser.write(request); });
            connect(&browser, &QTcpSocket::readyRead, this, [&] { answer += browser.readAll(); });
            // The limit of 1000 ms is the promise under test. A failure prints the round number.
            QTRY_VERIFY2_WITH_TIMEOUT(answer.contains("\"ok\":true"), qPrintable(QString::number(round)), 1000);
            QVERIFY(answer.startsWith("HTTP/1.1 200"));
            qInfo("round %d answered after %lld ms", round, static_cast<long long>(timer.elapsed()));
            QTest::qWait(300); // the strangers come back meanwhile
        }
        // Had the script died, its sockets would have closed and the rounds would have passed
        // against an empty server.
        QCOMPARE(strangers.process.state(), QProcess::Running);
    }

    void freshPeer(int hosts, int perHost) {
        // Declared before the service, as is `talked`, because the service is given a pointer to
        // the one and a callback that refers to the other.
        ManualClock clock;
        VelmoraConnectionService::Options options;
        options.preferredPort = 0;
        options.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
        options.clock = &clock;
        QSet<QString> talked;
        VelmoraConnectionService link(QStringLiteral("avatar.desktop"), QString(), QStringLiteral("od-windows-here"),
                                      QStringLiteral("sd-here"), QStringLiteral("Here"), options);
        QCoro::waitFor(link.start());
        // As the state keeps them: every peer that sent a text has a conversation.
        connect(&link, &VelmoraConnectionService::linkEvent, this, [&](const PeerLinkEvent& event) {
            if (event.message) {
                talked.insert(event.peerId);
            }
        });
        // The callback looks into the live set, so a peer counts as kept from its first text on.
        link.setKeptPeers([&talked](const QString& id) { return talked.contains(id); });
        Strangers strangers;
        QVERIFY(strangers.start(QStringLiteral("link"), link.port(), hosts, perHost, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(talked.size(), qsizetype{options.maxLinkedPeers}, 30000);
        QTest::qWait(200);
        // The wait above ends the moment the count reaches the limit; comparing again after 200 ms
        // catches one that goes past it.
        QCOMPARE(talked.size(), qsizetype{options.maxLinkedPeers}); // every place taken, none more
        // Moves the strangers' links just beyond the idle limit without real waiting. The clock
        // then stands still, so links made from here on have no idle time and the newcomers should
        // not displace one another.
        clock.advanceMillis(options.idleBeforeMakingRoom.count() + 1);
        // Holds the sockets open across the loop, so that earlier newcomers are still linked when
        // later ones arrive. The pointers keep `peer` valid in the handlers when the vector grows.
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int n = 0; n < 3; ++n) {
            const QString id = QStringLiteral("od-windows-fresh%1").arg(n);
            peers.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket& peer = *peers.back();
            peer.bind(freshHost(n), 0);
            QElapsedTimer timer;
            timer.start();
            peer.connectToHost(QHostAddress::LocalHost, link.port());
            QByteArray answer;
            connect(&peer, &QTcpSocket::connected, this, [&peer, id] {
                peer.write(R"({"type":"hello","peerId":")" + id.toLatin1() + R"(","name":"fresh"})" + "\n");
            });
            connect(&peer, &QTcpSocket::readyRead, this, [&] { answer += peer.readAll(); });
            // Both ends must agree: the service lists the peer, and its own hello has come back
            // over the socket.
            QTRY_VERIFY2_WITH_TIMEOUT(link.hasConnection(id) && answer.contains("\"hello\""), qPrintable(id), 1000);
            qInfo("%s linked after %lld ms", qPrintable(id), static_cast<long long>(timer.elapsed()));
            // The socket outlives this turn of the loop but `answer` does not, so a later
            // readyRead would write to a dead variable if the handlers stayed connected.
            QObject::disconnect(&peer, nullptr, this, nullptr);
        }
        // Each took the place of a stranger's idle link, and keeps its own.
        for (int n = 0; n < 3; ++n) {
            QVERIFY(link.hasConnection(QStringLiteral("od-windows-fresh%1").arg(n)));
        }
    }
};

// Runs on a QCoreApplication, which gives the sockets and the child process an event loop without
// needing a display.
QTEST_GUILESS_MAIN(PlacesHeldTest)
#include "tst_places_held.moc"
