/*
 * Feeds an mDNS service prepared DNS datagrams and compares the reports it gives and the datagrams
 * it sends. Most tests build a Fixture, produce bytes with the writer helpers, pass them to
 * handleDatagram and read the collected reports or a spy on datagramSent; a few use real UDP
 * sockets on loopback. Receiving through handleDatagram works without start(), but sending needs a
 * started service with at least one interface. TTLs and the answer limit follow the manual clock,
 * while the interface refresh and socket reads need the Qt event loop, which is why those checks
 * use the QTRY macros.
 */
#include <QtTest>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <random>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "services/mdns/mdns_packet.h"
#include "services/mdns/mdns_writer.h"
#include "services/mdns/mdns_reader.h"
#include "services/mdns/ondalix_mdns_service.h"
#include "utils/clock.h"

namespace {
const QString Service = QStringLiteral("_ondalix._tcp.local");
// Both ids are already in label form and 23 characters long, so their DNS names contain them
// unchanged and a digit appended to PeerId stays inside the 48-character cut and gives a distinct
// peer.
const QString OwnId = QStringLiteral("od-windows-own000000001");
const QString PeerId = QStringLiteral("od-windows-peer00000002");

// Builds a complete payload, from which a test spoils one value at a time. The port is stored as
// an int, which matters because localRecords turns down a port held as text; the non-ASCII default
// name also checks that TXT values survive encoding and decoding.
QVariantMap payloadFor(const QString& id, int port = 45322, const QString& name = QStringLiteral("Parlio 用户")) {
    return {
        {QStringLiteral("protocol"), QStringLiteral("ondalix.discovery.v1")},
        {QStringLiteral("id"), id},
        {QStringLiteral("stableDeviceId"), QStringLiteral("sd-") + id},
        {QStringLiteral("name"), name},
        {QStringLiteral("avatarAsset"), QStringLiteral("fox")},
        {QStringLiteral("hasAvatarImageBase64"), true},
        {QStringLiteral("avatarImageHash"), QStringLiteral("0a1b2c3d")},
        {QStringLiteral("deviceName"), QStringLiteral("Desk")},
        {QStringLiteral("platform"), QStringLiteral("windows")},
        {QStringLiteral("port"), port},
    };
}

// Asks for the Linux name of the loopback interface; Qt gives index 0 when there is no interface
// of that name.
int loopbackIndex() { return QNetworkInterface::interfaceFromName(QStringLiteral("lo")).index(); }

// A service on loopback only: any free port, the "group" is 127.0.0.1, so what it sends comes
// back to itself and nothing leaves the machine.
struct Fixture {
    ManualClock clock;
    QVariantMap payload = payloadFor(OwnId);
    QList<MdnsFoundReport> reports;
    QList<MdnsInterface> interfaces{{QStringLiteral("lo"), loopbackIndex(), QHostAddress(QStringLiteral("10.9.0.1"))}};
    // Declared last so that it is destroyed first: its callbacks read and write the members above
    // through this, which also means a Fixture must stay where it was built.
    std::unique_ptr<OndalixMdnsService> service;

    explicit Fixture(int maxInstances = 256) {
        OndalixMdnsService::Config config;
        config.group = QHostAddress::LocalHost;
        config.port = 0;
        config.maxInstances = maxInstances;
        // Timers stay quiet during a test; only the interface refresh runs often.
        config.queryIntervalMs = 600'000;
        config.announceIntervalMs = 600'000;
        config.interfaceRefreshMs = 20;
        // Reads the member at each call instead of copying it, so a test can change the list and
        // have the next refresh, 20 ms later at most by the timer, work with the new one.
        config.interfaces = [this] { return interfaces; };
        service = std::make_unique<OndalixMdnsService>([this] { return payload; },
                                                       [this](const MdnsFoundReport& r) { reports.append(r); }, config,
                                                       clock);
    }
};

QByteArray peerResponse(const QString& id, bool withA, std::uint32_t ttl = 120, int port = 45400) {
    auto records = OndalixMdnsService::localRecords(payloadFor(id, port), QHostAddress(QStringLiteral("10.77.0.9")));
    for (auto& r : records) r.ttl = ttl;
    // Relies on the A record being the last of the four, an order that
    // localRecordsNeedIdPortAndAddress checks.
    if (!withA) records.removeLast();
    return MdnsWriter::response(records);
}

// Writes a packet with a single question by hand, since MdnsWriter::query takes only a name and
// the tests need other types too. After the name come the type and then the class, where 1 is the
// Internet class.
QByteArray question(const QString& name, int type) {
    QByteArray out;
    MdnsWriter::writeHeader(out, 0, 0, 1);
    MdnsWriter::writeName(out, name);
    MdnsWriter::writeUint16(out, static_cast<std::uint16_t>(type));
    MdnsWriter::writeUint16(out, 1);
    return out;
}

// The address handed to handleDatagram as the origin; it is not loopback, because a peer without
// an A record is reported under this address and a loopback one gives no report.
const QHostAddress Sender(QStringLiteral("10.77.0.50"));
} // namespace

// Qt Test runs the private slots one by one and feeds each function the rows of its _data twin.
// Every test builds its own service and clock, so no test depends on what an earlier one left
// behind.
class MdnsServiceTest final : public QObject {
    Q_OBJECT

private slots:
    // Rows for turning an id into a DNS label: lower case, other characters replaced by dashes,
    // edges trimmed, then a cut at 48 characters.
    void names_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::newRow("own id form") << QStringLiteral("od-windows-ab12cd34ef56") << QStringLiteral("od-windows-ab12cd34ef56");
        QTest::newRow("upper case") << QStringLiteral("OD-Windows-AB12") << QStringLiteral("od-windows-ab12");
        // Nothing usable is left after trimming, so the fixed word is taken. Different ids can
        // therefore share one label, as this row and the non-latin row do; the label is no
        // substitute for the id.
        QTest::newRow("punctuation only") << QStringLiteral("!!..//") << QStringLiteral("peer");
        // A whole run of replaced characters gives one dash: the two underscores become one, and
        // so do the dot and the space together.
        QTest::newRow("runs become one dash") << QStringLiteral("a__b. c") << QStringLiteral("a-b-c");
        QTest::newRow("edges trimmed") << QStringLiteral("--x y--") << QStringLiteral("x-y");
        // Dashes already in the id are valid characters, not part of a replaced run, so two of
        // them are not merged.
        QTest::newRow("dashes kept") << QStringLiteral("a--b") << QStringLiteral("a--b");
        QTest::newRow("non-latin") << QStringLiteral("用户") << QStringLiteral("peer");
        QTest::newRow("sixty cut to 48") << QString(60, QLatin1Char('a')) << QString(48, QLatin1Char('a'));
        // 47 letters plus "-bbbb" make 52 characters; the cut keeps 48, the last being the dash.
        // It stays because trimming comes before the cut.
        QTest::newRow("cut keeps a trailing dash") << QString(47, QLatin1Char('a')) + QStringLiteral("-bbbb")
                                                   << QString(47, QLatin1Char('a')) + QStringLiteral("-");
    }
    void names() {
        QFETCH(QString, id);
        QFETCH(QString, label);
        QCOMPARE(OndalixMdnsService::label(id), label);
        // Instance and host name both build on the same label: "a__b. c" gives
        // a-b-c._ondalix._tcp.local and ondalix-a-b-c.local.
        QCOMPARE(OndalixMdnsService::instanceName(id), label + QStringLiteral("._ondalix._tcp.local"));
        QCOMPARE(OndalixMdnsService::hostName(id), QStringLiteral("ondalix-") + label + QStringLiteral(".local"));
    }

    // Each row after the first spoils one requirement; the result must then be an empty list, not
    // a partial set of records.
    void localRecordsNeedIdPortAndAddress_data() {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("records");
        QTest::newRow("complete") << payloadFor(OwnId) << QStringLiteral("10.0.0.1") << true;
        QVariantMap blankId = payloadFor(QStringLiteral("  "));
        QTest::newRow("blank id") << blankId << QStringLiteral("10.0.0.1") << false;
        QTest::newRow("port 0") << payloadFor(OwnId, 0) << QStringLiteral("10.0.0.1") << false;
        // An SRV record holds the port in 16 bits, so the highest is 65535; 70000 cut to that
        // width would silently announce port 4464.
        QTest::newRow("port over 16 bits") << payloadFor(OwnId, 70000) << QStringLiteral("10.0.0.1") << false;
        QVariantMap textPort = payloadFor(OwnId);
        textPort[QStringLiteral("port")] = QStringLiteral("45322");
        QTest::newRow("port as text") << textPort << QStringLiteral("10.0.0.1") << false;
        // An empty text gives a null QHostAddress, as for an interface without a usable address.
        QTest::newRow("no address") << payloadFor(OwnId) << QString() << false;
        // An A record has room for four bytes, so only an IPv4 address can be published.
        QTest::newRow("ipv6 address") << payloadFor(OwnId) << QStringLiteral("fe80::1") << false;
    }
    void localRecordsNeedIdPortAndAddress() {
        QFETCH(QVariantMap, payload);
        QFETCH(QString, address);
        QFETCH(bool, records);
        const auto list = OndalixMdnsService::localRecords(payload, QHostAddress(address));
        QCOMPARE(!list.isEmpty(), records);
        if (!records) return;
        // The order PTR, SRV, TXT, A is relied on elsewhere: peerResponse drops the last record,
        // and the announcement test reads the address from answers[3].
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[0].type, MdnsRecord::TypePtr);
        QCOMPARE(list[1].type, MdnsRecord::TypeSrv);
        QCOMPARE(list[2].type, MdnsRecord::TypeTxt);
        QCOMPARE(list[3].type, MdnsRecord::TypeA);
        QStringList keys;
        for (const auto& [k, v] : *list[2].txt) keys << k;
        // Compares the keys as a list, so their order in the TXT record is fixed as well as their
        // presence.
        QCOMPARE(keys, (QStringList{"protocol", "id", "name", "avatarAsset", "hasAvatarImageBase64", "avatarImageHash",
                                    "deviceName", "platform", "stableDeviceId"}));
        // The flag travels as "1", the one spelling the receiving side takes as true.
        QCOMPARE(list[2].txtValue(QStringLiteral("hasAvatarImageBase64")), QStringLiteral("1"));
        // The port is carried by the SRV record alone, so there are no two values that could
        // disagree.
        QVERIFY(!list[2].txtValue(QStringLiteral("port")));
    }

    // Names of bridges, containers, tunnels and similar links, which are recognised by how the
    // name begins, not by any property of the device.
    void virtualInterfaces_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isVirtual");
        for (const char* n : {"docker0", "br-1a2b", "veth12", "virbr0", "vboxnet0", "tun0", "tap1", "wg0", "tailscale0",
                              "zt7", "utun3", "awdl0", "llw0", "gif0", "stf0"})
            QTest::newRow(n) << QString::fromLatin1(n) << true;
        // Docker0 stands among the ordinary names because the match is case-sensitive.
        for (const char* n : {"eth0", "enp3s0", "wlan0", "lan0", "Docker0"}) QTest::newRow(n) << QString::fromLatin1(n) << false;
    }
    void virtualInterfaces() {
        QFETCH(QString, name);
        QFETCH(bool, isVirtual);
        QCOMPARE(OndalixMdnsService::isVirtualInterface(name), isVirtual);
    }

    void peerResponseGivesOneReport_data() {
        QTest::addColumn<bool>("withA");
        QTest::addColumn<QString>("address");
        QTest::newRow("address from the A record") << true << QStringLiteral("10.77.0.9");
        QTest::newRow("address from the sender") << false << Sender.toString();
    }
    // A packet with PTR, SRV and TXT, with or without A, must give exactly one report, not one for
    // each record. The service is not started here, since reading a datagram needs no socket.
    void peerResponseGivesOneReport() {
        QFETCH(bool, withA);
        QFETCH(QString, address);
        Fixture f;
        f.service->handleDatagram(peerResponse(PeerId, withA), Sender, 0);
        QCOMPARE(f.reports.size(), 1);
        const auto& r = f.reports.first();
        QCOMPARE(r.id, PeerId);
        QCOMPARE(r.name, QStringLiteral("Parlio 用户"));
        QCOMPARE(r.address, address);
        QCOMPARE(r.port, 45400);
        QCOMPARE(r.stableDeviceId, QStringLiteral("sd-") + PeerId);
        QVERIFY(r.hasAvatarImageBase64);
        QCOMPARE(r.avatarImageHash, QStringLiteral("0a1b2c3d"));
        const QVariantMap map = r.toVariantMap();
        QCOMPARE(map.value(QStringLiteral("event")), QVariant(QStringLiteral("found")));
        QCOMPARE(map.value(QStringLiteral("source")), QVariant(QStringLiteral("mdns")));
        // Checks the stored type and not just the value, because a QVariant holding the port as
        // text or as another integer type could still convert to the right number.
        QCOMPARE(map.value(QStringLiteral("port")).typeId(), QMetaType::Int);
    }

    // SRV and TXT of one instance are enough for a report: there is no PTR here, no A record, and
    // the instance belongs to another service type. The id comes from the TXT record, and missing
    // texts get the defaults checked below.
    void reportDefaultsWhenTxtIsSparse() {
        Fixture f;
        const QString instance = QStringLiteral("printer._other._tcp.local");
        const QByteArray bytes = MdnsWriter::response({
            MdnsRecord::makeSrv(instance, 120, QStringLiteral("box.local"), 631),
            MdnsRecord::makeTxt(instance, 120, {{QStringLiteral("id"), QStringLiteral("foreign")},
                                                {QStringLiteral("hasAvatarImageBase64"), QStringLiteral("true")}}),
        });
        f.service->handleDatagram(bytes, Sender, 0);
        QCOMPARE(f.reports.size(), 1);
        const auto& r = f.reports.first();
        QCOMPARE(r.name, QStringLiteral("Parlio User"));
        QCOMPARE(r.deviceName, QStringLiteral("Windows PC"));
        QCOMPARE(r.platform, QStringLiteral("windows"));
        QVERIFY(!r.hasAvatarImageBase64); // only "1" counts
        QCOMPARE(r.stableDeviceId, QString()); // none published: the discovery side keeps its own
    }

    // Three reasons for silence, then proof that silence does not mean forgetting: the peer turned
    // down for its loopback address is still in the table and is reported as soon as a usable
    // address arrives.
    void skipsOwnInstanceLoopbackAndUnnamedInstances() {
        Fixture f;
        f.service->handleDatagram(peerResponse(OwnId, true), Sender, 0);
        QCOMPARE(f.reports.size(), 0);
        f.service->handleDatagram(peerResponse(PeerId, false), QHostAddress::LocalHost, 0);
        QCOMPARE(f.reports.size(), 0);
        // A third device's datagram that names nothing known gives no report.
        QByteArray other = MdnsWriter::response({MdnsRecord::makeA(QStringLiteral("x.local"), 120, QHostAddress(QStringLiteral("10.1.1.1")))});
        f.service->handleDatagram(other, QHostAddress(QStringLiteral("10.77.0.77")), 0);
        QCOMPARE(f.reports.size(), 0);
        // The instance is known now: a later A record for its host reports it again.
        const QByteArray aOnly = MdnsWriter::response(
            {MdnsRecord::makeA(OndalixMdnsService::hostName(PeerId), 120, QHostAddress(QStringLiteral("10.77.0.10")))});
        f.service->handleDatagram(aOnly, QHostAddress(QStringLiteral("10.77.0.77")), 0);
        QCOMPARE(f.reports.size(), 1);
        QCOMPARE(f.reports.first().address, QStringLiteral("10.77.0.10"));
    }

    // Follows one peer through expiry and then through a goodbye, counting both table entries and
    // reports, since either could go wrong alone.
    void ttlIsHonouredAndZeroSaysGoodbye() {
        Fixture f;
        f.service->handleDatagram(peerResponse(PeerId, true), Sender, 0);
        QCOMPARE(f.service->instanceCount(), 1);
        const QByteArray aOnly = MdnsWriter::response(
            {MdnsRecord::makeA(OndalixMdnsService::hostName(PeerId), 120, QHostAddress(QStringLiteral("10.77.0.9")))});
        f.clock.advanceMillis(119'000);
        // At 119 s the peer's records still have one second to live, so the A record leads to a
        // second report. It does not extend the life of SRV and TXT: two seconds later, at 121 s,
        // the same packet finds nothing.
        f.service->handleDatagram(aOnly, Sender, 0);
        QCOMPARE(f.reports.size(), 2);
        f.clock.advanceMillis(2'000); // past the 120 s of the last PTR/SRV/TXT
        f.service->handleDatagram(aOnly, Sender, 0);
        QCOMPARE(f.reports.size(), 2);
        QCOMPARE(f.service->instanceCount(), 0);

        f.service->handleDatagram(peerResponse(PeerId, true), Sender, 0);
        QCOMPARE(f.service->instanceCount(), 1);
        // The same records with ttl 0 remove the peer at once and give no report, so the count
        // stays at the three from before.
        f.service->handleDatagram(peerResponse(PeerId, true, 0), Sender, 0);
        QCOMPARE(f.service->instanceCount(), 0);
        QCOMPARE(f.reports.size(), 3);
    }

    void instanceTableIsCapped() {
        Fixture f(4);
        // Each of the ten peers is reported although the table holds four: the limit bounds what
        // is remembered, not what is reported.
        for (int i = 0; i < 10; ++i) f.service->handleDatagram(peerResponse(PeerId + QString::number(i), true), Sender, 0);
        QCOMPARE(f.service->instanceCount(), 4);
        QCOMPARE(f.reports.size(), 10);
        // The newest survive: a bare A record for the last host still finds it.
        f.reports.clear();
        const QByteArray aOnly = MdnsWriter::response(
            {MdnsRecord::makeA(OndalixMdnsService::hostName(PeerId + QStringLiteral("9")), 120, QHostAddress(QStringLiteral("10.77.0.9")))});
        f.service->handleDatagram(aOnly, Sender, 0);
        QCOMPARE(f.reports.size(), 1);
    }

    // Which questions concern this device. The types are the standard DNS numbers: 1 is A, 12 PTR,
    // 33 SRV and 255 ANY.
    void questionsThatTriggerAnAnswer_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("answers");
        QTest::newRow("service PTR") << Service << 12 << true;
        // DNS names compare without regard to case, so the upper-case spelling must be answered
        // too.
        QTest::newRow("service PTR upper case") << QStringLiteral("_ONDALIX._tcp.local") << 12 << true;
        // ANY is answered for the device's own instance name but not for the service name, where
        // only PTR counts.
        QTest::newRow("service ANY") << Service << 255 << false;
        QTest::newRow("own host A") << OndalixMdnsService::hostName(OwnId) << 1 << true;
        QTest::newRow("own instance ANY") << OndalixMdnsService::instanceName(OwnId) << 255 << true;
        QTest::newRow("own instance SRV") << OndalixMdnsService::instanceName(OwnId) << 33 << true;
        QTest::newRow("other service") << QStringLiteral("_http._tcp.local") << 12 << false;
        QTest::newRow("other host") << OndalixMdnsService::hostName(PeerId) << 1 << false;
    }
    void questionsThatTriggerAnAnswer() {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(bool, answers);
        Fixture f;
        f.service->start();
        QVERIFY(f.service->isBound());
        // The spy is attached after start(), so whatever the service sends while starting is not
        // counted as an answer.
        QSignalSpy sent(f.service.get(), &OndalixMdnsService::datagramSent);
        f.service->handleDatagram(question(name, type), Sender, loopbackIndex());
        QCOMPARE(sent.size(), answers ? 1 : 0);
        if (answers) {
            const auto packet = MdnsReader::decodePacket(sent.first().first().toByteArray());
            QVERIFY(packet);
            // An answer carries the full set of four records whatever was asked, even for a plain
            // A question, so the asker needs no second query.
            QCOMPARE(packet->answers.size(), 4);
        }
    }

    void answersAreRateLimitedPerInterface() {
        Fixture f;
        const int lo = loopbackIndex();
        // An index that need not belong to a real link: the test reads the index from the signal.
        // It is added before start() so that the service knows it from the beginning.
        f.interfaces.append({QStringLiteral("second"), lo + 1000, QHostAddress(QStringLiteral("10.9.1.1"))});
        f.service->start();
        QSignalSpy sent(f.service.get(), &OndalixMdnsService::datagramSent);
        const QByteArray q = question(Service, 12);
        f.service->handleDatagram(q, Sender, lo);
        f.service->handleDatagram(q, Sender, lo);
        // The clock has not moved between the two equal questions, so the second falls within the
        // limit and gets no answer.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0][1].toInt(), lo);
        f.service->handleDatagram(q, Sender, lo + 1000); // another link has its own budget
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1][1].toInt(), lo + 1000);
        // The edge of the one-second window: 999 ms after the answer a question is still ignored,
        // and at exactly 1000 ms it is answered.
        f.clock.advanceMillis(999);
        f.service->handleDatagram(q, Sender, lo);
        QCOMPARE(sent.size(), 2);
        f.clock.advanceMillis(1);
        f.service->handleDatagram(q, Sender, lo);
        QCOMPARE(sent.size(), 3);
    }

    void eachInterfaceAnnouncesItsOwnAddress() {
        Fixture f;
        const int lo = loopbackIndex();
        f.interfaces.append({QStringLiteral("second"), lo + 1000, QHostAddress(QStringLiteral("10.9.1.1"))});
        f.service->start();
        QSignalSpy sent(f.service.get(), &OndalixMdnsService::datagramSent);
        f.service->announce();
        QCOMPARE(sent.size(), 2);
        // Keyed by interface index so that the order in which the interfaces are served does not
        // matter.
        QHash<int, QString> addressByInterface;
        for (const auto& call : sent) {
            const auto packet = MdnsReader::decodePacket(call[0].toByteArray());
            QVERIFY(packet);
            QCOMPARE(packet->answers.size(), 4);
            // The A record is the fourth answer; its address has to be that of the interface the
            // datagram goes out on, or peers on that link could not connect.
            addressByInterface.insert(call[1].toInt(), packet->answers[3].address->toString());
        }
        QCOMPARE(addressByInterface.value(lo), QStringLiteral("10.9.0.1"));
        QCOMPARE(addressByInterface.value(lo + 1000), QStringLiteral("10.9.1.1"));
    }

    void noAnnouncementWithoutAddressOrSocket() {
        Fixture f;
        QSignalSpy sent(f.service.get(), &OndalixMdnsService::datagramSent);
        f.service->announce(); // not started: no socket
        f.service->query();
        QCOMPARE(sent.size(), 0);
        f.interfaces.clear();
        f.service->start();
        QCOMPARE(sent.size(), 0); // neither query nor announcement without an interface
        f.interfaces.append({QStringLiteral("lo"), loopbackIndex(), QHostAddress(QStringLiteral("10.9.0.1"))});
        // The comma expression announces again at each try, because an announcement made before
        // the refresh finds no interface and sends nothing. Between tries the macro runs the event
        // loop, which lets the refresh timer fire.
        QTRY_VERIFY((f.service->announce(), sent.size() >= 1)); // the interface refresh picks it up
    }

    // Goes through the operating system's sockets, from start() to stop() and dispose(), to cover
    // the path that handleDatagram skips in other tests.
    void realSocketReceivesAndStops() {
        Fixture f;
        f.service->start();
        QVERIFY(f.service->isBound());
        const quint16 port = f.service->boundPort();
        QVERIFY(port != 0);
        f.service->start(); // a second start changes nothing
        QCOMPARE(f.service->boundPort(), port);
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        peer.writeDatagram(peerResponse(PeerId, true), QHostAddress::LocalHost, port);
        QTRY_COMPARE(f.reports.size(), 1);
        // The datagram came from loopback, yet it is reported because its A record names another
        // address.
        QCOMPARE(f.reports.first().address, QStringLiteral("10.77.0.9"));
        // A question that arrives on loopback is answered on loopback only.
        f.interfaces.append({QStringLiteral("second"), loopbackIndex() + 1000, QHostAddress(QStringLiteral("10.9.1.1"))});
        QSignalSpy announced(f.service.get(), &OndalixMdnsService::datagramSent);
        QTRY_VERIFY((f.service->announce(), announced.size() >= 2)); // a refresh took the new list
        QSignalSpy sent(f.service.get(), &OndalixMdnsService::datagramSent);
        // Moves the clock well past the one-second answer limit, so an earlier answer on loopback
        // cannot suppress the one expected here.
        f.clock.advanceMillis(5000);
        peer.writeDatagram(MdnsWriter::query(Service), QHostAddress::LocalHost, port);
        QTRY_VERIFY(sent.size() >= 1);
        // The wait above ends at the first datagram; this makes sure the question was not also
        // answered on the second interface.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0][1].toInt(), loopbackIndex());
        f.service->stop();
        QVERIFY(!f.service->isBound());
        // stop() also forgets the known peers.
        QCOMPARE(f.service->instanceCount(), 0);
        f.service->dispose();
        f.service->start();
        // dispose() is final: a later start() must not bind again.
        QVERIFY(!f.service->isBound());
    }

    // A burst must not hold up the event loop. The handler queues a zero timer at the first
    // report, and that timer notes how many reports exist when the loop next gets a turn: at most
    // 10 if reading pauses as configured, 40 if the service drained the socket in one go.
    void floodIsReadInTurns() {
        constexpr int PerTurn = 10;
        constexpr int Sent = 40;
        Fixture f; // its clock, payload and interfaces; the service under test reports below
        // Reports seen when the loop first gets a turn after the first report.
        int reportsAtFirstTurn = -1;
        auto handler = [&](const MdnsFoundReport& r) {
            if (f.reports.isEmpty())
                QTimer::singleShot(0, [&] { reportsAtFirstTurn = static_cast<int>(f.reports.size()); });
            f.reports.append(r);
        };
        OndalixMdnsService::Config config;
        config.group = QHostAddress::LocalHost;
        config.port = 0;
        config.maxDatagramsPerTurn = PerTurn;
        config.queryIntervalMs = config.announceIntervalMs = 600'000;
        config.interfaces = [&f] { return f.interfaces; };
        OndalixMdnsService service([&f] { return f.payload; }, handler, config, f.clock);
        service.start();
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        // All of them wait in the socket before the service reads any.
        for (int i = 0; i < Sent; ++i)
            QVERIFY(peer.writeDatagram(peerResponse(PeerId + QString::number(i), true), QHostAddress::LocalHost,
                                       service.boundPort()) > 0);
        QTRY_COMPARE(f.reports.size(), Sent);
        // The starting value of -1 would pass the upper limit below, so this first makes sure that
        // the timer ran.
        QVERIFY(reportsAtFirstTurn > 0);
        QVERIFY2(reportsAtFirstTurn <= PerTurn, qPrintable(QString::number(reportsAtFirstTurn)));
    }

    void handlerMayStopTheServiceMidReport() {
        Fixture f;
        f.service->start();
        // One datagram naming two peers; the first report stops the service.
        QByteArray both = peerResponse(PeerId + QStringLiteral("a"), true);
        const auto second = MdnsReader::decodePacket(peerResponse(PeerId + QStringLiteral("b"), true));
        QVERIFY(second);
        // Joins the answers of two packets into one datagram of eight records.
        both = MdnsWriter::response(MdnsReader::decodePacket(both)->answers + second->answers);
        int calls = 0;
        OndalixMdnsService::Config config;
        config.group = QHostAddress::LocalHost;
        config.port = 0;
        config.interfaces = [&f] { return f.interfaces; };
        // The handler needs the service, which does not exist yet while the handler is being
        // built; the pointer is set before any datagram is handled.
        OndalixMdnsService* self = nullptr;
        OndalixMdnsService service([] { return payloadFor(OwnId); },
                                   [&](const MdnsFoundReport&) {
                                       ++calls;
                                       // stop() empties the table while handleDatagram is still
                                       // going through the peers to report, so that loop has to
                                       // notice it and end without touching the removed entries.
                                       self->stop();
                                   },
                                   config, f.clock);
        self = &service;
        service.start();
        service.handleDatagram(both, Sender, 0);
        QCOMPARE(calls, 1);
        QVERIFY(!service.isBound());
        // The control: a service whose handler does not stop it reports both peers from the same
        // bytes, so the single call above was due to stop().
        f.service->handleDatagram(both, Sender, 0);
        QCOMPARE(f.reports.size(), 2);
    }

    // Damaged packets must neither grow the table past its limit nor produce a loopback address.
    // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
    void garbageKeepsTheTableBounded() {
        Fixture f(8);
        std::mt19937 random(7);
        for (int round = 0; round < 2000; ++round) {
            QByteArray bytes = peerResponse(PeerId + QString::number(round % 50), round % 2 == 0);
            // Overwrites one to four bytes. The limit is drawn anew at each check of the loop, so
            // a change to this line shifts the random sequence for all later rounds.
            for (int e = 0; e < 1 + int(random() % 4); ++e) bytes[qsizetype(random() % bytes.size())] = char(random() & 0xFF);
            f.service->handleDatagram(bytes, Sender, 0);
            QVERIFY(f.service->instanceCount() <= 8);
        }
        for (const auto& r : std::as_const(f.reports)) QVERIFY(r.address != QStringLiteral("127.0.0.1"));
        // Makes sure that some packets were still readable; otherwise the checks above would pass
        // with nothing tested.
        QVERIFY(!f.reports.isEmpty());
    }

    void sharesThePortWithAnotherResponder() {
        // Another responder on the machine (avahi sets SO_REUSEADDR and SO_REUSEPORT) holds the port.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(fd >= 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        // The zeroed port makes bind choose a free one, which getsockname then reads back. The two
        // reuse options have to be set before bind to have an effect on it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        const quint16 port = ntohs(address.sin_port);

        ManualClock clock;
        OndalixMdnsService::Config config;
        config.group = QHostAddress::LocalHost;
        config.port = port;
        // With no interface the service sends nothing, so the test is about binding alone.
        config.interfaces = [] { return QList<MdnsInterface>(); };
        OndalixMdnsService service([] { return payloadFor(OwnId); }, [](const MdnsFoundReport&) {}, config, clock);
        service.start();
        QVERIFY(service.isBound());
        // Comparing the number shows that the service really shares the port and has not moved to
        // another free one.
        QCOMPARE(service.boundPort(), port);
        service.stop();
        ::close(fd);
    }
};

// Supplies a core application without a GUI; the timers and sockets need its event loop.
QTEST_GUILESS_MAIN(MdnsServiceTest)
#include "tst_service.moc"
