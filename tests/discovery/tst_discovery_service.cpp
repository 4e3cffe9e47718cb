/*
 * Tests the discovery service on one machine, with loopback sockets in place of a real LAN. Some
 * tests hand raw bytes to the static parsers and compare the resulting peer. Others build a
 * service from loopbackOptions() and makeService(), put sightings into its peer table directly or
 * by datagram, and read back peers() or the peersStream signal. Time rules use a ManualClock,
 * whose wall and steady time move separately, so no test waits out an expiry or a back-off. Tests
 * that exchange datagrams must call start() first and then let the event loop run, which the QTRY
 * macros and QSignalSpy::wait() do.
 */
#include <QtTest>

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <nlohmann/json.hpp>

#include "services/discovery/tcp_probe.h"
#include "services/discovery/velmora_discovery_service.h"
#include "support/test_metatypes.h"
#include "utils/json_file.h"

#include <qcoro/qcorotask.h>

namespace {

// The id of the service under test. The "own id" rows and the expected beacon bytes further down
// spell the same text out by hand, so a change here has to be made there too.
const QString kOwnId = QStringLiteral("od-windows-own000000001");

// The broadcast address is left null, so this interface adds no broadcast target, and its loopback
// address adds no neighbours to sweep. The "loopback only" row checks both.
QList<LanInterface> loopbackOnly() {
    return {LanInterface{QStringLiteral("lo"), 1, QHostAddress(QHostAddress::LocalHost), QHostAddress()}};
}

// Everything on loopback: no group, no broadcast, no mDNS, no sweep until a test asks for it.
VelmoraDiscoveryService::Options loopbackOptions(quint16 beaconPort) {
    VelmoraDiscoveryService::Options options;
    // Port 0 lets the system pick a free port, so tests can run side by side. A test that sends to
    // the service has to ask udpPort() for the real number after start().
    options.udpPort = 0;
    // This is the port beacons are sent to, not the one the service listens on. Tests that look at
    // beacons pass the port of their own receiver; the others pass 1.
    options.beaconPort = beaconPort;
    options.multicastGroup = QHostAddress();
    options.limitedBroadcast = false;
    options.interfaces = loopbackOnly;
    options.enableMdns = false;
    // The service cuts the label at its first dash, which is why the tests expect the device name
    // "Windows" and not the whole label.
    options.deviceLabel = []() { return QStringLiteral("Windows-12345678"); };
    options.probePorts = {1}; // never reached: scanning stays off unless a test switches it on
    return options;
}

// Builds a service that has not been started, with scanning off before start() could begin a
// sweep. Tests move their clock after this call and expect the service to notice, so the clock
// must be declared before the service and thereby outlive it. The picture text "abc" is what the
// hash 1a47e90b in the expected beacon and payload comes from.
std::unique_ptr<VelmoraDiscoveryService> makeService(const VelmoraDiscoveryService::Options& options,
                                                     const Clock& clock = Clock::system(), int linkPort = 45322) {
    auto service = std::make_unique<VelmoraDiscoveryService>(
        QStringLiteral("Alice"), QStringLiteral("avatar.cloud"), QStringLiteral("abc"), kOwnId,
        QStringLiteral("sd-windows-own"), [linkPort]() { return linkPort; }, options, clock);
    service->setActiveScanning(false);
    return service;
}

// Leaves lastSeen at its default; a test that compares it sets it itself. The stable id equals the
// id, as it does for a peer that announced no stable id of its own.
DiscoveredPeer sighting(const QString& id, const QString& address, std::int64_t port) {
    DiscoveredPeer peer;
    peer.id = id;
    peer.stableDeviceId = id;
    peer.name = QStringLiteral("Peer");
    peer.deviceName = QStringLiteral("Windows");
    peer.address = address;
    peer.port = port;
    return peer;
}

// Keeps the order of the list, so comparing the result checks the newest-first order as well as
// the members.
QStringList ids(const QList<DiscoveredPeer>& peers) {
    QStringList result;
    for (const auto& peer : peers) result << peer.id;
    return result;
}

// The stable id gets an "sd-" prefix so that a test can tell a value read from the beacon from the
// fallback, which is the plain id. The id is put into the JSON through the library, so it needs no
// escaping by the caller.
QByteArray beaconFor(const QString& id, int port = 45322) {
    nlohmann::ordered_json beacon{{"protocol", "ondalix.discovery.v1"},
                                  {"id", toStd(id)},
                                  {"stableDeviceId", "sd-" + toStd(id)},
                                  {"name", "Bob"},
                                  {"avatarAsset", "avatar.router"},
                                  {"hasAvatarImageBase64", false},
                                  {"avatarImageHash", ""},
                                  {"deviceName", "Windows"},
                                  {"platform", "windows"},
                                  {"port", port},
                                  {"timestamp", 1}};
    return dumpJsonBytes(beacon);
}

} // namespace

// Qt Test runs the private slots as tests. Where a slot has a partner with the suffix _data, that
// one runs first and fills a table, and the test then runs once for each row, so services built
// inside it start with an empty peer table.
class DiscoveryServiceTest final : public QObject {
    Q_OBJECT

private slots:
    // Rows pair a datagram with the peer it must give. They fall into three groups: beacons that
    // are refused whole, beacons whose missing or odd fields take a default, and the ways the
    // platform is worked out. A refused row needs no further columns, because the test returns
    // before it reads them.
    void beaconDatagrams_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("stableDeviceId");
        QTest::addColumn<bool>("hasImage");
        QTest::addColumn<QString>("deviceName");

        // The device name defaults to "Windows" here, so a row whose datagram carries no
        // deviceName has to pass the expected fallback itself.
        auto row = [](const char* name, const QByteArray& json, bool accepted, const char* peerName = "", qint64 port = 0,
                      const char* platform = "", const char* stable = "", bool hasImage = false,
                      const char* deviceName = "Windows") {
            QTest::newRow(name) << json << accepted << QString::fromUtf8(peerName) << port
                                << QString::fromUtf8(platform) << QString::fromUtf8(stable) << hasImage
                                << QString::fromUtf8(deviceName);
        };
        // Adds the opening brace, the protocol member with its comma, and the closing brace. The
        // argument must therefore be a bare list of members with no comma at either end.
        auto j = [](const char* rest) {
            return QByteArray(R"({"protocol":"ondalix.discovery.v1",)") + rest + '}';
        };
        // Port 45400 differs from the default 45322 and "sd-b" differs from the id, so this row
        // fails if either field is ignored and its fallback used.
        row("full beacon",
            j(R"("id":"od-windows-b","stableDeviceId":"sd-b","name":"Bob","avatarAsset":"avatar.router","hasAvatarImageBase64":true,"avatarImageHash":"1a47e90b","deviceName":"Windows","platform":"windows","port":45400,"timestamp":1)"),
            true, "Bob", 45400, "windows", "sd-b", true);
        // A text field of the wrong JSON type refuses the whole beacon. A bad port is treated more
        // mildly: the rows from "port missing" to "port fraction" keep the peer and use 45322.
        row("numeric name", j(R"("id":"od-windows-b","name":42,"port":45322)"), false);
        row("numeric device name", j(R"("id":"od-windows-b","deviceName":[1],"port":45322)"), false);
        row("port missing", j(R"("id":"od-windows-b","name":"Bob","deviceName":"Windows")"), true, "Bob", 45322,
            "windows", "od-windows-b");
        row("port text", j(R"("id":"od-windows-b","name":"Bob","deviceName":"Windows","port":"45400")"), true, "Bob",
            45322, "windows", "od-windows-b");
        row("port 0", j(R"("id":"od-windows-b","name":"Bob","deviceName":"Windows","port":0)"), true, "Bob", 45322,
            "windows", "od-windows-b");
        // Cut down to 16 bits, 70000 would become 70000 - 65536 = 4464, a valid-looking but wrong
        // port. The range check has to come before any narrowing, and the result is then the
        // default 45322.
        row("port 70000 not wrapped", j(R"("id":"od-windows-b","name":"Bob","deviceName":"Windows","port":70000)"),
            true, "Bob", 45322, "windows", "od-windows-b");
        row("port negative", j(R"("id":"od-windows-b","name":"Bob","deviceName":"Windows","port":-5)"), true, "Bob",
            45322, "windows", "od-windows-b");
        row("port fraction", j(R"("id":"od-windows-b","name":"Bob","deviceName":"Windows","port":45400.5)"), true,
            "Bob", 45322, "windows", "od-windows-b");
        // The highest valid port, so the upper bound is inclusive.
        row("port 65535", j(R"("id":"od-windows-b","name":"Bob","deviceName":"Windows","port":65535)"), true, "Bob",
            65535, "windows", "od-windows-b");
        // A host can hear its own broadcast or multicast beacon, and it must not list itself as a
        // peer.
        row("own id", j(R"("id":"od-windows-own000000001","name":"Me","port":45322)"), false);
        // Written as an ordinary string because the byte escapes would stay literal text inside a
        // raw one. The bytes FF and FE cannot occur in UTF-8, and the beacon is refused rather
        // than repaired with replacement characters.
        row("invalid UTF-8", j("\"id\":\"od-windows-b\",\"name\":\"B\xff\xfe\",\"port\":45322"), false);
        row("not JSON", QByteArray("ondalix.discovery.v1 hello"), false);
        row("array", QByteArray("[1,2,3]"), false);
        row("foreign protocol", QByteArray(R"({"protocol":"other.v1","id":"od-windows-b"})"), false);
        row("protocol missing", QByteArray(R"({"id":"od-windows-b"})"), false);
        row("id missing", j(R"("name":"Bob")"), false);
        row("id number", j(R"("id":7,"name":"Bob")"), false);
        // The id is the one member needed besides the protocol. The stable id falls back to it,
        // and the platform becomes windows because the id has no other known prefix.
        row("defaults", j(R"("id":"od-windows-b")"), true, "Parlio User", 45322, "windows", "od-windows-b", false,
            "Unknown Device");
        // Null counts as missing and takes the default, unlike a number or an array in the same
        // place, which refuses the beacon.
        row("null fields take defaults", j(R"("id":"od-windows-b","name":null,"stableDeviceId":null,"deviceName":null)"),
            true, "Parlio User", 45322, "windows", "od-windows-b", false, "Unknown Device");
        // Either sign of a picture is enough: a hash that is not empty sets the flag even when the
        // beacon leaves the flag out.
        row("hash alone means a picture", j(R"("id":"od-windows-b","name":"Bob","avatarImageHash":"0047c01d","deviceName":"Windows")"),
            true, "Bob", 45322, "windows", "od-windows-b", true);
        // Only the JSON value true sets the flag. Text such as "yes" counts as false, yet the
        // beacon is still accepted, so this field is not checked as strictly as the names.
        row("flag not true", j(R"("id":"od-windows-b","name":"Bob","hasAvatarImageBase64":"yes","deviceName":"Windows")"),
            true, "Bob", 45322, "windows", "od-windows-b", false);
        // Each platform form.
        row("platform ios", j(R"("id":"x1","name":"P","deviceName":"Windows","platform":"ios")"), true, "P", 45322, "ios", "x1");
        row("platform android", j(R"("id":"x1","name":"P","deviceName":"Windows","platform":"android")"), true, "P", 45322, "android", "x1");
        row("platform macos", j(R"("id":"x1","name":"P","deviceName":"Windows","platform":"macos")"), true, "P", 45322, "macos", "x1");
        row("platform web", j(R"("id":"x1","name":"P","deviceName":"Windows","platform":"web")"), true, "P", 45322, "web", "x1");
        // A recognised platform value wins over the id: the prefix alone would make this peer ios.
        row("platform windows", j(R"("id":"od-ios-1","name":"P","deviceName":"Windows","platform":"windows")"), true, "P", 45322, "windows", "od-ios-1");
        // Platform values are compared with case. "Windows" is not recognised, so the prefix
        // od-ios- decides and the result is ios.
        row("capital Windows, id decides", j(R"("id":"od-ios-1","name":"P","deviceName":"Windows","platform":"Windows")"), true, "P", 45322, "ios", "od-ios-1");
        // The id prefix, by contrast, is matched without regard to case, while the stable id keeps
        // its original spelling.
        row("upper-case ios id", j(R"("id":"OD-IOS-ABC","name":"P","deviceName":"Windows")"), true, "P", 45322, "ios", "OD-IOS-ABC");
        row("ios simulator id", j(R"("id":"od-ios-simulator","name":"P","deviceName":"Windows")"), true, "P", 45322, "ios", "od-ios-simulator");
        row("android id", j(R"("id":"od-android-7","name":"P","deviceName":"Windows")"), true, "P", 45322, "android", "od-android-7");
        row("macos id", j(R"("id":"od-macos-7","name":"P","deviceName":"Windows")"), true, "P", 45322, "macos", "od-macos-7");
        // Without the leading "od-" the id names no platform, so the result is the windows
        // default. The mac id in the next row goes the same way.
        row("older android id is windows", j(R"("id":"android-7","name":"P","deviceName":"Windows")"), true, "P", 45322, "windows", "android-7");
        row("mac id is windows", j(R"("id":"mac-7","name":"P","deviceName":"Windows")"), true, "P", 45322, "windows", "mac-7");
        // The id alone could have settled the platform, but a value of the wrong type refuses the
        // beacon before any fallback is tried.
        row("platform number", j(R"("id":"od-ios-1","name":"P","platform":3)"), false);
    }

    // Calls the static parser without a service, socket or clock. The sender's address, the own id
    // and the time of arrival are all passed in, so the outcome depends on the arguments alone.
    void beaconDatagrams() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, accepted);
        const DateTime now = DateTime::fromMicros(1'700'000'000'000'000);
        const auto peer = VelmoraDiscoveryService::beaconSighting(datagram, QStringLiteral("192.168.1.20"), kOwnId, now);
        QCOMPARE(peer.has_value(), accepted);
        // A refused datagram gives an empty optional, so the field checks below must not run for
        // it.
        if (!accepted) return;
        QFETCH(QString, name);
        QFETCH(qint64, port);
        QFETCH(QString, platform);
        QFETCH(QString, stableDeviceId);
        QFETCH(bool, hasImage);
        QFETCH(QString, deviceName);
        QCOMPARE(peer->name, name);
        QCOMPARE(peer->port, port);
        QCOMPARE(devicePlatformName(peer->platform), platform);
        QCOMPARE(peer->stableDeviceId, stableDeviceId);
        QCOMPARE(peer->hasAvatarImageBase64, hasImage);
        QCOMPARE(peer->deviceName, deviceName);
        // The address is the datagram's sender, never the payload's; pictures never travel.
        QCOMPARE(peer->address, QStringLiteral("192.168.1.20"));
        QCOMPARE(peer->avatarImageBase64, QString());
        QCOMPARE(peer->lastSeen, now);
    }

    // A lower score is a better address. The merge in _upsertPeer ranks addresses the same way,
    // with private LAN ranges at 0, public IPv4 at 50, and addresses another host cannot normally
    // use at 900 or 1000.
    void addressScores_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("score");
        QTest::newRow("empty") << QString() << 1000;
        QTest::newRow("localhost any case") << QStringLiteral(" LocalHost ") << 1000;
        QTest::newRow("wildcard") << QStringLiteral("0.0.0.0") << 1000;
        QTest::newRow("ipv6 wildcard") << QStringLiteral("::") << 1000;
        QTest::newRow("ipv6 loopback") << QStringLiteral("::1") << 1000;
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << 900;
        QTest::newRow("link-local") << QStringLiteral("169.254.3.4") << 900;
        QTest::newRow("ipv6 link-local") << QStringLiteral("fe80::1") << 900;
        QTest::newRow("multicast") << QStringLiteral("239.45.32.21") << 900;
        QTest::newRow("not an address") << QStringLiteral("peer.local") << 120;
        QTest::newRow("surrounding blanks") << QStringLiteral(" 192.168.1.20") << 120;
        QTest::newRow("ipv6") << QStringLiteral("2001:db8::7") << 80;
        QTest::newRow("public ipv4") << QStringLiteral("8.8.8.8") << 50;
        QTest::newRow("172.32 is public") << QStringLiteral("172.32.0.1") << 50;
        QTest::newRow("10/8") << QStringLiteral("10.0.0.7") << 0;
        QTest::newRow("172.16/12") << QStringLiteral("172.31.255.1") << 0;
        QTest::newRow("192.168/16") << QStringLiteral("192.168.1.20") << 0;
    }

    void addressScores() {
        QFETCH(QString, address);
        QFETCH(int, score);
        QCOMPARE(VelmoraDiscoveryService::_addressScore(address), score);
    }

    // Two sightings of one id arrive in turn. The better address stays, the port goes with the
    // address it was heard on, and "changed" is what the second _upsertPeer call returns, which
    // tells whether there is news to publish.
    void mergeKeepsTheBetterAddress_data() {
        QTest::addColumn<QString>("firstAddress");
        QTest::addColumn<qint64>("firstPort");
        QTest::addColumn<QString>("secondAddress");
        QTest::addColumn<qint64>("secondPort");
        QTest::addColumn<QString>("keptAddress");
        QTest::addColumn<qint64>("keptPort");
        QTest::addColumn<bool>("changed");
        // The loopback address scores 900 against 0 and loses, and its port 45400 must be dropped
        // with it. Mixing the kept address with the newer port would give an endpoint that nobody
        // announced.
        QTest::newRow("lan then loopback keeps lan and its port")
            << QStringLiteral("192.168.1.20") << qint64(45322) << QStringLiteral("127.0.0.1") << qint64(45400)
            << QStringLiteral("192.168.1.20") << qint64(45322) << false;
        // Both addresses score 0. Letting the newer one win allows a peer that moved to another
        // network to be followed instead of staying at its old address.
        QTest::newRow("lan then other lan moves: newer wins a tie")
            << QStringLiteral("192.168.1.20") << qint64(45322) << QStringLiteral("10.0.0.7") << qint64(45323)
            << QStringLiteral("10.0.0.7") << qint64(45323) << true;
        QTest::newRow("loopback then lan moves")
            << QStringLiteral("127.0.0.1") << qint64(45322) << QStringLiteral("192.168.1.20") << qint64(45322)
            << QStringLiteral("192.168.1.20") << qint64(45322) << true;
        QTest::newRow("lan then public keeps lan")
            << QStringLiteral("10.0.0.7") << qint64(45322) << QStringLiteral("8.8.8.8") << qint64(45322)
            << QStringLiteral("10.0.0.7") << qint64(45322) << false;
        QTest::newRow("same address, new port")
            << QStringLiteral("10.0.0.7") << qint64(45322) << QStringLiteral("10.0.0.7") << qint64(45323)
            << QStringLiteral("10.0.0.7") << qint64(45323) << true;
        // A repeat with the same content must return false; otherwise each beacon of a quiet peer
        // would count as news.
        QTest::newRow("only lastSeen changes")
            << QStringLiteral("10.0.0.7") << qint64(45322) << QStringLiteral("10.0.0.7") << qint64(45322)
            << QStringLiteral("10.0.0.7") << qint64(45322) << false;
    }

    void mergeKeepsTheBetterAddress() {
        QFETCH(QString, firstAddress);
        QFETCH(qint64, firstPort);
        QFETCH(QString, secondAddress);
        QFETCH(qint64, secondPort);
        QFETCH(QString, keptAddress);
        QFETCH(qint64, keptPort);
        QFETCH(bool, changed);
        // The clock is declared before the service, so it is destroyed after it.
        ManualClock clock;
        auto service = makeService(loopbackOptions(1), clock);
        DiscoveredPeer first = sighting(QStringLiteral("od-windows-b"), firstAddress, firstPort);
        first.lastSeen = DateTime::nowLocal(clock);
        // The first sighting of an id is a change in itself, whatever its address scores.
        QVERIFY(service->_upsertPeer(first));
        clock.advanceMillis(500);
        DiscoveredPeer second = sighting(QStringLiteral("od-windows-b"), secondAddress, secondPort);
        second.lastSeen = DateTime::nowLocal(clock);
        QCOMPARE(service->_upsertPeer(second), changed);
        const auto peers = service->peers();
        QCOMPARE(peers.size(), 1);
        QCOMPARE(peers[0].address, keptAddress);
        QCOMPARE(peers[0].port, keptPort);
        // lastSeen takes the newer time even in the rows where the address is kept and nothing
        // counts as changed.
        QCOMPARE(peers[0].lastSeen, second.lastSeen);
    }

    void otherFieldsComeFromTheNewestSighting() {
        auto service = makeService(loopbackOptions(1));
        DiscoveredPeer first = sighting(QStringLiteral("od-windows-b"), QStringLiteral("192.168.1.20"), 45322);
        QVERIFY(service->_upsertPeer(first));
        // This sighting is newer but has a worse address, so the two rules pull apart: the name
        // must come from it, while the address and port must stay with the first sighting.
        DiscoveredPeer renamed = sighting(QStringLiteral("od-windows-b"), QStringLiteral("127.0.0.1"), 1);
        renamed.name = QStringLiteral("Bobby");
        renamed.avatarImageBase64 = QStringLiteral("abc"); // never kept
        QVERIFY(service->_upsertPeer(renamed));
        const auto peer = service->peers().value(0);
        QCOMPARE(peer.name, QStringLiteral("Bobby"));
        QCOMPARE(peer.address, QStringLiteral("192.168.1.20"));
        QCOMPARE(peer.avatarImageBase64, QString());
        // The own id never enters the table.
        QVERIFY(!service->_upsertPeer(sighting(kOwnId, QStringLiteral("10.0.0.1"), 45322)));
        QCOMPARE(service->peers().size(), 1);
    }

    // A forgotten peer has to leave the table completely. If a trace of it stayed, its next
    // unchanged sighting would return false as in the second call here, and the peer would not be
    // announced again.
    void aForgottenPeerIsNewsAtItsNextSighting() {
        auto service = makeService(loopbackOptions(1));
        const DiscoveredPeer peer = sighting(QStringLiteral("od-windows-b"), QStringLiteral("10.0.0.2"), 45322);
        QVERIFY(service->_upsertPeer(peer));
        QVERIFY(!service->_upsertPeer(peer)); // heard again unchanged: nothing to publish
        service->forgetPeer(QStringLiteral("od-windows-b"));
        QVERIFY(service->peers().isEmpty());
        QVERIFY(service->_upsertPeer(peer));
        QCOMPARE(ids(service->peers()), QStringList{QStringLiteral("od-windows-b")});
    }

    // The table is ordered by latest sighting and loses its last entry when it is over the limit.
    // Traced with a limit of 3: after a, b, c the order is c, b, a; hearing a again gives a, c, b;
    // adding d pushes b out and leaves d, a, c. The peers share one address, so the table goes by
    // id and not by address.
    void tableIsCappedOldestSightingFirst() {
        auto options = loopbackOptions(1);
        options.maxPeers = 3;
        auto service = makeService(options);
        for (const char* id : {"a", "b", "c"}) {
            QVERIFY(service->_upsertPeer(sighting(QString::fromLatin1(id), QStringLiteral("10.0.0.1"), 45322)));
        }
        // "a" is heard again, so "b" is now the oldest sighting.
        service->_upsertPeer(sighting(QStringLiteral("a"), QStringLiteral("10.0.0.1"), 45322));
        QVERIFY(service->_upsertPeer(sighting(QStringLiteral("d"), QStringLiteral("10.0.0.1"), 45322)));
        QCOMPARE(ids(service->peers()), (QStringList{"d", "a", "c"}));
    }

    // A peer is dropped only when its age goes beyond 8000 ms of steady time. "old" is entered 1
    // ms before "new". After 7999 ms more their ages are 8000 and 7999 and both stay; after
    // another 1 ms they are 8001 and 8000, and only "old" goes. The limit is the service's
    // default, as loopbackOptions() does not set one.
    void expiryAtExactlyEightSecondsOnTheSteadyClock() {
        ManualClock clock;
        auto service = makeService(loopbackOptions(1), clock);
        QSignalSpy published(service.get(), &VelmoraDiscoveryService::peersStream);
        service->_upsertPeer(sighting(QStringLiteral("old"), QStringLiteral("10.0.0.1"), 45322));
        clock.advanceMillis(1);
        service->_upsertPeer(sighting(QStringLiteral("new"), QStringLiteral("10.0.0.2"), 45322));
        // A wall-clock step neither drops nor keeps peers.
        clock.setWallMicros(clock.wallMicros() + 3'600'000'000LL);
        clock.setSteadyMillis(clock.steadyMillis() + 7999); // "old" is now exactly 8 s old
        service->_pruneStalePeers();
        // The wall clock jumped an hour ahead before the last prune and now falls back to zero, so
        // neither direction may affect the ages.
        clock.setWallMicros(0);
        service->_pruneStalePeers();
        QCOMPARE(ids(service->peers()), (QStringList{"new", "old"}));
        // Running pending events shows that nothing was queued either: _upsertPeer only returns
        // whether something changed and leaves the publishing to its caller.
        QCoreApplication::processEvents();
        QCOMPARE(published.size(), 0);
        clock.setSteadyMillis(clock.steadyMillis() + 1);
        service->_pruneStalePeers();
        QCOMPARE(ids(service->peers()), QStringList{"new"});
        // wait() only sees a signal emitted after it is called, so this also requires that pruning
        // publishes later from the event loop and not inside the call.
        QVERIFY(published.wait());
        QCOMPARE(ids(published.last().at(0).value<QList<DiscoveredPeer>>()), QStringList{"new"});
    }

    // Failures are reported by hand, so no send has to fail for real. The receiver takes the place
    // of the beacon port to show what actually goes out.
    void backOffSeriesAndReset() {
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        ManualClock clock;
        auto service = makeService(loopbackOptions(receiver.localPort()), clock);
        auto started = service->start();
        // With multicast DNS off, start() finishes before it returns. The tests rely on this when
        // they use the socket or its port right after the call.
        QVERIFY(started.isReady());
        QVERIFY(service->hasUdpSocket());
        // The beacon that start() causes has to arrive and be drained first; otherwise the later
        // check for a pending datagram could pass because of it.
        QTRY_VERIFY(receiver.hasPendingDatagrams());
        while (receiver.hasPendingDatagrams()) receiver.receiveDatagram();
        // From here to the next QTRY_VERIFY the test does not return to the event loop, so no
        // timer can send a beacon in between and the counter moves only through the direct calls.
        const int sentBefore = service->beaconsSent();

        // The waits double from 2000 to 32000 ms, and the next step of 64000 is held at 60000. The
        // first two are both 2000. The failure counter stops at 8, so a long outage cannot make
        // it, or a wait derived from it, grow without limit.
        const QList<std::int64_t> waits{2000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
        for (int i = 0; i < waits.size(); ++i) {
            service->_noteBeaconSendFailure();
            QCOMPARE(service->beaconFailures(), std::min(i + 1, 8));
            QCOMPARE(*service->beaconBackoffUntil() - clock.steadyMillis(), waits[i]);
        }
        // Inside the wait nothing is sent, also when the wall clock jumps far ahead.
        clock.setWallMicros(clock.wallMicros() + 3'600'000'000LL);
        // One millisecond before the end the beacon must still be held back. The wait is measured
        // on the steady clock, so the hour added to the wall clock does not shorten it.
        clock.setSteadyMillis(*service->beaconBackoffUntil() - 1);
        service->_sendBeacon();
        QCOMPARE(service->beaconsSent(), sentBefore);
        // At the end of the wait exactly, the beacon goes and one taken beacon clears the back-off.
        clock.setSteadyMillis(*service->beaconBackoffUntil());
        service->_sendBeacon();
        QCOMPARE(service->beaconsSent(), sentBefore + 1);
        // A single successful send clears both the count and the deadline. The failure reported at
        // the end of the test therefore waits 2000 ms again and not 60000.
        QCOMPARE(service->beaconFailures(), 0);
        QVERIFY(!service->beaconBackoffUntil().has_value());
        QTRY_VERIFY(receiver.hasPendingDatagrams());
        service->_noteBeaconSendFailure();
        QCOMPARE(*service->beaconBackoffUntil() - clock.steadyMillis(), 2000);
    }

    void beaconContentAndProfileUpdate() {
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        // The clock counts microseconds while the beacon carries milliseconds: 1700000000123456 is
        // cut to the timestamp 1700000000123 in the expected bytes.
        ManualClock clock(1'700'000'000'123'456);
        auto service = makeService(loopbackOptions(receiver.localPort()), clock, 45399);
        auto started = service->start();
        QTRY_VERIFY(receiver.hasPendingDatagrams());
        const QByteArray bytes = receiver.receiveDatagram().data();
        // One datagram holds one beacon, so there is no line ending as there would be on a stream.
        QVERIFY(!bytes.endsWith('\n'));
        const auto beacon = parseJson(bytes);
        QVERIFY(beacon);
        // Compared byte by byte, so the key order and the lack of spaces are fixed here as well. A
        // new or moved field in the beacon has to be repeated in this text.
        const QByteArray expected =
            R"({"protocol":"ondalix.discovery.v1","id":"od-windows-own000000001","stableDeviceId":"sd-windows-own",)"
            R"("name":"Alice","avatarAsset":"avatar.cloud","hasAvatarImageBase64":true,"avatarImageHash":"1a47e90b",)"
            R"("deviceName":"Windows","platform":"windows","port":45399,"timestamp":1700000000123})";
        QCOMPARE(bytes, expected);

        // The picture is blank text, which counts as no picture here: the next beacon must carry
        // false and an empty hash. The beacon sent at start has already been read, so the next
        // datagram must show the new profile.
        service->updateProfile(QStringLiteral("Alice 2"), QStringLiteral("avatar.camera"), QStringLiteral("  "),
                               QStringLiteral("link"));
        QTRY_VERIFY(receiver.hasPendingDatagrams());
        const auto updated = parseJson(receiver.receiveDatagram().data());
        QVERIFY(updated);
        QCOMPARE((*updated)["name"].get<std::string>(), std::string("Alice 2"));
        QCOMPARE((*updated)["avatarAsset"].get<std::string>(), std::string("avatar.camera"));
        QCOMPARE((*updated)["hasAvatarImageBase64"].get<bool>(), false);
        QCOMPARE((*updated)["avatarImageHash"].get<std::string>(), std::string());
    }

    // A beacon has eleven keys and this map ten, so the size check catches a field added to or
    // lost from the map. The map is built on request and needs no start().
    void payloadForMulticastDns() {
        auto service = makeService(loopbackOptions(1), Clock::system(), 45399);
        const QVariantMap payload = service->_bonjourPayloadMap();
        QCOMPARE(payload.size(), 10);
        QCOMPARE(payload.value("protocol").toString(), QStringLiteral("ondalix.discovery.v1"));
        QCOMPARE(payload.value("id").toString(), kOwnId);
        QCOMPARE(payload.value("stableDeviceId").toString(), QStringLiteral("sd-windows-own"));
        // The type is checked before the value because QVariant converts freely: the text "true"
        // would also pass toBool(), yet would reach a consumer as text.
        QCOMPARE(payload.value("hasAvatarImageBase64").typeId(), QMetaType::Bool);
        QCOMPARE(payload.value("hasAvatarImageBase64").toBool(), true);
        QCOMPARE(payload.value("avatarImageHash").toString(), QStringLiteral("1a47e90b"));
        QCOMPARE(payload.value("deviceName").toString(), QStringLiteral("Windows"));
        QCOMPARE(payload.value("port").typeId(), QMetaType::Int);
        QCOMPARE(payload.value("port").toInt(), 45399);
    }

    // The label is trimmed first and then cut at its first dash: "  My-PC-2 " becomes "My-PC-2"
    // and then "My". A dash in first place would leave an empty name, so such a label is kept
    // whole.
    void deviceName_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("deviceName");
        QTest::newRow("generated label") << QStringLiteral("Windows-00000042") << QStringLiteral("Windows");
        QTest::newRow("no dash") << QStringLiteral("Workstation") << QStringLiteral("Workstation");
        QTest::newRow("dash first") << QStringLiteral("-abc") << QStringLiteral("-abc");
        QTest::newRow("trimmed") << QStringLiteral("  My-PC-2 ") << QStringLiteral("My");
    }

    void deviceName() {
        QFETCH(QString, label);
        QFETCH(QString, deviceName);
        auto options = loopbackOptions(1);
        options.deviceLabel = [label]() { return label; };
        QCOMPARE(makeService(options)->_deviceName(), deviceName);
    }

    // A blank label falls back to the host name, and that in turn to "Windows PC". The expected
    // value is worked out at run time because the host name depends on the machine running the
    // test.
    void emptyLabelGivesTheHostName() {
        auto options = loopbackOptions(1);
        options.deviceLabel = []() { return QStringLiteral("  "); };
        const QString host = QHostInfo::localHostName().trimmed();
        QCOMPARE(makeService(options)->_deviceName(), host.isEmpty() ? QStringLiteral("Windows PC") : host);
    }

    // Many sightings in quick succession are gathered into one peersStream signal, so listeners do
    // not receive ten nearly equal lists. The last beacon sent, p9, has to come first in the list.
    void burstPublishesOnceNewestFirst() {
        auto service = makeService(loopbackOptions(1));
        auto started = service->start();
        QSignalSpy published(service.get(), &VelmoraDiscoveryService::peersStream);
        QUdpSocket sender;
        for (int i = 0; i < 10; ++i) {
            QVERIFY(sender.writeDatagram(beaconFor(QStringLiteral("od-windows-p%1").arg(i)), QHostAddress::LocalHost,
                                         service->udpPort()) > 0);
        }
        QTRY_COMPARE(service->peers().size(), 10);
        // The signal has to come after this call to be seen, so the test needs the table to be
        // full before the delayed publication goes out. Publishing at each datagram would fail
        // here or at the count below.
        QVERIFY(published.wait());
        QCOMPARE(published.size(), 1);
        const auto list = published.last().at(0).value<QList<DiscoveredPeer>>();
        QCOMPARE(list.size(), 10);
        QCOMPARE(list.first().id, QStringLiteral("od-windows-p9"));
        QCOMPARE(list.last().id, QStringLiteral("od-windows-p0"));
        QCOMPARE(list.first().address, QStringLiteral("127.0.0.1"));
        QCOMPARE(list.first().stableDeviceId, QStringLiteral("sd-od-windows-p9"));
    }

    // At most 3 datagrams are read in one turn of the event loop, so a flood cannot starve other
    // work. Twenty need seven turns, six of 3 and one of 2. After the first turn no new datagram
    // may arrive to wake the reader, so the service must itself come back for the rest.
    void floodIsReadAcrossTurns() {
        auto options = loopbackOptions(1);
        options.maxDatagramsPerTurn = 3;
        auto service = makeService(options);
        auto started = service->start();
        QUdpSocket sender;
        for (int i = 0; i < 20; ++i) {
            sender.writeDatagram(beaconFor(QStringLiteral("od-windows-f%1").arg(i)), QHostAddress::LocalHost,
                                 service->udpPort());
        }
        QTRY_COMPARE(service->peers().size(), 20);
    }

    void busyPortFallsBackAndAlsoBeaconsToItself() {
        QUdpSocket occupant;
        // DontShareAddress keeps the port exclusive, so the service cannot bind it too. Without it
        // the bind might succeed and the fallback would not be tested.
        QVERIFY(occupant.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
        auto options = loopbackOptions(occupant.localPort());
        // The occupied port is both the one the service wants and the one it sends beacons to, as
        // when another program on this machine already holds the discovery port.
        options.udpPort = occupant.localPort();
        auto service = makeService(options);
        auto started = service->start();
        QVERIFY(service->hasUdpSocket());
        QVERIFY(service->udpPort() != occupant.localPort());
        // Two loopback targets are needed after the fallback: the usual beacon port, where the
        // program holding it listens, and the port this service really got. The occupant receiving
        // a datagram shows that the first is used and not just listed.
        const auto targets = service->_beaconTargets();
        QVERIFY(targets.contains(qMakePair(QHostAddress(QHostAddress::LocalHost), occupant.localPort())));
        QVERIFY(targets.contains(qMakePair(QHostAddress(QHostAddress::LocalHost), service->udpPort())));
        QTRY_VERIFY(occupant.hasPendingDatagrams());
    }

    void stopPublishesEmptyAndStartWorksAgain() {
        auto service = makeService(loopbackOptions(1));
        auto started = service->start();
        service->_upsertPeer(sighting(QStringLiteral("b"), QStringLiteral("10.0.0.2"), 45322));
        // Created after the sighting and just before stop(), so it records only what stopping
        // causes.
        QSignalSpy published(service.get(), &VelmoraDiscoveryService::peersStream);
        service->stop();
        // No event loop runs between stop() and this check, so the empty list must be sent inside
        // the call, unlike the delayed publications while running.
        QCOMPARE(published.size(), 1);
        QVERIFY(published.last().at(0).value<QList<DiscoveredPeer>>().isEmpty());
        QVERIFY(!service->hasUdpSocket());
        QVERIFY(!service->isRunning());
        auto again = service->start();
        QVERIFY(service->isRunning());
        QVERIFY(service->hasUdpSocket());
        QUdpSocket sender;
        // The port is asked for again because binding to port 0 may give another one after the
        // restart. The table must then hold only the new peer: "b" from before the stop must not
        // come back.
        sender.writeDatagram(beaconFor(QStringLiteral("od-windows-z")), QHostAddress::LocalHost, service->udpPort());
        QTRY_COMPARE(ids(service->peers()), QStringList{"od-windows-z"});
        // The last sighting may still have a publication waiting. Clearing the spy after dispose()
        // and then running events checks that such a leftover no longer fires.
        service->dispose();
        published.clear();
        QCoreApplication::processEvents();
        QCOMPARE(published.size(), 0);
    }

    // For each set of interfaces the rows give the broadcast addresses and the hosts a sweep would
    // probe. Hosts are taken from the last byte only, so on a /16 the sweep stays among addresses
    // sharing the first three bytes. Loopback comes first in every candidate list, even when no
    // interface is usable.
    void broadcastTargetsAndCandidates_data() {
        QTest::addColumn<QList<LanInterface>>("interfaces");
        QTest::addColumn<QStringList>("broadcasts");
        QTest::addColumn<QStringList>("candidates");

        // A null pointer for the broadcast stands for an interface without one and must be tested
        // first, because QString::fromLatin1 would turn it into an empty text.
        auto iface = [](const char* name, const char* address, const char* broadcast) {
            return LanInterface{QString::fromLatin1(name), 2, QHostAddress(QString::fromLatin1(address)),
                                broadcast ? QHostAddress(QString::fromLatin1(broadcast)) : QHostAddress()};
        };
        // Both ends of a range are included, so {200, 200} gives one host.
        auto hosts = [](const QString& prefix, std::initializer_list<std::pair<int, int>> ranges) {
            QStringList result;
            for (const auto& [from, to] : ranges) {
                for (int h = from; h <= to; ++h) result << prefix + QString::number(h);
            }
            return result;
        };
        const QString loop = QStringLiteral("127.0.0.1");
        // The sweep takes 24 hosts on either side of the own address plus the fixed numbers 1, 2,
        // 100, 101, 200 and 254. For .50 that is 26 to 74 without 50 itself, and the fixed numbers
        // around it.
        QTest::newRow("192.168.1.50")
            << QList<LanInterface>{iface("eth0", "192.168.1.50", "192.168.1.255")} << QStringList{"192.168.1.255"}
            << QStringList{loop} + hosts("192.168.1.", {{1, 2}, {26, 49}, {51, 74}, {100, 101}, {200, 200}, {254, 254}});
        // The window would run from -23 to 25 and is cut off below 1. Number 1 is also a fixed
        // one, yet it must be missing because it is the own address.
        QTest::newRow("10.0.0.1 leaves itself out")
            << QList<LanInterface>{iface("eth0", "10.0.0.1", "10.0.0.255")} << QStringList{"10.0.0.255"}
            << QStringList{loop} + hosts("10.0.0.", {{2, 25}, {100, 101}, {200, 200}, {254, 254}});
        // The same at the upper end: the window stops at 254, so 255, the broadcast address here,
        // is not probed as a host.
        QTest::newRow("192.168.0.254")
            << QList<LanInterface>{iface("eth0", "192.168.0.254", "192.168.0.255")} << QStringList{"192.168.0.255"}
            << QStringList{loop} + hosts("192.168.0.", {{1, 2}, {100, 101}, {200, 200}, {230, 253}});
        // A /16 has its broadcast at .255.255; "last byte 255" would be a host address.
        QTest::newRow("real broadcast of a /16")
            << QList<LanInterface>{iface("wlan0", "172.20.3.9", "172.20.255.255")} << QStringList{"172.20.255.255"}
            << QStringList{loop} + hosts("172.20.3.", {{1, 8}, {10, 33}, {100, 101}, {200, 200}, {254, 254}});
        // The windows are 6 to 54 around .30 and 36 to 84 around .60. The second interface adds
        // only what the first has not listed, 55 to 59 and 61 to 84, so no host is probed twice.
        // The broadcast address they share also appears once.
        QTest::newRow("two interfaces, shared hosts once")
            << QList<LanInterface>{iface("eth0", "10.0.0.30", "10.0.0.255"), iface("eth1", "10.0.0.60", "10.0.0.255")}
            << QStringList{"10.0.0.255"}
            << QStringList{loop} + hosts("10.0.0.", {{1, 2}, {6, 29}, {31, 54}, {100, 101}, {200, 200}, {254, 254}}) +
                   hosts("10.0.0.", {{55, 59}, {61, 84}});
        // The two lists follow different rules. A public address still gives its broadcast address
        // but no hosts to probe, so the sweep does not connect to strangers; a link-local address
        // gives neither.
        QTest::newRow("public and link-local give nothing")
            << QList<LanInterface>{iface("eth0", "8.8.4.4", "8.8.4.255"), iface("eth1", "169.254.7.7", "169.254.255.255")}
            << QStringList{"8.8.4.255"} << QStringList{loop};
        // These addresses are all private and have a proper broadcast address, so the name is the
        // only thing that marks the adapter as virtual. A new kind of adapter needs its name
        // prefix added to the service, and a row here.
        QTest::newRow("virtual adapters skipped")
            << QList<LanInterface>{iface("docker0", "172.17.0.1", "172.17.255.255"),
                                   iface("br-1a2b", "172.18.0.1", "172.18.255.255"),
                                   iface("veth12", "10.1.0.1", "10.1.0.255"), iface("virbr0", "192.168.122.1", "192.168.122.255"),
                                   iface("vboxnet0", "192.168.56.1", "192.168.56.255"), iface("tun0", "10.8.0.2", "10.8.0.255"),
                                   iface("tap1", "10.9.0.2", "10.9.0.255"), iface("wg0", "10.10.0.2", "10.10.0.255"),
                                   iface("tailscale0", "10.11.0.2", "10.11.0.255"), iface("ztabc", "10.12.0.2", "10.12.0.255"),
                                   iface("utun3", "10.13.0.2", "10.13.0.255"), iface("bridge100", "10.14.0.2", "10.14.0.255"),
                                   iface("vmnet8", "10.15.0.2", "10.15.0.255")}
            << QStringList{} << QStringList{loop};
        // Without a broadcast address there is no broadcast target, but the sweep still works
        // because it needs only the interface's own address.
        QTest::newRow("no broadcast address")
            << QList<LanInterface>{iface("ppp0", "10.64.0.5", nullptr)} << QStringList{}
            << QStringList{loop} + hosts("10.64.0.", {{1, 4}, {6, 29}, {100, 101}, {200, 200}, {254, 254}});
        QTest::newRow("loopback only") << loopbackOnly() << QStringList{} << QStringList{loop};
    }

    // The service is not started, so nothing is sent to the made-up networks; the two lists are
    // only computed. Both comparisons include the order.
    void broadcastTargetsAndCandidates() {
        QFETCH(QList<LanInterface>, interfaces);
        QFETCH(QStringList, broadcasts);
        QFETCH(QStringList, candidates);
        auto options = loopbackOptions(1);
        options.interfaces = [interfaces]() { return interfaces; };
        auto service = makeService(options);
        QCOMPARE(service->_interfaceBroadcastAddresses(), broadcasts);
        QStringList expected = candidates;
        // Within one address the hosts are ascending; the rows list them in ranges.
        QCOMPARE(service->_candidateLanAddresses(), expected);
    }

    void nearbyHostNumbers() {
        const auto numbers = VelmoraDiscoveryService::_nearbyHostCandidates(1);
        QCOMPARE(numbers.first(), 1); // a fixed number, the own address is dropped later
        // Around 1 the window holds just the 24 numbers from 2 to 25. Of the six fixed numbers 2
        // is already among them, so five are added, which makes 29.
        QCOMPARE(numbers.size(), 24 + 5);
        QVERIFY(std::is_sorted(numbers.begin(), numbers.end()));
        // Around 128 the window is complete with 48 numbers, 104 to 152 without 128, and none of
        // the six fixed numbers falls inside it, which makes 54.
        QCOMPARE(VelmoraDiscoveryService::_nearbyHostCandidates(128).size(), 48 + 6);
    }

    // Rows give one line of a link server's answer, the port that was probed, and the peer it must
    // yield. The probed port is an input because it replaces a port that the answer leaves out or
    // gets wrong.
    void probeAnswers_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("probedPort");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<bool>("hasImage");
        QTest::addColumn<QString>("hash");
        auto row = [](const char* tag, const char* line, int probed, bool accepted, qint64 port = 0,
                      const char* name = "Far", const char* device = "Windows", bool hasImage = false,
                      const char* hash = "") {
            QTest::newRow(tag) << QByteArray(line) << probed << accepted << port << QString::fromUtf8(name)
                               << QString::fromUtf8(device) << hasImage << QString::fromUtf8(hash);
        };
        // The probe went to 45323 but the hello names 45322, and the named port wins. The next row
        // leaves the port out and so keeps 45323.
        row("hello with port", R"({"type":"hello","peerId":"od-windows-far","name":"Far","deviceName":"Windows","port":45322})", 45323, true, 45322);
        row("hello without port", R"({"type":"hello","peerId":"od-windows-far","name":"Far","deviceName":"Windows"})", 45323, true, 45323);
        // An invalid port falls back to the probed one, which has just answered, and not to a
        // fixed default as with beacons.
        row("port out of range", R"({"type":"hello","peerId":"od-windows-far","name":"Far","deviceName":"Windows","port":70000})", 45322, true, 45322);
        row("profile answer", R"({"type":"profile","peerId":"od-windows-far","name":"Far","deviceName":"Windows"})", 45322, true, 45322);
        // The picture is trimmed before hashing, so " abc " gives the same hash as "abc" in the
        // service's own beacon. Only the hash is kept, not the picture.
        row("picture hashed", R"({"type":"hello","peerId":"od-windows-far","name":"Far","deviceName":"Windows","avatarImageBase64":" abc "})", 45322, true, 45322, "Far", "Windows", true, "1a47e90b");
        // The flag looks at the text before trimming and the hash after it, so a blank picture
        // gives true with an empty hash. The service's own profile treats the same input as no
        // picture.
        row("blank picture still counts", R"({"type":"hello","peerId":"od-windows-far","name":"Far","deviceName":"Windows","avatarImageBase64":" "})", 45322, true, 45322, "Far", "Windows", true, "");
        // The default device name differs from the one for beacons, which is "Unknown Device".
        row("defaults", R"({"type":"hello","peerId":"od-windows-far"})", 45322, true, 45322, "Parlio User", "Parlio Device");
        // Hello and profile answers are accepted, while another message type is refused even
        // though it names a peer.
        row("message answer", R"({"type":"message","peerId":"od-windows-far"})", 45322, false);
        row("own id", R"({"type":"hello","peerId":"od-windows-own000000001"})", 45322, false);
        row("numeric name", R"({"type":"hello","peerId":"od-windows-far","name":5})", 45322, false);
        row("picture not text", R"({"type":"hello","peerId":"od-windows-far","avatarImageBase64":true})", 45322, false);
        row("no peer id", R"({"type":"hello"})", 45322, false);
        // C3 opens a two-byte character but 28 is a plain bracket and cannot complete it, so the
        // whole line is refused.
        row("invalid UTF-8", "{\"type\":\"hello\",\"peerId\":\"od-windows-far\",\"name\":\"\xc3\x28\"}", 45322, false);
        row("not JSON", "hello", 45322, false);
    }

    void probeAnswers() {
        QFETCH(QByteArray, line);
        QFETCH(int, probedPort);
        QFETCH(bool, accepted);
        const auto peer = VelmoraDiscoveryService::probeAnswerSighting(line, QStringLiteral("192.168.1.23"), probedPort,
                                                                       kOwnId, DateTime::fromMicros(5));
        QCOMPARE(peer.has_value(), accepted);
        if (!accepted) return;
        QFETCH(qint64, port);
        QFETCH(QString, name);
        QFETCH(QString, deviceName);
        QFETCH(bool, hasImage);
        QFETCH(QString, hash);
        QCOMPARE(peer->address, QStringLiteral("192.168.1.23"));
        QCOMPARE(peer->port, port);
        QCOMPARE(peer->name, name);
        QCOMPARE(peer->deviceName, deviceName);
        QCOMPARE(peer->hasAvatarImageBase64, hasImage);
        QCOMPARE(peer->avatarImageHash, hash);
        QCOMPARE(peer->avatarImageBase64, QString());
        // The answers carry no stable id, so the peer id takes its place.
        QCOMPARE(peer->stableDeviceId, QStringLiteral("od-windows-far"));
    }

    // Reports from multicast DNS are held to a stricter rule than beacons. A loopback or
    // link-local address drops the report instead of merely ranking low, and port 0 drops it
    // instead of becoming 45322.
    void mdnsReports_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("lan address") << QStringLiteral("od-windows-m") << QStringLiteral("10.0.0.9") << 45322 << true;
        QTest::newRow("loopback") << QStringLiteral("od-windows-m") << QStringLiteral("127.0.0.1") << 45322 << false;
        QTest::newRow("link-local") << QStringLiteral("od-windows-m") << QStringLiteral("169.254.1.1") << 45322 << false;
        QTest::newRow("wildcard") << QStringLiteral("od-windows-m") << QStringLiteral("0.0.0.0") << 45322 << false;
        QTest::newRow("empty address") << QStringLiteral("od-windows-m") << QStringLiteral("") << 45322 << false;
        QTest::newRow("port 0") << QStringLiteral("od-windows-m") << QStringLiteral("10.0.0.9") << 0 << false;
        QTest::newRow("own id") << kOwnId << QStringLiteral("10.0.0.9") << 45322 << false;
    }

    void mdnsReports() {
        QFETCH(QString, id);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, accepted);
        auto service = makeService(loopbackOptions(1));
        MdnsFoundReport report;
        report.id = id;
        report.name = QStringLiteral("M");
        report.deviceName = QStringLiteral("Windows PC");
        report.platform = QStringLiteral("windows");
        report.address = address;
        report.port = port;
        // Handled within the call, so the table can be checked at once without start() or an event
        // loop.
        service->_handleBonjourEvent(report);
        QCOMPARE(service->peers().size(), accepted ? 1 : 0);
    }

    // A multicast DNS report carries no stable id here. If the peer is already known from a
    // beacon, the stable id learned there must survive; replacing it with the plain id would make
    // the same device look like another one.
    void mdnsKeepsTheBeaconStableId() {
        auto service = makeService(loopbackOptions(1));
        service->_handleDatagram(beaconFor(QStringLiteral("od-windows-m")), QHostAddress(QStringLiteral("10.0.0.9")));
        MdnsFoundReport report;
        report.id = QStringLiteral("od-windows-m");
        report.name = QStringLiteral("Bob");
        report.address = QStringLiteral("10.0.0.9");
        report.port = 45322;
        service->_handleBonjourEvent(report);
        QCOMPARE(service->peers().value(0).stableDeviceId, QStringLiteral("sd-od-windows-m"));
        // The same report under an id not seen before has nothing to keep, so the stable id
        // becomes the id itself. The newest sighting is first in the list, so value(0) is now this
        // peer and not the earlier one.
        report.id = QStringLiteral("od-windows-n");
        service->_handleBonjourEvent(report);
        QCOMPARE(service->peers().value(0).stableDeviceId, QStringLiteral("od-windows-n"));
    }
};

// Starts a QCoreApplication, which gives the sockets and timers an event loop without needing a
// display. The .moc file has to be included after it because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(DiscoveryServiceTest)
#include "tst_discovery_service.moc"
