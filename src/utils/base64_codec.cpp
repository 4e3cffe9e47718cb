#include "utils/base64_codec.h"

#include <cstring>

#include <modp_b64.h>

namespace {

constexpr size_t kDecodeError = static_cast<size_t>(-1);

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

namespace Base64 {

qsizetype encodedSize(qsizetype bytes) {
    return (bytes + 2) / 3 * 4;
}

void appendEncoded(QByteArray& out, QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return; // nothing to write, and an empty array may have no memory of its own
    }
    const qsizetype start = out.size();
    const qsizetype length = encodedSize(bytes.size());
    // modp writes a terminating zero after the text; QByteArray keeps room for one past its size.
    out.resize(start + length);
    modp_b64_encode(out.data() + start, bytes.data(), static_cast<size_t>(bytes.size()));
}

QByteArray encode(QByteArrayView bytes) {
    QByteArray out;
    appendEncoded(out, bytes);
    return out;
}

bool decodeInto(QByteArray& out, QByteArrayView text) {
    out.resize(0); // keeps the capacity
    return decodeAppend(out, text);
}

bool decodeAppend(QByteArray& out, QByteArrayView text) {
    const qsizetype start = out.size();
    const qsizetype size = text.size();
    qsizetype padding = 0;
    while (padding < size && text[size - 1 - padding] == '=') {
        ++padding;
    }
    // Padding only ever ends the text.
    if (size > padding && std::memchr(text.data(), '=', static_cast<size_t>(size - padding)) != nullptr) {
        return false;
    }
    // Room for every whole group plus a short last one; modp may write two bytes past a group's end.
    out.resize(start + size / 4 * 3 + 4);
    char* const into = out.data() + start;
    if (padding > 0) {
        // Padding only ends a whole last group, and never stands for more than two characters.
        if (padding > 2 || size % 4 != 0) {
            return false;
        }
        const size_t written = modp_b64_decode(into, text.data(), static_cast<size_t>(size));
        if (written == kDecodeError) {
            return false;
        }
        out.resize(start + static_cast<qsizetype>(written));
        return true;
    }
    const qsizetype whole = size - size % 4;
    size_t written = 0;
    if (whole > 0) {
        written = modp_b64_decode(into, text.data(), static_cast<size_t>(whole));
        if (written == kDecodeError) {
            return false;
        }
    }
    const qsizetype rest = size - whole;
    if (rest == 1) {
        // A lone character carries no whole byte: Qt drops it once it is a valid one.
        if (!isAlphabet(text[whole])) {
            return false;
        }
    } else if (rest > 1) {
        char group[4] = {'=', '=', '=', '='};
        std::memcpy(group, text.data() + whole, static_cast<size_t>(rest));
        const size_t tail = modp_b64_decode(into + written, group, sizeof group);
        if (tail == kDecodeError) {
            return false;
        }
        written += tail;
    }
    out.resize(start + static_cast<qsizetype>(written));
    return true;
}

std::optional<QByteArray> decode(QByteArrayView text) {
    QByteArray out;
    if (!decodeInto(out, text)) {
        return std::nullopt;
    }
    return out;
}

} // namespace Base64
