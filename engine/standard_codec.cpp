/*
 * Turns EncodableValue trees into tagged bytes and back, either alone or wrapped as method calls
 * and reply envelopes. Writer appends to a single buffer and Reader walks one with a
 * bounds-checked position; both recurse through lists and maps and must agree on every tag, size
 * and padding step. The decode functions start Reader at depth 0 and accept a message only if it
 * ends exactly where its last value does. Malformed input comes back as an absent result.
 */
#include "standard_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace StandardCodec {
namespace {

// These numbers are the wire format, so changing one breaks the exchange with the other end.
// kLargeInt is only read: Reader yields a string for it, and Writer would encode that as kString.
enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
};

// Deeper nesting than this is refused so a hostile message cannot exhaust the stack.
constexpr int kMaxDepth = 256;
// Room reserved for a list before its items are read: a size prefix is only a claim, and 256
// nested lists each claiming the rest of the message must not reserve it 256 times.
constexpr std::size_t kMaxReservedItems = 64;

// A NaN cannot be ordered, so a map key holding one would merge with or hide other keys and the
// message would not encode back to itself.
bool holdsNaN(const EncodableValue& value) {
    // The recursion is bounded because Reader passes only keys it has already decoded within
    // kMaxDepth.
    const auto& var = value.variant();
    if (const auto* d = std::get_if<double>(&var))
        return std::isnan(*d);
    if (const auto* f64 = std::get_if<std::vector<double>>(&var))
        return std::any_of(f64->begin(), f64->end(), [](double v) { return std::isnan(v); });
    if (const auto* list = std::get_if<EncodableList>(&var))
        return std::any_of(list->begin(), list->end(), holdsNaN);
    if (const auto* map = std::get_if<EncodableMap>(&var))
        return std::any_of(map->begin(), map->end(),
                           [](const auto& entry) { return holdsNaN(entry.first) || holdsNaN(entry.second); });
    return false;
}

// Padding is counted from the first byte of `bytes`, so a whole message must go through one
// Writer; a value encoded separately and pasted in could have its padding in the wrong place.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void byte(std::uint8_t b) { bytes.push_back(b); }
    // Copies the bytes in the machine's own order, which is the format's order on a little-endian
    // machine.
    template <typename T>
    void raw(T value) {
        std::uint8_t buf[sizeof(T)];
        std::memcpy(buf, &value, sizeof(T));
        bytes.insert(bytes.end(), buf, buf + sizeof(T));
    }
    void align(std::size_t alignment) {
        while (bytes.size() % alignment != 0) {
            byte(0);
        }
    }
    // 254 and 255 mark the longer forms, so a count of 254 can no longer be a single byte. 253 is
    // written as FD, 254 as FE FE 00, and 65536 as FF 00 00 01 00.
    void size(std::size_t n) {
        if (n < 254) {
            byte(static_cast<std::uint8_t>(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw(static_cast<std::uint16_t>(n));
        } else {
            byte(255);
            raw(static_cast<std::uint32_t>(n));
        }
    }
    void value(const EncodableValue& v);
};

void Writer::value(const EncodableValue& v) {
    const auto& var = v.variant();
    if (std::holds_alternative<std::monostate>(var)) {
        byte(kNull);
    } else if (const auto* b = std::get_if<bool>(&var)) {
        byte(*b ? kTrue : kFalse);
    } else if (const auto* i = std::get_if<std::int32_t>(&var)) {
        byte(kInt32);
        raw(*i);
    } else if (const auto* l = std::get_if<std::int64_t>(&var)) {
        byte(kInt64);
        raw(*l);
    } else if (const auto* d = std::get_if<double>(&var)) {
        byte(kFloat64);
        // Padding comes after the tag. With the tag at offset 0, seven zeros follow and the number
        // fills bytes 8 to 15. The integers above are not padded.
        align(8);
        raw(*d);
    } else if (const auto* s = std::get_if<std::string>(&var)) {
        byte(kString);
        size(s->size());
        bytes.insert(bytes.end(), s->begin(), s->end());
    } else if (const auto* u8 = std::get_if<std::vector<std::uint8_t>>(&var)) {
        byte(kUint8List);
        size(u8->size());
        bytes.insert(bytes.end(), u8->begin(), u8->end());
    } else if (const auto* i32 = std::get_if<std::vector<std::int32_t>>(&var)) {
        byte(kInt32List);
        size(i32->size());
        // The padding follows the size and is written even for an empty list, as Reader expects it
        // there: at offset 0 an empty list is tag, 0 and two zeros.
        align(4);
        for (auto x : *i32) raw(x);
    } else if (const auto* i64 = std::get_if<std::vector<std::int64_t>>(&var)) {
        byte(kInt64List);
        size(i64->size());
        align(8);
        for (auto x : *i64) raw(x);
    } else if (const auto* f64 = std::get_if<std::vector<double>>(&var)) {
        byte(kFloat64List);
        size(f64->size());
        align(8);
        for (auto x : *f64) raw(x);
    } else if (const auto* list = std::get_if<EncodableList>(&var)) {
        byte(kList);
        size(list->size());
        for (const auto& item : *list) value(item);
    } else if (const auto* map = std::get_if<EncodableMap>(&var)) {
        byte(kMap);
        size(map->size());
        for (const auto& [key, item] : *map) {
            value(key);
            value(item);
        }
    }
}

// Keeps m_pos at or below the buffer's size, so that the subtractions in the bounds checks cannot
// wrap. The buffer is held by reference and must outlive the Reader. After a false return the
// position may have moved, so decoding has to be given up, not retried.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_pos == m_bytes.size(); }

    bool byte(std::uint8_t& out) {
        if (m_pos >= m_bytes.size()) return false;
        out = m_bytes[m_pos++];
        return true;
    }
    template <typename T>
    bool raw(T& out) {
        if (m_bytes.size() - m_pos < sizeof(T)) return false;
        // memcpy because the position need not suit T: an int32 at the start of a message has its
        // payload at offset 1.
        std::memcpy(&out, m_bytes.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    bool align(std::size_t alignment) {
        const std::size_t rem = m_pos % alignment;
        if (rem == 0) return true;
        // At position 2 with alignment 8 the remainder is 2, so 6 bytes are skipped to reach 8.
        const std::size_t pad = alignment - rem;
        if (m_bytes.size() - m_pos < pad) return false;
        m_pos += pad;
        return true;
    }
    bool size(std::size_t& out) {
        std::uint8_t b = 0;
        if (!byte(b)) return false;
        if (b < 254) {
            out = b;
        } else if (b == 254) {
            std::uint16_t v = 0;
            if (!raw(v)) return false;
            out = v;
        } else {
            std::uint32_t v = 0;
            if (!raw(v)) return false;
            out = v;
        }
        return true;
    }
    bool remains(std::size_t n) const { return m_bytes.size() - m_pos >= n; }

    template <typename T>
    bool typedList(std::size_t alignment, EncodableValue& out) {
        std::size_t n = 0;
        if (!size(n) || !align(alignment)) return false;
        // Checked before allocating, by division so that a huge count cannot overflow: with 20
        // bytes left, at most two 8-byte items pass. The unchecked raw calls below rely on this.
        if (n > (m_bytes.size() - m_pos) / sizeof(T)) return false;
        std::vector<T> items(n);
        for (auto& item : items) raw(item);
        out = EncodableValue(std::move(items));
        return true;
    }

    bool value(EncodableValue& out, int depth);

private:
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_pos = 0;
};

// Reads one value, tag first, calling itself for list items, map keys and map items. `out` is
// assigned only once the whole value has been read, so a failure leaves it unchanged.
bool Reader::value(EncodableValue& out, int depth) {
    // The outermost value has depth 0 and each enclosing list or map adds one, so depth 256 is
    // still read and 257 is refused.
    if (depth > kMaxDepth) return false;
    std::uint8_t type = 0;
    if (!byte(type)) return false;
    switch (type) {
    case kNull:
        out = EncodableValue();
        return true;
    case kTrue:
        out = EncodableValue(true);
        return true;
    case kFalse:
        out = EncodableValue(false);
        return true;
    case kInt32: {
        std::int32_t v = 0;
        if (!raw(v)) return false;
        out = EncodableValue(v);
        return true;
    }
    case kInt64: {
        std::int64_t v = 0;
        if (!raw(v)) return false;
        out = EncodableValue(v);
        return true;
    }
    case kFloat64: {
        double v = 0;
        if (!align(8) || !raw(v)) return false;
        out = EncodableValue(v);
        return true;
    }
    case kString:
    case kLargeInt: {
        std::size_t n = 0;
        // The claimed length is checked before the string is allocated, which is also why the
        // result of byte() can be ignored in the loop.
        if (!size(n) || !remains(n)) return false;
        std::string s(n, '\0');
        for (auto& c : s) {
            std::uint8_t b = 0;
            byte(b);
            c = static_cast<char>(b);
        }
        out = EncodableValue(std::move(s));
        return true;
    }
    case kUint8List:
        return typedList<std::uint8_t>(1, out);
    case kInt32List:
        return typedList<std::int32_t>(4, out);
    case kInt64List:
        return typedList<std::int64_t>(8, out);
    case kFloat64List:
        return typedList<double>(8, out);
    case kList: {
        std::size_t n = 0;
        if (!size(n) || !remains(n)) return false; // every item takes at least one byte
        EncodableList list;
        list.reserve(std::min(n, kMaxReservedItems));
        for (std::size_t i = 0; i < n; ++i) {
            EncodableValue item;
            if (!value(item, depth + 1)) return false;
            list.push_back(std::move(item));
        }
        out = EncodableValue(std::move(list));
        return true;
    }
    case kMap: {
        std::size_t n = 0;
        // An entry takes at least two bytes, one for the key and one for the item, so 5 remaining
        // bytes allow at most 2 entries.
        if (!size(n) || n > (m_bytes.size() - m_pos) / 2) return false;
        EncodableMap map;
        for (std::size_t i = 0; i < n; ++i) {
            EncodableValue key;
            EncodableValue item;
            if (!value(key, depth + 1) || holdsNaN(key) || !value(item, depth + 1))
                return false;
            // A repeated key keeps its later item, so the map can end up with fewer than n
            // entries.
            map.insert_or_assign(std::move(key), std::move(item));
        }
        out = EncodableValue(std::move(map));
        return true;
    }
    // An unknown tag gives no length to skip by, so the whole message is refused.
    default:
        return false;
    }
}

} // namespace

std::vector<std::uint8_t> encodeMessage(const EncodableValue& value) {
    Writer writer;
    writer.value(value);
    // A member of a local is not moved implicitly on return; without std::move the buffer would be
    // copied.
    return std::move(writer.bytes);
}

std::optional<EncodableValue> decodeMessage(const std::vector<std::uint8_t>& bytes) {
    // Empty input counts as null here, while the method call and envelope decoders refuse it.
    // encodeMessage itself writes null as one tag byte.
    if (bytes.empty()) return EncodableValue();
    Reader reader(bytes);
    EncodableValue value;
    if (!reader.value(value, 0) || !reader.atEnd()) return std::nullopt;
    return value;
}

// The two values follow each other with no count or separator: method "ab" with null arguments
// becomes 07 02 61 62 00.
std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call) {
    Writer writer;
    writer.value(EncodableValue(call.method));
    writer.value(call.arguments);
    return std::move(writer.bytes);
}

std::optional<MethodCall> decodeMethodCall(const std::vector<std::uint8_t>& bytes) {
    Reader reader(bytes);
    EncodableValue name;
    EncodableValue arguments;
    if (!reader.value(name, 0) || !name.is<std::string>()) return std::nullopt;
    if (!reader.value(arguments, 0) || !reader.atEnd()) return std::nullopt;
    return MethodCall{name.as<std::string>(), std::move(arguments)};
}

std::vector<std::uint8_t> encodeSuccessEnvelope(const EncodableValue& result) {
    Writer writer;
    // Written through the same Writer because the flag counts towards alignment: a double result
    // has its tag at offset 1 and its payload at 8.
    writer.byte(0);
    writer.value(result);
    return std::move(writer.bytes);
}

std::vector<std::uint8_t> encodeErrorEnvelope(const MethodError& error) {
    Writer writer;
    writer.byte(1);
    writer.value(EncodableValue(error.code));
    // An empty message travels as null, and decodeEnvelope turns null back into an empty string.
    writer.value(error.message.empty() ? EncodableValue() : EncodableValue(error.message));
    writer.value(error.details);
    return std::move(writer.bytes);
}

std::optional<Envelope> decodeEnvelope(const std::vector<std::uint8_t>& bytes) {
    Reader reader(bytes);
    std::uint8_t flag = 0;
    if (!reader.byte(flag)) return std::nullopt;
    Envelope envelope;
    if (flag == 0) {
        envelope.success = true;
        if (!reader.value(envelope.result, 0) || !reader.atEnd()) return std::nullopt;
        return envelope;
    }
    // Past this check the flag is 1, and envelope.success keeps its default of false for the error
    // form.
    if (flag != 1) return std::nullopt;
    EncodableValue code;
    EncodableValue message;
    if (!reader.value(code, 0) || !code.is<std::string>()) return std::nullopt;
    if (!reader.value(message, 0) || !(message.isNull() || message.is<std::string>())) return std::nullopt;
    if (!reader.value(envelope.error.details, 0) || !reader.atEnd()) return std::nullopt;
    envelope.error.code = code.as<std::string>();
    envelope.error.message = message.isNull() ? std::string() : message.as<std::string>();
    return envelope;
}

} // namespace StandardCodec
