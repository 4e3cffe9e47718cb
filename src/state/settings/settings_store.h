#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "state/settings/receive_save_locations.h"
#include "state/theme_mode.h"

class SingleFileWriter;

// What "settings.json" holds.
struct AppSettings {
    static constexpr const char* kDefaultLanguageCode = "zh-Hans";
    // Folders kept as ever having been receive folders; later ones are not kept.
    static constexpr int kMaxManagedReceiveFolders = 1024;

    QString languageCode = QString::fromLatin1(kDefaultLanguageCode);
    ThemeMode themeMode = ThemeMode::system;
    bool transferDiagnosticsEnabled = false;
    ReceiveSaveLocations receiveSaveLocations;
    ReceiveLocationBookmarks receiveLocationBookmarks;
    // Every folder that was ever a receive folder (absolute, cleaned), so that the files received
    // there stay the program's own after the user moved on to another folder.
    QStringList managedReceiveFolders;

    // The five keys in their stored order, then "managedReceiveFolders" once a folder is kept.
    nlohmann::ordered_json toJson() const;
    // Applies a stored object by the read rules: a key that is missing or of another type leaves
    // the language and the theme as they are; the diagnostics flag is on only for exactly true.
    // The bookmarks come back pruned to the folders still chosen.
    void apply(const nlohmann::ordered_json& stored);

    bool operator==(const AppSettings&) const = default;
};

// One of the ten interface languages; any other code gives "zh-Hans".
QString normalizedLanguageCode(const QString& code);

// The settings file "settings.json" of the data folder and the settings in memory. Saves write
// the whole state current when the write starts; overlapping saves coalesce.
class SettingsStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsStore)

public:
    explicit SettingsStore(QString dataFolder, QObject* parent = nullptr);
    ~SettingsStore() override;

    QString settingsFile() const;
    const AppSettings& settings() const { return m_settings; }

    // The stored theme only, read at once, so the first frame has the right colours.
    void restoreThemeModeSync();
    // Reads the file and applies it; false when it is missing or not a JSON object.
    QCoro::Task<bool> load();

    // Each answers whether the value changed; a change starts a save.
    bool setLanguage(const QString& code);
    bool setThemeMode(ThemeMode mode);
    bool setTransferDiagnosticsEnabled(bool enabled);
    void setReceiveLocations(ReceiveSaveLocations locations, ReceiveLocationBookmarks bookmarks);
    // Keeps these folders among those that were ever receive folders; true when one was new (a
    // save starts).
    bool rememberReceiveFolders(const QStringList& folders);

    void save();
    QCoro::Task<bool> saveAndWait();
    // Ends pending writes before the program goes.
    void finishWrites();

private:
    QString m_dataFolder;
    AppSettings m_settings;
    SingleFileWriter* m_writer = nullptr;
};
