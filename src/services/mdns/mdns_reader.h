#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "services/mdns/mdns_packet.h"

// Bounds-checked reads over one packet. Every read that would pass the end, and every read past
// one of the limits below, gives none; the caller then drops the whole packet.
class MdnsReader {
public:
    // The DNS limit of a name on the wire (length bytes and the final zero byte included), which
    // also bounds it to 127 labels.
    static constexpr int MaxNameBytes = 255;
    static constexpr int MaxNameLabels = 127;
    // Pointers let a small packet name one long name thousands of times: the names of one packet
    // may expand to this many bytes in all, far above what any real announcement holds.
    static constexpr int MaxExpandedNameBytes = 64 * 1024;
    // Far above any real packet; a header asking for more is refused before anything is read.
    static constexpr int MaxQuestions = 256;
    static constexpr int MaxRecords = 1024;
    // TXT strings of one packet (each costs a key and a value).
    static constexpr int MaxTxtStrings = 1024;

    explicit MdnsReader(const QByteArray& bytes) : m_bytes(bytes) {}

    // Any multicast-DNS packet (query or response alike); none when it is short, malformed or
    // over a limit. Never reads outside the bytes and never loops without bound.
    static std::optional<MdnsPacket> decodePacket(const QByteArray& bytes);

    int position() const { return m_position; }
    void setPosition(int position) { m_position = position; }
    int size() const { return static_cast<int>(m_bytes.size()); }

    std::optional<std::uint16_t> uint16();
    std::optional<std::uint32_t> uint32();
    std::optional<std::uint16_t> uint16At(int offset) const;
    // A name at the position (moves it past the name, or past its first pointer).
    std::optional<QString> name();
    // A name at an offset inside record data (the position stays).
    std::optional<QString> nameAt(int offset);
    // One resource record: false when the packet is malformed; `out` stays empty for a record
    // that is not kept (other types, an A record whose data is not 4 bytes).
    bool record(std::optional<MdnsRecord>& out);
    // TXT strings of `length` bytes at `start`.
    std::optional<MdnsTxt> txt(int start, int length);

    // Text of a label or TXT string: UTF-8 when the bytes are valid UTF-8, else one character
    // per byte (ISO 8859-1), so names of older peers still read.
    static QString text(const char* data, int length);

private:
    std::optional<QString> readName(int start, int* end);

    const QByteArray& m_bytes;
    int m_position = 0;
    int m_expandedNameBytes = 0;
    int m_txtStrings = 0;
};
