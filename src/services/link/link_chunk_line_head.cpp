#include "services/link/link_chunk_line_head.h"

namespace {

// Digits of a chunk number as the writer puts them: an optional "-" and at most 18 digits, so the
// value always fits without a check.
bool readPlainInteger(QByteArrayView text, qsizetype& pos, std::int64_t& value) {
    constexpr qsizetype kMaxDigits = 18;
    const bool negative = pos < text.size() && text[pos] == '-';
    qsizetype i = negative ? pos + 1 : pos;
    const qsizetype start = i;
    std::int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < kMaxDigits) {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    // No digits, a leading zero before more digits, or too many digits: leave it to the parser.
    if (i == start || (text[start] == '0' && i - start > 1) || (i < text.size() && text[i] >= '0' && text[i] <= '9')) {
        return false;
    }
    value = negative ? -v : v;
    pos = i;
    return true;
}

bool skip(QByteArrayView text, qsizetype& pos, QByteArrayView expected) {
    if (text.sliced(pos).startsWith(expected)) {
        pos += expected.size();
        return true;
    }
    return false;
}

} // namespace

namespace LinkPacketReader {

std::optional<LinkChunkLineHead> readChunkLineHead(QByteArrayView line) {
    qsizetype pos = 0;
    if (!skip(line, pos, R"({"type":"fileChunk","id":")")) {
        return std::nullopt;
    }
    // The id: printable ASCII without escapes, non-empty.
    const qsizetype idStart = pos;
    while (pos < line.size() && line[pos] != '"' && line[pos] != '\\' && line[pos] >= 0x20 && line[pos] < 0x7F) {
        ++pos;
    }
    if (pos == idStart || pos >= line.size() || line[pos] != '"') {
        return std::nullopt;
    }
    LinkChunkLineHead head;
    head.id = line.sliced(idStart, pos - idStart);
    ++pos;
    if (!skip(line, pos, R"(,"chunkIndex":)") || !readPlainInteger(line, pos, head.chunkIndex) ||
        !skip(line, pos, R"(,"offset":)") || !readPlainInteger(line, pos, head.offset) ||
        !skip(line, pos, R"(,"payloadBase64":")")) {
        return std::nullopt;
    }
    head.payloadStart = pos;
    return head;
}

} // namespace LinkPacketReader
