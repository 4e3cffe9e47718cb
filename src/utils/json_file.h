#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

class QIODevice;

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown.
std::string dumpJson(const nlohmann::ordered_json& value);
QByteArray dumpJsonBytes(const nlohmann::ordered_json& value);

// Parses JSON text; absent when it is not valid JSON.
std::optional<nlohmann::ordered_json> parseJson(const QByteArray& text);

// Reads a JSON file; absent when it is missing, unreadable or malformed.
std::optional<nlohmann::ordered_json> readJsonFile(const QString& path);

// Writes a whole file atomically (write, flush, rename), readable and writable by the owner only.
// On failure the old file stays intact.
bool writeFileAtomic(const QString& path, const QByteArray& contents);
// The same with the bytes written by `write` into the open file; its false abandons the write.
bool writeFileAtomicWith(const QString& path, const std::function<bool(QIODevice& file)>& write);
bool writeJsonFileAtomic(const QString& path, const nlohmann::ordered_json& value);

// Conversions between the model's QString and the JSON library's UTF-8 std::string.
inline std::string toStd(const QString& text) { return text.toStdString(); }
// The one decoder of every text a reader takes from JSON or a peer: a leading U+FEFF is part of
// the value (QString::fromUtf8 would drop it), so "\uFEFF" followed by an id never reads as that id.
QString fromUtf8Text(QByteArrayView utf8);
// The same decoder for a reader that refuses what is not UTF-8: none when `utf8` is not valid.
std::optional<QString> fromStrictUtf8Text(QByteArrayView utf8);
inline QString fromStd(const std::string& text) {
    return fromUtf8Text(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}
