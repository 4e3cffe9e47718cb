#include "services/web_transfer/web_transfer_names.h"

#include "utils/json_file.h"
#include "utils/utf8_cut.h"

namespace {

constexpr auto kDefaultUploadName = "upload.bin";
constexpr auto kDefaultDownloadName = "download.bin";
// File names on Linux hold at most 255 bytes; the stored name is a base-36 id (at most 13
// characters), "_" and this many UTF-8 bytes of the cleaned name.
constexpr qsizetype kMaxStoredNameBytes = 200;
// What one file name can hold on the file systems the incoming folder lives on.
constexpr qsizetype kMaxFileNameBytes = 255;
// An extension up to this long survives the cut.
constexpr qsizetype kMaxKeptExtension = 16;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that may not reach a stored name: separators, C0 and C1 controls, and the
// bidirectional controls that can make "invoice\u202Efdp.exe" look like a document.
bool isReplacedInName(QChar c) {
    const char16_t u = c.unicode();
    return u == '/' || u == '\\' || u == ':' || u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E ||
           u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || c.isSurrogate();
}

// `name` cut to `maxBytes` of UTF-8 at a character boundary, keeping a short extension.
QString cutKeepingExtension(const QString& name, qsizetype maxBytes) {
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 && name.size() - dot <= kMaxKeptExtension ? name.mid(dot) : QString();
    const QString stem = name.left(name.size() - extension.size());
    return cutToUtf8Bytes(stem, maxBytes - extension.toUtf8().size()) + extension;
}

} // namespace

namespace WebTransferNames {

QString toBase36(qint64 value) { return QString::number(value < 0 ? 0 : value, 36); }

std::optional<QString> decodeUriComponent(const QByteArray& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text.at(i + 1));
        const int low = hexValue(text.at(i + 2));
        if (high < 0 || low < 0) return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return fromStrictUtf8Text(bytes); // a leading U+FEFF is part of the name
}

QByteArray encodeUriComponent(const QString& text) {
    static const QByteArray kKept = "-_.!~*'()";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           kKept.contains(c);
        if (plain) {
            out.append(c);
        } else {
            out.append('%');
            out.append("0123456789ABCDEF"[u >> 4]);
            out.append("0123456789ABCDEF"[u & 0xF]);
        }
    }
    return out;
}

QString cleanUploadName(const QString& decoded) {
    QString name = decoded.trimmed();
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A pair stays whole; only a lone surrogate is replaced.
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (isReplacedInName(name.at(i)))
            name[i] = QLatin1Char('_');
    }
    // Trimmed again: a cut may end the name with a blank, and cleaning must not change a clean name.
    name = cutKeepingExtension(name, kMaxStoredNameBytes).trimmed();
    // Checked last: the cut and the trim can leave "." or ".." of a longer name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return QString::fromLatin1(kDefaultUploadName);
    }
    return name;
}

QString storedUploadFileName(const QString& id, const QString& cleanedName) {
    const QString prefix = id + QLatin1Char('_');
    const qsizetype room = kMaxFileNameBytes - prefix.toUtf8().size();
    if (room <= 0)
        return cutToUtf8Bytes(prefix + cleanedName, kMaxFileNameBytes);
    return prefix + cutKeepingExtension(cleanedName, room);
}

QByteArray contentDispositionHeader(const QString& name) {
    QString base = name.trimmed();
    if (base.isEmpty()) base = QString::fromLatin1(kDefaultDownloadName);
    QByteArray plain;
    plain.reserve(base.size());
    for (const QChar c : base) {
        const char16_t u = c.unicode();
        char out = u < 0x20 || u > 0x7E ? '_' : static_cast<char>(u);
        if (out == '"') out = '\'';
        if (out == '\\') out = '_';
        plain.append(out);
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encodeUriComponent(base);
}

bool constantTimeEquals(const QByteArray& expected, const QByteArray& given) {
    if (expected.isEmpty()) return false;
    unsigned diff = expected.size() == given.size() ? 0u : 1u;
    for (qsizetype i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given.at(i)) ^ static_cast<unsigned char>(expected.at(i % expected.size()));
    }
    return diff == 0;
}

} // namespace WebTransferNames
