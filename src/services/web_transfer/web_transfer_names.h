#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// Text rules of the browser-transfer session: ids, upload names, the download header, codes.
namespace WebTransferNames {

// A non-negative number in base 36 with the digits 0-9 and the letters a-z.
QString toBase36(qint64 value);

// Strict decoding of a URI component ("+" stays "+"): absent when a "%" is not followed by two
// hex digits or the bytes are not valid UTF-8.
std::optional<QString> decodeUriComponent(const QByteArray& text);

// Percent-encodes everything but letters, digits and - _ . ! ~ * ' ( ) of the UTF-8 bytes.
QByteArray encodeUriComponent(const QString& text);

// The stored name of an upload, from its decoded "X-Filename" (absent header: "upload.bin").
// Trimmed; "/", "\", ":", C0 and C1 controls, bidirectional controls and lone surrogates
// become "_"; "", "." and ".." become "upload.bin"; cut (keeping a short extension) so that
// id + "_" + name fits a file name. Cleaning a cleaned name gives it back unchanged.
QString cleanUploadName(const QString& decoded);

// The file name an upload is stored under: id + "_" + name, cut at a character boundary (keeping
// a short extension) to the 255 bytes a file name can hold.
QString storedUploadFileName(const QString& id, const QString& cleanedName);

// The Content-Disposition value of a download with a plain ASCII name and the full UTF-8 name.
QByteArray contentDispositionHeader(const QString& name);

// Compares two codes in time that depends only on the length of `given`.
bool constantTimeEquals(const QByteArray& expected, const QByteArray& given);

} // namespace WebTransferNames
