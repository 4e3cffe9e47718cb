#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where the application keeps its own files. Paths are computed on every use from the
// environment; asking for a path never creates it.
//
// Base folder: the value of APPDATA when it is set and not empty, else $XDG_DATA_HOME, else
// ~/.local/share. The data folder is "Parlio" inside it; the folders of the earlier product
// names ("Velmora", "Drosset", "Ondalix") sit beside it.
class AppDataFolder {
public:
    static constexpr const char* kFolderName = "Parlio";
    static constexpr const char* kIdentityFileName = "identity.json";
    static constexpr const char* kSettingsFileName = "settings.json";

    static QString basePath();
    // The application-data folder (not created).
    static QString path();
    // The folders of earlier installations, in the order they are searched.
    static QStringList legacyFolders();
    // The older shared workspace ("$HOME/Documents/Shared/nimbra") when it exists; never written.
    static std::optional<QString> sharedWorkspace();

    // Creates the folder with its parents; the folder itself is made owner-only.
    static bool ensure(const QString& folder);

    // Turns an id into a safe file-name segment: each run of characters other than ASCII
    // letters, digits, ".", "_" and "-" becomes one "_"; nothing left gives "local".
    static QString safeStorageSegment(const QString& text);
    // "profile_" + safe segment of the peer id + ".json".
    static QString profileFileName(const QString& peerId);
};
