/*
 * Works out where the application's files belong and creates the data folder on request. The
 * environment is read again at each call, so basePath decides the parent for both the current
 * folder and the older ones, and no path is cached. Only ensure touches the disk to write; the
 * other methods build text or look.
 */
#include "state/identity/app_data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Empty when unset or set to the empty text.
QString nonEmptyEnvironment(const char* name) {
    return qEnvironmentVariable(name);
}

// On a directory the execute bit is the right to enter it, so read and write alone would not do.
constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

QString AppDataFolder::basePath() {
    const QString appData = nonEmptyEnvironment("APPDATA");
    if (!appData.isEmpty()) {
        return appData;
    }
    const QString dataHome = nonEmptyEnvironment("XDG_DATA_HOME");
    if (!dataHome.isEmpty()) {
        return dataHome;
    }
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString AppDataFolder::path() {
    return QDir(basePath()).filePath(QString::fromLatin1(kFolderName));
}

QStringList AppDataFolder::legacyFolders() {
    const QDir base(basePath());
    return {base.filePath(QStringLiteral("Velmora")), base.filePath(QStringLiteral("Drosset")),
            base.filePath(QStringLiteral("Ondalix"))};
}

std::optional<QString> AppDataFolder::sharedWorkspace() {
    const QString home = nonEmptyEnvironment("HOME");
    // A sandboxed macOS process gets its container as HOME, and the user's real Documents folder
    // does not lie under it.
    if (home.isEmpty() || home.contains(QStringLiteral("/Library/Containers/"))) {
        return std::nullopt;
    }
    const QString folder = home + QStringLiteral("/Documents/Shared/nimbra");
    if (!QFileInfo(folder).isDir()) {
        return std::nullopt;
    }
    return folder;
}

bool AppDataFolder::ensure(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isDir()) {
        return true;
    }
    // mkpath makes just the parents; the last folder gets its own mkdir call so that it carries
    // the owner-only permissions. The closing isDir check accepts a folder that another process
    // made in between.
    QDir dir;
    if (!dir.mkpath(info.absolutePath())) {
        return false;
    }
    // Made owner-only from the start: it holds the identity, the profile and the history.
    return dir.mkdir(info.absoluteFilePath(), kOwnerOnly) || QFileInfo(folder).isDir();
}

QString AppDataFolder::safeStorageSegment(const QString& text) {
    // For example "a/b::c" becomes "a_b_c". Text made up wholly of replaced characters gives "_",
    // so "local" stands for empty input alone.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString segment = text;
    segment.replace(unsafe, QStringLiteral("_"));
    return segment.isEmpty() ? QStringLiteral("local") : segment;
}

QString AppDataFolder::profileFileName(const QString& peerId) {
    return QStringLiteral("profile_") + safeStorageSegment(peerId) + QStringLiteral(".json");
}
