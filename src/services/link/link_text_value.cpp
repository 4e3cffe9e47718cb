#include "services/link/link_text_value.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LinkTextValue {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(QByteArrayView line, qsizetype at) {
    while (at < line.size() && isJsonSpace(line[at])) {
        ++at;
    }
    return at;
}

// The first quote or backslash from `at` on, or `size`: a long text is mostly neither.
qsizetype quoteOrBackslash(const char* p, qsizetype at, qsizetype size) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (mask != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    while (at < size && p[at] != '"' && p[at] != '\\') {
        ++at;
    }
    return at;
}

// The closing quote of the string opened at `open`, or -1.
qsizetype stringEnd(QByteArrayView line, qsizetype open) {
    for (qsizetype at = open + 1; at < line.size(); at += 2) { // a backslash and what it escapes
        at = quoteOrBackslash(line.data(), at, line.size());
        if (at < line.size() && line[at] == '"') {
            return at;
        }
    }
    return -1;
}

// Just after the value that starts at `at`, or -1. Brackets are only counted: a line whose
// structure this misreads is one the parser refuses anyway.
qsizetype valueEnd(QByteArrayView line, qsizetype at) {
    const char first = line[at];
    if (first == '"') {
        const qsizetype end = stringEnd(line, at);
        return end < 0 ? -1 : end + 1;
    }
    if (first == '{' || first == '[') {
        qsizetype depth = 0;
        for (qsizetype i = at; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                i = stringEnd(line, i);
                if (i < 0) {
                    return -1;
                }
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return -1;
    }
    qsizetype end = at;
    while (end < line.size() && !isJsonSpace(line[end]) && line[end] != ',' && line[end] != '}' && line[end] != ']') {
        ++end;
    }
    return end == at ? -1 : end;
}

// The first byte from `at` on that a plain copy does not take: a backslash, a control character
// or a byte above 0x7F.
qsizetype plainEnd(const unsigned char* p, qsizetype at, qsizetype size) {
#if defined(__SSE2__)
    // Signed compares: bytes above 0x7F are negative, so "below a blank" takes them too.
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, backslash)));
        if (mask != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    while (at < size && p[at] >= 0x20 && p[at] < 0x80 && p[at] != '\\') {
        ++at;
    }
    return at;
}

// The length of the strict UTF-8 sequence at `p` (no overlong form, no surrogate, nothing above
// U+10FFFF), or 0.
qsizetype sequenceLength(const unsigned char* p, qsizetype left) {
    const unsigned char lead = p[0];
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (qsizetype i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The four hex digits at `p`, or -1.
int hex4(const char* p, qsizetype left) {
    if (left < 4) {
        return -1;
    }
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

qsizetype encodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Reads the string content `in` of `size` bytes into `out`, which is `in` itself or lies before
// it: an escape never writes more than it reads, so the writing never overtakes the reading.
// The bytes written, or -1 with `error` set.
qsizetype unescape(char* out, const char* in, qsizetype size, qsizetype& units, QString& error) {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    qsizetype r = 0;
    qsizetype w = 0;
    const auto copy = [&](qsizetype n) {
        if (out + w != in + r) {
            std::memmove(out + w, in + r, static_cast<std::size_t>(n));
        }
        w += n;
        r += n;
    };
    const auto fail = [&](const char* why) {
        error = QStringLiteral("invalid string in \"text\": ") + QLatin1String(why);
        return qsizetype{-1};
    };
    while (r < size) {
        const qsizetype plain = plainEnd(p, r, size) - r;
        if (plain > 0) {
            units += plain;
            copy(plain);
            continue;
        }
        const unsigned char b = p[r];
        if (b < 0x20) {
            return fail("a control character must be escaped");
        }
        if (b >= 0x80) {
            const qsizetype length = sequenceLength(p + r, size - r);
            if (length == 0) {
                return fail("ill-formed UTF-8 byte");
            }
            units += length == 4 ? 2 : 1;
            copy(length);
            continue;
        }
        // A backslash: everything of the escape is read before its character is written.
        if (r + 1 >= size) {
            return fail("a backslash ends the string");
        }
        char single = 0;
        switch (in[r + 1]) {
        case '"': single = '"'; break;
        case '\\': single = '\\'; break;
        case '/': single = '/'; break;
        case 'b': single = '\b'; break;
        case 'f': single = '\f'; break;
        case 'n': single = '\n'; break;
        case 'r': single = '\r'; break;
        case 't': single = '\t'; break;
        case 'u': break;
        default: return fail("forbidden character after backslash");
        }
        if (single != 0) {
            out[w++] = single;
            r += 2;
            ++units;
            continue;
        }
        const int unit = hex4(in + r + 2, size - r - 2);
        if (unit < 0) {
            return fail("'\\u' must be followed by 4 hex digits");
        }
        r += 6;
        char32_t c = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = r + 6 <= size && in[r] == '\\' && in[r + 1] == 'u' ? hex4(in + r + 2, size - r - 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
                return fail("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
            }
            c = 0x10000 + ((c - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
            r += 6;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail("surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        }
        w += encodeUtf8(c, out + w);
        units += c >= 0x10000 ? 2 : 1;
    }
    return w;
}

// Whether a key (its bytes between the quotes) reads "text"; none when its escapes are faulty.
std::optional<bool> isTextKey(QByteArrayView raw) {
    if (raw == "text") {
        return true;
    }
    // Four escaped characters at most.
    constexpr qsizetype kLongestEscapedText = 24;
    if (!raw.contains('\\') || raw.size() > kLongestEscapedText) {
        return false;
    }
    char key[kLongestEscapedText];
    std::memcpy(key, raw.data(), static_cast<std::size_t>(raw.size()));
    qsizetype units = 0;
    QString error;
    const qsizetype written = unescape(key, key, raw.size(), units, error);
    if (written < 0) {
        return std::nullopt;
    }
    return QByteArrayView(key, written) == "text";
}

} // namespace

std::optional<Span> findLastText(QByteArrayView line, qsizetype minBytes) {
    qsizetype at = line.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    at = skipSpace(line, at);
    if (at >= line.size() || line[at] != '{') {
        return std::nullopt;
    }
    at = skipSpace(line, at + 1);
    if (at < line.size() && line[at] == '}') {
        return std::nullopt;
    }
    std::optional<Span> last;
    for (;;) {
        at = skipSpace(line, at);
        if (at >= line.size() || line[at] != '"') {
            return std::nullopt;
        }
        const qsizetype keyEnd = stringEnd(line, at);
        if (keyEnd < 0) {
            return std::nullopt;
        }
        const std::optional<bool> text = isTextKey(line.sliced(at + 1, keyEnd - at - 1));
        if (!text) {
            return std::nullopt;
        }
        at = skipSpace(line, keyEnd + 1);
        if (at >= line.size() || line[at] != ':') {
            return std::nullopt;
        }
        at = skipSpace(line, at + 1);
        if (at >= line.size()) {
            return std::nullopt;
        }
        if (*text && line[at] == '"') {
            const qsizetype end = stringEnd(line, at);
            if (end < 0) {
                return std::nullopt;
            }
            last = Span{at + 1, end};
            at = end + 1;
        } else {
            if (*text) {
                last.reset(); // the last one wins, and it is no string
            }
            at = valueEnd(line, at);
            if (at < 0) {
                return std::nullopt;
            }
        }
        at = skipSpace(line, at);
        if (at >= line.size()) {
            return std::nullopt;
        }
        if (line[at] == '}') {
            break;
        }
        if (line[at] != ',') {
            return std::nullopt;
        }
        ++at;
    }
    if (!last || last->end - last->begin < minBytes) {
        return std::nullopt;
    }
    return last;
}

std::optional<Unescaped> takeText(QByteArray&& line, Span span, QString& error) {
    QByteArray owned = std::move(line);
    char* data = owned.data();
    qsizetype units = 0;
    const qsizetype written =
        unescape(data + span.begin, data + span.begin, span.end - span.begin, units, error);
    if (written < 0) {
        return std::nullopt;
    }
    // Cutting both ends of an unshared array moves no bytes.
    owned.truncate(span.begin + written);
    owned.remove(0, span.begin);
    return Unescaped{std::move(owned), units};
}

} // namespace LinkTextValue
