/*
 * Moves JSON values and text between memory and disk; parse and write failures come back as an
 * empty optional or false. Reading loads the whole file before parsing it. Each writer ends in
 * writeFileAtomicWith, which fills a temporary file and renames it over the target only once the
 * bytes are written. The text decoders at the end share one configuration, so both keep a leading
 * byte order mark.
 */
#include "utils/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QStringDecoder>

#include <sys/stat.h>

std::string dumpJson(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

QByteArray dumpJsonBytes(const nlohmann::ordered_json& value) {
    const std::string text = dumpJson(value);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<nlohmann::ordered_json> parseJson(const QByteArray& text) {
    // The false turns off exceptions: bad or empty text gives a discarded value. The text "null"
    // is valid and gives a present JSON null.
    auto parsed = nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<nlohmann::ordered_json> readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return parseJson(file.readAll());
}

bool writeFileAtomic(const QString& path, const QByteArray& contents) {
    // A short write counts as a failure, so a truncated file never replaces the old one.
    return writeFileAtomicWith(path, [&contents](QIODevice& file) { return file.write(contents) == contents.size(); });
}

bool writeFileAtomicWith(const QString& path, const std::function<bool(QIODevice& file)>& write) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Owner only, whatever the umask or the old file's mode: these files hold ids and profiles.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        return false;
    }
    if (!write(file) || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeJsonFileAtomic(const QString& path, const nlohmann::ordered_json& value) {
    return writeFileAtomic(path, dumpJsonBytes(value));
}

namespace {

QStringDecoder keepingInitialMark() {
    return QStringDecoder(QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

} // namespace

QString fromUtf8Text(QByteArrayView utf8) {
    // Only a text that starts with the mark needs the slower decoder; the rest reads the same.
    if (!utf8.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(utf8);
    }
    QStringDecoder decoder = keepingInitialMark();
    return decoder.decode(utf8);
}

std::optional<QString> fromStrictUtf8Text(QByteArrayView utf8) {
    QStringDecoder decoder = keepingInitialMark();
    // decode() converts lazily: the assignment to QString does the work, so hasError() means
    // something only after it.
    QString text = decoder.decode(utf8);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}
