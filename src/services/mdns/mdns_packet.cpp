/*
 * Builds records of one type each and looks up TXT values. Each factory sets the type together
 * with the fields that type uses and leaves the other optionals empty, so absent data stays
 * distinct from a zero or an empty string.
 */
#include "services/mdns/mdns_packet.h"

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
    if (!txt)
        return std::nullopt;
    // The match is case-sensitive; a key stored with an empty value gives an empty string, not
    // none.
    for (const auto& [k, v] : *txt) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}
