/*
 * Encodes multicast-DNS queries and responses into bytes, with every integer big-endian. The query
 * and response builders append header, names and fields to one growing buffer, so the order of the
 * calls is the packet layout. Names are written out in full, without compression pointers, and a
 * label or TXT string over its byte limit is cut rather than refused.
 */
#include "services/mdns/mdns_writer.h"

namespace {
constexpr std::uint16_t FlagsQuery = 0;
constexpr std::uint16_t FlagsResponse = 0x8400; // response, authoritative answer
constexpr std::uint16_t ClassIn = 0x0001;
constexpr std::uint16_t CacheFlush = 0x8000;
constexpr int MaxLabelBytes = 63;   // DNS label limit
constexpr int MaxTxtStringBytes = 255; // one length byte
} // namespace

void MdnsWriter::writeUint16(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

void MdnsWriter::writeUint32(QByteArray& out, std::uint32_t value) {
    writeUint16(out, static_cast<std::uint16_t>(value >> 16));
    writeUint16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

void MdnsWriter::writeHeader(QByteArray& out, std::uint16_t flags, std::uint16_t answers, std::uint16_t questions) {
    writeUint16(out, 0); // id
    writeUint16(out, flags);
    // The wire holds the question count before the answer count, the reverse of the parameters;
    // the authority and additional counts after them stay zero.
    writeUint16(out, questions);
    writeUint16(out, answers);
    writeUint16(out, 0);
    writeUint16(out, 0);
}

QByteArray MdnsWriter::utf8Prefix(const QString& text, int maxBytes) {
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes) return bytes;
    // The byte at cut is the first one dropped; if it continues a character, that character began
    // earlier and must go whole. With maxBytes 63 and a two-byte character at offsets 62 and 63,
    // cut moves to 62 and 62 bytes remain.
    int cut = maxBytes;
    // Back off continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.truncate(cut);
    return bytes;
}

void MdnsWriter::writeName(QByteArray& out, const QString& name) {
    // Empty parts are skipped because a zero length byte would end the name early. The name
    // "a.local" becomes 1, a, 5, local, 0, nine bytes in all; an empty name is just the zero byte.
    const auto parts = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const auto& part : parts) {
        const QByteArray label = utf8Prefix(part, MaxLabelBytes);
        if (label.isEmpty()) continue;
        out.append(static_cast<char>(label.size()));
        out.append(label);
    }
    out.append('\0');
}

QByteArray MdnsWriter::query(const QString& serviceType) {
    QByteArray out;
    writeHeader(out, FlagsQuery, 0, 1);
    writeName(out, serviceType);
    writeUint16(out, MdnsRecord::TypePtr);
    writeUint16(out, ClassIn);
    return out;
}

QByteArray MdnsWriter::response(const QList<MdnsRecord>& records) {
    QByteArray out;
    writeHeader(out, FlagsResponse, static_cast<std::uint16_t>(records.size()));
    for (const auto& record : records) {
        // The data is built in its own buffer because its length must be written ahead of it.
        QByteArray data;
        switch (record.type) {
        case MdnsRecord::TypeA:
            // Without an address the record still goes out, with a data length of zero.
            if (record.address) writeUint32(data, record.address->toIPv4Address());
            break;
        case MdnsRecord::TypePtr:
            writeName(data, record.ptrTarget.value_or(QString()));
            break;
        case MdnsRecord::TypeTxt:
            if (record.txt) {
                for (const auto& [key, value] : *record.txt) {
                    const QByteArray string = utf8Prefix(key + QLatin1Char('=') + value, MaxTxtStringBytes);
                    data.append(static_cast<char>(string.size()));
                    data.append(string);
                }
            }
            if (data.isEmpty()) data.append('\0'); // an empty TXT record is one empty string
            break;
        case MdnsRecord::TypeSrv:
            writeUint16(data, 0); // priority
            writeUint16(data, 0); // weight
            writeUint16(data, static_cast<std::uint16_t>(record.port.value_or(0)));
            writeName(data, record.srvTarget.value_or(QString()));
            break;
        default:
            break;
        }
        writeName(out, record.name);
        writeUint16(out, static_cast<std::uint16_t>(record.type));
        // PTR is shared (many instances answer it), so it must not flush other caches.
        writeUint16(out, record.type == MdnsRecord::TypePtr ? ClassIn : (ClassIn | CacheFlush));
        writeUint32(out, record.ttl);
        writeUint16(out, static_cast<std::uint16_t>(data.size()));
        out.append(data);
    }
    return out;
}
