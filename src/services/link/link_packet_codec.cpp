#include "services/link/link_packet_codec.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "models/json_fields.h"
#include "models/json_format_error.h"
#include "services/link/link_chunk_line_head.h"
#include "services/link/link_chunk_predecoder.h"
#include "services/link/link_text_value.h"
#include "utils/base64_codec.h"
#include "utils/clock.h"
#include "utils/json_file.h"
#include "utils/process_resources.h"

using namespace JsonFields;

namespace {

// The keys, numbers and terminator around a chunk's payload and id fit in this.
constexpr qsizetype kFileChunkFrameBytes = 128;

// The platform this build always speaks as on the wire.
constexpr const char* kOwnPlatform = "windows";

QByteArray line(const Json& packet) {
    QByteArray out = dumpJsonBytes(packet);
    out.append('\n');
    return out;
}

void appendProfile(Json& packet, const LinkProfileFields& profile) {
    packet["stableDeviceId"] = utf8(profile.stableDeviceId);
    packet["name"] = utf8(profile.name);
    packet["avatarAsset"] = utf8(profile.avatarAsset);
    packet["avatarImageBase64"] = utf8(profile.avatarImageBase64);
    packet["deviceName"] = utf8(profile.deviceName);
    packet["platform"] = kOwnPlatform;
    packet["port"] = profile.port;
}

// What a text takes between the quotes of a written line: its UTF-8 form (an unpaired surrogate
// becomes "?"), with the quote, the backslash and the control characters escaped as the writer does.
qsizetype jsonStringContentBytes(QStringView text) {
    qsizetype bytes = 0;
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c >= 0x20 && c < 0x80) {
            bytes += c == u'"' || c == u'\\' ? 2 : 1;
        } else if (c < 0x20) {
            const bool shortForm = c == u'\b' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
            bytes += shortForm ? 2 : 6;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += QChar::isSurrogate(c) ? 1 : 3;
        }
    }
    return bytes;
}

Json typed(const char* type) {
    Json packet = Json::object();
    packet["type"] = type;
    return packet;
}

Json typedWithId(const char* type, const QString& id) {
    Json packet = typed(type);
    packet["id"] = utf8(id);
    return packet;
}

Json optionalToJson(const std::optional<QString>& value) {
    return value ? Json(utf8(*value)) : Json(nullptr);
}
Json optionalToJson(const std::optional<std::int64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

bool isText(const Json* value, const char* expected) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

DateTime timestampOrNow(const std::optional<QString>& text, const Clock& clock) {
    if (text) {
        if (auto parsed = DateTime::parseIso8601(*text)) {
            return *parsed;
        }
    }
    return DateTime::nowLocal(clock);
}


// The parser's message repeats its last token, which a peer can make as long as the line.
QString cutError(const char* what) {
    const qsizetype length = static_cast<qsizetype>(std::strlen(what));
    // Four bytes per character at most, so the cut below still sees kLoggedErrorLength characters.
    return QString::fromUtf8(what, std::min(length, LinkLineLimits::kLoggedErrorLength * 4))
        .left(LinkLineLimits::kLoggedErrorLength);
}

// The keys any packet names at its top level; the values of all others are never built.
bool isPacketKey(std::string_view key) {
    static constexpr std::string_view kKeys[] = {
        "type",     "peerId",        "probe",       "stableDeviceId", "name",       "avatarAsset", "avatarImageBase64",
        "deviceName", "platform",    "port",        "id",             "kind",       "text",        "fileName",
        "bytes",    "payloadBase64", "attachments", "timestamp",      "chunkIndex", "offset",      "folderName",
        "fileCount", "relativePath", "accepted",    "reason"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// The keys an attachment is read by ("localPath" never comes from the wire).
bool isAttachmentKey(std::string_view key) {
    return key == "name" || key == "bytes" || key == "payloadBase64";
}

// Builds the compact DOM of one line: only what some packet reads is built, and a container where
// a reader expects a single value is built empty (it is refused the same way). Bounded as well:
// the nesting depth, the values and containers in proportion to the line's length, the keys of one
// object (the ordered object looks keys up one by one), and the memory the kept values take.
class BoundedDomParser final {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    // `takenBytes`: what a text taken out of the line before would have built.
    BoundedDomParser(Json& root, qsizetype lineLength, qsizetype takenBytes = 0)
        : m_dom(root, true), m_valuesLeft(LinkLineLimits::kSpareValues + lineLength / LinkLineLimits::kBytesPerValue),
          m_containersLeft(LinkLineLimits::kSpareContainers + lineLength / LinkLineLimits::kBytesPerContainer),
          m_builtBytesLeft(LinkLineLimits::kSpareBuiltBytes + lineLength * LinkLineLimits::kBuiltBytesPerLineByte -
                           takenBytes) {}

    bool null() { return !keep(kScalarCost) || m_dom.null(); }
    bool boolean(bool v) { return !keep(kScalarCost) || m_dom.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return !keep(kScalarCost) || m_dom.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return !keep(kScalarCost) || m_dom.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return !keep(kScalarCost) || m_dom.number_float(v, s);
    }
    bool string(std::string& v) { return !keep(kScalarCost + static_cast<qsizetype>(v.size())) || m_dom.string(v); }
    bool binary(Json::binary_t& v) {
        return !keep(kScalarCost + static_cast<qsizetype>(v.size())) || m_dom.binary(v);
    }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        if (++m_frames.back().keys > LinkLineLimits::kMaxKeysPerObject) {
            throw std::length_error("too many keys in one JSON object");
        }
        const Frame& frame = m_frames.back();
        if (m_skipping > 0 || frame.kind == Kind::empty) {
            return true;
        }
        const bool wanted = frame.kind == Kind::packet ? isPacketKey(k) : isAttachmentKey(k);
        if (!wanted) {
            m_skipNext = true;
            return true;
        }
        m_nextIsAttachments = frame.kind == Kind::packet && k == "attachments";
        charge(kScalarCost + static_cast<qsizetype>(k.size()));
        return m_dom.key(k);
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return m_dom.parse_error(position, token, error);
    }

private:
    // What a frame's children become: the packet's keys, the list of attachments, an attachment's
    // keys, or nothing at all (a container built empty).
    enum class Kind { packet, attachments, attachment, empty };
    struct Frame {
        Kind kind;
        bool built; // forwarded to the DOM (its end must be too)
        bool object;
        int keys = 0;
    };
    // Rough heap cost of one kept value and one kept container beyond their text.
    static constexpr qsizetype kScalarCost = 48;
    static constexpr qsizetype kContainerCost = 64;

    void charge(qsizetype bytes) {
        m_builtBytesLeft -= bytes;
        if (m_builtBytesLeft < 0) {
            throw std::length_error("a JSON line that builds too much for its length");
        }
    }
    void count() {
        if (--m_valuesLeft < 0) {
            throw std::length_error("too many JSON values for the line's length");
        }
    }
    // Whether the next value is built; consumes a pending skip of an unwanted key's value.
    bool takesNextValue() {
        if (m_skipping > 0) {
            return false;
        }
        if (m_skipNext) {
            m_skipNext = false;
            return false;
        }
        if (m_frames.empty()) {
            return true;
        }
        const Kind kind = m_frames.back().kind;
        return kind != Kind::empty;
    }
    // Whether a single value is built (its cost charged); counted either way.
    bool keep(qsizetype cost) {
        count();
        const bool take = takesNextValue();
        m_nextIsAttachments = false;
        if (!take || (!m_frames.empty() && m_frames.back().kind == Kind::attachments)) {
            return false; // an element of the attachments that is no object is left out by the reader anyway
        }
        charge(cost);
        return true;
    }
    bool open(bool isObject) {
        if (static_cast<int>(m_frames.size()) >= LinkLineLimits::kMaxDepth) {
            throw std::length_error("JSON nested too deep");
        }
        if (--m_containersLeft < 0) {
            throw std::length_error("too many JSON containers for the line's length");
        }
        const bool attachmentsValue = m_nextIsAttachments;
        m_nextIsAttachments = false;
        const bool take = takesNextValue();
        const Kind parent = m_frames.empty() ? Kind::packet : m_frames.back().kind;
        Kind kind = Kind::empty;
        bool built = take;
        if (!take) {
            ++m_skipping;
        } else if (m_frames.empty()) {
            kind = isObject ? Kind::packet : Kind::empty;
        } else if (parent == Kind::packet && attachmentsValue && !isObject) {
            kind = Kind::attachments;
        } else if (parent == Kind::attachments) {
            kind = isObject ? Kind::attachment : Kind::empty;
            built = isObject; // an element that is no object is left out by the reader anyway
            if (!isObject) {
                ++m_skipping;
            }
        }
        m_frames.push_back(Frame{kind, built, isObject});
        if (!built) {
            return true;
        }
        charge(kContainerCost);
        return isObject ? m_dom.start_object(static_cast<std::size_t>(-1))
                        : m_dom.start_array(static_cast<std::size_t>(-1));
    }
    bool close() {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (!frame.built) {
            --m_skipping;
            return true;
        }
        return frame.object ? m_dom.end_object() : m_dom.end_array();
    }

    Dom m_dom;
    qsizetype m_valuesLeft;
    qsizetype m_containersLeft;
    qsizetype m_builtBytesLeft;
    std::vector<Frame> m_frames;
    int m_skipping = 0;           // open containers whose contents are not built
    bool m_skipNext = false;      // the value after an unwanted key is not built
    bool m_nextIsAttachments = false;
};

// True when every byte lies in '+'..'z' and none is a backslash: such text means the same inside a
// JSON string as raw, so the fast reader and the parser give the same payload. The base64 alphabet
// itself is checked where the payload is decoded. Eight bytes at a time, with no early exit.
bool isPlainPayload(QByteArrayView text) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    constexpr std::uint64_t lowest = '+';
    constexpr std::uint64_t highest = 'z';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = text.size();
    std::uint64_t bad = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Signed compares: bytes above 0x7F are negative, so "below '+'" takes them too.
    const __m128i low = _mm_set1_epi8(static_cast<char>(lowest));
    const __m128i high = _mm_set1_epi8(static_cast<char>(highest));
    const __m128i backslash = _mm_set1_epi8('\\');
    __m128i wrong = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        wrong = _mm_or_si128(wrong, _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, high)),
                                                 _mm_cmpeq_epi8(v, backslash)));
    }
    bad |= static_cast<std::uint64_t>(_mm_movemask_epi8(wrong) != 0);
#endif
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        const std::uint64_t slash = word ^ (ones * '\\');
        // With every byte below 0x80 (the first term), these tell exactly whether any byte is
        // below `lowest`, above `highest` or a backslash.
        bad |= (word & highs) | ((word - ones * lowest) & ~word & highs) |
               (((word + ones * (127 - highest)) | word) & highs) | ((slash - ones) & ~slash & highs);
    }
    for (; i < size; ++i) {
        bad |= static_cast<std::uint64_t>(p[i] < lowest || p[i] > highest || p[i] == '\\');
    }
    return bad == 0;
}

// A "fileChunk" line exactly as this codec writes it, read without the general JSON parser: the
// payload is a quarter of a megabyte of base64, which the parser would copy byte by byte. Any other
// shape gives nothing and the general path reads the line, with the same result. With `owned` (the
// line's own buffer) the payload keeps that buffer instead of being copied. With `predecoder` the
// part of the payload it decoded while the line arrived is taken as it is and not looked at again.
std::optional<FileTransferEvent> fastFileChunk(QByteArrayView line, QByteArray* owned,
                                               LinkChunkPredecoder* predecoder) {
    const auto head = LinkPacketReader::readChunkLineHead(line);
    if (!head) {
        return std::nullopt;
    }
    const qsizetype payloadStart = head->payloadStart;
    const qsizetype payloadEnd = line.size() - 2;
    if (payloadEnd <= payloadStart || !line.sliced(payloadEnd).startsWith(R"("})")) {
        return std::nullopt;
    }
    qsizetype decoded = predecoder != nullptr ? predecoder->decodedChars(payloadStart) : 0;
    if (decoded > payloadEnd - payloadStart) {
        decoded = 0;
    }
    // What decoded is base64 alphabet only, so plain already.
    const QByteArrayView rest = line.sliced(payloadStart + decoded, payloadEnd - payloadStart - decoded);
    if (!isPlainPayload(rest)) {
        return std::nullopt;
    }
    FileTransferEvent event;
    event.type = FileTransferEventType::chunk;
    event.id = QString::fromLatin1(head->id);
    event.chunkIndex = head->chunkIndex;
    event.offset = head->offset;
    if (decoded > 0) {
        event.payload = predecoder->finish(rest);
    }
    if (owned != nullptr) {
        // Cutting both ends of an unshared array moves no bytes.
        owned->truncate(payloadEnd);
        owned->remove(0, payloadStart);
        event.payloadBase64 = std::move(*owned);
    } else {
        event.payloadBase64 = line.sliced(payloadStart, payloadEnd - payloadStart).toByteArray();
    }
    return event;
}

// A long JSON text value as QString, written into pages asked to be large (see adviseLargePages);
// the same as the usual conversion for the valid UTF-8 a parsed line holds.
QString longText(const std::string& utf8) {
    QString out(static_cast<qsizetype>(utf8.size()), Qt::Uninitialized); // never more units than bytes
    ProcessResources::adviseLargePages(out.constData(), static_cast<long long>(out.size()) * 2);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QChar* end = decoder.appendToBuffer(out.data(), QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    out.truncate(end - out.constData());
    return out;
}

// Moves a long text value of the packet out as QString, leaving "" (still a text) in its place.
void takeLongText(Json& packet, const char* key, std::optional<QString>& taken) {
    const auto it = packet.find(key);
    if (it == packet.end() || !it->is_string() ||
        static_cast<qsizetype>(it->get_ref<const std::string&>().size()) < kLongTextValueBytes) {
        return;
    }
    taken = longText(it->get_ref<const std::string&>());
    *it = std::string();
}

Json parseBounded(QByteArrayView line, qsizetype lineLength, qsizetype takenBytes) {
    Json root;
    BoundedDomParser parser(root, lineLength, takenBytes);
    Json::sax_parse(line.begin(), line.end(), &parser);
    return root;
}

} // namespace

// UTF-16 length of a line for the log, counted on the bytes: a line can be 128 MiB and is not
// copied to log its length. Every byte that does not continue a sequence starts one code unit, a
// four-byte sequence gives two; stray bytes count one each, as a replacement character would.
qsizetype linkLineUtf16Length(QByteArrayView line) {
    qsizetype units = 0;
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) != 0x80 ? 1 : 0;
        units += b >= 0xF0 && b <= 0xF4 ? 1 : 0;
    }
    return units;
}

QString LinkProfileFields::deviceNameFromHostName(const QString& hostName) {
    const QString trimmed = hostName.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Windows PC") : trimmed;
}

namespace LinkPacket {

QByteArray hello(const QString& peerId, const LinkProfileFields& profile) {
    Json packet = typed("hello");
    packet["peerId"] = utf8(peerId);
    appendProfile(packet, profile);
    return line(packet);
}

QByteArray probeHello(const nlohmann::ordered_json& announcement, const QString& peerId) {
    Json packet = announcement.is_object() ? announcement : Json::object();
    // The probe keys come last even if the announcement already held one of them.
    packet.erase("type");
    packet.erase("peerId");
    packet.erase("probe");
    packet["type"] = "hello";
    packet["peerId"] = utf8(peerId);
    packet["probe"] = true;
    return line(packet);
}

QByteArray profile(const QString& peerId, const LinkProfileFields& profile) {
    Json packet = typed("profile");
    packet["peerId"] = utf8(peerId);
    appendProfile(packet, profile);
    return line(packet);
}

QByteArray message(const TransferMessage& message, const LinkProfileFields& profile) {
    Json packet = typedWithId("message", message.id);
    packet["kind"] = utf8(transferKindName(message.kind));
    packet["text"] = optionalToJson(message.text);
    packet["fileName"] = optionalToJson(message.fileName);
    packet["bytes"] = optionalToJson(message.bytes);
    packet["payloadBase64"] = optionalToJson(message.payloadBase64);
    Json attachments = Json::array();
    for (const auto& attachment : message.attachments) {
        attachments.push_back(attachment.toWireJson());
    }
    packet["attachments"] = std::move(attachments);
    packet["timestamp"] = utf8(message.timestamp.toIso8601());
    appendProfile(packet, profile);
    return line(packet);
}

qsizetype messageLineBytes(const TransferMessage& message, const LinkProfileFields& profile) {
    // The long texts stand in the line as "" and are counted aside; the rest is small.
    TransferMessage frame = message;
    qsizetype counted = 0;
    const auto countAside = [&counted](std::optional<QString>& text) {
        if (text && !text->isEmpty()) {
            counted += jsonStringContentBytes(*text);
            text = QString();
        }
    };
    countAside(frame.text);
    countAside(frame.payloadBase64);
    for (TransferAttachment& attachment : frame.attachments) {
        countAside(attachment.payloadBase64);
    }
    return LinkPacket::message(frame, profile).size() + counted;
}

QByteArray keepalive() {
    return line(typed("keepalive"));
}

QByteArray fileStart(const QString& id, TransferKind kind, const QString& fileName, std::int64_t bytes,
                     const DateTime& timestamp, const LinkProfileFields& profile) {
    Json packet = typedWithId("fileStart", id);
    packet["kind"] = utf8(transferKindName(kind));
    packet["fileName"] = utf8(fileName);
    packet["bytes"] = bytes;
    packet["timestamp"] = utf8(timestamp.toIso8601());
    appendProfile(packet, profile);
    return line(packet);
}

QByteArray fileChunk(const QString& id, std::int64_t chunkIndex, std::int64_t offset, const QString& payloadBase64) {
    Json packet = typedWithId("fileChunk", id);
    packet["chunkIndex"] = chunkIndex;
    packet["offset"] = offset;
    packet["payloadBase64"] = utf8(payloadBase64);
    return line(packet);
}

QByteArray fileChunk(const QString& id, std::int64_t chunkIndex, std::int64_t offset, QByteArrayView chunk) {
    QByteArray out;
    buildFileChunk(out, id, chunkIndex, offset, chunk);
    return out;
}

void buildFileChunk(QByteArray& out, const QString& id, std::int64_t chunkIndex, std::int64_t offset,
                    QByteArrayView chunk) {
    // The payload is encoded straight into the line: base64 text never needs escaping, and this
    // keeps a 256 KiB chunk from being copied through the JSON writer.
    const QByteArray head = dumpJsonBytes(Json(utf8(id)));
    out.resize(0); // keeps the capacity, unlike clear()
    out.reserve(Base64::encodedSize(chunk.size()) + head.size() + kFileChunkFrameBytes);
    out.append(R"({"type":"fileChunk","id":)");
    out.append(head);
    out.append(R"(,"chunkIndex":)");
    out.append(QByteArray::number(static_cast<qint64>(chunkIndex)));
    out.append(R"(,"offset":)");
    out.append(QByteArray::number(static_cast<qint64>(offset)));
    out.append(R"(,"payloadBase64":")");
    Base64::appendEncoded(out, chunk);
    out.append("\"}\n");
}

QByteArray fileChunkAck(const QString& id, std::int64_t chunkIndex, std::int64_t offset) {
    Json packet = typedWithId("fileChunkAck", id);
    packet["chunkIndex"] = chunkIndex;
    packet["offset"] = offset;
    return line(packet);
}

QByteArray filePause(const QString& id) {
    return line(typedWithId("filePause", id));
}

QByteArray fileResume(const QString& id, std::int64_t offset) {
    Json packet = typedWithId("fileResume", id);
    packet["offset"] = offset;
    return line(packet);
}

QByteArray fileComplete(const QString& id) {
    return line(typedWithId("fileComplete", id));
}

QByteArray folderStart(const QString& id, const QString& folderName, std::int64_t bytes, std::int64_t fileCount,
                       const DateTime& timestamp, const LinkProfileFields& profile) {
    Json packet = typedWithId("folderStart", id);
    packet["folderName"] = utf8(folderName);
    packet["bytes"] = bytes;
    packet["fileCount"] = fileCount;
    packet["timestamp"] = utf8(timestamp.toIso8601());
    appendProfile(packet, profile);
    return line(packet);
}

QByteArray folderFile(const QString& id, const QString& relativePath, std::int64_t bytes) {
    Json packet = typedWithId("folderFile", id);
    packet["relativePath"] = utf8(relativePath);
    packet["bytes"] = bytes;
    return line(packet);
}

QByteArray folderComplete(const QString& id) {
    return line(typedWithId("folderComplete", id));
}

QByteArray messageDecision(const QString& id, bool accepted, const std::optional<QString>& reason) {
    Json packet = typedWithId("messageDecision", id);
    packet["accepted"] = accepted;
    if (reason) {
        packet["reason"] = utf8(*reason);
    }
    return line(packet);
}

QByteArray messageRecall(const QString& id) {
    return line(typedWithId("messageRecall", id));
}

} // namespace LinkPacket

namespace LinkPacketReader {

Json parseLine(QByteArrayView line) {
    return parseBounded(line, line.size(), 0);
}

DevicePlatform platformForPeerId(const QString& peerId) {
    const QString id = peerId.toLower();
    const auto startsWith = [&id](const char* prefix) { return id.startsWith(QLatin1String(prefix)); };
    if (startsWith("od-android-") || startsWith("android-")) {
        return DevicePlatform::android;
    }
    if (startsWith("od-ios-") || startsWith("ios-")) {
        return DevicePlatform::ios;
    }
    if (startsWith("od-windows-") || startsWith("windows-")) {
        return DevicePlatform::windows;
    }
    if (startsWith("od-macos-") || startsWith("macos-") || startsWith("mac-")) {
        return DevicePlatform::macos;
    }
    return DevicePlatform::windows;
}

DevicePlatform platform(const nlohmann::ordered_json& packet, const QString& peerId) {
    const Json* value = find(packet, "platform");
    if (value != nullptr && value->is_string()) {
        if (auto named = devicePlatformFromName(text(*value))) {
            return *named;
        }
    }
    return platformForPeerId(peerId);
}

PeerLinkEvent profileEvent(const QString& peerId, const nlohmann::ordered_json& packet) {
    PeerLinkEvent event;
    event.peerId = peerId;
    event.state = PeerLinkState::connected;
    event.stableDeviceId = optionalText(packet, "stableDeviceId");
    event.name = optionalText(packet, "name");
    event.avatarAsset = optionalText(packet, "avatarAsset");
    event.avatarImageBase64 = optionalText(packet, "avatarImageBase64");
    event.avatarImageIncluded = find(packet, "avatarImageBase64") != nullptr;
    event.deviceName = optionalText(packet, "deviceName");
    event.platform = platform(packet, peerId);
    event.port = strictInteger(find(packet, "port"));
    return event;
}

std::optional<TransferMessage> message(const nlohmann::ordered_json& packet, const QString& peerId, IdSource& ids,
                                       const Clock& clock) {
    const auto id = optionalText(packet, "id");
    const auto kindName = optionalText(packet, "kind");
    const auto timestamp = optionalText(packet, "timestamp");
    TransferMessage message;
    message.text = optionalText(packet, "text");
    message.fileName = optionalText(packet, "fileName");
    message.payloadBase64 = optionalText(packet, "payloadBase64");
    message.bytes = strictInteger(find(packet, "bytes"));
    if (const Json* attachments = find(packet, "attachments"); attachments != nullptr && attachments->is_array()) {
        for (const auto& element : *attachments) {
            if (auto attachment = TransferAttachment::fromWireJson(element)) {
                message.attachments.append(std::move(*attachment));
            }
        }
    }
    if (!kindName) {
        return std::nullopt;
    }
    // An empty id could not name the message in the history or in later packets.
    message.id = (id && !id->isEmpty()) ? *id : QStringLiteral("remote-") + QString::number(ids.nextMicros());
    message.contactId = peerId;
    message.kind = transferKindFromName(*kindName).value_or(TransferKind::text);
    message.direction = TransferDirection::incoming;
    message.timestamp = timestampOrNow(timestamp, clock);
    message.status = TransferStatus::received;
    return message;
}

std::optional<FileTransferEvent> fileTransfer(const nlohmann::ordered_json& packet, const Clock& clock) {
    const auto type = optionalText(packet, "type");
    const auto id = optionalText(packet, "id");
    if (!type || !id || id->isEmpty()) {
        return std::nullopt;
    }
    FileTransferEvent event;
    event.id = *id;
    const auto number = [&packet](const char* key) { return truncatedInteger(find(packet, key)); };
    if (*type == QLatin1String("fileStart")) {
        const auto kindName = optionalText(packet, "kind");
        const auto fileName = optionalText(packet, "fileName");
        const auto bytes = number("bytes");
        const auto timestamp = optionalText(packet, "timestamp");
        if (!kindName || !fileName || !bytes) {
            return std::nullopt;
        }
        event.type = FileTransferEventType::start;
        event.kind = transferKindFromName(*kindName).value_or(TransferKind::file);
        event.fileName = fileName;
        event.bytes = bytes;
        event.timestamp = timestampOrNow(timestamp, clock);
        return event;
    }
    if (*type == QLatin1String("fileChunk")) {
        const auto chunkIndex = number("chunkIndex");
        const auto offset = number("offset");
        const Json* payload = find(packet, "payloadBase64");
        if (payload != nullptr && !payload->is_null() && !payload->is_string()) {
            throw JsonFormatError(std::string("\"payloadBase64\" is ") + payload->type_name() + ", not text");
        }
        if (!chunkIndex || !offset || payload == nullptr || payload->is_null() ||
            payload->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        const std::string& payloadText = payload->get_ref<const std::string&>();
        event.type = FileTransferEventType::chunk;
        event.chunkIndex = chunkIndex;
        event.offset = offset;
        event.payloadBase64 = QByteArray(payloadText.data(), static_cast<qsizetype>(payloadText.size()));
        return event;
    }
    if (*type == QLatin1String("fileChunkAck")) {
        const auto chunkIndex = number("chunkIndex");
        const auto offset = number("offset");
        if (!chunkIndex || !offset) {
            return std::nullopt;
        }
        event.type = FileTransferEventType::chunkAck;
        event.chunkIndex = chunkIndex;
        event.offset = offset;
        return event;
    }
    if (*type == QLatin1String("filePause")) {
        event.type = FileTransferEventType::pause;
        return event;
    }
    if (*type == QLatin1String("fileResume")) {
        const auto offset = number("offset");
        if (!offset) {
            return std::nullopt;
        }
        event.type = FileTransferEventType::resume;
        event.offset = offset;
        return event;
    }
    if (*type == QLatin1String("fileComplete")) {
        event.type = FileTransferEventType::complete;
        return event;
    }
    if (*type == QLatin1String("folderStart")) {
        const auto folderName = optionalText(packet, "folderName");
        const auto bytes = number("bytes");
        const auto fileCount = number("fileCount");
        const auto timestamp = optionalText(packet, "timestamp");
        if (!folderName || !bytes || !fileCount) {
            return std::nullopt;
        }
        event.type = FileTransferEventType::folderStart;
        event.fileName = folderName;
        event.bytes = bytes;
        event.fileCount = fileCount;
        event.timestamp = timestampOrNow(timestamp, clock);
        return event;
    }
    if (*type == QLatin1String("folderFile")) {
        const auto relativePath = optionalText(packet, "relativePath");
        const auto bytes = number("bytes");
        if (!relativePath || relativePath->isEmpty() || !bytes) {
            return std::nullopt;
        }
        event.type = FileTransferEventType::folderFile;
        event.relativePath = relativePath;
        event.bytes = bytes;
        return event;
    }
    if (*type == QLatin1String("folderComplete")) {
        event.type = FileTransferEventType::folderComplete;
        return event;
    }
    if (*type == QLatin1String("messageDecision")) {
        const Json* accepted = find(packet, "accepted");
        if (accepted == nullptr || !accepted->is_boolean()) {
            return std::nullopt;
        }
        event.type = FileTransferEventType::decision;
        event.accepted = accepted->get<bool>();
        if (const Json* reason = find(packet, "reason"); reason != nullptr && reason->is_string()) {
            event.reason = text(*reason);
        }
        return event;
    }
    if (*type == QLatin1String("messageRecall")) {
        event.type = FileTransferEventType::recall;
        return event;
    }
    return std::nullopt;
}

} // namespace LinkPacketReader

namespace {

LinkLineResult decodeLine(QByteArrayView line, QByteArray* owned, const LinkLineContext& context,
                          LinkChunkPredecoder* predecoder);

// What a parsed packet means. `lineLength` is asked only when the packet turns out unreadable.
template <typename LineLength>
LinkLineResult decodePacket(const Json& packet, const LinkLineContext& context, const LineLength& lineLength);

} // namespace

LinkLineResult decodeLinkLine(QByteArrayView line, const LinkLineContext& context) {
    return decodeLine(line, nullptr, context, nullptr);
}

LinkLineResult decodeLinkLine(QByteArray&& line, const LinkLineContext& context) {
    // The view is taken before the fast reader may hand the buffer on; it is not read afterwards.
    const QByteArrayView view(line);
    return decodeLine(view, line.isDetached() ? &line : nullptr, context, nullptr);
}

LinkLineResult decodeLinkLine(QByteArray&& line, const LinkLineContext& context, LinkChunkPredecoder& predecoder) {
    const QByteArrayView view(line);
    LinkLineResult result = decodeLine(view, line.isDetached() ? &line : nullptr, context, &predecoder);
    predecoder.reset();
    return result;
}

LinkParsedLine parseLinkLine(QByteArray&& line, qsizetype longTextBytes) {
    // Whatever of the line is not kept goes when this returns.
    QByteArray owned = std::move(line);
    LinkParsedLine parsed;
    parsed.lineLength = linkLineUtf16Length(owned);
    const qsizetype lineBytes = owned.size();
    // A long text is read where it lies: the rest of the line, with "" in its place, is parsed as
    // any line is, under the bounds of the whole line.
    const std::optional<LinkTextValue::Span> span = LinkTextValue::findLastText(owned, longTextBytes);
    QByteArray rest;
    if (span) {
        rest.reserve(lineBytes - (span->end - span->begin));
        rest.append(QByteArrayView(owned).first(span->begin));
        rest.append(QByteArrayView(owned).sliced(span->end));
        QString error;
        auto text = LinkTextValue::takeText(std::move(owned), *span, error);
        if (!text) {
            parsed.error = error;
            return parsed;
        }
        parsed.text = Utf8Text{std::move(text->utf8), text->units};
    }
    try {
        parsed.packet = span ? parseBounded(rest, lineBytes, parsed.text->bytes.size())
                             : parseBounded(owned, lineBytes, 0);
    } catch (const std::exception& error) {
        parsed.error = cutError(error.what());
        parsed.text.reset();
        return parsed;
    }
    Json& packet = *parsed.packet;
    if (packet.is_object() && isText(find(packet, "type"), "message")) {
        takeLongText(packet, "payloadBase64", parsed.payloadBase64);
    } else {
        parsed.text.reset(); // only a message reads its text
    }
    return parsed;
}

LinkLineResult decodeParsedLinkLine(LinkParsedLine parsed, const LinkLineContext& context) {
    if (!parsed.packet) {
        LinkLineResult result;
        result.error = parsed.error.value_or(QString());
        result.lineLength = parsed.lineLength;
        return result;
    }
    LinkLineResult result = decodePacket(*parsed.packet, context, [&parsed] { return parsed.lineLength; });
    if (result.event && result.event->message) {
        TransferMessage& message = *result.event->message;
        if (parsed.text && message.text) {
            result.event->messageText = std::move(*parsed.text);
        }
        if (parsed.payloadBase64 && message.payloadBase64) {
            message.payloadBase64 = std::move(*parsed.payloadBase64);
        }
    }
    return result;
}

namespace {

LinkLineResult decodeLine(QByteArrayView line, QByteArray* owned, const LinkLineContext& context,
                          LinkChunkPredecoder* predecoder) {
    if (!context.boundPeerId.isEmpty()) {
        if (auto chunk = fastFileChunk(line, owned, predecoder)) {
            LinkLineResult result;
            PeerLinkEvent event;
            event.peerId = context.boundPeerId;
            event.state = PeerLinkState::connected;
            event.platform = LinkPacketReader::platformForPeerId(context.boundPeerId);
            event.fileTransfer = std::move(chunk);
            result.event = std::move(event);
            result.action = LinkLineAction::publish;
            return result;
        }
    }
    Json packet;
    try {
        packet = LinkPacketReader::parseLine(line);
    } catch (const std::exception& error) {
        LinkLineResult result;
        result.error = cutError(error.what());
        result.lineLength = linkLineUtf16Length(line);
        return result;
    }
    return decodePacket(packet, context, [line] { return linkLineUtf16Length(line); });
}

template <typename LineLength>
LinkLineResult decodePacket(const Json& packet, const LinkLineContext& context, const LineLength& lineLength) {
    LinkLineResult result;
    try {
        if (!packet.is_object()) {
            return result;
        }
        const Json* type = find(packet, "type");
        const Json* peerId = find(packet, "peerId");
        // An empty id is no usable id: such a hello is an unknown packet, like one without an id.
        if (isText(type, "hello") && peerId != nullptr && peerId->is_string() &&
            !peerId->get_ref<const std::string&>().empty()) {
            const QString id = text(*peerId);
            if (const Json* probe = find(packet, "probe");
                probe != nullptr && probe->is_boolean() && probe->get<bool>()) {
                result.action = LinkLineAction::answerProbe;
                return result;
            }
            if (id == context.localPeerId) {
                result.action = LinkLineAction::closeSelf;
                return result;
            }
            // The binding stands even when the profile keys turn out unreadable.
            result.action = LinkLineAction::bindHello;
            result.helloPeerId = id;
            result.event = LinkPacketReader::profileEvent(id, packet);
            return result;
        }
        const QString& bound = context.boundPeerId;
        if (bound.isEmpty()) {
            return result;
        }
        if (isText(type, "profile")) {
            result.event = LinkPacketReader::profileEvent(bound, packet);
            result.action = LinkLineAction::publish;
            return result;
        }
        if (isText(type, "message")) {
            auto message = LinkPacketReader::message(packet, bound, context.ids, context.clock);
            if (!message) {
                return result;
            }
            PeerLinkEvent event = LinkPacketReader::profileEvent(bound, packet);
            event.message = std::move(message);
            result.event = std::move(event);
            result.action = LinkLineAction::publish;
            return result;
        }
        auto transfer = LinkPacketReader::fileTransfer(packet, context.clock);
        if (!transfer) {
            return result;
        }
        PeerLinkEvent event;
        if (transfer->type == FileTransferEventType::start || transfer->type == FileTransferEventType::folderStart) {
            event = LinkPacketReader::profileEvent(bound, packet);
        } else {
            event.peerId = bound;
            event.state = PeerLinkState::connected;
            event.platform = LinkPacketReader::platformForPeerId(bound);
        }
        event.fileTransfer = std::move(transfer);
        result.event = std::move(event);
        result.action = LinkLineAction::publish;
        return result;
    } catch (const std::exception& error) {
        // nlohmann's parse and type errors and JsonFormatError alike: the line is dropped whole.
        if (result.action != LinkLineAction::bindHello) {
            result.action = LinkLineAction::none;
        }
        result.event.reset();
        result.error = cutError(error.what());
        result.lineLength = lineLength();
        return result;
    }
}

} // namespace
