/*
 * Brings an earlier installation's identity, profile and settings into the current data folder.
 * migrate first checks whether the current identity already has its profile, then lets
 * findLegacyPair choose one folder, and writes that folder's files under the current names. The
 * search reads everything it needs into a Pair, so the writing step does not go back to the old
 * folder. Since it can replace the identity file, it has to run before the ids are taken from
 * IdentityStore.
 */
#include "state/identity/legacy_identity_migration.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "state/identity/app_data_folder.h"
#include "state/identity/identity_store.h"
#include "utils/json_file.h"

namespace {

// Present and not text throws (ends the migration); absent gives an empty text.
QString trimmedText(const nlohmann::ordered_json& map, const char* key) {
    // A key holding JSON null counts as present, so it throws as well.
    const auto found = map.find(key);
    if (found == map.end()) {
        return {};
    }
    return fromStd(found->get<std::string>()).trimmed();
}

std::optional<QByteArray> readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder sets its error flag while decoding, so the text has to be produced although it
    // is not used.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

// Returns the original bytes, not re-encoded text, so that a copied file stays the same byte for
// byte.
std::optional<QByteArray> readUtf8(const QString& path) {
    auto bytes = readBytes(path);
    if (!bytes || !isUtf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<QString> LegacyIdentityMigration::bestProfileFileInDirectory(const QString& folder,
                                                                           const QString& preferredPeerId) {
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir()) {
        return std::nullopt;
    }
    if (!preferredPeerId.isEmpty()) {
        // The id goes through the same name building as in migrate, so "od-windows-a1" is looked
        // up as "profile_od-windows-a1.json".
        const QString preferred = dir.filePath(AppDataFolder::profileFileName(preferredPeerId));
        if (QFileInfo(preferred).isFile()) {
            return preferred;
        }
    }
    const QString single = dir.filePath(QStringLiteral("profile.json"));
    if (QFileInfo(single).isFile()) {
        return single;
    }
    std::optional<QString> best;
    QDateTime bestTime;
    // Hidden and system files are asked for explicitly because QDir::Files alone leaves them out.
    // The list is unsorted, so among equal times the winner depends on the order the file system
    // gives.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!name.startsWith(QStringLiteral("profile_")) || !name.endsWith(QStringLiteral(".json"))) {
            continue;
        }
        const QDateTime modified = entry.lastModified();
        // A file without a usable time cannot be ranked; if no candidate has one, the result is
        // absent.
        if (!modified.isValid()) {
            continue;
        }
        if (!best || modified > bestTime) { // equal times: the one listed first stays
            best = entry.filePath();
            bestTime = modified;
        }
    }
    return best;
}

bool LegacyIdentityMigration::isGeneratedDeviceProfileName(const QString& name) {
    // The anchors demand a platform word, a hyphen and digits with nothing else: "windows-42"
    // matches, "Windows-Desk" does not. The product names below are compared with exact letter
    // case, so "parlio user" counts as chosen by the user.
    static const QRegularExpression deviceLabel(QStringLiteral("^(Mac|iPhone|iPad|Android|Windows|Web|Linux)-\\d+$"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("Parlio User") || trimmed == QLatin1String("Velmora User") ||
           trimmed == QLatin1String("Drosset User") || trimmed == QLatin1String("Ondalix User") ||
           deviceLabel.match(trimmed).hasMatch();
}

std::optional<LegacyIdentityMigration::Pair> LegacyIdentityMigration::findLegacyPair(const QStringList& legacyFolders) {
    std::optional<Pair> choice;
    bool choiceUserChosen = false;
    QDateTime choiceTime;
    for (const QString& folder : legacyFolders) {
        if (!QFileInfo(folder).isDir()) {
            continue;
        }
        const QDir dir(folder);
        // From here on a folder is skipped as soon as one required piece is missing: an identity
        // object, a peer id with this platform's prefix, and a UTF-8 profile with a name. A wrong
        // JSON type for either text is different: it throws and ends the search through all
        // folders.
        auto identity = IdentityStore::readJsonMap(dir.filePath(QString::fromLatin1(AppDataFolder::kIdentityFileName)));
        if (!identity) {
            continue;
        }
        const QString peerId = trimmedText(*identity, "peerId");
        if (peerId.isEmpty() || !IdentityStore::isLocalPeerIdForCurrentPlatform(peerId)) {
            continue;
        }
        const auto profileFile = bestProfileFileInDirectory(folder, peerId);
        if (!profileFile) {
            continue;
        }
        auto profileText = readUtf8(*profileFile);
        if (!profileText) {
            continue;
        }
        const auto profile = IdentityStore::decodeJsonMap(*profileText);
        if (!profile) {
            continue;
        }
        const QString name = trimmedText(*profile, "name");
        if (name.isEmpty()) {
            continue;
        }
        const bool userChosen = !isGeneratedDeviceProfileName(name);
        QDateTime modified = QFileInfo(*profileFile).lastModified();
        if (!modified.isValid()) {
            // The epoch stands in for an unknown time, so that the comparison below works; such a
            // profile loses to a later-dated one with the same kind of name.
            modified = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        }
        const QString settingsPath = dir.filePath(QString::fromLatin1(AppDataFolder::kSettingsFileName));
        // Settings are optional: a missing or non-UTF-8 file leaves this absent and does not rule
        // the folder out.
        std::optional<QByteArray> settingsText =
            QFileInfo(settingsPath).isFile() ? readUtf8(settingsPath) : std::nullopt;

        // Example: folder one has "Windows-12" from day 9, folder two "Kitchen" from day 3, folder
        // three "Ondalix User" from day 20. The first is taken for want of another, the second
        // replaces it as a chosen name, and the third is refused although it is newest. The strict
        // comparison keeps the earlier folder on equal times.
        const bool replaces =
            !choice || (userChosen && !choiceUserChosen) || (userChosen == choiceUserChosen && modified > choiceTime);
        if (replaces) {
            // The moves empty the loop's own objects, so everything that reads them must stay
            // above this point.
            choice = Pair{std::move(*identity), peerId, std::move(*profileText), std::move(settingsText), folder};
            choiceUserChosen = userChosen;
            choiceTime = modified;
        }
    }
    return choice;
}

LegacyIdentityMigration::Result LegacyIdentityMigration::migrate(const QString& dataFolder,
                                                                 const QStringList& legacyFolders) {
    try {
        if (!AppDataFolder::ensure(dataFolder)) {
            return Result::Failed;
        }
        const QDir data(dataFolder);
        const QString identityPath = data.filePath(QString::fromLatin1(AppDataFolder::kIdentityFileName));
        // Both halves are needed to stop here. An identity without its profile file goes on to the
        // search, and this also lets a run that failed between the two writes be tried again.
        if (const auto current = IdentityStore::readJsonMap(identityPath)) {
            const QString peerId = trimmedText(*current, "peerId");
            if (!peerId.isEmpty() && IdentityStore::isLocalPeerIdForCurrentPlatform(peerId) &&
                QFileInfo(data.filePath(AppDataFolder::profileFileName(peerId))).isFile()) {
                return Result::NotNeeded;
            }
        }
        auto pair = findLegacyPair(legacyFolders);
        if (!pair) {
            return Result::NothingFound;
        }
        // The ids are stored trimmed: the start-up reads the peer id exactly as stored, and an
        // untrimmed one would be replaced by a new id and the migration would repeat at every start.
        nlohmann::ordered_json identity = pair->identity;
        identity["peerId"] = toStd(pair->peerId);
        // A missing or non-text device id is left as it is, and the other keys of the old identity
        // are carried over unchanged.
        if (const auto device = identity.find("stableDeviceId"); device != identity.end() && device->is_string()) {
            *device = toStd(fromStd(device->get<std::string>()).trimmed());
        }
        if (!writeJsonFileAtomic(identityPath, identity)) {
            return Result::Failed;
        }
        // The target name comes from the peer id whatever the source was called, so an old
        // "profile.json" also ends up where the check at the top looks for it.
        if (!writeFileAtomic(data.filePath(AppDataFolder::profileFileName(pair->peerId)), pair->profileText)) {
            return Result::Failed;
        }
        const QString settingsPath = data.filePath(QString::fromLatin1(AppDataFolder::kSettingsFileName));
        // Settings already in the data folder win over the old ones.
        if (pair->settingsText && !QFileInfo::exists(settingsPath)) {
            if (!writeFileAtomic(settingsPath, *pair->settingsText)) {
                return Result::Failed;
            }
        }
        return Result::Adopted;
    } catch (const nlohmann::json::exception&) {
        // Reached when a peer id or name has the wrong JSON type, in the current identity or in an
        // old folder.
        return Result::Failed;
    }
}
