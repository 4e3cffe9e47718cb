#pragma once

#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>

#include "services/mdns/mdns_packet.h"

// Builds the two packets the service sends: a response carrying its records and the PTR query
// for the service type. Names are written in full (no compression), as UTF-8.
class MdnsWriter {
public:
    // All records in the answer section; PTR as a shared record (no cache-flush bit), SRV, TXT
    // and A as unique records (cache-flush bit set).
    static QByteArray response(const QList<MdnsRecord>& records);
    // One question: PTR, class IN, unicast-response bit clear.
    static QByteArray query(const QString& serviceType);

    static void writeHeader(QByteArray& out, std::uint16_t flags, std::uint16_t answers = 0,
                            std::uint16_t questions = 0);
    static void writeName(QByteArray& out, const QString& name);
    static void writeUint16(QByteArray& out, std::uint16_t value);
    static void writeUint32(QByteArray& out, std::uint32_t value);
    // UTF-8 of the text, cut to at most `maxBytes` without splitting a character.
    static QByteArray utf8Prefix(const QString& text, int maxBytes);
};
