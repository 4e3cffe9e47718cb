// Writes the seed inputs of every fuzz target with the project's own writers, so the fuzzers
// start from what real peers, browsers and stored files hold. Usage: fuzz_write_seeds CORPUS_DIR
// (each target's seeds go to CORPUS_DIR/<target>/seeds/).
#include <QDir>
#include <QFile>
#include <cstdio>

#include "engine/standard_codec.h"
#include "models/transfer_message.h"
#include "models/user_profile.h"
#include "services/link/link_packet_codec.h"
#include "services/mdns/mdns_writer.h"
#include "services/mdns/ondalix_mdns_service.h"
#include "services/web_transfer/web_transfer_names.h"
#include "utils/json_file.h"

namespace {

// The corpus folder from the command line. It is set in main before the first seed function runs,
// since write() builds every path from it.
QString g_root;

// Stores one seed under the target's seeds folder, making missing folders first and replacing a
// file of the same name. A folder that could not be made shows as a failed open. A failed open or
// a short write ends the whole program with status 1, and the seeds written before it stay on
// disk.
void write(const char* target, const char* name, const QByteArray& bytes) {
    const QString folder = g_root + QLatin1Char('/') + QLatin1String(target) + QStringLiteral("/seeds");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Copies the bytes, so the result stays valid after the vector, which is a temporary in the calls
// below, is gone.
QByteArray fromVector(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The profile that the hello, message and start packets share. Its name mixes ASCII with Chinese
// characters, so these packets carry multi-byte text.
LinkProfileFields profile() {
    LinkProfileFields fields;
    fields.stableDeviceId = QStringLiteral("sd-windows-1a2b3c");
    fields.name = QStringLiteral("Parlio 用户");
    fields.avatarAsset = QStringLiteral("avatar.desktop");
    fields.deviceName = QStringLiteral("Desk");
    fields.port = 45322;
    return fields;
}

// A message with its text, file, payload, attachment and folder fields all filled, used both as a
// link packet and as a stored record. The sizes agree with the base64 texts: 8 characters without
// padding stand for 6 bytes, and the attachment's 4 characters for 3.
TransferMessage sampleMessage() {
    TransferMessage message;
    message.id = QStringLiteral("m-1");
    message.contactId = QStringLiteral("od-windows-peer00000002");
    message.kind = TransferKind::image;
    message.direction = TransferDirection::incoming;
    // After the whole seconds 123'456 microseconds remain, so this time has a fraction finer than
    // a millisecond, unlike the round times used elsewhere here.
    message.timestamp = DateTime::fromMicros(1'700'000'000'123'456, true);
    message.status = TransferStatus::received;
    message.text = QStringLiteral("héllo");
    message.fileName = QStringLiteral("photos");
    message.bytes = 6;
    message.payloadBase64 = QStringLiteral("aGVsbG8h");
    // recordSeeds() takes the first entry of this list and of folderFiles, so neither may become
    // empty.
    message.attachments = {TransferAttachment{QStringLiteral("a.png"), 3, QStringLiteral("YWJj"), std::nullopt}};
    message.folderFiles = {TransferFileRecord{QStringLiteral("sub/b.txt"), 9, TransferFileStatus::completed}};
    return message;
}

// Writes each packet as a seed of its own, then joins the same packets into streams for the
// framer.
void linkSeeds() {
    const QString id = QStringLiteral("od-windows-peer00000002");
    // The position in this list matters: it gives the seed its number, and the framer streams
    // below pick the hello as lines[0] and the keepalive as lines[3]. The f-1 packets agree with
    // each other: "chunk bytes" is 11 bytes long, so the acknowledgement, the resume and the next
    // chunk all name offset 11.
    const QList<QByteArray> lines = {
        LinkPacket::hello(id, profile()),
        LinkPacket::profile(id, profile()),
        LinkPacket::message(sampleMessage(), profile()),
        LinkPacket::keepalive(),
        LinkPacket::fileStart(QStringLiteral("f-1"), TransferKind::file, QStringLiteral("报告.pdf"), 1 << 20,
                              DateTime::fromMicros(1'700'000'000'000'000), profile()),
        LinkPacket::fileChunk(QStringLiteral("f-1"), 0, 0, QByteArrayView("chunk bytes")),
        LinkPacket::fileChunkAck(QStringLiteral("f-1"), 0, 11),
        LinkPacket::filePause(QStringLiteral("f-1")),
        LinkPacket::fileResume(QStringLiteral("f-1"), 11),
        LinkPacket::fileComplete(QStringLiteral("f-1")),
        LinkPacket::folderStart(QStringLiteral("d-1"), QStringLiteral("photos"), 20, 2,
                                DateTime::fromMicros(1'700'000'000'000'000), profile()),
        LinkPacket::folderFile(QStringLiteral("d-1"), QStringLiteral("sub/a.png"), 10),
        LinkPacket::folderComplete(QStringLiteral("d-1")),
        LinkPacket::messageDecision(QStringLiteral("m-1"), false, QStringLiteral("busy")),
        LinkPacket::messageRecall(QStringLiteral("m-1")),
        // Long enough for the chunk predecoder to decode part of it before the line ends.
        LinkPacket::fileChunk(QStringLiteral("f-1"), 1, 11, QByteArrayView(QByteArray(12000, 'p'))),
    };
    // Numbers are padded to two digits, so index 3 becomes packet-03 and the names sort in list
    // order.
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The packet target gets the bare line. The ending is cut from a copy, because the streams
        // below still need the packets as they were written.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        write("link_packet", qPrintable(QStringLiteral("packet-%1").arg(i, 2, 10, QLatin1Char('0'))), line);
    }
    // The framer gets whole streams: a control byte (bit 0: hello seen), then lines.
    QByteArray stream("\x01");
    // Adds a newline only where a packet lacks one, so no empty line slips in between two packets.
    for (const QByteArray& line : lines)
        stream += line.endsWith('\n') ? line : line + '\n';
    write("line_framer", "stream-after-hello", stream);
    // Control byte 2 has bit 0 clear, so the framer has not seen a hello yet and the first packet
    // brings it. The endings added here differ: CR LF, then a lone CR, then nothing beyond the
    // packet's own.
    write("line_framer", "stream-before-hello", "\x02" + lines[0] + "\r\n" + lines[3] + "\r" + lines[3]);
    // The explicit length of 1 keeps the zero control byte, which a plain C string would lose as
    // its terminator. A three-byte and a four-byte UTF-8 character follow, each right before a
    // line ending.
    write("line_framer", "utf8-split", QByteArray("\x00", 1) + "a\xe7\x94\xa8\n\xf0\x9f\x98\x80\r\n");
}

// Writes a query and three forms of response, all made by the project's writer except the last,
// which is extended by hand.
void mdnsSeeds() {
    const QVariantMap payload{
        {QStringLiteral("protocol"), QStringLiteral("ondalix.discovery.v1")},
        {QStringLiteral("id"), QStringLiteral("od-windows-abc123def456")},
        {QStringLiteral("name"), QStringLiteral("Parlio 用户")},
        {QStringLiteral("avatarAsset"), QStringLiteral("fox")},
        {QStringLiteral("hasAvatarImageBase64"), true},
        {QStringLiteral("avatarImageHash"), QStringLiteral("0a1b2c3d")},
        {QStringLiteral("deviceName"), QStringLiteral("Desk")},
        {QStringLiteral("platform"), QStringLiteral("windows")},
        {QStringLiteral("port"), 45322},
    };
    write("mdns_reader", "query", MdnsWriter::query(OndalixMdnsService::serviceType()));
    const auto records = OndalixMdnsService::localRecords(payload, QHostAddress(QStringLiteral("10.77.0.2")));
    write("mdns_reader", "response", MdnsWriter::response(records));
    // Keeps only the first three records. The seed's name relies on localRecords() putting the
    // address record after them.
    write("mdns_reader", "response-without-a", MdnsWriter::response(records.mid(0, 3)));
    // A response that names its instance through a pointer back to the PTR record's target.
    QByteArray compressed = MdnsWriter::response(records.mid(0, 1));
    // Bytes 6 and 7 of a DNS header hold the answer count, high byte first. It becomes 2 for the
    // record appended below; with a count of 1 a reader would have no reason to look at it.
    compressed[7] = 2;
    // A TXT record: name pointer, type 16, class IN with the cache-flush bit, 120 seconds to live,
    // 6 data bytes (a length of 5 and the text "a=b=c"). The pointer's offset 0x2b is 43, which is
    // the PTR target as long as the owner name takes 21 bytes: 12 for the header, 21 for the name,
    // 10 for the fixed fields. A service type of another length needs another offset.
    compressed += QByteArray::fromHex("c02b 0010 8001 00000078 0006 05 613d623d63");
    write("mdns_reader", "response-compressed", compressed);
}

// Builds one map that mixes the value types and encodes it in each outer form, so the seeds differ
// in their wrapping more than in content. Two entries test sizes: 1 << 40 does not fit 32 bits,
// and the text of 300 characters has a length that one byte cannot hold. One key is a number
// instead of a text.
void codecSeeds() {
    const EncodableValue value(EncodableMap{
        {EncodableValue("method"), EncodableValue("selectFiles")},
        {EncodableValue("count"), EncodableValue(std::int32_t{3})},
        {EncodableValue("big"), EncodableValue(std::int64_t{1} << 40)},
        {EncodableValue("ratio"), EncodableValue(0.5)},
        {EncodableValue("flags"),
         EncodableValue(EncodableList{EncodableValue(true), EncodableValue(false), EncodableValue()})},
        {EncodableValue("bytes"), EncodableValue(std::vector<std::uint8_t>{1, 2, 3})},
        {EncodableValue("ints"), EncodableValue(std::vector<std::int32_t>{-1, 7})},
        {EncodableValue("longs"), EncodableValue(std::vector<std::int64_t>{1, -2})},
        {EncodableValue("doubles"), EncodableValue(std::vector<double>{1.5, -0.0})},
        {EncodableValue(std::int32_t{7}), EncodableValue(std::string(300, 'x'))},
    });
    write("standard_codec", "message", fromVector(StandardCodec::encodeMessage(value)));
    write("standard_codec", "method-call",
          fromVector(StandardCodec::encodeMethodCall({"pickFiles", EncodableValue(EncodableList{value})})));
    write("standard_codec", "success", fromVector(StandardCodec::encodeSuccessEnvelope(value)));
    write(
        "standard_codec", "error",
        fromVector(StandardCodec::encodeErrorEnvelope({"file_selection_failed", "Unable", EncodableValue("details")})));
}

// Writes the stored forms through the models' own toJson(), as a list and as single records.
void recordSeeds() {
    const TransferMessage message = sampleMessage();
    // The ordered variant keeps keys in the order toJson() adds them; the plain json type would
    // sort them.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    list.push_back(message.toJson());
    // Kind, direction, status and the file fields keep their defaults, so the list holds a sparse
    // record beside the full one.
    TransferMessage text;
    text.id = QStringLiteral("m-2");
    text.contactId = QStringLiteral("od-windows-peer00000002");
    text.timestamp = DateTime::fromMicros(1'700'000'000'000'000, false);
    text.text = QStringLiteral("plain");
    list.push_back(text.toJson());
    write("stored_records", "messages", dumpJsonBytes(list));
    write("stored_records", "message", dumpJsonBytes(message.toJson()));
    write("stored_records", "file-record", dumpJsonBytes(message.folderFiles.first().toJson()));
    write("stored_records", "attachment", dumpJsonBytes(message.attachments.first().toJson()));
    UserProfile user;
    user.name = QStringLiteral("Parlio 用户");
    user.avatarAsset = QStringLiteral("avatar.desktop");
    user.linkId = QStringLiteral("link-1");
    user.requireReceiveConfirmation = true;
    write("stored_records", "profile", dumpJsonBytes(user.toJson()));
}

// Built once on first use. The names cover non-ASCII text with a space, an upper-case ending, a
// plus sign, a leading dot and a character that takes two UTF-16 units. The first one also serves
// as the X-Filename of the upload request.
const QStringList& sampleNames() {
    static const QStringList names{QStringLiteral("报告 1.pdf"), QStringLiteral("photo.JPG"),
                                   QStringLiteral("a b+c.tar.gz"), QStringLiteral(".hidden"),
                                   QStringLiteral("\U0001F600.png")};
    return names;
}

// Writes percent-encoded names for the name target and raw requests for the HTTP target.
void browserSeeds() {
    for (int i = 0; i < sampleNames().size(); ++i)
        write("upload_names", qPrintable(QStringLiteral("name-%1").arg(i)),
              WebTransferNames::encodeUriComponent(sampleNames()[i]));
    const QByteArray token = "token=" + WebTransferNames::encodeUriComponent(QStringLiteral("ABC234"));
    // The line brings its own CR LF, so a further "\r\n" right after it is the empty line that
    // ends the headers.
    const QByteArray host = "Host: 10.77.0.2:8080\r\n";
    write("http_request", "status", "GET /api/status HTTP/1.1\r\n" + host + "\r\n");
    write("http_request", "files", "GET /api/files?" + token + " HTTP/1.1\r\n" + host + "\r\n");
    write("http_request", "join",
          "POST /api/join HTTP/1.1\r\n" + host + "User-Agent: Firefox\r\nContent-Length: 0\r\n\r\n");
    // Content-Length must stay equal to the body's size, here 5 for "hello", or the seed no longer
    // holds one complete request.
    write("http_request", "upload",
          "POST /api/upload?" + token + " HTTP/1.1\r\n" + host +
              "Content-Type: application/octet-stream\r\nX-Filename: " +
              WebTransferNames::encodeUriComponent(sampleNames()[0]) + "\r\nContent-Length: 5\r\n\r\nhello");
    // The body is one chunk, its size 3 and then "abc", followed by the zero-size chunk and the
    // empty line that end it.
    write("http_request", "upload-chunked",
          "POST /api/upload?" + token + " HTTP/1.1\r\n" + host +
              "X-Filename: a.txt\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    write("http_request", "download", "GET /api/download/s1?" + token + " HTTP/1.1\r\n" + host + "\r\n");
    // Three requests back to back in one seed; the last is HTTP/1.0 and has no Host header.
    write("http_request", "page-and-preflight",
          "GET / HTTP/1.1\r\n" + host + "\r\nOPTIONS /api/upload HTTP/1.1\r\n" + host + "\r\nGET /x HTTP/1.0\r\n\r\n");
}

} // namespace

// Returns 2 on wrong usage and 0 once all seeds are written; a failed write leaves through write()
// with 1. The seed functions use separate target folders, so their order is free.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    linkSeeds();
    mdnsSeeds();
    codecSeeds();
    recordSeeds();
    browserSeeds();
    return 0;
}
