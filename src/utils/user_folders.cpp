/*
 * Finds the user's download, picture and video folders from environment variables and, under HOME,
 * from a user-dirs file. fromEnvironment builds the English defaults first and hands them with the
 * file's text to withUserDirs, which has takeFrom replace one folder at a time with what valueOf
 * parses out of the lines. A file that can't be opened gives empty text, so the defaults stand.
 */
#include "utils/user_folders.h"

#include <QDir>
#include <QFile>
#include <QList>

namespace {

std::optional<QString> nonEmptyEnvironment(const char* name) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// The path of one XDG_<name>_DIR line, or none when the line sets nothing of that name.
std::optional<QString> valueOf(QByteArrayView line, QByteArrayView name, const QString& home) {
    line = line.trimmed();
    const QByteArray prefix = "XDG_" + name.toByteArray() + "_DIR";
    if (!line.startsWith(prefix)) {
        return std::nullopt;
    }
    line = line.sliced(prefix.size()).trimmed();
    // Requiring the equals sign here turns away longer names that share the prefix, such as
    // XDG_DOWNLOAD_DIRS.
    if (!line.startsWith('=')) {
        return std::nullopt;
    }
    line = line.sliced(1).trimmed();
    if (!line.startsWith('"')) {
        return std::nullopt;
    }
    line = line.sliced(1);
    QString path;
    if (line.startsWith("$HOME")) {
        path = home;
        line = line.sliced(5);
    } else if (!line.startsWith('/')) {
        return std::nullopt; // only absolute paths and paths under HOME count
    }
    // Bytes are gathered first and decoded once, since a UTF-8 character may span several of them.
    // An unescaped quote ends the value: a\"b" yields a"b.
    QByteArray rest;
    for (qsizetype i = 0; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        rest.append(line[i]);
    }
    path += QString::fromUtf8(rest);
    return QDir::cleanPath(path);
}

void takeFrom(QString& folder, const QList<QByteArray>& lines, QByteArrayView name, const QString& home) {
    std::optional<QString> found;
    for (const QByteArray& line : lines) {
        if (auto value = valueOf(line, name, home)) {
            found = std::move(value);
        }
    }
    // valueOf returns cleaned paths, so home is cleaned too: with home /home/u/, "$HOME/" becomes
    // /home/u and still matches, which keeps the fallback.
    if (found && !found->isEmpty() && *found != QDir::cleanPath(home)) {
        folder = *found;
    }
}

} // namespace

UserFolders UserFolders::englishUnder(const QString& home) {
    const QDir dir(home);
    return {dir.filePath(QStringLiteral("Downloads")), dir.filePath(QStringLiteral("Pictures")),
            dir.filePath(QStringLiteral("Videos")), QDir::cleanPath(home)};
}

UserFolders UserFolders::withUserDirs(UserFolders fallback, const QByteArray& userDirs, const QString& home) {
    const QList<QByteArray> lines = userDirs.split('\n');
    takeFrom(fallback.downloads, lines, "DOWNLOAD", home);
    takeFrom(fallback.pictures, lines, "PICTURES", home);
    takeFrom(fallback.videos, lines, "VIDEOS", home);
    return fallback;
}

std::optional<UserFolders> UserFolders::fromEnvironment() {
    if (const auto profile = nonEmptyEnvironment("USERPROFILE")) {
        return englishUnder(*profile);
    }
    const auto home = nonEmptyEnvironment("HOME");
    if (!home) {
        return std::nullopt;
    }
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules ask.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty variable isn't an absolute path either, so it also ends up at .config.
    if (!QDir::isAbsolutePath(config)) {
        config = QDir(*home).filePath(QStringLiteral(".config"));
    }
    QFile file(QDir(config).filePath(QStringLiteral("user-dirs.dirs")));
    QByteArray text;
    if (file.open(QIODevice::ReadOnly)) {
        text = file.read(kMaxUserDirsBytes);
    }
    return withUserDirs(englishUnder(*home), text, *home);
}
