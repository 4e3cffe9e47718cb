#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// The user's own folders for downloads, pictures and videos. A Linux desktop names them in the
// user's directories (user-dirs.dirs, localized and movable, e.g. "~/Téléchargements"); where it
// names none, HOME's English names stand in. A Windows-style USERPROFILE has the English names.
struct UserFolders {
    QString downloads;
    QString pictures;
    QString videos;
    // The tree these lie in: a folder that once received files counts only inside it.
    QString home;

    // A config file larger than this is no user-dirs file a person keeps.
    static constexpr qint64 kMaxUserDirsBytes = 64 * 1024;

    // "Downloads", "Pictures" and "Videos" under `home`.
    static UserFolders englishUnder(const QString& home);
    // USERPROFILE's English names when it is set and not empty; else HOME's user directories as
    // $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config) sets them, HOME's English names for
    // those it does not set; none when neither variable is set.
    static std::optional<UserFolders> fromEnvironment();
    // `fallback` with each folder the text of a user-dirs file sets in its place, read as
    // xdg-user-dir reads it: lines XDG_<NAME>_DIR="$HOME/…" or "/…", the last one of a name wins,
    // a backslash keeps the next character. A folder set to HOME itself (a disabled one) is not taken.
    static UserFolders withUserDirs(UserFolders fallback, const QByteArray& userDirs, const QString& home);
};
