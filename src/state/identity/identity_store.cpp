/*
 * Supplies the device's peer id and stable device id and keeps them in one JSON file. The two
 * stable getters read the file and fall back to random ids, but they do not save them, so without
 * a stored id each call gives a different one. A caller therefore takes both ids once and passes
 * them to persistIfNeeded, which compares them with the file and writes when they differ.
 */
#include "state/identity/identity_store.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cstring>

#include "models/date_time.h"
#include "state/identity/app_data_folder.h"
#include "utils/json_file.h"

namespace {

// The id text of a key when it is a string; throws for any other JSON type (counts as an error).
std::optional<QString> textOf(const nlohmann::ordered_json& map, const char* key) {
    // A JSON null is present too, so it throws like a number does. The getters catch this and go
    // on to a new id.
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    return fromStd(found->get<std::string>());
}

} // namespace

IdentityStore::IdentityStore(QString folder) : m_folder(std::move(folder)) {}

QString IdentityStore::identityFile() const {
    return QDir(m_folder).filePath(QString::fromLatin1(AppDataFolder::kIdentityFileName));
}

QString IdentityStore::stableLocalPeerId() const {
    try {
        if (const auto map = readJsonMap(identityFile())) {
            const auto stored = textOf(*map, "peerId");
            // The prefix test runs on the untrimmed text, so an id with a leading space is
            // rejected and replaced, while trailing characters come back unchanged.
            if (stored && !stored->isEmpty() && *stored != QLatin1String(kSimulatorPeerId) &&
                isLocalPeerIdForCurrentPlatform(*stored)) {
                return *stored; // exactly as stored
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    return newPeerId();
}

QString IdentityStore::stableLocalDeviceId() const {
    try {
        if (const auto map = readJsonMap(identityFile())) {
            const auto stored = textOf(*map, "stableDeviceId");
            // Unlike the peer id, this one is not tested for a prefix: whatever is left after
            // trimming is used.
            if (stored && !stored->trimmed().isEmpty()) {
                return stored->trimmed();
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    return newStableDeviceId();
}

IdentityStore::PersistResult IdentityStore::persistIfNeeded(const QString& peerId, const QString& stableDeviceId,
                                                            std::int64_t wallMicros) const {
    const QString path = identityFile();
    // Stays false for valid JSON that is not an object, such as "[]"; that file is overwritten
    // without a kept copy.
    bool moveAside = false;
    if (QFile::exists(path)) {
        QFile file(path);
        const bool readable = file.open(QIODevice::ReadOnly);
        const auto parsed = readable ? parseJson(file.readAll()) : std::nullopt;
        // Closed before the rename below, because Windows refuses to rename a file that is still
        // open.
        file.close();
        if (!parsed) {
            // Unreadable or not JSON: keep it for the user and give the device a lasting identity,
            // instead of new ids at every start.
            moveAside = true;
        } else if (parsed->is_object()) {
            const auto peer = parsed->find("peerId");
            const auto device = parsed->find("stableDeviceId");
            // The types are tested first so that get cannot throw here. The stored text is
            // compared untrimmed, so a device id saved with spaces differs from the trimmed one
            // and the file is written again, with a fresh creation time and just the three keys
            // set below.
            if (peer != parsed->end() && peer->is_string() && device != parsed->end() && device->is_string() &&
                fromStd(peer->get<std::string>()) == peerId && fromStd(device->get<std::string>()) == stableDeviceId) {
                return PersistResult::UpToDate;
            }
        }
    }
    // Must come before the rename and the write, which both need the folder.
    if (!AppDataFolder::ensure(m_folder)) {
        return PersistResult::Failed;
    }
    if (moveAside) {
        const QString aside = QDir(m_folder).filePath(corruptFileName(wallMicros));
        // QFile::rename does not replace an existing target but fails. If the later write fails,
        // the old file stays under its new name and the next run treats the identity as missing.
        if (!QFile::rename(path, aside)) {
            return PersistResult::Failed; // never overwrite what could not be kept
        }
    }
    nlohmann::ordered_json identity;
    identity["peerId"] = toStd(peerId);
    identity["stableDeviceId"] = toStd(stableDeviceId);
    identity["createdAt"] = toStd(createdAtText(wallMicros));
    if (!writeJsonFileAtomic(path, identity)) {
        return PersistResult::Failed;
    }
    return moveAside ? PersistResult::MovedAndWritten : PersistResult::Written;
}

QString IdentityStore::corruptFileName(std::int64_t wallMicros) {
    // For example 1700000000000000 gives "identity.json.corrupt-1700000000000000"; the
    // microseconds keep copies from different moments apart.
    return QString::fromLatin1(AppDataFolder::kIdentityFileName) + QStringLiteral(".corrupt-") +
           QString::number(wallMicros);
}

std::optional<nlohmann::ordered_json> IdentityStore::readJsonMap(const QString& path) {
    auto parsed = readJsonFile(path);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<nlohmann::ordered_json> IdentityStore::decodeJsonMap(const QByteArray& text) {
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return parsed;
}

bool IdentityStore::isLocalPeerIdForCurrentPlatform(const QString& id) {
    // Letter case is ignored and the part after the prefix is not examined, so "OD-Windows-x"
    // passes.
    return id.toLower().startsWith(QLatin1String(kPeerIdPrefix));
}

QString IdentityStore::randomIdentitySuffix() {
    const auto alphabetSize = static_cast<quint32>(std::strlen(kSuffixAlphabet));
    QString suffix;
    suffix.reserve(kSuffixLength);
    for (int i = 0; i < kSuffixLength; ++i) {
        // The upper bound is exclusive: with 36 symbols the index runs from 0 to 35 and never
        // reaches the terminating zero. Twelve draws give 36^12, about 4.7e18, possible suffixes.
        suffix.append(QLatin1Char(kSuffixAlphabet[QRandomGenerator::system()->bounded(alphabetSize)]));
    }
    return suffix;
}

QString IdentityStore::newPeerId() {
    return QString::fromLatin1(kPeerIdPrefix) + randomIdentitySuffix();
}

QString IdentityStore::newStableDeviceId() {
    return QString::fromLatin1(kDeviceIdPrefix) + randomIdentitySuffix();
}

QString IdentityStore::createdAtText(std::int64_t wallMicros) {
    return DateTime::fromMicros(wallMicros).toIso8601();
}
