#include "services/link/link_line_framer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/process_resources.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// True when none of the eight bytes is above 0x7F, "\n" or "\r".
bool isPlainAsciiWord(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZeroByte = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    return (word & highs) == 0 && !hasZeroByte(word ^ (ones * '\n')) && !hasZeroByte(word ^ (ones * '\r'));
}

// The index of the first byte from `i` on that is above 0x7F, "\n" or "\r", or `size`. A chunk line
// is a third of a megabyte of base64, so this scan is most of what the framer does.
qsizetype skipPlainAscii(const unsigned char* p, qsizetype i, qsizetype size) {
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lineFeed), _mm_cmpeq_epi8(v, carriageReturn));
        // The sign bit of each byte is set for bytes above 0x7F and for the line ends.
        if (_mm_movemask_epi8(_mm_or_si128(v, ends)) != 0) {
            break;
        }
    }
#endif
    while (i + 8 <= size && isPlainAsciiWord(p + i)) {
        i += 8;
    }
    return i;
}

// Bytes of a line's start looked at to tell its type; a writer puts "type" first, compact.
constexpr qsizetype kTypePrefixBytes = 64;

// The grain in which a buffer with pages of its own becomes resident as it is written: a large page
// where the advice is taken, which also covers the small pages where it is not.
constexpr qsizetype kLargePageBytes = qsizetype{2} << 20;

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

LinkLineFramer::LinkLineFramer(qsizetype maxLineBeforeHello, qsizetype maxLineAfterHello,
                               qsizetype maxOtherLineAfterHello)
    : m_maxBeforeHello(maxLineBeforeHello), m_maxAfterHello(std::max(maxLineBeforeHello, maxLineAfterHello)),
      m_maxOtherAfterHello(std::clamp(maxOtherLineAfterHello, maxLineBeforeHello, m_maxAfterHello)) {}

bool LinkLineFramer::startsMessage(QByteArrayView line) {
    qsizetype pos = 0;
    const auto skipSpace = [&] {
        while (pos < line.size() && isJsonSpace(line[pos])) {
            ++pos;
        }
    };
    const auto take = [&](QByteArrayView expected) {
        if (!line.sliced(pos).startsWith(expected)) {
            return false;
        }
        pos += expected.size();
        return true;
    };
    take("\xEF\xBB\xBF");
    skipSpace();
    if (!take("{")) {
        return false;
    }
    skipSpace();
    if (!take("\"type\"")) {
        return false;
    }
    skipSpace();
    if (!take(":")) {
        return false;
    }
    skipSpace();
    if (!take("\"message\"")) {
        return false;
    }
    return pos < line.size() && (isJsonSpace(line[pos]) || line[pos] == ',' || line[pos] == '}');
}

bool LinkLineFramer::opensMessage(QByteArrayView head, QByteArrayView tail) {
    if (head.size() >= kTypePrefixBytes) {
        return startsMessage(head.first(kTypePrefixBytes));
    }
    QByteArray prefix = head.toByteArray();
    prefix.append(tail.first(std::min(tail.size(), kTypePrefixBytes - head.size())));
    return startsMessage(prefix);
}

bool LinkLineFramer::overBound(qsizetype size, QByteArrayView head, QByteArrayView tail) const {
    if (!m_helloSeen) {
        return size > m_maxBeforeHello;
    }
    if (size <= m_maxOtherAfterHello) {
        return false;
    }
    return size > m_maxAfterHello || !opensMessage(head, tail);
}

qsizetype LinkLineFramer::lineBound(QByteArrayView head, QByteArrayView tail) const {
    if (!m_helloSeen) {
        return m_maxBeforeHello;
    }
    return opensMessage(head, tail) ? m_maxAfterHello : m_maxOtherAfterHello;
}

bool LinkLineFramer::openMessageOf(qsizetype bytes) const {
    return m_line.size() >= bytes && !m_line.isEmpty() && opensMessage(m_line, {});
}

qsizetype LinkLineFramer::heldBytes() const {
    const qsizetype capacity = m_line.capacity();
    if (capacity < ProcessResources::kLargeBufferBytes) {
        return capacity;
    }
    // The terminating zero is written too.
    const qsizetype written = m_line.size() + 1;
    return std::min(capacity, (written + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes);
}

QString LinkLineFramer::errorText(Error error) {
    switch (error) {
    case Error::invalidUtf8:
        return QStringLiteral("invalid UTF-8 in the link stream");
    case Error::lineTooLong:
        return QStringLiteral("unfinished link line over its bound");
    }
    return {};
}

LinkLineFramer::Result LinkLineFramer::fail(Result result, Error error) {
    m_error = error;
    m_line.clear();
    m_line.squeeze();
    result.error = error;
    return result;
}

LinkLineFramer::Result LinkLineFramer::feed(const char* data, qsizetype size) {
    Result result;
    if (m_error) {
        result.error = m_error;
        return result;
    }
    if (m_finished) {
        return result;
    }
    // The check deferred by the previous read, now under the bound the caller has set since.
    if (overBound(m_line.size(), m_line, {})) {
        return fail(std::move(result), Error::lineTooLong);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    qsizetype segmentStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        // Fast path: skip whole words of plain ASCII that hold no line end.
        if (m_continuationBytes == 0 && !m_skipLineFeed) {
            i = skipPlainAscii(bytes, i, size);
            if (i >= size) {
                break;
            }
        }
        const unsigned char b = bytes[i];
        if (m_continuationBytes > 0) {
            if (b < m_continuationLow || b > m_continuationHigh) {
                return fail(std::move(result), Error::invalidUtf8);
            }
            --m_continuationBytes;
            m_continuationLow = 0x80;
            m_continuationHigh = 0xBF;
            continue;
        }
        if (b < 0x80) {
            if (b == '\n' || b == '\r') {
                if (b == '\n' && m_skipLineFeed) {
                    // Second half of "\r\n".
                    m_skipLineFeed = false;
                    segmentStart = i + 1;
                    continue;
                }
                const QByteArrayView tail(data + segmentStart, i - segmentStart);
                if (overBound(m_line.size() + tail.size(), m_line, tail)) {
                    return fail(std::move(result), Error::lineTooLong);
                }
                appendToLine(tail);
                m_lastLineBytes = m_line.size();
                result.lines.append(std::move(m_line));
                m_line = QByteArray();
                m_skipLineFeed = b == '\r';
                segmentStart = i + 1;
                continue;
            }
            m_skipLineFeed = false;
            continue;
        }
        m_skipLineFeed = false;
        // Lead byte: the number of continuation bytes and the range of the first one, which
        // rules out overlong forms, surrogates and values above U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            m_continuationBytes = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            m_continuationBytes = 2;
            if (b == 0xE0) {
                m_continuationLow = 0xA0;
            } else if (b == 0xED) {
                m_continuationHigh = 0x9F;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            m_continuationBytes = 3;
            if (b == 0xF0) {
                m_continuationLow = 0x90;
            } else if (b == 0xF4) {
                m_continuationHigh = 0x8F;
            }
        } else {
            return fail(std::move(result), Error::invalidUtf8);
        }
    }
    const QByteArrayView tail(data + segmentStart, size - segmentStart);
    const qsizetype open = m_line.size() + tail.size();
    const bool mayHoldHello = !m_helloSeen && !result.lines.isEmpty();
    if (open > m_maxAfterHello || (!mayHoldHello && overBound(open, m_line, tail))) {
        return fail(std::move(result), Error::lineTooLong);
    }
    if (m_line.isEmpty() && !tail.isEmpty() && m_lastLineBytes > tail.size()) {
        // Lines of one link tend to be alike (a run of chunks): one allocation instead of a growing
        // series of copies. Never more than the line could still legally become.
        m_line.reserve(std::min(m_lastLineBytes, m_helloSeen ? m_maxOtherAfterHello : m_maxBeforeHello));
    }
    appendToLine(tail);
    return result;
}

void LinkLineFramer::appendToLine(QByteArrayView tail) {
    const qsizetype held = m_line.size();
    const qsizetype needed = held + tail.size();
    if (needed > m_line.capacity() && needed >= kOwnPagesFrom) {
        const qsizetype bound = lineBound(m_line, tail);
        if (bound >= ProcessResources::kLargeBufferBytes) {
            // The line gets pages of its own, reserved at once for all it may still become: it is
            // never moved again, so each read costs what it brings whatever the line holds already,
            // and only the pages written to become resident.
            QByteArray grown;
            grown.reserve(std::max(needed, bound));
            ProcessResources::adviseLargePages(grown.constData(), grown.capacity());
            grown.append(m_line);
            m_line = std::move(grown);
            m_movedBytes += held;
        }
    }
    const qsizetype capacity = m_line.capacity();
    m_line.append(tail);
    if (m_line.capacity() != capacity) {
        m_movedBytes += held; // a small line grown by the array itself
    }
}

void LinkLineFramer::discardOpenLine() {
    m_line = QByteArray();
    m_finished = true;
}

LinkLineFramer::Result LinkLineFramer::finish() {
    Result result;
    if (m_error) {
        result.error = m_error;
        return result;
    }
    if (m_finished) {
        return result;
    }
    m_finished = true;
    if (m_continuationBytes > 0) {
        return fail(std::move(result), Error::invalidUtf8);
    }
    if (overBound(m_line.size(), m_line, {})) {
        return fail(std::move(result), Error::lineTooLong);
    }
    if (!m_line.isEmpty()) {
        result.lines.append(std::move(m_line));
        m_line = QByteArray();
    }
    return result;
}
