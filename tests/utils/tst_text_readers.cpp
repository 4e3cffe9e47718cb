// Every reader of text from JSON, a peer or a stored file decodes it the same way: a leading
// U+FEFF is part of the value, so one peer id never reads as two.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "models/json_fields.h"
#include "services/discovery/velmora_discovery_service.h"
#include "services/link/link_packet_codec.h"
#include "state/history/history_loader.h"
#include "state/identity/identity_store.h"
#include "state/settings/receive_save_locations.h"
#include "utils/clock.h"
#include "utils/json_file.h"

namespace {

const QString kOwnId = QStringLiteral("od-windows-own000000001");
const QString kPlainId = QStringLiteral("od-windows-far000000002");
const QString kMarkedId = QChar(0xFEFF) + kPlainId;
// The id as a JSON text: the escape a peer may send, read by the JSON library into UTF-8.
const QByteArray kMarkedJson = R"("\uFEFFod-windows-far000000002")";

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What one reader makes of a text that holds the marked id; empty when it takes nothing.
QString readThrough(const QString& reader, const QString& folder) {
    ManualClock clock;
    IdSource ids(clock);
    const DateTime now = DateTime::fromMicros(1'700'000'000'000'000);
    if (reader == QLatin1String("fromStd")) {
        return fromStd(std::string("\xEF\xBB\xBF") + kPlainId.toStdString());
    }
    if (reader == QLatin1String("JsonFields::text")) {
        return JsonFields::text(nlohmann::json::parse(kMarkedJson.toStdString()));
    }
    if (reader == QLatin1String("hello")) {
        const QByteArray line = R"({"type":"hello","peerId":)" + kMarkedJson + R"(,"name":"Far","platform":"windows"})";
        const LinkLineResult result = decodeLinkLine(line, LinkLineContext{kOwnId, QString(), ids, clock});
        return result.event ? result.event->peerId : QString();
    }
    if (reader == QLatin1String("beacon")) {
        const QByteArray datagram =
            R"({"protocol":"ondalix.discovery.v1","id":)" + kMarkedJson + R"(,"name":"Far","port":45322})";
        const auto peer = VelmoraDiscoveryService::beaconSighting(datagram, QStringLiteral("192.168.1.20"), kOwnId, now);
        return peer ? peer->id : QString();
    }
    if (reader == QLatin1String("probe answer")) {
        const QByteArray line = R"({"type":"hello","peerId":)" + kMarkedJson + R"(,"name":"Far"})";
        const auto peer =
            VelmoraDiscoveryService::probeAnswerSighting(line, QStringLiteral("192.168.1.23"), 45322, kOwnId, now);
        return peer ? peer->id : QString();
    }
    if (reader == QLatin1String("history registry") || reader == QLatin1String("history device ids")) {
        const QByteArray stored = R"({"messages":[],"conversations":[)" + kMarkedJson +
                                  R"(],"stableDeviceIds":{)" + kMarkedJson + R"(:"sd-far"},"conversationCreatedAt":{}})";
        if (!writeFile(QDir(folder).filePath(QStringLiteral("messages.json")), stored)) {
            return QStringLiteral("<not written>");
        }
        HistoryLoader::Inputs inputs;
        inputs.dataFolder = folder;
        inputs.localPeerId = kOwnId;
        inputs.clock = &clock;
        const HistoryLoader::Result result = HistoryLoader::load(inputs);
        if (reader == QLatin1String("history registry")) {
            return result.data.conversationIds.value(0);
        }
        const QStringList keys = result.data.stableDeviceIds.keys();
        return keys.value(0);
    }
    if (reader == QLatin1String("settings")) {
        const auto locations = ReceiveSaveLocations::fromJson(
            nlohmann::ordered_json::parse(R"({"commonPath":)" + kMarkedJson.toStdString() + "}"));
        return locations.commonPath().value_or(QString());
    }
    return QStringLiteral("<unknown reader>");
}

} // namespace

class TextReadersTest final : public QObject {
    Q_OBJECT

private slots:
    void leadingMarkIsKept_data() {
        QTest::addColumn<QString>("reader");
        for (const char* reader : {"fromStd", "JsonFields::text", "hello", "beacon", "probe answer", "history registry",
                                   "history device ids", "settings"}) {
            QTest::newRow(reader) << QString::fromLatin1(reader);
        }
    }
    void leadingMarkIsKept() {
        QFETCH(QString, reader);
        QTemporaryDir dir;
        QCOMPARE(readThrough(reader, dir.path()), kMarkedId);
    }

    // A mark in the middle, or a text without one, reads as it always did.
    void otherTextsUnchanged_data() {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("od-windows-a") << QStringLiteral("od-windows-a");
        QTest::newRow("inner mark") << QByteArray("a\xEF\xBB\xBF" "b") << QStringLiteral("a\uFEFFb");
        QTest::newRow("two marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx") << QStringLiteral("\uFEFF\uFEFFx");
        QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("\uFEFF");
        QTest::newRow("invalid byte") << QByteArray("a\xFF") << QStringLiteral("a\uFFFD");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void otherTextsUnchanged() {
        QFETCH(QByteArray, utf8);
        QFETCH(QString, text);
        QCOMPARE(fromStd(utf8.toStdString()), text);
    }

    // The identity store keeps its own id only in the form this device makes; a marked id is
    // never read as the unmarked one.
    void identityIsNotReadWithoutItsMark() {
        QTemporaryDir dir;
        QVERIFY(writeFile(QDir(dir.path()).filePath(QStringLiteral("identity.json")),
                          R"({"peerId":)" + kMarkedJson + R"(,"stableDeviceId":"sd-windows-1"})"));
        const IdentityStore store(dir.path());
        QVERIFY(store.stableLocalPeerId() != kPlainId);
    }
};

QTEST_GUILESS_MAIN(TextReadersTest)
#include "tst_text_readers.moc"
