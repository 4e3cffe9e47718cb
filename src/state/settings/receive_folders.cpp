/*
 * Works out which folder a received or imported file goes to, and keeps the set of folders the
 * program manages as its own. Lookups read the current settings and fall back to the default
 * folders. A choice runs from the host's picker through resolvedPick to store, which updates the
 * settings in memory, registers the roots again, waits for the save and then signals the change.
 * registerRoots is where settings, defaults and m_formerFolders meet, so changes to any of them
 * have to be followed by it. It writes to the settings only after settingsLoaded was called.
 */
#include "state/settings/receive_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include "state/settings/settings_store.h"

#include <sys/stat.h>

namespace {

// lstat looks at the link itself where stat would follow it. A path that can't be read counts as
// no link, so callers still have to check that the folder exists.
bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// `folder` (cleaned, absolute) as a folder that may hold received files: strictly inside
// `home`, a real folder, and no part of it below the home a symbolic link.
bool isOwnFolderInside(const QString& home, const QString& folder) {
    const QString root = QDir::cleanPath(home);
    // The trailing slash makes the comparison end at a whole path part: with home "/home/ann",
    // "/home/ann/in" passes and "/home/annex/in" does not. The size test below refuses the home
    // itself when it is the root.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (root.isEmpty() || !folder.startsWith(prefix) || folder.size() == prefix.size()) {
        return false;
    }
    // Each level below the home is tested, not just the last: for "/home/ann/a/b" these are
    // "/home/ann/a" and "/home/ann/a/b". A link at "a" would otherwise lead the whole path out of
    // the home unnoticed.
    QString walk = root;
    for (const QString& part : folder.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walk += QLatin1Char('/') + part;
        if (isLink(walk)) {
            return false;
        }
    }
    // isDir follows links, which is harmless after the walk has ruled them out. A missing folder
    // or a plain file ends up refused here.
    return QFileInfo(folder).isDir();
}

} // namespace

ReceiveFolders::ReceiveFolders(SettingsStore& settings, Options options, QObject* parent)
    : QObject(parent), m_settings(settings), m_options(std::move(options)) {}

QString ReceiveFolders::defaultReceivedFilesDirectory() const {
    if (m_options.userFolders) {
        return QDir(m_options.userFolders->downloads).filePath(QLatin1String(kAppFolderName));
    }
    return QDir(QDir::tempPath()).filePath(QLatin1String(kAppFolderName));
}

QString ReceiveFolders::imageImportDirectory() const {
    if (m_options.userFolders) {
        return QDir(m_options.userFolders->pictures).filePath(QLatin1String(kAppFolderName));
    }
    return defaultReceivedFilesDirectory();
}

QString ReceiveFolders::videoImportDirectory() const {
    if (m_options.userFolders) {
        return QDir(m_options.userFolders->videos).filePath(QLatin1String(kAppFolderName));
    }
    return defaultReceivedFilesDirectory();
}

QString ReceiveFolders::defaultDirectoryForCategory(ReceiveSaveCategory) const {
    return defaultReceivedFilesDirectory();
}

QString ReceiveFolders::receivedFilesDirectory() const {
    const auto& common = m_settings.settings().receiveSaveLocations.commonPath();
    // An empty stored path counts as no choice, the same as an absent one.
    return common && !common->isEmpty() ? *common : defaultReceivedFilesDirectory();
}

QString ReceiveFolders::receivedFilesDirectoryForCategory(ReceiveSaveCategory category) const {
    // pathFor already falls back from the category's own folder to the common one, so the default
    // is reached only when neither is set.
    const auto path = m_settings.settings().receiveSaveLocations.pathFor(category);
    return path && !path->isEmpty() ? *path : defaultDirectoryForCategory(category);
}

QString ReceiveFolders::receivedFilesDirectoryForKind(TransferKind kind) const {
    return receivedFilesDirectoryForCategory(saveCategoryForKind(kind));
}

QString ReceiveFolders::receivedFilesLocationLabelForCategory(ReceiveSaveCategory category) const {
    const auto path = m_settings.settings().receiveSaveLocations.pathFor(category);
    return path && !path->isEmpty() ? *path : defaultReceivedFilesDirectory();
}

QCoro::Task<bool> ReceiveFolders::chooseCommonReceiveLocation() {
    if (!m_options.pickFolder) {
        co_return false;
    }
    const auto& current = m_settings.settings().receiveSaveLocations;
    // The picker opens at the folder in use. This reference into the settings is used only before
    // the wait; afterwards the settings are read again.
    const QString start = current.commonPath().value_or(defaultReceivedFilesDirectory());
    // The object may be destroyed while the picker is open, so members may be touched after the
    // wait only once this pointer was checked.
    const QPointer<ReceiveFolders> self(this);
    auto picking = m_options.pickFolder(start);
    const auto picked = co_await picking;
    if (!self || !picked || !picked->isDirectory) {
        co_return false;
    }
    // The locations current now: another choice may have landed while the picker was open.
    const SelectedTransferFile folder = resolvedPick(*picked);
    const auto& latest = m_settings.settings().receiveSaveLocations;
    // A copy, taken before store replaces the settings that `latest` refers to. store needs the
    // old path to decide whether its bookmark goes.
    const auto previous = latest.commonPath();
    auto storing = store(latest.withCommonPath(folder.path), folder, previous);
    co_await storing;
    // False here means the object was destroyed while the save was awaited.
    co_return static_cast<bool>(self);
}

QCoro::Task<bool> ReceiveFolders::chooseReceiveLocationFor(ReceiveSaveCategory category) {
    if (!m_options.pickFolder) {
        co_return false;
    }
    const auto& current = m_settings.settings().receiveSaveLocations;
    const QString start = current.pathFor(category).value_or(receivedFilesDirectoryForCategory(category));
    const QPointer<ReceiveFolders> self(this);
    auto picking = m_options.pickFolder(start);
    const auto picked = co_await picking;
    if (!self || !picked || !picked->isDirectory) {
        co_return false;
    }
    const SelectedTransferFile folder = resolvedPick(*picked);
    const auto& latest = m_settings.settings().receiveSaveLocations;
    // Only the category's own folder is being replaced. A category that followed the common folder
    // has no previous path, and no bookmark is dropped for it.
    const auto previous = latest.ownPathFor(category);
    auto storing = store(latest.withCategoryPath(category, folder.path), folder, previous);
    co_await storing;
    co_return static_cast<bool>(self);
}

QCoro::Task<void> ReceiveFolders::resetCommonReceiveLocation() {
    const auto& current = m_settings.settings().receiveSaveLocations;
    const auto previous = current.commonPath();
    auto storing = store(current.withCommonPath(std::nullopt), std::nullopt, previous);
    co_await storing;
}

QCoro::Task<void> ReceiveFolders::resetReceiveLocationFor(ReceiveSaveCategory category) {
    const auto& current = m_settings.settings().receiveSaveLocations;
    const auto previous = current.ownPathFor(category);
    // The empty path removes the category's entry, so the category follows the common folder
    // again, or the default when there is none.
    auto storing = store(current.withCategoryPath(category, QString()), std::nullopt, previous);
    co_await storing;
}

// Common end of choosing and resetting. Up to the save nothing suspends, so locations, bookmarks
// and roots change together before other code on this thread can run. The arguments are taken by
// value because they must outlive the caller's references into the settings.
QCoro::Task<void> ReceiveFolders::store(ReceiveSaveLocations locations, std::optional<SelectedTransferFile> picked,
                                        std::optional<QString> previousPath) {
    ReceiveLocationBookmarks bookmarks = m_settings.settings().receiveLocationBookmarks;
    if (picked && picked->bookmarkBase64 && !picked->bookmarkBase64->isEmpty()) {
        // Removing the old entry first keeps one bookmark per path when the same folder is picked
        // again.
        bookmarks.removeIf([&](const auto& entry) { return entry.first == picked->path; });
        bookmarks.append({picked->path, *picked->bookmarkBase64});
    }
    // A folder nothing refers to any more loses its bookmark.
    if (previousPath && !previousPath->isEmpty() && !locations.referencedPaths().contains(*previousPath)) {
        bookmarks.removeIf([&](const auto& entry) { return entry.first == *previousPath; });
    }
    m_settings.setReceiveLocations(std::move(locations), std::move(bookmarks));
    // Must follow setReceiveLocations, since the roots are built from the settings, and it doesn't
    // wait for the save, so the new folder is managed at once.
    registerRoots();
    const QPointer<ReceiveFolders> self(this);
    co_await m_settings.saveAndWait();
    if (!self) {
        co_return;
    }
    if (m_options.refreshStorageStats) {
        m_options.refreshStorageStats();
    }
    emit changed();
}

SelectedTransferFile ReceiveFolders::resolvedPick(SelectedTransferFile picked) {
    // canonicalFilePath is empty for a path that doesn't exist; then the absolute, cleaned
    // spelling is used. The result serves both as the stored location and as the bookmark's key,
    // which have to match exactly or the bookmark is pruned at the next load.
    const QString resolved = QFileInfo(picked.path).canonicalFilePath();
    picked.path = resolved.isEmpty() ? QDir::cleanPath(QFileInfo(picked.path).absoluteFilePath()) : resolved;
    return picked;
}

void ReceiveFolders::settingsLoaded() {
    // Set before registering, so that this very call already stores the folders in use.
    m_settingsLoaded = true;
    registerRoots();
}

void ReceiveFolders::registerRoots() {
    if (!m_options.registerRoots) {
        return;
    }
    // The default folder is listed even when another one is chosen. With common and image at
    // "/d/in" and video at "/d/v" the list is the default, "/d/in", "/d/v".
    QStringList receive{defaultReceivedFilesDirectory()};
    for (const QString& path : m_settings.settings().receiveSaveLocations.referencedPaths()) {
        if (!receive.contains(path)) {
            receive.append(path);
        }
    }
    m_options.registerRoots(QString::fromLatin1(kReceiveOwner), receive);
    // A folder the user moves away from keeps its place among the managed folders, after a
    // restart too.
    for (const QString& path : std::as_const(receive)) {
        if (!m_formerFolders.contains(path) && m_formerFolders.size() < kMaxFormerFolders) {
            m_formerFolders.append(path);
        }
    }
    // Remembering a new folder saves the whole settings. Before the file was read that would
    // overwrite the stored values with the defaults in memory.
    if (m_settingsLoaded) {
        m_settings.rememberReceiveFolders(receive);
    }
    // Read after the step above, so it includes folders just stored. The folders of this run are
    // merged in because those from the history are kept only in m_formerFolders, and because the
    // stored list may be full.
    QStringList former = m_settings.settings().managedReceiveFolders;
    for (const QString& path : std::as_const(m_formerFolders)) {
        if (!former.contains(path)) {
            former.append(path);
        }
    }
    m_options.registerRoots(QString::fromLatin1(kFormerReceiveOwner), former);
    QStringList imports{imageImportDirectory()};
    // Without user folders both imports go to the default receive folder, which is then listed
    // once.
    if (!imports.contains(videoImportDirectory())) {
        imports.append(videoImportDirectory());
    }
    m_options.registerRoots(QString::fromLatin1(kImportOwner), imports);
}

void ReceiveFolders::rememberReceivedFiles(const QStringList& paths) {
    rememberOwnFolders(ownFoldersOf(userHome(), paths));
}

QStringList ReceiveFolders::ownFoldersOf(const QString& home, const QStringList& paths) {
    QStringList folders;
    if (home.isEmpty()) {
        return folders;
    }
    // Those already kept are skipped where they are taken: twice the cap leaves the cap for new ones.
    const qsizetype most = 2 * static_cast<qsizetype>(kMaxFormerFolders);
    QSet<QString> seen;
    for (const QString& path : paths) {
        // A relative path would name a folder by the current working directory, so it is passed
        // over.
        if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
            continue;
        }
        // Cleaning comes before the file name is cut off: "/home/ann/a/../b/x.txt" gives
        // "/home/ann/b". This works on the text alone and leaves links unresolved for the check
        // below to find.
        const QString folder = QFileInfo(QDir::cleanPath(path)).absolutePath();
        if (seen.contains(folder)) {
            continue;
        }
        // Refused folders are recorded too, so many files in one folder cost a single walk through
        // the file system.
        seen.insert(folder);
        if (isOwnFolderInside(home, folder)) {
            folders.append(folder);
            if (folders.size() >= most) {
                break;
            }
        }
    }
    return folders;
}

// The folders are taken as already checked: they must come from ownFoldersOf with the same home,
// as nothing is tested again here.
void ReceiveFolders::rememberOwnFolders(const QStringList& folders) {
    if (userHome().isEmpty()) {
        return;
    }
    QSet<QString> known(m_formerFolders.cbegin(), m_formerFolders.cend());
    bool added = false;
    for (const QString& folder : folders) {
        // With 1,020 folders kept, the first four new ones are added and the rest are dropped.
        if (m_formerFolders.size() >= kMaxFormerFolders) {
            break;
        }
        if (!known.contains(folder)) {
            known.insert(folder);
            m_formerFolders.append(folder);
            added = true;
        }
    }
    // Registering rebuilds all the root lists, so it is done once after the loop and only when
    // something was added.
    if (added) {
        registerRoots();
    }
}
