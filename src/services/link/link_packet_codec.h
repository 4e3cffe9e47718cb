#pragma once

// Link packets: one compact JSON object per line of UTF-8, ended by "\n" when written; keys in the
// order below. The reader splits at "\n", "\r\n" or "\r" (LinkLineFramer) and decodes each line on
// its own (decodeLinkLine).
//
//   profile      = "stableDeviceId":text, "name":text, "avatarAsset":text, "avatarImageBase64":text,
//                  "deviceName":text, "platform":"windows", "port":integer
//   hello        = {"type":"hello", "peerId":text, profile}
//   probe hello  = {announcement keys, "type":"hello", "peerId":text, "probe":true}
//   profile pkt  = {"type":"profile", "peerId":text, profile}
//   message      = {"type":"message", "id":text, "kind":kind, "text":text|null, "fileName":text|null,
//                   "bytes":integer|null, "payloadBase64":text|null, "attachments":[attachment...],
//                   "timestamp":datetime, profile}
//   attachment   = {"name":text, "bytes":integer, "payloadBase64":text|null, "localPath":null}
//   keepalive    = {"type":"keepalive"}
//   fileStart    = {"type":"fileStart", "id":text, "kind":kind, "fileName":text, "bytes":integer,
//                   "timestamp":datetime, profile}
//   fileChunk    = {"type":"fileChunk", "id":text, "chunkIndex":integer, "offset":integer,
//                   "payloadBase64":text}
//   fileChunkAck = {"type":"fileChunkAck", "id":text, "chunkIndex":integer, "offset":integer}
//   filePause    = {"type":"filePause", "id":text}
//   fileResume   = {"type":"fileResume", "id":text, "offset":integer}
//   fileComplete = {"type":"fileComplete", "id":text}
//   folderStart  = {"type":"folderStart", "id":text, "folderName":text, "bytes":integer,
//                   "fileCount":integer, "timestamp":datetime, profile}
//   folderFile   = {"type":"folderFile", "id":text, "relativePath":text, "bytes":integer}
//   folderComplete  = {"type":"folderComplete", "id":text}
//   messageDecision = {"type":"messageDecision", "id":text, "accepted":boolean [, "reason":text]}
//   messageRecall   = {"type":"messageRecall", "id":text}
//
//   kind     = "text" | "image" | "video" | "audio" | "file" | "clipboard" | "folderZip"
//   datetime = YYYY-MM-DD "T" hh:mm:ss "." mmm [uuu] ["Z"]   (microseconds only when not zero,
//              "Z" only for a time held as UTC; any ISO-8601 form is read)
//
// Reading rules: keys a packet does not name are ignored; a text key holding another JSON type makes
// the line unreadable. Numbers of control packets are cut toward zero (a non-finite one makes the
// line unreadable); "bytes" of a message and "port" must be integers. A "localPath" never comes
// from the wire.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "models/date_time.h"
#include "models/device_platform.h"
#include "models/file_transfer_event.h"
#include "models/peer_link_event.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "models/utf8_text.h"

class Clock;
class IdSource;

// The seven profile keys that "hello", "profile", "message", "fileStart" and "folderStart" carry
// after their own keys. "platform" is always written as "windows".
struct LinkProfileFields {
    QString stableDeviceId;
    QString name;
    QString avatarAsset;
    QString avatarImageBase64; // "" when there is none
    QString deviceName;        // trimmed host name, "Windows PC" when that leaves nothing
    std::int64_t port = 0;     // the bound link server port; 0 while not bound

    // The link's "deviceName" for a host name: trimmed, "Windows PC" when nothing is left.
    static QString deviceNameFromHostName(const QString& hostName);

    bool operator==(const LinkProfileFields&) const = default;
};

// Packet writers: each gives one whole line, ending in "\n".
namespace LinkPacket {

QByteArray hello(const QString& peerId, const LinkProfileFields& profile);
// The probe sweep's hello: the announcement's keys first, then "type", "peerId", "probe".
QByteArray probeHello(const nlohmann::ordered_json& announcement, const QString& peerId);
QByteArray profile(const QString& peerId, const LinkProfileFields& profile);
// "bytes" and "payloadBase64" are the message's own (for an image group the sender sets the sum of
// its images and the first image). Attachments go in their stored form without their local paths.
QByteArray message(const TransferMessage& message, const LinkProfileFields& profile);
// The bytes of that line, its "\n" included, counted without writing its texts and payloads.
qsizetype messageLineBytes(const TransferMessage& message, const LinkProfileFields& profile);
QByteArray keepalive();
QByteArray fileStart(const QString& id, TransferKind kind, const QString& fileName, std::int64_t bytes,
                     const DateTime& timestamp, const LinkProfileFields& profile);
QByteArray fileChunk(const QString& id, std::int64_t chunkIndex, std::int64_t offset, const QString& payloadBase64);
// Encodes the chunk's bytes as standard base64 itself.
QByteArray fileChunk(const QString& id, std::int64_t chunkIndex, std::int64_t offset, QByteArrayView chunk);
// The same line built into `out`, whose capacity is reused (a sender keeps one per transfer).
void buildFileChunk(QByteArray& out, const QString& id, std::int64_t chunkIndex, std::int64_t offset,
                    QByteArrayView chunk);
QByteArray fileChunkAck(const QString& id, std::int64_t chunkIndex, std::int64_t offset);
QByteArray filePause(const QString& id);
QByteArray fileResume(const QString& id, std::int64_t offset);
QByteArray fileComplete(const QString& id);
QByteArray folderStart(const QString& id, const QString& folderName, std::int64_t bytes, std::int64_t fileCount,
                       const DateTime& timestamp, const LinkProfileFields& profile);
QByteArray folderFile(const QString& id, const QString& relativePath, std::int64_t bytes);
QByteArray folderComplete(const QString& id);
// "reason" is written only when given.
QByteArray messageDecision(const QString& id, bool accepted, const std::optional<QString>& reason = std::nullopt);
QByteArray messageRecall(const QString& id);

} // namespace LinkPacket

// What the link service does with one received line.
enum class LinkLineAction {
    none,        // nothing (keepalive, unknown or incomplete packet, not an object, before the hello)
    answerProbe, // probe hello: write the own hello, flush and close; no event, no binding
    closeSelf,   // hello carrying the own peer id: flush and close
    bindHello,   // hello: (re)bind the socket to helloPeerId, answer with the own hello if not yet
                 // written, then publish `event` when present
    publish,     // publish `event` for the bound peer
};

struct LinkLineResult {
    LinkLineAction action = LinkLineAction::none;
    QString helloPeerId;
    std::optional<PeerLinkEvent> event;
    // The line was unreadable (not JSON, an empty line, a wrong JSON type, over a parse limit): log
    // it as "line_parse_failed" with this error (cut to kLoggedErrorLength) and lineLength, and keep
    // the link.
    std::optional<QString> error;
    qsizetype lineLength = 0; // UTF-16 code units of the line
};

// The UTF-16 code units of a line, as lineLength counts them, without building its text.
qsizetype linkLineUtf16Length(QByteArrayView line);

struct LinkLineContext {
    QString localPeerId;
    QString boundPeerId; // empty while the socket is not bound to a peer
    IdSource& ids;       // "remote-" ids of messages that come without one
    const Clock& clock;  // the current time for missing or unparsable timestamps
};

// What one line can make the decoder spend. A packet is a flat object of short keys; a "message"
// holds one list of attachments of a few keys each.
namespace LinkLineLimits {
// Packets nest three levels; anything far deeper is an attack on the parser's memory.
inline constexpr int kMaxDepth = 32;
// Values and containers in proportion to the line: the smallest value a real packet writes takes
// about 15 bytes of line, the smallest object (an attachment) about 60, so a parse holds a small
// multiple of the line's length.
inline constexpr qsizetype kBytesPerValue = 12;
inline constexpr qsizetype kSpareValues = 64;
inline constexpr qsizetype kBytesPerContainer = 32;
inline constexpr qsizetype kSpareContainers = 64;
// What the kept values of one line may take in memory (their text and a few dozen bytes each): a
// real packet is mostly text, so it stays near the line's length; a list of tiny attachments takes
// about four times its length.
inline constexpr qsizetype kBuiltBytesPerLineByte = 4;
inline constexpr qsizetype kSpareBuiltBytes = qsizetype{1} << 20;
// Packets have about twenty keys; the ordered object finds each key by a linear search.
inline constexpr int kMaxKeysPerObject = 256;
// Error texts are cut to this many characters before they reach a log.
inline constexpr qsizetype kLoggedErrorLength = 200;
} // namespace LinkLineLimits

class LinkChunkPredecoder;

// Decodes one line (without its terminator) as the link server reads it.
LinkLineResult decodeLinkLine(QByteArrayView line, const LinkLineContext& context);
// The same, taking the line's buffer: a "fileChunk" payload keeps it instead of being copied.
LinkLineResult decodeLinkLine(QByteArray&& line, const LinkLineContext& context);
// The same for the line `predecoder` followed while it arrived: a "fileChunk" event then also carries
// the payload's bytes (FileTransferEvent::payload) when the whole payload decodes. The predecoder
// starts over afterwards.
LinkLineResult decodeLinkLine(QByteArray&& line, const LinkLineContext& context, LinkChunkPredecoder& predecoder);

// A line parsed apart from the rest of its decoding: the packet, or why the line is unreadable.
struct LinkParsedLine {
    std::optional<nlohmann::ordered_json> packet; // none: unreadable
    std::optional<QString> error;
    qsizetype lineLength = 0; // UTF-16 code units of the line
    // A "message" packet's long "text", as UTF-8 in what was the line's buffer, and its long
    // "payloadBase64", already as text; the packet holds "" in their place.
    std::optional<Utf8Text> text;
    std::optional<QString> payloadBase64;
};

// decodeLinkLine in two steps, for a line too long to parse on the link's own thread: the parse,
// which touches nothing but the line and may run on any thread, then what the packet means, on
// the link's thread (it may take an id and the time). The result is the one decodeLinkLine gives
// for a line that is not a "fileChunk", but for a long text of a message: that comes as the
// event's messageText, read in the line's own buffer (taken from the line given), with "" as the
// message's text.
// `longTextBytes`: from this many bytes of the line on, a message's text is read apart; its
// "payloadBase64" is taken out as text from kLongTextValueBytes on.
inline constexpr qsizetype kLongTextValueBytes = 64 * 1024;
LinkParsedLine parseLinkLine(QByteArray&& line, qsizetype longTextBytes = kLongTextValueBytes);
LinkLineResult decodeParsedLinkLine(LinkParsedLine parsed, const LinkLineContext& context);

// Parts of the decoder, for callers that read single packets (the probe sweep).
namespace LinkPacketReader {

// One line as compact JSON within LinkLineLimits (depth, values, keys, built bytes): only the keys
// some packet reads, "attachments" only with its object elements and their keys, and a container
// where a single value belongs built empty (it is refused as before). Throws nlohmann's parse errors and
// std::length_error for a line over a limit. A byte-order mark before the line is skipped; text
// values keep every character.
nlohmann::ordered_json parseLine(QByteArrayView line);

// The platform a packet names ("platform" an exact value name), else the one its peer id suggests.
DevicePlatform platform(const nlohmann::ordered_json& packet, const QString& peerId);
// "od-android-"/"android-", "od-ios-"/"ios-", "od-windows-"/"windows-", "od-macos-"/"macos-"/"mac-"
// (compared in lower case); anything else is windows.
DevicePlatform platformForPeerId(const QString& peerId);
// A packet event with the packet's profile keys. Throws JsonFormatError on a wrong JSON type.
PeerLinkEvent profileEvent(const QString& peerId, const nlohmann::ordered_json& packet);
// A "message" packet as an incoming, received message; nothing without a "kind". Throws
// JsonFormatError on a wrong JSON type.
std::optional<TransferMessage> message(const nlohmann::ordered_json& packet, const QString& peerId, IdSource& ids,
                                       const Clock& clock);
// A transfer control packet; nothing for other types and incomplete packets. Throws JsonFormatError
// on a wrong JSON type or a non-finite number.
std::optional<FileTransferEvent> fileTransfer(const nlohmann::ordered_json& packet, const Clock& clock);

} // namespace LinkPacketReader
