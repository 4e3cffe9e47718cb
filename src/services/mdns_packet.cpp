#include "services/mdns_packet.h"

#include "services/mdns_reader.h"

// Wire grammar (DNS message as multicast DNS uses it; integers big-endian):
//   packet   = header question{qdcount} record{ancount} record{nscount} record{arcount}
//   header   = id:16 flags:16 qdcount:16 ancount:16 nscount:16 arcount:16      (12 bytes)
//   question = name type:16 class:16
//   record   = name type:16 class:16 ttl:32 rdlength:16 rdata[rdlength]
//   name     = { label | pointer } where label = len:8 (1..191) bytes[len], 0 ends the name,
//              pointer = 11xxxxxx xxxxxxxx (14-bit offset; followed for at most 64 steps)
//   A rdata   = 4 address bytes            PTR rdata = name
//   TXT rdata = { len:8 bytes[len] } with "key=value" strings
//   SRV rdata = priority:16 weight:16 port:16 target-name

namespace {
constexpr int HeaderSize = 12;
}

MdnsRecord MdnsRecord::makeA(const QString& name, std::uint32_t ttl, const QHostAddress& address) {
    MdnsRecord r;
    r.name = name;
    r.type = TypeA;
    r.ttl = ttl;
    r.address = address;
    return r;
}

MdnsRecord MdnsRecord::makePtr(const QString& name, std::uint32_t ttl, const QString& target) {
    MdnsRecord r;
    r.name = name;
    r.type = TypePtr;
    r.ttl = ttl;
    r.ptrTarget = target;
    return r;
}

MdnsRecord MdnsRecord::makeSrv(const QString& name, std::uint32_t ttl, const QString& target, int port) {
    MdnsRecord r;
    r.name = name;
    r.type = TypeSrv;
    r.ttl = ttl;
    r.srvTarget = target;
    r.port = port;
    return r;
}

MdnsRecord MdnsRecord::makeTxt(const QString& name, std::uint32_t ttl, const MdnsTxt& txt) {
    MdnsRecord r;
    r.name = name;
    r.type = TypeTxt;
    r.ttl = ttl;
    r.txt = txt;
    return r;
}

std::optional<QString> MdnsRecord::txtValue(const QString& key) const {
    if (!txt) return std::nullopt;
    for (const auto& [k, v] : *txt) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::optional<MdnsPacket> MdnsPacket::decode(const QByteArray& bytes) {
    if (bytes.size() < HeaderSize) return std::nullopt;
    MdnsReader reader(bytes);
    const auto questions = reader.uint16At(4);
    const auto answers = reader.uint16At(6);
    const auto authority = reader.uint16At(8);
    const auto additional = reader.uint16At(10);
    if (!questions || !answers || !authority || !additional) return std::nullopt;
    reader.setPosition(HeaderSize);

    MdnsPacket packet;
    for (int i = 0; i < *questions; ++i) {
        const auto name = reader.name();
        const auto type = reader.uint16();
        const auto klass = reader.uint16();
        if (!name || !type || !klass) return std::nullopt;
        packet.questions.append(MdnsQuestion{*name, *type});
    }
    // Each record moves the position by at least 10 bytes, so these loops end quickly on
    // garbage: the first read past the end fails the packet.
    const auto readSection = [&reader](int count, QList<MdnsRecord>& into) {
        for (int i = 0; i < count; ++i) {
            std::optional<MdnsRecord> record;
            if (!reader.record(record)) return false;
            if (record) into.append(std::move(*record));
        }
        return true;
    };
    if (!readSection(*answers, packet.answers)) return std::nullopt;
    if (!readSection(*authority, packet.authority)) return std::nullopt;
    if (!readSection(*additional, packet.additional)) return std::nullopt;
    return packet;
}
