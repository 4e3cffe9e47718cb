/*
 * Keeps the settings in memory and moves them to and from the settings file. A setter changes
 * m_settings first and then asks the writer for a save; the writer calls back for the state
 * current at that moment. Loading goes the other way, through AppSettings::apply, which checks
 * each value and leaves out what it can't use. load should come before changes to the receive
 * locations, because apply replaces them with what the file says, while remembered folders are
 * merged.
 */
#include "state/settings/settings_store.h"

#include <QDir>

#include "state/identity/app_data_folder.h"
#include "state/identity/identity_store.h"
#include "utils/json_file.h"
#include "utils/single_file_writer.h"

namespace {

constexpr const char* kLanguageCodes[] = {"zh-Hans", "en", "de", "es", "fr", "hi", "ja", "ko", "pt", "ru"};

// Missing, of another type and empty all give none, so the caller has one case in which it leaves
// its value alone.
std::optional<QString> nonEmptyText(const nlohmann::ordered_json& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return fromStd(found->get<std::string>());
}

const nlohmann::ordered_json& memberOrNull(const nlohmann::ordered_json& map, const char* key) {
    // Static, so that the returned reference stays valid when the key is missing. Otherwise the
    // reference points into `map` and lasts only as long as that does.
    static const nlohmann::ordered_json null;
    const auto found = map.find(key);
    return found == map.end() ? null : *found;
}

// A kept receive folder as the containment check compares it: absolute and cleaned; none for a
// relative path (it would name a folder by the working directory) or the file system's root.
std::optional<QString> managedFolderPath(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return std::nullopt;
    }
    // Gives one spelling per folder: "/home/ann/in/../Parlio/" becomes "/home/ann/Parlio".
    const QString cleaned = QDir::cleanPath(path);
    // As a managed folder the root would take in every file on the system.
    if (cleaned == QStringLiteral("/")) {
        return std::nullopt;
    }
    return cleaned;
}

// Adds the folders not yet in `kept`, up to the limit; true when one was added.
bool addManagedFolders(QStringList& kept, const QStringList& folders) {
    bool added = false;
    for (const QString& folder : folders) {
        const auto path = managedFolderPath(folder);
        // The cleaned form is what is compared and kept, so "/a/" is not added beside "/a". Once
        // the list is full, further folders are ignored and the answer may be false though they
        // are new.
        if (path && !kept.contains(*path) && kept.size() < AppSettings::kMaxManagedReceiveFolders) {
            kept.append(*path);
            added = true;
        }
    }
    return added;
}

} // namespace

// The match is exact, including case: "EN" or "pt-BR" gives the default.
QString normalizedLanguageCode(const QString& code) {
    for (const char* known : kLanguageCodes) {
        if (code == QLatin1String(known)) {
            return code;
        }
    }
    return QString::fromLatin1(AppSettings::kDefaultLanguageCode);
}

nlohmann::ordered_json AppSettings::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["languageCode"] = toStd(languageCode);
    out["themeMode"] = toStd(themeModeName(themeMode));
    out["transferDiagnosticsEnabled"] = transferDiagnosticsEnabled;
    out["receiveSaveLocations"] = receiveSaveLocations.toJson();
    out["receiveLocationBookmarks"] = receiveLocationBookmarksToJson(receiveLocationBookmarks);
    if (!managedReceiveFolders.isEmpty()) {
        nlohmann::ordered_json folders = nlohmann::ordered_json::array();
        for (const QString& folder : managedReceiveFolders) {
            folders.push_back(toStd(folder));
        }
        out["managedReceiveFolders"] = std::move(folders);
    }
    return out;
}

void AppSettings::apply(const nlohmann::ordered_json& stored) {
    if (!stored.is_object()) {
        return;
    }
    if (const auto code = nonEmptyText(stored, "languageCode")) {
        languageCode = normalizedLanguageCode(*code);
    }
    if (const auto name = nonEmptyText(stored, "themeMode")) {
        themeMode = themeModeFromName(*name);
    }
    const auto& diagnostics = memberOrNull(stored, "transferDiagnosticsEnabled");
    transferDiagnosticsEnabled = diagnostics.is_boolean() && diagnostics.get<bool>();
    // Unlike the language and the theme, the locations are replaced outright: a missing or
    // malformed member leaves none chosen.
    receiveSaveLocations = ReceiveSaveLocations::fromJson(memberOrNull(stored, "receiveSaveLocations"));
    // Must follow the line above, as the pruning goes by the locations just read.
    receiveLocationBookmarks = prunedBookmarks(
        receiveLocationBookmarksFromJson(memberOrNull(stored, "receiveLocationBookmarks")), receiveSaveLocations);
    // The stored folders first; any kept before the file was read stay too.
    QStringList kept;
    const auto& folders = memberOrNull(stored, "managedReceiveFolders");
    if (folders.is_array()) {
        QStringList read;
        for (const auto& folder : folders) {
            if (folder.is_string()) {
                read.append(fromStd(folder.get<std::string>()));
            }
        }
        addManagedFolders(kept, read);
    }
    // Stored folders take the places first. With 1,020 of them and ten others in memory, four of
    // the ten still fit.
    addManagedFolders(kept, managedReceiveFolders);
    managedReceiveFolders = std::move(kept);
}

SettingsStore::SettingsStore(QString dataFolder, QObject* parent)
    : QObject(parent), m_dataFolder(std::move(dataFolder)) {
    m_writer = new SingleFileWriter(
        settingsFile(),
        [this]() -> SingleFileWriter::Contents {
            // Checked at every save, as the folder may have gone since the last one.
            AppDataFolder::ensure(m_dataFolder);
            // The snapshot is taken when the writer asks for it, not when the save was requested,
            // so several quick changes can go out in one write.
            QByteArray bytes = dumpJsonBytes(m_settings.toJson()); // a few hundred bytes
            // The returned function holds its own copy of the bytes and doesn't touch m_settings,
            // so changes made later can't mix into this write.
            return [bytes]() { return std::optional<QByteArray>(bytes); };
        },
        this);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::settingsFile() const {
    return QDir(m_dataFolder).filePath(QString::fromLatin1(AppDataFolder::kSettingsFileName));
}

// Touches nothing but the theme and reports nothing: a missing or unreadable file leaves the
// default. load reads the file again for the rest.
void SettingsStore::restoreThemeModeSync() {
    if (const auto stored = IdentityStore::readJsonMap(settingsFile())) {
        if (const auto name = nonEmptyText(*stored, "themeMode")) {
            m_settings.themeMode = themeModeFromName(*name);
        }
    }
}

QCoro::Task<bool> SettingsStore::load() {
    AppDataFolder::ensure(m_dataFolder);
    const auto stored = IdentityStore::readJsonMap(settingsFile());
    if (!stored) {
        co_return false; // the defaults stay; the next save replaces a damaged file
    }
    // Nothing is awaited between reading and applying, so no other change on this thread falls in
    // between.
    m_settings.apply(*stored);
    co_return true;
}

bool SettingsStore::setLanguage(const QString& code) {
    // Normalized before comparing, so an unknown code while the default is active counts as no
    // change and starts no save.
    const QString normalized = normalizedLanguageCode(code);
    if (normalized == m_settings.languageCode) {
        return false;
    }
    m_settings.languageCode = normalized;
    save();
    return true;
}

bool SettingsStore::setThemeMode(ThemeMode mode) {
    if (mode == m_settings.themeMode) {
        return false;
    }
    m_settings.themeMode = mode;
    save();
    return true;
}

bool SettingsStore::setTransferDiagnosticsEnabled(bool enabled) {
    if (enabled == m_settings.transferDiagnosticsEnabled) {
        return false;
    }
    m_settings.transferDiagnosticsEnabled = enabled;
    save();
    return true;
}

// Changes memory only. The caller has to save afterwards, as ReceiveFolders::store does with
// saveAndWait.
void SettingsStore::setReceiveLocations(ReceiveSaveLocations locations, ReceiveLocationBookmarks bookmarks) {
    m_settings.receiveSaveLocations = std::move(locations);
    m_settings.receiveLocationBookmarks = std::move(bookmarks);
}

bool SettingsStore::rememberReceiveFolders(const QStringList& folders) {
    // Nothing new means no save, so callers can pass the same folders again each time without
    // causing writes.
    if (!addManagedFolders(m_settings.managedReceiveFolders, folders)) {
        return false;
    }
    save();
    return true;
}

void SettingsStore::save() {
    // Only asks for a write and returns; code that needs to know the outcome uses saveAndWait.
    m_writer->request();
}

QCoro::Task<bool> SettingsStore::saveAndWait() {
    return m_writer->requestAndWait();
}

void SettingsStore::finishWrites() {
    m_writer->finishBlocking();
}
