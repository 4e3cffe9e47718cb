#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Standard base64 (with "=" padding) over modp_b64, many times faster than QByteArray's own and with
// the same output. Decoding is strict as QByteArray::AbortOnBase64DecodingErrors is: a character
// outside the alphabet or misplaced padding fails the whole input; input without its padding is
// accepted, as Qt accepts it.
namespace Base64 {

// Characters the encoding of `bytes` bytes takes.
qsizetype encodedSize(qsizetype bytes);

// Appends the encoding of `bytes` to `out` in place (no temporary).
void appendEncoded(QByteArray& out, QByteArrayView bytes);
QByteArray encode(QByteArrayView bytes);

// Decodes `text` into `out`, replacing its contents and reusing its capacity. False on any fault
// (then `out` holds nothing meaningful).
bool decodeInto(QByteArray& out, QByteArrayView text);
// The same, appending to what `out` holds: its bytes stay, also on a fault (then what follows them
// means nothing).
bool decodeAppend(QByteArray& out, QByteArrayView text);
std::optional<QByteArray> decode(QByteArrayView text);

} // namespace Base64
