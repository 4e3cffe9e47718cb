#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include <nlohmann/json.hpp>

// One-time adoption of the identity and profile left behind by an earlier installation (the
// product names Velmora, Drosset, Ondalix). Earlier folders are only read, never written.
class LegacyIdentityMigration {
public:
    // What the legacy search found in one folder.
    struct Pair {
        nlohmann::ordered_json identity;        // the legacy identity object
        QString peerId;                         // its peer id, trimmed
        QByteArray profileText;                 // the profile file, exactly as stored
        std::optional<QByteArray> settingsText; // that folder's "settings.json" when it is UTF-8
        QString folder;
    };

    // The profile file of a folder: the preferred peer's file, else "profile.json", else the newest
    // "profile_*.json"; absent when the folder does not exist or holds none.
    static std::optional<QString> bestProfileFileInDirectory(const QString& folder,
                                                             const QString& preferredPeerId = {});
    // True for a name a device made up by itself (empty, "<Product> User", "<Platform>-<digits>").
    static bool isGeneratedDeviceProfileName(const QString& name);
    // The best pair among the folders: a user-chosen name beats a generated one, then the newer
    // profile file; on a tie the earlier folder. Throws nlohmann::json::exception for a present
    // "peerId" or "name" that is not text.
    static std::optional<Pair> findLegacyPair(const QStringList& legacyFolders);

    enum class Result { NotNeeded, NothingFound, Adopted, Failed };
    // Adopts a legacy pair into the data folder unless the current identity has its profile file.
    // Never throws; an error ends it and leaves what was written so far.
    static Result migrate(const QString& dataFolder, const QStringList& legacyFolders);
};
