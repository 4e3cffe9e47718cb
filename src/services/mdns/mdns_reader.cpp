#include "services/mdns/mdns_reader.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringList>

// Wire grammar (DNS message as multicast DNS uses it; integers big-endian):
//   packet   = header question{qdcount} record{ancount} record{nscount} record{arcount}
//   header   = id:16 flags:16 qdcount:16 ancount:16 nscount:16 arcount:16      (12 bytes)
//   question = name type:16 class:16
//   record   = name type:16 class:16 ttl:32 rdlength:16 rdata[rdlength]
//   name     = { label | pointer } where label = len:8 (1..191) bytes[len], 0 ends the name,
//              pointer = 11xxxxxx xxxxxxxx (14-bit offset, always before the labels that led
//              to it, so every name ends); at most 255 bytes and 127 labels once expanded
//   A rdata   = 4 address bytes            PTR rdata = name
//   TXT rdata = { len:8 bytes[len] } with "key=value" strings
//   SRV rdata = priority:16 weight:16 port:16 target-name

namespace {
constexpr int HeaderSize = 12;
constexpr int PointerMask = 0xC0;
constexpr int SrvMinLength = 6;
constexpr int ALength = 4;
} // namespace

QString MdnsReader::text(const char* data, int length) {
    const QByteArrayView view(data, length);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(view);
    if (!decoder.hasError())
        return decoded;
    return QString::fromLatin1(data, length);
}

std::optional<std::uint16_t> MdnsReader::uint16At(int offset) const {
    if (offset < 0 || offset > size() - 2)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData()) + offset;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::optional<std::uint16_t> MdnsReader::uint16() {
    const auto value = uint16At(m_position);
    if (value)
        m_position += 2;
    return value;
}

std::optional<std::uint32_t> MdnsReader::uint32() {
    if (m_position < 0 || m_position > size() - 4)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData()) + m_position;
    m_position += 4;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// Reads a name starting at `start`; *end gets the offset after the name's zero byte or after its
// first pointer. A name over a limit, or a pointer that does not lead backwards, fails.
std::optional<QString> MdnsReader::readName(int start, int* end) {
    const auto* data = reinterpret_cast<const unsigned char*>(m_bytes.constData());
    QStringList labels;
    int spot = start;
    int after = -1;
    // Every pointer must lead before the run of labels it ends, so runs move strictly backwards.
    int runStart = start;
    int wireBytes = 1; // the final zero byte
    for (;;) {
        if (spot < 0 || spot >= size())
            return std::nullopt;
        const int length = data[spot];
        if (length == 0) {
            if (after < 0)
                after = spot + 1;
            break;
        }
        if ((length & PointerMask) == PointerMask) {
            if (spot + 1 >= size())
                return std::nullopt;
            const int target = ((length & 0x3F) << 8) | data[spot + 1];
            if (target >= runStart)
                return std::nullopt;
            if (after < 0)
                after = spot + 2;
            spot = runStart = target;
            continue;
        }
        if (spot + 1 + length > size())
            return std::nullopt;
        wireBytes += 1 + length;
        if (wireBytes > MaxNameBytes || labels.size() == MaxNameLabels)
            return std::nullopt;
        labels.append(text(reinterpret_cast<const char*>(data) + spot + 1, length));
        spot += 1 + length;
    }
    m_expandedNameBytes += wireBytes;
    if (m_expandedNameBytes > MaxExpandedNameBytes)
        return std::nullopt;
    if (end)
        *end = after;
    return labels.join(QLatin1Char('.')).toLower();
}

std::optional<QString> MdnsReader::name() {
    int end = m_position;
    auto result = readName(m_position, &end);
    if (result)
        m_position = end;
    return result;
}

std::optional<QString> MdnsReader::nameAt(int offset) {
    return readName(offset, nullptr);
}

std::optional<MdnsTxt> MdnsReader::txt(int start, int length) {
    const auto* data = reinterpret_cast<const unsigned char*>(m_bytes.constData());
    MdnsTxt entries;
    QHash<QString, qsizetype> indexOfKey;
    const int stop = start + length;
    int spot = start;
    while (spot < stop) {
        if (spot < 0 || spot >= size())
            return std::nullopt;
        const int n = data[spot];
        ++spot;
        if (n == 0)
            continue;
        if (spot + n > stop)
            continue; // a string running past the data: skip only its length byte
        if (spot + n > size())
            return std::nullopt;
        const QByteArrayView bytes(reinterpret_cast<const char*>(data) + spot, n);
        spot += n;
        if (++m_txtStrings > MaxTxtStrings)
            return std::nullopt;
        // DNS-SD: a string without a key is ignored.
        const qsizetype equals = bytes.indexOf('=');
        if (equals == 0)
            continue;
        QString key;
        QString value;
        if (equals > 0) {
            key = text(bytes.data(), static_cast<int>(equals));
            value = text(bytes.data() + equals + 1, static_cast<int>(bytes.size() - equals - 1));
        } else {
            key = text(bytes.data(), static_cast<int>(bytes.size()));
        }
        const auto known = indexOfKey.constFind(key);
        if (known != indexOfKey.cend()) {
            entries[*known].second = value;
        } else {
            indexOfKey.insert(key, entries.size());
            entries.append({key, value});
        }
    }
    return entries;
}

bool MdnsReader::record(std::optional<MdnsRecord>& out) {
    out.reset();
    const auto owner = name();
    const auto type = uint16();
    const auto klass = uint16();
    const auto ttl = uint32();
    const auto length = uint16();
    if (!owner || !type || !klass || !ttl || !length)
        return false;
    const int start = m_position;
    const int dataLength = *length;
    // The next record starts after the data: data running past the packet leaves no sound place.
    if (start + dataLength > size())
        return false;
    m_position = start + dataLength;

    MdnsRecord record;
    record.name = *owner;
    record.type = *type;
    record.ttl = *ttl;
    switch (*type) {
    case MdnsRecord::TypeA: {
        if (dataLength != ALength)
            return true;
        if (start + ALength > size())
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData()) + start;
        record.address =
            QHostAddress((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]));
        break;
    }
    case MdnsRecord::TypePtr: {
        const auto target = nameAt(start);
        if (!target)
            return false;
        record.ptrTarget = *target;
        break;
    }
    case MdnsRecord::TypeTxt: {
        const auto entries = txt(start, dataLength);
        if (!entries)
            return false;
        record.txt = *entries;
        break;
    }
    case MdnsRecord::TypeSrv: {
        if (dataLength < SrvMinLength || start + dataLength > size())
            return false;
        const auto port = uint16At(start + 4);
        const auto target = nameAt(start + SrvMinLength);
        if (!port || !target)
            return false;
        record.port = *port;
        record.srvTarget = *target;
        break;
    }
    default:
        return true;
    }
    out = std::move(record);
    return true;
}

std::optional<MdnsPacket> MdnsReader::decodePacket(const QByteArray& bytes) {
    if (bytes.size() < HeaderSize)
        return std::nullopt;
    MdnsReader reader(bytes);
    const auto questions = reader.uint16At(4);
    const auto answers = reader.uint16At(6);
    const auto authority = reader.uint16At(8);
    const auto additional = reader.uint16At(10);
    if (!questions || !answers || !authority || !additional)
        return std::nullopt;
    if (*questions > MaxQuestions || *answers + *authority + *additional > MaxRecords)
        return std::nullopt;
    reader.setPosition(HeaderSize);

    MdnsPacket packet;
    for (int i = 0; i < *questions; ++i) {
        const auto name = reader.name();
        const auto type = reader.uint16();
        const auto klass = reader.uint16();
        if (!name || !type || !klass)
            return std::nullopt;
        packet.questions.append(MdnsQuestion{*name, *type});
    }
    // Each record moves the position by at least 10 bytes and the counts are capped, so these
    // loops end quickly on garbage: the first read past the end fails the packet.
    const auto readSection = [&reader](int count, QList<MdnsRecord>& into) {
        for (int i = 0; i < count; ++i) {
            std::optional<MdnsRecord> record;
            if (!reader.record(record))
                return false;
            if (record)
                into.append(std::move(*record));
        }
        return true;
    };
    if (!readSection(*answers, packet.answers))
        return std::nullopt;
    if (!readSection(*authority, packet.authority))
        return std::nullopt;
    if (!readSection(*additional, packet.additional))
        return std::nullopt;
    return packet;
}
