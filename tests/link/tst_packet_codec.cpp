/*
 * Checks the text lines that two linked devices exchange, in both directions. Writer checks
 * compare each packet with a golden line byte for byte. Reader checks decode a line for a given
 * own id, bound peer and hand-set clock, then compare the action, the error flag and the event
 * flattened to one string by describe(). Lines are also parsed and decoded in two separate steps,
 * and both routes must agree. Further tests hold the bounds on depth, value counts and line size,
 * and tie the sender's size estimate to what the receiving framer accepts. Local times in the
 * tables depend on the time zone that initTestCase sets before the first table is built.
 */
#include <QtTest>

#include "services/link/link_line_framer.h"
#include "services/link/link_packet_codec.h"
#include "services/link/velmora_connection_service.h"
#include "utils/json_file.h"
#include "support/test_metatypes.h"
#include "support/test_zone.h"
#include "utils/clock.h"

using Json = nlohmann::ordered_json;

// Slots are only declared here: moc loses its way in raw strings holding backslashes, so every
// packet text stands below the class.
class LinkPacketCodecTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these private slots through moc and runs initTestCase before the others. A
    // slot named X_data fills the table for X, which then runs once per row, so a new table test
    // needs both slots declared here under matching names.
    void initTestCase();
    void writesGoldenLines_data();
    void writesGoldenLines();
    void chunkWriterMatchesGeneralWriter();
    void decodesLines_data();
    void decodesLines();
    void longTextsAreReadInTheirLine_data();
    void longTextsAreReadInTheirLine();
    void writtenPacketsReadBack();
    void platformByPeerId_data();
    void platformByPeerId();
    void deviceNameFromHostName();
    void parseLimits_data();
    void parseLimits();
    void byteOrderMarks();
    void parsesOnlyWhatPacketsRead_data();
    void parsesOnlyWhatPacketsRead();
    void loggedErrorIsCut();
    void chunkPayloadEscapeAtEveryPlace();
    void messageLineBytesCountsTheWrittenLine_data();
    void messageLineBytesCountsTheWrittenLine();
    void aMessageFitsThePeerExactlyWhenItsReaderTakesIt_data();
    void aMessageFitsThePeerExactlyWhenItsReaderTakesIt();
};

namespace {

// 2023-11-14T22:13:20Z, 23:13:20 in Berlin (winter time).
constexpr std::int64_t kInstant = 1'700'000'000'000'000;
// The prefixes matter as much as the ids. A reader that finds no usable platform in a packet
// derives one from the peer id, so kSelf yields windows and kPeer yields macos in the expected
// events.
const QString kSelf = QStringLiteral("od-windows-self00000000");
const QString kPeer = QStringLiteral("od-macos-peer00000001");

// The values are positional, so their order must follow the field order of LinkProfileFields. The
// avatar image is an empty text, which the writer puts out as "" and not as null. No platform is
// given here, yet kProfileKeys expects "windows", which therefore comes from the writer.
LinkProfileFields ownProfile() {
    return LinkProfileFields{QStringLiteral("sd-windows-abcdefghijkl"),
                             QString::fromUtf8("Änne 李"),
                             QStringLiteral("avatar.desktop"),
                             QString(),
                             QStringLiteral("ann-pc"),
                             45322};
}

const QByteArray kProfileKeys = QByteArray(R"("stableDeviceId":"sd-windows-abcdefghijkl","name":"Änne 李",)"
                                           R"("avatarAsset":"avatar.desktop","avatarImageBase64":"",)"
                                           R"("deviceName":"ann-pc","platform":"windows","port":45322)");

// An outgoing group with more set than may travel. The contact, direction, status and local paths
// are filled in so that the golden line can show that they stay behind. The second attachment has
// no payload, which gives a null beside the first one's "AAEC", and the extra 123456 microseconds
// must show up as the fraction .123456.
TransferMessage imageGroup() {
    TransferMessage m;
    m.id = QStringLiteral("local-1700000000123456");
    m.contactId = kPeer;
    m.kind = TransferKind::image;
    m.direction = TransferDirection::outgoing;
    m.timestamp = DateTime::fromMicros(kInstant + 123'456);
    m.status = TransferStatus::sending;
    m.fileName = QStringLiteral("Trip");
    m.bytes = 300;
    m.payloadBase64 = QStringLiteral("AAEC");
    m.localPath = QStringLiteral("C:\\Users\\me\\a.png");
    m.attachments = {
        TransferAttachment{QStringLiteral("a.png"), 100, QStringLiteral("AAEC"),
                           QStringLiteral("C:\\Users\\me\\a.png")},
        TransferAttachment{QStringLiteral("b.png"), 200, std::nullopt, QStringLiteral("C:\\Users\\me\\b.png")}};
    return m;
}

// The counterpart of imageGroup: no file name, size, payload or attachments, so the writer has to
// put null and [] in their places. The second argument of fromMicros makes the time UTC, written
// as 22:13:20.000Z, while imageGroup's time is written as local without a Z. The text holds a
// quote, a line feed and a backslash, each of which needs an escape to stay on one line.
TransferMessage textMessage() {
    TransferMessage m;
    m.id = QStringLiteral("local-2");
    m.contactId = kPeer;
    m.kind = TransferKind::text;
    m.timestamp = DateTime::fromMicros(kInstant, true);
    m.status = TransferStatus::sending;
    m.text = QStringLiteral("hi \"you\"\nline\\2");
    return m;
}

// The writer's packets end in a line feed, while the reader is handed lines without one. At most
// one line feed is taken off, and a line without one comes back as it is. The argument is by
// value, so the caller's array keeps its terminator.
QByteArray chopped(QByteArray line) {
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    return line;
}

// An unset value prints as "-" and a set but empty one as nothing, so "text=-" and "text=" tell
// the two apart. A text that is itself "-" would look unset, so keep that value out of the rows.
QString optText(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("-");
}
QString optInt(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("-");
}

// One line per event with every field that is set, so a table can state the whole expected event.
QString describe(const PeerLinkEvent& e) {
    // The parts are added in a fixed order that every expected string has to follow, whatever the
    // key order in the packet. A field that is not set leaves no word behind, so a field that
    // turns up unexpectedly makes the comparison fail just as a missing one does.
    QStringList out;
    out << QStringLiteral("peer=") + e.peerId << QStringLiteral("state=") + peerLinkStateName(e.state);
    if (e.stableDeviceId)
        out << QStringLiteral("sd=") + *e.stableDeviceId;
    if (e.name)
        out << QStringLiteral("name=") + *e.name;
    if (e.avatarAsset)
        out << QStringLiteral("asset=") + *e.avatarAsset;
    if (e.avatarImageBase64)
        out << QStringLiteral("avatar=") + *e.avatarImageBase64;
    // A plain flag, apart from the avatar text itself. With a null avatar in the packet the flag
    // is set and there is no "avatar=" word, while a packet without the key gives neither, so the
    // two cases stay distinguishable.
    if (e.avatarImageIncluded)
        out << QStringLiteral("avatarIncluded");
    if (e.deviceName)
        out << QStringLiteral("device=") + *e.deviceName;
    if (e.platform)
        out << QStringLiteral("platform=") + devicePlatformName(*e.platform);
    if (e.port)
        out << QStringLiteral("port=") + QString::number(*e.port);
    // The name is bound to the optional and not to its value; the condition asks whether it is
    // set, and only then does the arrow reach the message.
    if (const auto& m = e.message) {
        QStringList atts;
        for (const auto& a : m->attachments) {
            atts << a.name + QLatin1Char(':') + QString::number(a.bytes) + QLatin1Char(':') + optText(a.payloadBase64) +
                        QLatin1Char(':') + optText(a.localPath);
        }
        // The first arg() call fills %1 to %9 in one pass and the second fills the five markers
        // left, %10 to %14. The second call scans the outcome of the first, so a test text among
        // the first nine that held a percent sign and a digit would be taken for a marker. Keep
        // such texts out of the tables.
        out << QStringLiteral(
                   "msg{id=%1 contact=%2 kind=%3 dir=%4 status=%5 ts=%6 text=%7 file=%8 bytes=%9 payload=%10 "
                   "path=%11 moved=%12 att=[%13] folder=%14}")
                   .arg(m->id, m->contactId, transferKindName(m->kind), transferDirectionName(m->direction),
                        transferStatusName(m->status), m->timestamp.toIso8601(), optText(m->text), optText(m->fileName),
                        optInt(m->bytes))
                   .arg(optText(m->payloadBase64), optText(m->localPath), optInt(m->transferredBytes),
                        atts.join(QLatin1Char(',')), QString::number(m->folderFiles.size()));
    }
    if (const auto& f = e.fileTransfer) {
        QStringList ft;
        ft << fileTransferEventTypeName(f->type) << QStringLiteral("id=") + f->id;
        if (f->kind)
            ft << QStringLiteral("kind=") + transferKindName(*f->kind);
        if (f->fileName)
            ft << QStringLiteral("name=") + *f->fileName;
        if (f->bytes)
            ft << QStringLiteral("bytes=") + QString::number(*f->bytes);
        if (f->timestamp)
            ft << QStringLiteral("ts=") + f->timestamp->toIso8601();
        if (f->chunkIndex)
            ft << QStringLiteral("chunk=") + QString::number(*f->chunkIndex);
        if (f->offset)
            ft << QStringLiteral("offset=") + QString::number(*f->offset);
        // A chunk's payload is held as bytes, unlike a message's payload, which is a QString.
        // Reading it as UTF-8 lets a row with a non-ASCII payload be compared as text.
        if (f->payloadBase64)
            ft << QStringLiteral("payload=") + QString::fromUtf8(*f->payloadBase64);
        if (f->relativePath)
            ft << QStringLiteral("path=") + *f->relativePath;
        if (f->fileCount)
            ft << QStringLiteral("count=") + QString::number(*f->fileCount);
        // Two questions in one field: the condition asks whether a decision is there at all, the
        // dereference what it is. A refusal must therefore print as accepted=false and not vanish.
        if (f->accepted)
            ft << QStringLiteral("accepted=") + (*f->accepted ? QStringLiteral("true") : QStringLiteral("false"));
        if (f->reason)
            ft << QStringLiteral("reason=") + *f->reason;
        out << QStringLiteral("ft{") + ft.join(QLatin1Char(' ')) + QLatin1Char('}');
    }
    return out.join(QLatin1Char(' '));
}

// The decoding tests set their clock to kInstant + 777 microseconds, hence the .000777. This text
// is expected wherever a packet's time is missing or cannot be read, and it is in local time
// without a Z.
const QString kNow = QStringLiteral("2023-11-14T23:13:20.000777"); // the test clock, local
const QString kMacPeer = QStringLiteral("peer=od-macos-peer00000001 state=connected");
// The usual start of an event for a packet that names no platform: macos comes from the id's
// prefix. It is built from kMacPeer, which must stay above it, since the constants of one source
// file are initialised from top to bottom.
const QString kMacState = kMacPeer + QStringLiteral(" platform=macos");
// What describe() prints for the keys in the variable full of decodesLines_data; change the two
// together. Platform and port are left out because the rows using it add their own, such as
// android with 45323 or ios with 1.
const QString kFullProfile =
    QString::fromUtf8("sd=sd-x name=Bo asset=avatar.phone avatar=iVBO avatarIncluded device=bo-phone");

} // namespace

// Runs before the first table slot. That order counts because the tables themselves call the
// writer: without the test zone, kInstant would be written in the machine's own local time and not
// as 23:13:20.
void LinkPacketCodecTest::initTestCase() {
    useTestTimeZone();
}

// Each row calls the writer while the table is built and puts the line expected by hand beside it.
// Since bytes are compared, the order of the keys, the spacing and the choice between null and a
// left-out key all belong to the expected format.
void LinkPacketCodecTest::writesGoldenLines_data() {
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");
    const auto profile = ownProfile();
    const auto ts = DateTime::fromMicros(kInstant);
    QTest::newRow("hello") << LinkPacket::hello(kSelf, profile)
                           << QByteArray(R"({"type":"hello","peerId":"od-windows-self00000000",)") + kProfileKeys +
                                  "}\n";
    QTest::newRow("profile") << LinkPacket::profile(kSelf, profile)
                             << QByteArray(R"({"type":"profile","peerId":"od-windows-self00000000",)") + kProfileKeys +
                                    "}\n";
    // The attachments carry a localPath key that is null although both fixtures have a path, and
    // the message's own path has no key at all. Contact, direction and status are absent as well.
    // The fraction has six digits because the time does not end on a whole millisecond.
    QTest::newRow("message image group")
        << LinkPacket::message(imageGroup(), profile)
        << QByteArray(R"({"type":"message","id":"local-1700000000123456","kind":"image","text":null,"fileName":"Trip",)"
                      R"("bytes":300,"payloadBase64":"AAEC","attachments":[)"
                      R"({"name":"a.png","bytes":100,"payloadBase64":"AAEC","localPath":null},)"
                      R"({"name":"b.png","bytes":200,"payloadBase64":null,"localPath":null}],)"
                      R"("timestamp":"2023-11-14T23:13:20.123456",)") +
               kProfileKeys + "}\n";
    // Values that are not set still get their key, as null or as an empty list. The escaped \n
    // inside the text is two characters in the line, so it does not count as a line feed when the
    // test looks for the terminator.
    QTest::newRow("message text")
        << LinkPacket::message(textMessage(), profile)
        << QByteArray(R"({"type":"message","id":"local-2","kind":"text","text":"hi \"you\"\nline\\2","fileName":null,)"
                      R"("bytes":null,"payloadBase64":null,"attachments":[],"timestamp":"2023-11-14T22:13:20.000Z",)") +
               kProfileKeys + "}\n";
    QTest::newRow("keepalive") << LinkPacket::keepalive()
                               << QByteArray(R"({"type":"keepalive"})"
                                             "\n");
    QTest::newRow("fileStart")
        << LinkPacket::fileStart(QStringLiteral("local-3"), TransferKind::video, QStringLiteral("clip.mp4"), 1048576,
                                 ts, profile)
        << QByteArray(R"({"type":"fileStart","id":"local-3","kind":"video","fileName":"clip.mp4","bytes":1048576,)"
                      R"("timestamp":"2023-11-14T23:13:20.000",)") +
               kProfileKeys + "}\n";
    // This form takes the payload already in base64. The offset is the chunk index times 262144: 2
    // * 262144 = 524288.
    QTest::newRow("fileChunk")
        << LinkPacket::fileChunk(QStringLiteral("local-3"), 2, 524288, QStringLiteral("AAEC"))
        << QByteArray(R"({"type":"fileChunk","id":"local-3","chunkIndex":2,"offset":524288,"payloadBase64":"AAEC"})"
                      "\n");
    // This form takes raw bytes and encodes them itself: 00 01 02 becomes "AAEC", so the line must
    // equal that of the row before. The length 3 is given because the first byte is zero, and a
    // length found by looking for a terminator would be 0.
    QTest::newRow("fileChunk bytes")
        << LinkPacket::fileChunk(QStringLiteral("local-3"), 2, 524288, QByteArrayView("\x00\x01\x02", 3))
        << QByteArray(R"({"type":"fileChunk","id":"local-3","chunkIndex":2,"offset":524288,"payloadBase64":"AAEC"})"
                      "\n");
    QTest::newRow("fileChunkAck") << LinkPacket::fileChunkAck(QStringLiteral("local-3"), 2, 524288)
                                  << QByteArray(
                                         R"({"type":"fileChunkAck","id":"local-3","chunkIndex":2,"offset":524288})"
                                         "\n");
    QTest::newRow("filePause") << LinkPacket::filePause(QStringLiteral("local-3"))
                               << QByteArray(R"({"type":"filePause","id":"local-3"})"
                                             "\n");
    QTest::newRow("fileResume") << LinkPacket::fileResume(QStringLiteral("local-3"), 786432)
                                << QByteArray(R"({"type":"fileResume","id":"local-3","offset":786432})"
                                              "\n");
    QTest::newRow("fileComplete") << LinkPacket::fileComplete(QStringLiteral("local-3"))
                                  << QByteArray(R"({"type":"fileComplete","id":"local-3"})"
                                                "\n");
    // One microsecond past the full second yields .000001, six digits, while the fileStart row on
    // the full second yields .000. The writer thus shortens the fraction to milliseconds when
    // nothing is lost by it.
    QTest::newRow("folderStart")
        << LinkPacket::folderStart(QStringLiteral("local-4"), QStringLiteral("Photos"), 4096, 3,
                                   DateTime::fromMicros(kInstant + 1), profile)
        << QByteArray(R"({"type":"folderStart","id":"local-4","folderName":"Photos","bytes":4096,"fileCount":3,)"
                      R"("timestamp":"2023-11-14T23:13:20.000001",)") +
               kProfileKeys + "}\n";
    QTest::newRow("folderFile") << LinkPacket::folderFile(QStringLiteral("local-4"), QStringLiteral("sub/a.txt"), 12)
                                << QByteArray(
                                       R"({"type":"folderFile","id":"local-4","relativePath":"sub/a.txt","bytes":12})"
                                       "\n");
    QTest::newRow("folderComplete") << LinkPacket::folderComplete(QStringLiteral("local-4"))
                                    << QByteArray(R"({"type":"folderComplete","id":"local-4"})"
                                                  "\n");
    // Without a reason the key is left out altogether, unlike a message's unset fields, which are
    // written as null. The next row shows the key when a reason is given.
    QTest::newRow("messageDecision accepted")
        << LinkPacket::messageDecision(QStringLiteral("local-5"), true)
        << QByteArray(R"({"type":"messageDecision","id":"local-5","accepted":true})"
                      "\n");
    QTest::newRow("messageDecision reason")
        << LinkPacket::messageDecision(QStringLiteral("local-5"), false, QStringLiteral("receiveFailed"))
        << QByteArray(R"({"type":"messageDecision","id":"local-5","accepted":false,"reason":"receiveFailed"})"
                      "\n");
    QTest::newRow("messageRecall") << LinkPacket::messageRecall(QStringLiteral("local-5"))
                                   << QByteArray(R"({"type":"messageRecall","id":"local-5"})"
                                                 "\n");
    // An ordered object keeps its keys in the order of the text. That is why the announcement's
    // keys stand first in the expected line and type, peerId and probe follow; a sorting JSON type
    // would mix them.
    const Json announcement =
        Json::parse(R"({"protocol":"ondalix.discovery.v1","id":"od-windows-self00000000","port":45322})");
    QTest::newRow("probe hello")
        << LinkPacket::probeHello(announcement, kSelf)
        << QByteArray(R"({"protocol":"ondalix.discovery.v1","id":"od-windows-self00000000","port":45322,)"
                      R"("type":"hello","peerId":"od-windows-self00000000","probe":true})"
                      "\n");
}

// The rows hold finished lines, so this slot only compares them. A packet is delimited by its line
// feed, and a second one inside it would make a reader see two broken packets; the text message
// row, whose text holds a line feed, is the one that puts this to the test.
void LinkPacketCodecTest::writesGoldenLines() {
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QCOMPARE(written, expected);
    // One line per packet: the only line feed is the terminator.
    QCOMPARE(written.count('\n'), 1);
}

// The two forms of fileChunk, one for raw bytes and one for base64 text, must give identical lines
// for a chunk of realistic size and an id full of characters that need escapes.
void LinkPacketCodecTest::chunkWriterMatchesGeneralWriter() {
    QByteArray chunk(262144, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        // 7919 is odd, so stepping by it modulo 256 passes through all 256 byte values in every
        // run of 256 bytes: 0, 239, 222 and so on. The size adds another case: 262144 leaves a
        // remainder of 1 when divided by 3, so the base64 text ends in "==".
        chunk[i] = static_cast<char>((i * 7919) & 0xFF);
    }
    // An id that needs escaping goes through the JSON writer in both forms.
    const QString id = QString::fromUtf8("we\"ird\\id\n李");
    // The offset is again index times chunk size, 9 * 262144 = 2359296. The second call encodes
    // the same bytes with Qt's own toBase64, which makes it the reference for the encoding done
    // inside the first.
    QCOMPARE(LinkPacket::fileChunk(id, 9, 2359296, QByteArrayView(chunk)),
             LinkPacket::fileChunk(id, 9, 2359296, QString::fromLatin1(chunk.toBase64())));
}

// Each row gives a line, the peer the socket is bound to, and the expected action, error flag and
// event. Three outcomes without an event have to be kept apart: a line that is passed over quietly
// (none, no error), one that cannot be read (none, error), and a hello that binds although its
// profile cannot be read.
void LinkPacketCodecTest::decodesLines_data() {
    QTest::addColumn<QByteArray>("line");
    // The id of the peer that said hello on this socket; an empty text stands for a socket on
    // which no hello has been seen yet.
    QTest::addColumn<QString>("bound");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("event"); // describe() of the event, empty for none

    const int none = int(LinkLineAction::none);
    const int bind = int(LinkLineAction::bindHello);
    const int publish = int(LinkLineAction::publish);
    const QString unbound;
    const QString b = kPeer;
    // Profile keys without platform and port, so that rows can add those themselves. It has no
    // comma at either end and must match kFullProfile.
    const QByteArray full =
        R"("stableDeviceId":"sd-x","name":"Bo","avatarAsset":"avatar.phone","avatarImageBase64":"iVBO","deviceName":"bo-phone")";

    // Hellos.
    QTest::newRow("probe hello with own id")
        << QByteArray(R"({"type":"hello","peerId":"od-windows-self00000000","probe":true})") << unbound
        << int(LinkLineAction::answerProbe) << false << QString();
    // A probe is answered without looking further: the number as name would be an error in an
    // ordinary hello, as a later row shows, but is not reported here. Being bound already makes no
    // difference either.
    QTest::newRow("probe hello on bound socket") << QByteArray(R"({"type":"hello","peerId":"x","probe":true,"name":5})")
                                                 << b << int(LinkLineAction::answerProbe) << false << QString();
    // Just the JSON value true marks a probe. The text "true" leaves an ordinary hello, which
    // binds the socket, and the platform follows from the od-ios- prefix.
    QTest::newRow("probe as text is no probe")
        << QByteArray(R"({"type":"hello","peerId":"od-ios-p","probe":"true"})") << unbound << bind << false
        << QStringLiteral("peer=od-ios-p state=connected platform=ios");
    // The same line as the first row but without the probe key: now the own id means that the
    // device has reached itself, and the action is to close. The probe therefore has to be looked
    // at before the id is compared.
    QTest::newRow("hello with own id") << QByteArray(R"({"type":"hello","peerId":"od-windows-self00000000"})")
                                       << unbound << int(LinkLineAction::closeSelf) << false << QString();
    // The platform stated in the packet beats the one the id suggests: the id begins with
    // od-macos-, yet the event says android.
    QTest::newRow("hello full") << QByteArray(R"({"type":"hello","peerId":"od-macos-peer00000001",)") + full +
                                       R"(,"platform":"android","port":45323})"
                                << unbound << bind << false
                                << kMacPeer + QLatin1Char(' ') + kFullProfile +
                                       QStringLiteral(" platform=android port=45323");
    // A hello on a socket already bound to "other" is not refused; the action is to bind again,
    // and the event carries the id from the packet and not the earlier one.
    QTest::newRow("hello rebinds") << QByteArray(R"({"type":"hello","peerId":"od-macos-peer00000001"})")
                                   << QStringLiteral("other") << bind << false << kMacState;
    // A peerId that is no text makes the hello meaningless but not an error. This differs from id
    // or name, where a number is reported as an error.
    QTest::newRow("numeric peerId unbound")
        << QByteArray(R"({"type":"hello","peerId":42})") << unbound << none << false << QString();
    QTest::newRow("numeric peerId bound")
        << QByteArray(R"({"type":"hello","peerId":42})") << b << none << false << QString();
    // The avatar key with null still counts as included, which can be told apart from a hello that
    // does not mention the avatar at all.
    QTest::newRow("hello null avatar")
        << QByteArray(R"({"type":"hello","peerId":"od-macos-peer00000001","avatarImageBase64":null})") << unbound
        << bind << false << kMacPeer + QStringLiteral(" avatarIncluded platform=macos");
    // The one kind of row with both an action and an error: the peer is known from peerId, so the
    // socket gets bound, but the profile is unreadable and no event is published. A caller must
    // therefore look at the action even when an error is set.
    QTest::newRow("hello unreadable profile keeps binding")
        << QByteArray(R"({"type":"hello","peerId":"od-macos-peer00000001","name":5})") << unbound << bind << true
        << QString();

    // Profile keys.
    QTest::newRow("profile bound, peerId not read")
        << QByteArray(R"({"type":"profile","peerId":"someone-else","avatarImageBase64":null,"port":45322})") << b
        << publish << false << kMacPeer + QStringLiteral(" avatarIncluded platform=macos port=45322");
    // A profile packet does not bind by its own peerId, so before a hello there is nobody to
    // publish it for. It is passed over without an error.
    QTest::newRow("profile before hello")
        << QByteArray(R"({"type":"profile","peerId":"x"})") << unbound << none << false << QString();
    // Platform names are matched with their exact case. "Windows" is not known, so the prefix of
    // the bound id decides and the event says macos. A number as platform, two rows on, falls back
    // in the same way and is no error.
    QTest::newRow("platform Windows capital")
        << QByteArray(R"({"type":"profile","platform":"Windows"})") << b << publish << false << kMacState;
    QTest::newRow("platform exact") << QByteArray(R"({"type":"profile","platform":"web"})") << b << publish << false
                                    << kMacPeer + QStringLiteral(" platform=web");
    QTest::newRow("platform number") << QByteArray(R"({"type":"profile","platform":3})") << b << publish << false
                                     << kMacState;
    // A port that is not a whole number is left out and the rest of the profile is still
    // published. The same goes for a port given as text.
    QTest::newRow("port fraction") << QByteArray(R"({"type":"profile","port":45322.5})") << b << publish << false
                                   << kMacState;
    QTest::newRow("port text") << QByteArray(R"({"type":"profile","port":"45322"})") << b << publish << false
                               << kMacState;
    // The reader does not check the port's range: -1 arrives in the event as it stands, so whoever
    // uses the port has to judge it.
    QTest::newRow("port negative") << QByteArray(R"({"type":"profile","port":-1})") << b << publish << false
                                   << kMacState + QStringLiteral(" port=-1");
    // 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit number, so the port is
    // dropped. Chunk indexes of this size are treated differently and clamped, as the fileChunkAck
    // row further down shows.
    QTest::newRow("port beyond 64 bits") << QByteArray(R"({"type":"profile","port":18446744073709551615})") << b
                                         << publish << false << kMacState;
    // A number where a text belongs refuses the whole packet, while null in the next row is read
    // as if the key were absent.
    QTest::newRow("profile name number") << QByteArray(R"({"type":"profile","name":5})") << b << none << true
                                         << QString();
    QTest::newRow("profile null name") << QByteArray(R"({"type":"profile","name":null})") << b << publish << false
                                       << kMacState;

    // Messages.
    const QString msgHead = kMacState + QStringLiteral(" msg{id=");
    // With no id in the packet the reader makes one from "remote-" and the clock: kInstant + 777
    // gives remote-1700000000000777. The time in the packet is kept as UTC, and the contact comes
    // from the bound peer.
    QTest::newRow("message without id")
        << QByteArray(R"({"type":"message","kind":"text","text":"hi","timestamp":"2023-11-14T22:13:20.000Z"})") << b
        << publish << false
        << msgHead +
               QStringLiteral(
                   "remote-1700000000000777 contact=od-macos-peer00000001 kind=text dir=incoming status=received "
                   "ts=2023-11-14T22:13:20.000Z text=hi file=- bytes=- payload=- path=- moved=- att=[] folder=0}");
    // A message needs a kind. Missing or null, the message is dropped quietly, whereas a kind that
    // is text but unknown is still accepted two rows further on.
    QTest::newRow("message without kind")
        << QByteArray(R"({"type":"message","id":"m1","text":"hi"})") << b << none << false << QString();
    QTest::newRow("message null kind") << QByteArray(R"({"type":"message","id":"m1","kind":null})") << b << none
                                       << false << QString();
    QTest::newRow("message folderZip")
        << QByteArray(
               R"({"type":"message","id":"m1","kind":"folderZip","fileName":"F","bytes":10,"timestamp":"2023-11-14T23:13:20"})")
        << b << publish << false
        << msgHead + QStringLiteral(
                         "m1 contact=od-macos-peer00000001 kind=folderZip dir=incoming status=received "
                         "ts=2023-11-14T23:13:20.000 text=- file=F bytes=10 payload=- path=- moved=- att=[] folder=0}");
    // "sticker" is read as a text message, so a message of a kind unknown here still shows up. The
    // size 12.0 is written as a fraction and is not taken for a message, hence bytes=-, although
    // fileStart does take 1024.0 as 1024.
    QTest::newRow("message unknown kind is text, no timestamp is now")
        << QByteArray(R"({"type":"message","id":"m1","kind":"sticker","bytes":12.0})") << b << publish << false
        << msgHead + QStringLiteral("m1 contact=od-macos-peer00000001 kind=text dir=incoming status=received ts=") +
               kNow + QStringLiteral(" text=- file=- bytes=- payload=- path=- moved=- att=[] folder=0}");
    // Status, transferred bytes and paths are the receiver's own matter, so the values sent for
    // them have no effect. The timestamp "junk" becomes the current time. Of the three
    // attachments, "b" is dropped because it has no size, and "c" stays although its localPath is
    // a number, since that key is not read at all.
    QTest::newRow("message local paths never read")
        << QByteArray(
               R"({"type":"message","id":"m1","kind":"image","localPath":"/etc","transferredBytes":5,"status":"sent",)"
               R"("timestamp":"junk","attachments":[{"name":"a","bytes":1,"payloadBase64":"AA==","localPath":"/etc/passwd"},)"
               R"({"name":"b"},{"name":"c","bytes":2,"localPath":7}]})")
        << b << publish << false
        << msgHead + QStringLiteral("m1 contact=od-macos-peer00000001 kind=image dir=incoming status=received ts=") +
               kNow +
               QStringLiteral(" text=- file=- bytes=- payload=- path=- moved=- att=[a:1:AA==:-,c:2:-:-] folder=0}");
    // An object where the list of attachments belongs counts as no attachments; the message itself
    // is still published.
    QTest::newRow("message attachments object")
        << QByteArray(R"({"type":"message","id":"m1","kind":"file","attachments":{}})") << b << publish << false
        << msgHead + QStringLiteral("m1 contact=od-macos-peer00000001 kind=file dir=incoming status=received ts=") +
               kNow + QStringLiteral(" text=- file=- bytes=- payload=- path=- moved=- att=[] folder=0}");
    QTest::newRow("message text number") << QByteArray(R"({"type":"message","id":"m1","kind":"text","text":5})") << b
                                         << none << true << QString();
    // One attachment with a payload of the wrong type refuses the whole message, while an
    // attachment that merely lacks its size is left out on its own.
    QTest::newRow("message attachment payload number")
        << QByteArray(
               R"({"type":"message","id":"m1","kind":"image","attachments":[{"name":"a","bytes":1,"payloadBase64":5}]})")
        << b << none << true << QString();
    QTest::newRow("message before hello")
        << QByteArray(R"({"type":"message","id":"m1","kind":"text"})") << unbound << none << false << QString();

    // Control packets.
    QTest::newRow("fileStart unknown kind, fraction bytes, profile keys")
        << QByteArray(R"({"type":"fileStart","id":"t1","kind":"hologram","fileName":"","bytes":1024.0,)"
                      R"("timestamp":"2023-11-14T22:13:20.5Z",)") +
               full + R"(,"platform":"ios","port":1})"
        << b << publish << false
        << kMacPeer + QLatin1Char(' ') + kFullProfile +
               QStringLiteral(
                   " platform=ios port=1 ft{start id=t1 kind=file name= bytes=1024 ts=2023-11-14T22:13:20.500Z}");
    // A size given as text is not converted: the packet is dropped without an error. A file name
    // of the wrong type, two rows on, is reported as one. An empty file name is accepted, as the
    // row before shows, but a missing one is not.
    QTest::newRow("fileStart bytes text")
        << QByteArray(R"({"type":"fileStart","id":"t1","kind":"file","fileName":"a","bytes":"1024"})") << b << none
        << false << QString();
    QTest::newRow("fileStart no fileName")
        << QByteArray(R"({"type":"fileStart","id":"t1","kind":"file","bytes":1})") << b << none << false << QString();
    QTest::newRow("fileStart fileName number")
        << QByteArray(R"({"type":"fileStart","id":"t1","kind":"file","fileName":1,"bytes":1})") << b << none << true
        << QString();
    // Fractions are cut towards zero, so 2.9 becomes 2 and -3.7 becomes -3, not -4. The name key
    // belongs to the profile, and a chunk's event does not carry it.
    QTest::newRow("fileChunk")
        << QByteArray(
               R"({"type":"fileChunk","id":"t1","chunkIndex":2.9,"offset":-3.7,"payloadBase64":"AA==","name":"x"})")
        << b << publish << false << kMacState + QStringLiteral(" ft{chunk id=t1 chunk=2 offset=-3 payload=AA==}");
    // Lines in the writer's exact shape take a shortcut; near misses must read the same as the general path.
    const QString chunk7 = kMacState + QStringLiteral(" ft{chunk id=t-1 chunk=7 offset=1835008 payload=QUJD+/8=}");
    // The reference for the rows that follow: they change the spacing, add a key or use another
    // escape, and must give this very event.
    QTest::newRow("chunk writer shape")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":7,"offset":1835008,"payloadBase64":"QUJD+/8="})")
        << b << publish << false << chunk7;
    QTest::newRow("chunk with blanks")
        << QByteArray(
               R"({ "type": "fileChunk", "id": "t-1", "chunkIndex": 7, "offset": 1835008, "payloadBase64": "QUJD+/8=" } )")
        << b << publish << false << chunk7;
    QTest::newRow("chunk extra key")
        << QByteArray(
               R"({"type":"fileChunk","id":"t-1","chunkIndex":7,"offset":1835008,"payloadBase64":"QUJD+/8=","x":1})")
        << b << publish << false << chunk7;
    QTest::newRow("chunk escaped id")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":7,"offset":1835008,"payloadBase64":"QUJD+/8="})")
        << b << publish << false << chunk7;
    // JSON lets a slash be written as \/, so the payload must come out as QUJD+/8= without the
    // backslash, just as in the writer's shape.
    QTest::newRow("chunk escaped payload")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":7,"offset":1835008,"payloadBase64":"QUJD+\/8="})")
        << b << publish << false << chunk7;
    // -0 is valid JSON and has to read as 0, and a negative offset is passed on as it is. Code
    // that takes digits by hand must cope with the sign.
    QTest::newRow("chunk negative zero")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":-0,"offset":-5,"payloadBase64":"QQ"})") << b
        << publish << false << kMacState + QStringLiteral(" ft{chunk id=t-1 chunk=0 offset=-5 payload=QQ}");
    // Nineteen digits can still fit 64 bits: 1234567890123456789 lies below 9223372036854775807
    // and must arrive exactly, without a detour through a floating-point number.
    QTest::newRow("chunk nineteen digits")
        << QByteArray(
               R"({"type":"fileChunk","id":"t-1","chunkIndex":1234567890123456789,"offset":0,"payloadBase64":"QQ"})")
        << b << publish << false
        << kMacState + QStringLiteral(" ft{chunk id=t-1 chunk=1234567890123456789 offset=0 payload=QQ}");
    // The payload is handed on as text without checking that it is base64. Whoever decodes it has
    // to deal with blanks and foreign characters.
    QTest::newRow("chunk non-base64 payload")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":1,"offset":0,"payloadBase64":"QQ é"})") << b
        << publish << false << kMacState + QString::fromUtf8(" ft{chunk id=t-1 chunk=1 offset=0 payload=QQ é}");
    QTest::newRow("chunk non-ascii id")
        << QByteArray(R"({"type":"fileChunk","id":"é","chunkIndex":1,"offset":0,"payloadBase64":"QQ"})") << b << publish
        << false << kMacState + QString::fromUtf8(" ft{chunk id=é chunk=1 offset=0 payload=QQ}");
    // JSON forbids a number such as 07, so a shortcut that reads digits must refuse it as the
    // general parser does. In the next row one character after the closing brace has to make the
    // line unreadable too.
    QTest::newRow("chunk leading zero")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":07,"offset":0,"payloadBase64":"QQ"})") << b << none
        << true << QString();
    QTest::newRow("chunk trailing junk")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":7,"offset":0,"payloadBase64":"QQ"}x)") << b << none
        << true << QString();
    // An empty id names no transfer, so the chunk is dropped without an error. A shortcut for this
    // shape must apply the same rule, and likewise the one in the next row that nothing is read
    // before a hello.
    QTest::newRow("chunk empty id")
        << QByteArray(R"({"type":"fileChunk","id":"","chunkIndex":7,"offset":0,"payloadBase64":"QQ"})") << b << none
        << false << QString();
    QTest::newRow("chunk shape before hello")
        << QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":7,"offset":0,"payloadBase64":"QQ"})") << unbound
        << none << false << QString();
    QTest::newRow("fileChunk empty payload")
        << QByteArray(R"({"type":"fileChunk","id":"t1","chunkIndex":0,"offset":0,"payloadBase64":""})") << b << none
        << false << QString();
    // Numbers beyond 64 bits are clamped to the nearest end: twenty nines become
    // 9223372036854775807, and -1e300 becomes -9223372036854775808. The packet is still published,
    // so a receiver must expect these extremes.
    QTest::newRow("fileChunk offset beyond 64 bits")
        << QByteArray(
               R"({"type":"fileChunk","id":"t1","chunkIndex":99999999999999999999,"offset":-1e300,"payloadBase64":"AA=="})")
        << b << publish << false
        << kMacState +
               QStringLiteral(" ft{chunk id=t1 chunk=9223372036854775807 offset=-9223372036854775808 payload=AA==}");
    // 18446744073709551615 fits an unsigned but not a signed 64-bit number. It must become the
    // largest signed value and not wrap round to -1.
    QTest::newRow("fileChunk unsigned beyond int64")
        << QByteArray(
               R"({"type":"fileChunkAck","id":"t1","chunkIndex":18446744073709551615,"offset":9223372036854775807})")
        << b << publish << false
        << kMacState + QStringLiteral(" ft{chunkAck id=t1 chunk=9223372036854775807 offset=9223372036854775807}");
    // 1e400 is too large for a double, and the parser refuses the line outright. -1e300 above is
    // still finite and is merely clamped.
    QTest::newRow("non-finite number") << QByteArray(R"({"type":"fileResume","id":"t1","offset":1e400})") << b << none
                                       << true << QString();
    QTest::newRow("fileChunkAck no offset")
        << QByteArray(R"({"type":"fileChunkAck","id":"t1","chunkIndex":1})") << b << none << false << QString();
    // The platform comes from the bound peer's id without regard to case, so ANDROID-x is android.
    // The event keeps the id spelled as it was given.
    QTest::newRow("filePause") << QByteArray(R"({"type":"filePause","id":"t1"})") << QStringLiteral("ANDROID-x")
                               << publish << false
                               << QStringLiteral("peer=ANDROID-x state=connected platform=android ft{pause id=t1}");
    QTest::newRow("fileResume") << QByteArray(R"({"type":"fileResume","id":"t1","offset":7})") << b << publish << false
                                << kMacState + QStringLiteral(" ft{resume id=t1 offset=7}");
    QTest::newRow("fileResume no offset")
        << QByteArray(R"({"type":"fileResume","id":"t1"})") << b << none << false << QString();
    // Complete packets do not read profile keys: the platform stays macos from the id although the
    // line says ios, and the null avatar does not set the included flag.
    QTest::newRow("fileComplete ignores profile keys")
        << QByteArray(R"({"type":"fileComplete","id":"t1","name":"x","platform":"ios","avatarImageBase64":null})") << b
        << publish << false << kMacState + QStringLiteral(" ft{complete id=t1}");
    // The count 2.0 is read as 2, and the missing timestamp is filled in from the clock. Without
    // the count, in the next row, the packet is dropped.
    QTest::newRow("folderStart")
        << QByteArray(R"({"type":"folderStart","id":"f1","folderName":"Pics","bytes":10,"fileCount":2.0})") << b
        << publish << false
        << kMacState + QStringLiteral(" ft{folderStart id=f1 name=Pics bytes=10 ts=") + kNow +
               QStringLiteral(" count=2}");
    QTest::newRow("folderStart no count")
        << QByteArray(R"({"type":"folderStart","id":"f1","folderName":"Pics","bytes":10})") << b << none << false
        << QString();
    // The line holds an escaped backslash and the event a single one: the path is passed on
    // without turning it into a slash. An empty path, in the next row, drops the packet.
    QTest::newRow("folderFile") << QByteArray(R"({"type":"folderFile","id":"f1","relativePath":"a\\b.txt","bytes":3})")
                                << b << publish << false
                                << kMacState + QStringLiteral(" ft{folderFile id=f1 bytes=3 path=a\\b.txt}");
    QTest::newRow("folderFile empty path")
        << QByteArray(R"({"type":"folderFile","id":"f1","relativePath":"","bytes":3})") << b << none << false
        << QString();
    QTest::newRow("folderComplete") << QByteArray(R"({"type":"folderComplete","id":"f1"})") << QStringLiteral("mac-old")
                                    << publish << false
                                    << QStringLiteral(
                                           "peer=mac-old state=connected platform=macos ft{folderComplete id=f1}");
    // The decision must be a JSON boolean; the text "true" is not taken for consent and the packet
    // is dropped. A reason of the wrong type, in the next row, merely loses the reason, since the
    // decision stands without it.
    QTest::newRow("decision accepted text")
        << QByteArray(R"({"type":"messageDecision","id":"m1","accepted":"true"})") << b << none << false << QString();
    QTest::newRow("decision reason number")
        << QByteArray(R"({"type":"messageDecision","id":"m1","accepted":false,"reason":5})") << b << publish << false
        << kMacState + QStringLiteral(" ft{decision id=m1 accepted=false}");
    QTest::newRow("decision reason")
        << QByteArray(R"({"type":"messageDecision","id":"m1","accepted":false,"reason":"rejected"})") << b << publish
        << false << kMacState + QStringLiteral(" ft{decision id=m1 accepted=false reason=rejected}");
    // The id "someone" has none of the known prefixes, which shows the fallback: windows.
    QTest::newRow("recall") << QByteArray(R"({"type":"messageRecall","id":"m1"})") << QStringLiteral("someone")
                            << publish << false
                            << QStringLiteral("peer=someone state=connected platform=windows ft{recall id=m1}");
    // An empty id is passed over quietly, while an id that is a number is an error, and so is a
    // type that is a number.
    QTest::newRow("empty id") << QByteArray(R"({"type":"messageRecall","id":""})") << b << none << false << QString();
    QTest::newRow("id number") << QByteArray(R"({"type":"messageRecall","id":5})") << b << none << true << QString();
    QTest::newRow("type number") << QByteArray(R"({"type":5,"id":"x"})") << b << none << true << QString();
    QTest::newRow("keepalive") << QByteArray(R"({"type":"keepalive"})") << b << none << false << QString();
    QTest::newRow("unknown type") << QByteArray(R"({"type":"fileTeleport","id":"x"})") << b << none << false
                                  << QString();
    // A bound socket would report the number as id as an error. Here nothing is reported, so the
    // check for a bound peer has to come before the fields are read.
    QTest::newRow("control before hello is not read")
        << QByteArray(R"({"type":"fileChunk","id":5})") << unbound << none << false << QString();

    // Lines that are not packets.
    QTest::newRow("empty line") << QByteArray() << b << none << true << QString();
    QTest::newRow("not json") << QByteArray("{\"type\":") << unbound << none << true << QString();
    // Valid JSON that is not an object, such as a list, null or a bare text, is no packet but no
    // error either. An error is kept for lines that the parser cannot read or whose fields have
    // the wrong type.
    QTest::newRow("array") << QByteArray("[1,2]") << b << none << false << QString();
    QTest::newRow("null") << QByteArray("null") << b << none << false << QString();
    QTest::newRow("text") << QByteArray("\"hello\"") << b << none << false << QString();
    // The reported length counts UTF-16 units and not bytes. This line has 16 bytes but a length
    // of 13: the emoji takes 4 bytes and 2 units, the umlaut 2 bytes and 1 unit.
    QTest::newRow("not json with wide characters")
        << QByteArray("\xF0\x9F\x98\x80 \xC3\xA4 not json") << b << none << true << QString();

    // A hello with an empty id names no peer: it is an unknown packet, bound or not.
    QTest::newRow("hello with empty id") << QByteArray(R"({"type":"hello","peerId":""})") << unbound << none << false
                                         << QString();
    // The empty id is noticed before the profile is read, and the socket's binding is left as it
    // was.
    QTest::newRow("hello with empty id on bound socket")
        << QByteArray(R"({"type":"hello","peerId":"","name":"x"})") << b << none << false << QString();

    // Texts long enough to be taken out of the packet when it is parsed apart (see decodesLines):
    // one, two, three and four byte characters, a byte-order mark and an escape at their start.
    QByteArray longText = R"(\uFEFF\u00e9\")";
    // Each round adds 11 bytes: two letters and one character each of two, three and four bytes.
    // Starting from 14 bytes the text ends at 71690, above the 64 KiB from which the next test
    // expects a message's text to come apart.
    while (longText.size() < 70 * 1024) {
        longText += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    }
    const QString longTextRead = QChar(0xFEFF) + QString::fromUtf8(QByteArray("\xC3\xA9\"") + longText.sliced(14));
    QTest::newRow("message with a long text")
        << (R"({"type":"message","id":"m1","kind":"text","text":")" + longText + R"(","timestamp":"2026-01-01T10:00:00"})")
        << b << publish << false
        << msgHead + QStringLiteral("m1 contact=od-macos-peer00000001 kind=text dir=incoming status=received "
                                    "ts=2026-01-01T10:00:00.000 text=") +
               longTextRead + QStringLiteral(" file=- bytes=- payload=- path=- moved=- att=[] folder=0}");
    // A long payload in place of a long text: the message has no text at all, and the payload must
    // arrive whole in its own field.
    const QByteArray longPayload(96 * 1024, 'Q');
    QTest::newRow("message with a long payload")
        << (R"({"type":"message","id":"m2","kind":"file","fileName":"a.bin","payloadBase64":")" + longPayload +
            R"(","timestamp":"2026-01-01T10:00:00"})")
        << b << publish << false
        << msgHead + QStringLiteral("m2 contact=od-macos-peer00000001 kind=file dir=incoming status=received "
                                    "ts=2026-01-01T10:00:00.000 text=- file=a.bin bytes=- payload=") +
               QString::fromLatin1(longPayload) + QStringLiteral(" path=- moved=- att=[] folder=0}");
    // A pause packet reads no text, so a long one must neither show up in its event nor get in its
    // way.
    QTest::newRow("long text of a packet that is no message")
        << (R"({"type":"filePause","id":"t1","text":")" + longText + R"("})") << b << publish << false
        << kMacState + QStringLiteral(" ft{pause id=t1}");
    // The text comes first and may already be set aside when the parser meets the number as kind.
    // The line must still end in an error and no event.
    QTest::newRow("long text, then a wrong type for the message's kind")
        << (R"({"type":"message","id":"m3","text":")" + longText + R"(","kind":7})") << b << none << true << QString();
}

// Decodes every row twice, once in one call and once parsed and decoded apart, and expects the
// same from both. A new row thus covers both routes.
void LinkPacketCodecTest::decodesLines() {
    QFETCH(QByteArray, line);
    QFETCH(QString, bound);
    QFETCH(int, action);
    QFETCH(bool, error);
    QFETCH(QString, event);
    // The 777 microseconds end up in kNow and in the id that the reader makes up, which is how
    // rows can state both exactly.
    ManualClock clock(kInstant + 777);
    IdSource ids(clock);
    const LinkLineResult result = decodeLinkLine(line, LinkLineContext{kSelf, bound, ids, clock});
    QCOMPARE(int(result.action), action);
    QCOMPARE(result.error.has_value(), error);
    // An error always brings a message that can be logged and the length of the line as a QString
    // would have it, not its size in bytes.
    if (error) {
        QVERIFY(!result.error->isEmpty());
        QCOMPARE(result.lineLength, QString::fromUtf8(line).size());
    }
    QCOMPARE(result.event ? describe(*result.event) : QString(), event);
    // Binding needs an id, also in the row where the profile is unreadable and no event exists to
    // take it from.
    if (action == int(LinkLineAction::bindHello)) {
        QVERIFY(!result.helloPeerId.isEmpty());
    }
    // Parsed apart (as a long line is, on a worker), then decoded: the same result.
    ManualClock sameClock(kInstant + 777);
    // A new clock and a new id source, because a source gives a different id the second time. With
    // the first one reused, the row for a message without an id could not match again.
    IdSource sameIds(sameClock);
    LinkLineResult twoSteps =
        decodeParsedLinkLine(parseLinkLine(QByteArray(line)), LinkLineContext{kSelf, bound, sameIds, sameClock});
    QCOMPARE(int(twoSteps.action), action);
    QCOMPARE(twoSteps.error.has_value(), error);
    QCOMPARE(twoSteps.lineLength, result.lineLength);
    QCOMPARE(twoSteps.helloPeerId, result.helloPeerId);
    // A long text comes apart from its message, as UTF-8; put back, it is the same event.
    if (twoSteps.event && twoSteps.event->messageText) {
        // Until the long text is put back, the message's own text is set but empty. It is not
        // unset, so code that looks just there sees a message with an empty text; it has to ask
        // messageText as well.
        QVERIFY(twoSteps.event->message);
        QCOMPARE(twoSteps.event->message->text, QString());
        twoSteps.event->message->text = twoSteps.event->messageText->toString();
        // The units are the length as UTF-16, that is QString::size(), so a length can be had
        // without converting the text. Then the separate text is cleared and the event has the
        // same form as the one from a single call.
        QCOMPARE(twoSteps.event->messageText->units, twoSteps.event->message->text->size());
        twoSteps.event->messageText.reset();
    }
    QCOMPARE(twoSteps.event ? describe(*twoSteps.event) : QString(), event);
}

// The rows state whether a line can be read; what is read from it is settled in the test by
// comparing with a plain JSON parser. The padding is 12 * 8192 = 98304 bytes, beyond the 64 KiB
// that the test takes as the mark for a long text.
void LinkPacketCodecTest::longTextsAreReadInTheirLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("readable");
    // Every text is padded to well over the length from which it is taken out of its line.
    const QByteArray pad = QByteArray("plain words ").repeated(8 * 1024);
    // Head ends and tail begins so that a text key fits between them with valid commas. Rows that
    // need the object to end early leave the tail away and close it themselves.
    const QByteArray head = R"({"type":"message","id":"m1","kind":"text",)";
    const QByteArray tail = R"(,"timestamp":"2026-01-01T10:00:00"})";
    const auto message = [&](const QByteArray& text) { return head + R"("text":")" + text + '"' + tail; };
    // The piece is put both before and after the padding, so it is met near the start of the text
    // and again right before its closing quote, where a scan that takes many bytes at once has few
    // left.
    const auto row = [&](const char* name, const QByteArray& text, bool readable) {
        QTest::newRow(name) << message(text + pad + text) << readable;
    };
    row("short escapes", R"(\" \\ \/ \b \f \n \r \t)", true);
    row("non-ASCII", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\xBC\xA2", true);
    row("escaped characters of every length", R"(\u0041\u00e9\u20AC\u6f22)", true);
    row("surrogate pairs", R"(\uD83D\uDE00\ud83d\ude80)", true);
    // An escaped zero is a character of the text like others. Code that took the text for a
    // zero-terminated string would cut it here.
    row("NUL", R"(a\u0000b)", true);
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the b would become part of the escape. The ill-formed UTF-8 rows below are split
    // for the same reason.
    row("DEL", "a\x7F" "b", true);
    QTest::newRow("byte-order mark first") << message("\xEF\xBB\xBF" + pad) << true;
    QTest::newRow("escaped byte-order mark first") << message(R"(\uFEFF)" + pad) << true;
    QTest::newRow("the key escaped") << (head + R"("te\u0078t":")" + pad + '"' + tail) << true;
    QTest::newRow("spaces around the value")
        << (R"( { "type" : "message" , "id":"m1","kind":"text", "text" :  ")" + pad + R"("  } )") << true;
    // Of two equal keys the last one counts. Here the long text replaces the short one.
    QTest::newRow("duplicate texts, the long one last")
        << (head + R"("text":"first",)" + R"("text":")" + pad + '"' + tail) << true;
    // The reverse case: the long text may have been set aside already when the short "last"
    // follows, and then it must be let go again. If it were kept, the message would show a text
    // that the line's last key does not give.
    QTest::newRow("duplicate texts, the long one first")
        << (head + R"("text":")" + pad + R"(","text":"last")" + tail) << true;
    QTest::newRow("duplicate texts, a number last")
        << (head + R"("text":")" + pad + R"(","text":5)" + tail) << false;
    // The key text inside an attachment is not the message's text, however long it is; the message
    // keeps "short". The next row turns this round: the "x" in the attachment must not take the
    // place of the long text before it.
    QTest::newRow("a long text inside an attachment")
        << (head + R"("text":"short","attachments":[{"name":"a","bytes":1,"text":")" + pad + R"("}])" + tail)
        << true;
    QTest::newRow("a long text, then an attachment with a text")
        << (head + R"("text":")" + pad + R"(","attachments":[{"name":"a","bytes":1,"text":"x"}])" + tail) << true;
    QTest::newRow("text not a string") << (head + R"("text":[")" + pad + R"("])" + tail) << false;
    // A recall is readable but has no text to take apart, so nothing may be left set aside for it.
    QTest::newRow("packet no message") << (R"({"type":"messageRecall","id":"m1","text":")" + pad + R"("})")
                                       << true;
    row("bad escape", R"(\x)", false);
    row("short unicode escape", R"(\u12)", false);
    row("unicode escape not hex", R"(\u12G4)", false);
    // A high surrogate must be followed at once by an escaped low one. This row and the three
    // after it break the pair in turn: letters, another high one or a different escape follow, or
    // the low one stands alone. Each makes the line unreadable and is not replaced by a substitute
    // character.
    row("lone high surrogate", R"(\uD83Dab)", false);
    row("high surrogate before a high one", R"(\uD83D\uD83D)", false);
    row("high surrogate before a plain escape", R"(\uD83D\n)", false);
    row("lone low surrogate", R"(\uDE00)", false);
    // Control characters below 0x20 must be escaped in JSON, so a raw tab refuses the line, unlike
    // the \t of the first row.
    row("raw control character", "a\tb", false);
    // C0 80 is an overlong form of the zero character, and ED A0 80 in the next row encodes a
    // surrogate. Neither is valid UTF-8, so a text read in place needs the same check as the
    // parser's.
    row("ill-formed UTF-8", "a\xC0\x80" "b", false);
    row("encoded surrogate", "a\xED\xA0\x80" "b", false);
    // The backslash turns the closing quote into a character of the text. The text then runs on to
    // the quote before timestamp, and what follows is no valid JSON. Finding the end by looking
    // for the next quote alone would accept this line.
    QTest::newRow("backslash before the end") << (head + R"("text":")" + pad + R"(\")" + tail) << false;
    QTest::newRow("cut short") << (head + R"("text":")" + pad) << false;
    QTest::newRow("more after the object") << (message(pad) + "x") << false;
}

// A long text is read in its line's own buffer and then gives what the parser of the whole line
// gives: byte for byte the text that parser reads, the same fields, the same refusals.
void LinkPacketCodecTest::longTextsAreReadInTheirLine() {
    QFETCH(QByteArray, line);
    QFETCH(bool, readable);
    ManualClock clock(kInstant + 777);
    IdSource ids(clock);
    // The decoding in one call is the first yardstick: it settles whether the row is readable,
    // which length is reported and which event is expected.
    const LinkLineResult whole = decodeLinkLine(QByteArrayView(line), LinkLineContext{kSelf, kPeer, ids, clock});
    QCOMPARE(whole.error.has_value(), !readable);

    QByteArray owned = line;
    // A copied QByteArray shares its storage until one side is changed. Detaching gives this one a
    // buffer of its own, so that the address noted next belongs to it and reading in place cannot
    // touch line, which is still needed as the reference.
    owned.detach();
    const char* const buffer = owned.constData();
    const qsizetype bufferBytes = owned.size();
    LinkParsedLine parsed = parseLinkLine(std::move(owned));
    // Copied before parsed is moved into the decoder. The copy shares the text's storage and keeps
    // it alive, so the address check below still has something valid to look at.
    const std::optional<Utf8Text> taken = parsed.text;
    ManualClock sameClock(kInstant + 777);
    IdSource sameIds(sameClock);
    LinkLineResult twoSteps = decodeParsedLinkLine(std::move(parsed), LinkLineContext{kSelf, kPeer, sameIds, sameClock});
    QCOMPARE(twoSteps.error.has_value(), !readable);
    // For a refused line both routes must report the same length and no event. Nothing remains to
    // be compared after that, hence the early return.
    if (!readable) {
        QVERIFY(!twoSteps.error->isEmpty());
        QVERIFY(!twoSteps.event);
        QCOMPARE(twoSteps.lineLength, whole.lineLength);
        return;
    }
    QVERIFY(twoSteps.event && whole.event);
    const bool isMessage = whole.event->message.has_value();
    // A second, independent yardstick: the JSON library reads the untouched line, and its UTF-8
    // text is compared byte for byte. Each message row has a text key, which at() needs, since it
    // throws for a missing one.
    const nlohmann::ordered_json reference = nlohmann::ordered_json::parse(line.begin(), line.end());
    const std::string expected = isMessage ? reference.at("text").get<std::string>() : std::string();
    // A text need not be taken out. If one was, the packet must be a message, and the bytes must
    // be those of the key that counts; this catches a long text kept by mistake when a short
    // duplicate follows.
    if (taken) {
        QVERIFY(isMessage);
        QCOMPARE(taken->bytes, QByteArray::fromStdString(expected));
        // Nothing of it copied: it stays where the line was.
        QVERIFY(taken->bytes.constData() >= buffer && taken->bytes.constData() < buffer + bufferBytes);
    }
    // From 65536 bytes of UTF-8 on, the text has to arrive separately. Rows whose final text is
    // short, such as "last" or "short", skip this block and are compared as they are.
    if (isMessage && expected.size() >= 64 * 1024) {
        QVERIFY(twoSteps.event->messageText);
        QCOMPARE(twoSteps.event->messageText->units, whole.event->message->text->size());
        QCOMPARE(twoSteps.event->message->text, QString());
        twoSteps.event->message->text = twoSteps.event->messageText->toString();
        twoSteps.event->messageText.reset();
    }
    QCOMPARE(describe(*twoSteps.event), describe(*whole.event));
}

// Sends each of the writer's packets through the reader and checks that the meaning survives. The
// golden lines fix the format and the tables above fix the reader; this shows that the two agree.
void LinkPacketCodecTest::writtenPacketsReadBack() {
    ManualClock clock(kInstant + 777);
    IdSource ids(clock);
    // The roles are turned round: the reading device is od-windows-other and its bound peer is
    // kSelf, who wrote the packets. Were the own id kSelf, the hello would be taken for a
    // connection to oneself and give no event.
    const LinkLineContext ctx{QStringLiteral("od-windows-other"), kSelf, ids, clock};
    const auto profile = ownProfile();
    const auto decode = [&](const QByteArray& line) {
        const auto result = decodeLinkLine(chopped(line), ctx);
        return result.event ? describe(*result.event) : QStringLiteral("nothing");
    };
    const QString self = QStringLiteral("peer=od-windows-self00000000 state=connected ");
    // What ownProfile becomes on the other side. The empty avatar shows as "avatar=" together with
    // the included flag, because the writer sends the key with an empty text.
    const QString own =
        self + QString::fromUtf8("sd=sd-windows-abcdefghijkl name=Änne 李 asset=avatar.desktop avatar= avatarIncluded "
                                 "device=ann-pc platform=windows port=45322");
    QCOMPARE(decode(LinkPacket::hello(kSelf, profile)), own);
    QCOMPARE(decode(LinkPacket::profile(kSelf, profile)), own);
    // The sender's local paths stay behind; the message arrives as received, from the bound peer.
    QCOMPARE(decode(LinkPacket::message(imageGroup(), profile)),
             own +
                 QStringLiteral(" msg{id=local-1700000000123456 contact=od-windows-self00000000 kind=image "
                                "dir=incoming status=received "
                                "ts=2023-11-14T23:13:20.123456 text=- file=Trip bytes=300 payload=AAEC path=- moved=- "
                                "att=[a.png:100:AAEC:-,b.png:200:-:-] folder=0}"));
    QCOMPARE(
        decode(LinkPacket::message(textMessage(), profile)),
        own + QStringLiteral(" msg{id=local-2 contact=od-windows-self00000000 kind=text dir=incoming status=received "
                             "ts=2023-11-14T22:13:20.000Z text=hi \"you\"\nline\\2 file=- bytes=- payload=- path=- "
                             "moved=- att=[] folder=0}"));
    QCOMPARE(decode(LinkPacket::keepalive()), QStringLiteral("nothing"));
    QCOMPARE(decode(LinkPacket::fileStart(QStringLiteral("t"), TransferKind::audio, QStringLiteral("a.mp3"), 5,
                                          DateTime::fromMicros(kInstant + 1, true), profile)),
             own + QStringLiteral(" ft{start id=t kind=audio name=a.mp3 bytes=5 ts=2023-11-14T22:13:20.000001Z}"));
    // Chunks, acknowledgements, decisions and the like carry no profile, so just the platform is
    // known, taken from the od-windows- prefix of the bound id.
    const QString windows = self + QStringLiteral("platform=windows ");
    // The three raw bytes "abc" travel as the base64 text YWJj, and the event still holds them
    // encoded; decoding is left to whoever receives the event. The offset is 3 * 262144 = 786432.
    QCOMPARE(decode(LinkPacket::fileChunk(QStringLiteral("t"), 3, 786432, QByteArrayView("abc"))),
             windows + QStringLiteral("ft{chunk id=t chunk=3 offset=786432 payload=YWJj}"));
    QCOMPARE(decode(LinkPacket::fileChunkAck(QStringLiteral("t"), 3, 786432)),
             windows + QStringLiteral("ft{chunkAck id=t chunk=3 offset=786432}"));
    QCOMPARE(decode(LinkPacket::filePause(QStringLiteral("t"))), windows + QStringLiteral("ft{pause id=t}"));
    QCOMPARE(decode(LinkPacket::fileResume(QStringLiteral("t"), 9)),
             windows + QStringLiteral("ft{resume id=t offset=9}"));
    QCOMPARE(decode(LinkPacket::fileComplete(QStringLiteral("t"))), windows + QStringLiteral("ft{complete id=t}"));
    QCOMPARE(decode(LinkPacket::folderStart(QStringLiteral("f"), QStringLiteral("Dir"), 7, 2,
                                            DateTime::fromMicros(kInstant), profile)),
             own + QStringLiteral(" ft{folderStart id=f name=Dir bytes=7 ts=2023-11-14T23:13:20.000 count=2}"));
    QCOMPARE(decode(LinkPacket::folderFile(QStringLiteral("f"), QStringLiteral("a/b"), 4)),
             windows + QStringLiteral("ft{folderFile id=f bytes=4 path=a/b}"));
    QCOMPARE(decode(LinkPacket::folderComplete(QStringLiteral("f"))),
             windows + QStringLiteral("ft{folderComplete id=f}"));
    QCOMPARE(decode(LinkPacket::messageDecision(QStringLiteral("m"), true)),
             windows + QStringLiteral("ft{decision id=m accepted=true}"));
    QCOMPARE(decode(LinkPacket::messageDecision(QStringLiteral("m"), false, QStringLiteral("cancelled"))),
             windows + QStringLiteral("ft{decision id=m accepted=false reason=cancelled}"));
    QCOMPARE(decode(LinkPacket::messageRecall(QStringLiteral("m"))), windows + QStringLiteral("ft{recall id=m}"));
    // Messages without ids read in one pass get different ids.
    const QByteArray noId = R"({"type":"message","kind":"text"})";
    // Both calls share one id source, and the clock is not moved between them. The time alone
    // would give the same id twice, so the source has to make the second one differ.
    const auto first = decodeLinkLine(noId, ctx);
    const auto second = decodeLinkLine(noId, ctx);
    QVERIFY(first.event && second.event);
    QVERIFY(first.event->message->id != second.event->message->id);
}

void LinkPacketCodecTest::platformByPeerId_data() {
    QTest::addColumn<QString>("peerId");
    QTest::addColumn<int>("platform");
    // Qt Test stores a plain literal streamed into a row as a QString, which fits this column. The
    // byte array tables have to wrap theirs in QByteArray for the same reason.
    QTest::newRow("od-android") << "od-android-x" << int(DevicePlatform::android);
    QTest::newRow("android upper") << "Android-x" << int(DevicePlatform::android);
    QTest::newRow("od-ios") << "OD-IOS-x" << int(DevicePlatform::ios);
    QTest::newRow("ios") << "ios-x" << int(DevicePlatform::ios);
    QTest::newRow("od-windows") << "od-windows-x" << int(DevicePlatform::windows);
    QTest::newRow("od-macos") << "od-macos-x" << int(DevicePlatform::macos);
    QTest::newRow("macos") << "macos-x" << int(DevicePlatform::macos);
    QTest::newRow("mac") << "mac-x" << int(DevicePlatform::macos);
    // The dash belongs to the prefix: "mac-x" is a Mac, while "macintosh" is not and falls back to
    // windows. So do linux and the empty id.
    QTest::newRow("macintosh is not mac-") << "macintosh" << int(DevicePlatform::windows);
    QTest::newRow("od-linux") << "od-linux-x" << int(DevicePlatform::windows);
    QTest::newRow("empty") << "" << int(DevicePlatform::windows);
}

void LinkPacketCodecTest::platformByPeerId() {
    QFETCH(QString, peerId);
    QFETCH(int, platform);
    QCOMPARE(LinkPacketReader::platformForPeerId(peerId), static_cast<DevicePlatform>(platform));
}

// Blanks and line feeds round the host name are trimmed first, and the fallback is chosen
// afterwards. A name made of blanks therefore gives "Windows PC", just like an empty one.
void LinkPacketCodecTest::deviceNameFromHostName() {
    QCOMPARE(LinkProfileFields::deviceNameFromHostName(QStringLiteral("  desk-01 \n")), QStringLiteral("desk-01"));
    QCOMPARE(LinkProfileFields::deviceNameFromHostName(QStringLiteral(" \t ")), QStringLiteral("Windows PC"));
    QCOMPARE(LinkProfileFields::deviceNameFromHostName(QString()), QStringLiteral("Windows PC"));
}

namespace {

QByteArray repeated(const char* piece, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Builds a message line by hand with count attachments in the shape the writer uses, each with an
// empty name and null values. The comma goes before every entry but the first, so a count of 0
// would still give a valid empty list.
QByteArray messageWithAttachments(int count) {
    QByteArray out = R"({"type":"message","id":"m1","kind":"image","text":null,"attachments":[)";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "");
        out += R"({"name":"","bytes":0,"payloadBase64":null,"localPath":null})";
    }
    return out + R"(],"timestamp":"2024-01-01T00:00:00.000"})";
}

} // namespace

void LinkPacketCodecTest::parseLimits_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("refused");
    // The object itself is the first level and the remaining depth - 1 are lists: nested(3) gives
    // {"type":"keepalive","x":[[]]}. The depth must be at least 2, since with 1 no value would
    // follow the key x.
    const auto nested = [](int depth) {
        return QByteArray(R"({"type":"keepalive","x":)") + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') +
               "}";
    };
    // 8 MiB of "[" took 590 MB in a parser without a depth limit.
    QTest::newRow("deep-arrays") << QByteArray(8 * 1024 * 1024, '[') << true;
    // The pair pins the bound from both sides: a line exactly at the limit is read, one more level
    // is refused.
    QTest::newRow("depth-at-limit") << nested(LinkLineLimits::kMaxDepth) << false;
    QTest::newRow("depth-over-limit") << nested(LinkLineLimits::kMaxDepth + 1) << true;
    // 100001 numbers in roughly 200 kB of text are refused, while 200000 longer texts under an
    // unknown key pass further down. The number of values alone therefore does not decide; keep
    // both rows when the limit is changed.
    QTest::newRow("many-small-values") << R"({"type":"keepalive","x":[)" + repeated("0,", 100000) + "0]}" << true;
    QTest::newRow("many-empty-objects") << R"({"type":"keepalive","x":[)" + repeated("{},", 20000) + "{}]}" << true;
    QTest::newRow("many-empty-texts") << R"({"type":"keepalive","x":[)" + repeated("\"\",", 100000) + "\"\"]}" << true;
    QByteArray manyKeys = R"({"type":"keepalive")";
    for (int i = 0; i <= LinkLineLimits::kMaxKeysPerObject; ++i) {
        // The loop includes the limit itself, so it adds kMaxKeysPerObject + 1 keys, from k0
        // upwards, on top of type. All differ, so none can be merged with another as a duplicate.
        manyKeys += ",\"k" + QByteArray::number(i) + "\":0";
    }
    QTest::newRow("many-keys") << manyKeys + "}" << true;
    // What real peers write stays within the limits.
    QTest::newRow("message-with-many-attachments") << messageWithAttachments(2000) << false;
    // Values nobody reads are not built, however many.
    QTest::newRow("many-texts-under-an-unknown-key")
        << R"({"type":"message","id":"m","kind":"text","text":"x","junk":[)" + repeated("\"aaaaaaaaaaaa\",", 200000) +
               "0]}"
        << false;
    // Tiny attachments build far more than their text: bounded by what the line may build.
    QTest::newRow("many-tiny-attachments")
        << R"({"type":"message","id":"m","kind":"image","attachments":[)" +
               repeated(R"({"name":"abcdefghijklmnopqrstu","bytes":10},)", 400000) + R"({"name":"a","bytes":1}]})"
        << true;
    // Empty texts and a zero port are valid in a hello; a short line made of many tiny values must
    // not run into the bounds. The ack row makes the same point for a control packet.
    QTest::newRow("hello-with-empty-profile")
        << QByteArray(R"({"type":"hello","peerId":"od-ios-p","stableDeviceId":"","name":"","avatarAsset":"",)"
                      R"("avatarImageBase64":"","deviceName":"","platform":"ios","port":0})")
        << false;
    QTest::newRow("ack") << QByteArray(R"({"type":"fileChunkAck","id":"t","chunkIndex":0,"offset":0})") << false;
}

void LinkPacketCodecTest::parseLimits() {
    QFETCH(QByteArray, line);
    QFETCH(bool, refused);
    ManualClock clock(kInstant);
    IdSource ids(clock);
    const LinkLineResult result = decodeLinkLine(line, LinkLineContext{kSelf, kPeer, ids, clock});
    QCOMPARE(result.error.has_value(), refused);
    // A refused line must have no effect: no action, no event, just the error and the length. The
    // length can be compared with the byte count here because these lines are pure ASCII, where
    // bytes and UTF-16 units are equal.
    if (refused) {
        QCOMPARE(int(result.action), int(LinkLineAction::none));
        QVERIFY(!result.event);
        QCOMPARE(result.lineLength, line.size());
    }
}

// The column built is the JSON tree that the parser leaves, written out again. It shows which
// parts of a line are kept at all, which is what bounds the memory a line can take up.
void LinkPacketCodecTest::parsesOnlyWhatPacketsRead_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("built");
    QTest::newRow("unknown keys") << QByteArray(R"({"type":"message","x":[1,{"a":"b"}],"id":"m","y":2})")
                                  << QByteArray(R"({"type":"message","id":"m"})");
    // The list is kept but emptied. Dropping the key would make the text look absent; an empty
    // list still has the wrong type, so the message can be refused for it.
    QTest::newRow("container where a text belongs")
        << QByteArray(R"({"type":"message","text":["a",{"b":1}]})") << QByteArray(R"({"type":"message","text":[]})");
    // Entries that are no objects vanish, also the nested list, and of an object just the keys
    // that are read remain: localPath and x are gone, name and bytes stay.
    QTest::newRow("attachments: objects with their keys only")
        << QByteArray(R"({"attachments":["s",1,null,{"name":"a","bytes":1,"localPath":"/etc","x":[1]},[2,3]]})")
        << QByteArray(R"({"attachments":[{"name":"a","bytes":1}]})");
    // The same rule one level down: the inner object stays as {} so that the payload's wrong type
    // can still be noticed, but nothing inside it is kept.
    QTest::newRow("attachment value that is a container")
        << QByteArray(R"({"attachments":[{"name":"a","payloadBase64":{"x":[1]}}]})")
        << QByteArray(R"({"attachments":[{"name":"a","payloadBase64":{}}]})");
    QTest::newRow("attachments as an object") << QByteArray(R"({"attachments":{"name":"a"}})")
                                              << QByteArray(R"({"attachments":{}})");
    // A list at the top is kept as an empty one: the decoder must still see that the line was
    // valid JSON but no object, which is no error.
    QTest::newRow("not an object") << QByteArray(R"([1,[2],{"a":3}])") << QByteArray("[]");
    QTest::newRow("a single value") << QByteArray(R"("text")") << QByteArray(R"("text")");
    // Line and result are identical here, including the order of the keys. A key dropped from the
    // parser's list by accident would show up in this row.
    QTest::newRow("every packet key stays")
        << QByteArray(R"({"type":"fileStart","id":"t","kind":"file","fileName":"f","bytes":1,"timestamp":"t",)"
                      R"("stableDeviceId":"s","name":"n","avatarAsset":"a","avatarImageBase64":"","deviceName":"d",)"
                      R"("platform":"ios","port":1})")
        << QByteArray(R"({"type":"fileStart","id":"t","kind":"file","fileName":"f","bytes":1,"timestamp":"t",)"
                      R"("stableDeviceId":"s","name":"n","avatarAsset":"a","avatarImageBase64":"","deviceName":"d",)"
                      R"("platform":"ios","port":1})");
}

void LinkPacketCodecTest::parsesOnlyWhatPacketsRead() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, built);
    QCOMPARE(dumpJsonBytes(LinkPacketReader::parseLine(line)), built);
}

// A byte-order mark means different things by its place: in front of the line it is skipped,
// inside a text it belongs to the text.
void LinkPacketCodecTest::byteOrderMarks() {
    ManualClock clock(kInstant);
    IdSource ids(clock);
    const QByteArray bom = "\xEF\xBB\xBF";
    // Before the whole line it is skipped.
    const auto skipped =
        decodeLinkLine(bom + R"({"type":"hello","peerId":"od-ios-p"})", LinkLineContext{kSelf, {}, ids, clock});
    QCOMPARE(int(skipped.action), int(LinkLineAction::bindHello));
    QCOMPARE(skipped.helloPeerId, QStringLiteral("od-ios-p"));
    // Inside a text value it is a character like any other: this id is not the own one.
    const auto kept =
        decodeLinkLine(R"({"type":"hello","peerId":")" + bom + kSelf.toUtf8() + R"(","name":")" + bom + "n\"}",
                       LinkLineContext{kSelf, {}, ids, clock});
    // Had the mark been stripped, the id would equal the own one and the action would be to close.
    // It binds instead, and the three bytes EF BB BF show up as the single character U+FEFF in
    // front of the id and of the name.
    QCOMPARE(int(kept.action), int(LinkLineAction::bindHello));
    QCOMPARE(kept.helloPeerId, QChar(0xFEFF) + kSelf);
    QVERIFY(kept.event);
    QCOMPARE(kept.event->name, std::optional<QString>(QString(QChar(0xFEFF)) + QLatin1Char('n')));
}

void LinkPacketCodecTest::loggedErrorIsCut() {
    ManualClock clock(kInstant);
    IdSource ids(clock);
    // The parser's message repeats the bad token, here a text of a mebibyte with a control character.
    const QByteArray line = R"({"type":"keepalive","x":")" + QByteArray(1024 * 1024, 'a') + "\x01\"}";
    // The socket is bound and the packet a keepalive, so the control character under the unknown
    // key x is the sole cause of the error. It shows that values nobody reads are still checked
    // for valid JSON.
    const auto result = decodeLinkLine(line, LinkLineContext{kSelf, kPeer, ids, clock});
    QVERIFY(result.error);
    QVERIFY(!result.error->isEmpty());
    // The message is cut to the bound, yet the reported length is that of the whole line of more
    // than a mebibyte, so a log entry still tells how large the line was.
    QVERIFY(result.error->size() <= LinkLineLimits::kLoggedErrorLength);
    QCOMPARE(result.lineLength, line.size());
}

void LinkPacketCodecTest::chunkPayloadEscapeAtEveryPlace() {
    // A payload long enough for the wide scans, with an escaped "/" (which some writers use) at each
    // place: the chunk must carry the unescaped text, whichever reader takes the line.
    ManualClock clock(kInstant);
    IdSource ids(clock);
    // 75 is no multiple of 4, so this is not a complete base64 text. That does not matter here, as
    // the reader passes the payload on without decoding it.
    const QByteArray plain(75, 'Q');
    for (qsizetype at = 0; at < plain.size(); ++at) {
        QByteArray escaped = plain;
        // One character is replaced by two, so the written payload has 76 characters and the one
        // read must have 75 again. With at = 0 the line holds \/QQQ... and the chunk /QQQ...
        escaped.replace(at, 1, "\\/");
        QByteArray expected = plain;
        expected[at] = '/';
        const QByteArray line =
            QByteArray(R"({"type":"fileChunk","id":"t-1","chunkIndex":0,"offset":0,"payloadBase64":")") + escaped +
            QByteArray(R"("})");
        const LinkLineResult result = decodeLinkLine(line, LinkLineContext{kSelf, kPeer, ids, clock});
        // The place goes into the failure message, because the loop covers all 75 places in one
        // test run and the failing one could not be told otherwise.
        QVERIFY2(result.event && result.event->fileTransfer && result.event->fileTransfer->payloadBase64,
                 qPrintable(QString::number(at)));
        QCOMPARE(*result.event->fileTransfer->payloadBase64, expected);
    }
}

// Every kind of character the writer escapes or widens, in the text, in payloads and in the profile.
void LinkPacketCodecTest::messageLineBytesCountsTheWrittenLine_data() {
    QTest::addColumn<TransferMessage>("message");
    QTest::addColumn<QString>("avatar");
    // Starts from textMessage, so a row differs from the others in its text alone.
    const auto withText = [](const QString& text) {
        TransferMessage m = textMessage();
        m.text = text;
        return m;
    };
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    QTest::newRow("plain") << withText(QStringLiteral("hello there")) << QString();
    QTest::newRow("quote and backslash") << withText(QStringLiteral("say \"a\\b\"")) << QString();
    QTest::newRow("short escapes") << withText(QStringLiteral("\b\t\n\f\r")) << QString();
    // The length 4 is given because the third character is zero and would otherwise end the text.
    QTest::newRow("other controls and delete")
        << withText(QString::fromLatin1("\x01\x1f\x00\x7f", 4)) << QString();
    // Characters that grow on the way to UTF-8: the umlaut is one unit and two bytes, the other
    // two are one unit and three bytes each.
    QTest::newRow("two and three bytes") << withText(QString::fromUtf8("Änne 李 \u20ac")) << QString();
    // Two units that together make one character of four bytes. Counting each half on its own
    // would give a different sum.
    QTest::newRow("surrogate pair") << withText(QString(high) + low + QLatin1Char('x')) << QString();
    // Read from the left: a low half alone, a letter, a high half that is followed by another high
    // one, then a real pair, a letter, and a high half at the very end with nothing after it. The
    // count has to pair them up just as the writer does, without looking past the end.
    QTest::newRow("lone surrogates")
        << withText(QString(low) + QLatin1Char('a') + high + high + low + QLatin1Char('b') + high) << QString();
    // A text that is set but empty and, below, one that is not set are separate cases, since an
    // unset text is written as null.
    QTest::newRow("empty text") << withText(QString()) << QString();
    TransferMessage none = textMessage();
    none.text.reset();
    QTest::newRow("no text") << none << QString();
    TransferMessage group = imageGroup();
    group.fileName = QStringLiteral("\"Trip\"\n");
    QTest::newRow("payloads and attachments") << group << QStringLiteral("iVBORw0KGgo=");
}

// The size is worked out without building the line, so it can be asked before a large message is
// written. It must equal the real size exactly, terminator included; an estimate would make the
// fitting test below fail by a byte.
void LinkPacketCodecTest::messageLineBytesCountsTheWrittenLine() {
    QFETCH(TransferMessage, message);
    QFETCH(QString, avatar);
    LinkProfileFields profile = ownProfile();
    profile.avatarImageBase64 = avatar;
    QCOMPARE(LinkPacket::messageLineBytes(message, profile), LinkPacket::message(message, profile).size());
}

// The sender's judgement is the receiver's: a line it lets through is read, the next byte is not.
// A reader with a bound of 1 MiB stands in for the real one, whose lines take seconds to build here.
void LinkPacketCodecTest::aMessageFitsThePeerExactlyWhenItsReaderTakesIt_data() {
    QTest::addColumn<QChar>("filler");
    QTest::addColumn<int>("over");
    QTest::newRow("controls at the bound") << QChar(0x01) << 0;
    QTest::newRow("controls one byte over") << QChar(0x01) << 1;
    QTest::newRow("quotes one byte over") << QChar(u'"') << 1;
    QTest::newRow("plain one byte over") << QChar(u'a') << 1;
}

// Builds a line of exactly the bound plus over bytes and asks both sides about it: the framer that
// receives it and the sender's messageFitsPeer. The expected answer is yes at the bound and no a
// single byte beyond.
void LinkPacketCodecTest::aMessageFitsThePeerExactlyWhenItsReaderTakesIt() {
    QFETCH(QChar, filler);
    QFETCH(int, over);
    LinkProfileFields profile = ownProfile();
    // The profile travels in every message line, so its avatar uses up room as well. A check that
    // looked at the text alone would be off by these 3000 bytes.
    profile.avatarImageBase64 = QString(3000, QLatin1Char('A'));
    TransferMessage message = textMessage();
    message.text = QString();
    // The size of the line around an empty text, quotes included. The text is set to empty and not
    // left unset, because null would take a different number of bytes and throw off the sums that
    // follow.
    const qsizetype frame = LinkPacket::messageLineBytes(message, profile) - 1; // without its end
    constexpr qsizetype bound = qsizetype{1} << 20;
    const qsizetype wanted = bound + over - frame;
    TransferMessage one = textMessage();
    one.text = QString(filler);
    const qsizetype per = LinkPacket::messageLineBytes(one, profile) - 1 - frame;
    // Fills the wanted bytes exactly: as many fillers as fit, then plain letters for the rest.
    // With 1000003 bytes wanted at 6 each, that is 166667 fillers for 1000002 bytes and one
    // letter.
    QString text(wanted / per, filler);
    text.append(QString(wanted % per, QLatin1Char('a')));
    message.text = text;
    const QByteArray line = LinkPacket::message(message, profile);
    // Checks the sums above before anything is concluded from them. The terminator is left out
    // because it does not count towards the bound.
    QCOMPARE(line.size() - 1, bound + over);

    LinkLineFramer reader(LinkLineFramer::kMaxLineBeforeHello, bound, bound / 16);
    // The framer keeps a separate limit for lines before the hello, so it has to be told that the
    // hello was seen; otherwise the line would not be measured against bound.
    reader.setHelloSeen(true);
    const LinkLineFramer::Result read = reader.feed(line);
    // Taken means that no error was raised and exactly one line came out. The line is fed with its
    // terminator, without which the framer could not tell that it is complete.
    const bool taken = !read.error && read.lines.size() == 1;
    QCOMPARE(taken, over == 0);
    QCOMPARE(VelmoraConnectionService::messageFitsPeer(message, profile, bound), taken);
    // The real bound is far beyond this line; six million control characters are not, escaped.
    QVERIFY(VelmoraConnectionService::messageFitsPeer(message, profile));
    // 6291456 control characters at 6 bytes each make 37748736 bytes, 36 MiB, which is too much.
    // The same number of plain letters, checked next, is 6 MiB and fits. The verdict thus rests on
    // the bytes written and not on the number of characters.
    message.text = QString(6 * 1024 * 1024, QChar(0x01));
    QVERIFY(!VelmoraConnectionService::messageFitsPeer(message, profile));
    message.text = QString(6 * 1024 * 1024, QLatin1Char('a'));
    QVERIFY(VelmoraConnectionService::messageFitsPeer(message, profile));
}

// Runs the tests with a core application and no GUI, so no display is needed. The moc output is
// included afterwards because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(LinkPacketCodecTest)
#include "tst_packet_codec.moc"
