/*
 * Copies and moves folder trees while treating links as entries of their own. typeOf classifies
 * each entry without following it, and the other functions choose what to do from its answer.
 * moveDirectory tries a rename first and falls back on copyDirectoryRecursive, which checks the
 * source, creates the target and lets copyLevel descend. The source is deleted only once that copy
 * has reported success.
 */
#include "state/transfers/folders/folder_operations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "state/files/legacy_folder_archives.h"
#include "state/files/managed_folders.h"
#include "state/transfers/folders/folder_names.h"

#include <sys/stat.h>

namespace FolderOperations {

namespace {

enum class EntryType { missing, file, folder, link, other };

// Any lstat failure counts as missing, not just an absent path, so an entry that cannot be
// examined is skipped by copyLevel and refused as a source.
EntryType typeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return EntryType::missing;
    if (S_ISLNK(st.st_mode))
        return EntryType::link;
    if (S_ISDIR(st.st_mode))
        return EntryType::folder;
    if (S_ISREG(st.st_mode))
        return EntryType::file;
    return EntryType::other;
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Depth first through real folders only.
bool copyLevel(const QString& source, const QString& target, QString* error) {
    const QDir dir(source);
    // Hidden and System must stay in the filter: a move deletes the source after the copy, so a
    // dot file not listed here would be lost.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString from = dir.filePath(name);
        const QString to = target + QLatin1Char('/') + name;
        switch (typeOf(from)) {
        case EntryType::folder:
            if (!QDir().mkpath(to)) {
                setError(error, QStringLiteral("Cannot create folder %1").arg(to));
                return false;
            }
            if (!copyLevel(from, to, error))
                return false;
            break;
        case EntryType::file:
            // QFile::copy does not overwrite, so a file already present at the target ends the
            // copy with an error.
            if (!QFile::copy(from, to)) {
                setError(error, QStringLiteral("Cannot copy %1 to %2").arg(from, to));
                return false;
            }
            break;
        default:
            break; // links and special files stay behind
        }
    }
    return true;
}

} // namespace

QString uniqueDirectory(const QString& parent, const QString& name) {
    return LegacyFolderArchives::uniqueDirectory(parent, FolderNames::safeArchiveName(name));
}

bool copyDirectoryRecursive(const QString& source, const QString& target, QString* error) {
    if (typeOf(source) != EntryType::folder) {
        setError(error, QStringLiteral("Not a folder: %1").arg(source));
        return false;
    }
    if (!QDir().mkpath(target)) {
        setError(error, QStringLiteral("Cannot create folder %1").arg(target));
        return false;
    }
    return copyLevel(source, target, error);
}

bool moveDirectory(const QString& source, const QString& target, QString* error) {
    if (typeOf(source) != EntryType::folder) {
        setError(error, QStringLiteral("Not a folder: %1").arg(source));
        return false;
    }
    // Renames only onto a free path. The rename can still fail, for instance between two file
    // systems, and the copy below then takes over.
    if (typeOf(target) == EntryType::missing && QDir().rename(source, target))
        return true;
    // Noted before copying, because the copy creates the target. On failure only a target that was
    // not there before is removed; a folder that existed keeps its content, along with whatever
    // was copied into it.
    const bool targetExisted = typeOf(target) != EntryType::missing;
    if (!copyDirectoryRecursive(source, target, error)) {
        if (!targetExisted)
            ManagedFolders::removeTreeNoFollow(target);
        return false;
    }
    // Errors of the removal are not the caller's: the tree is complete at its new place.
    ManagedFolders::removeTreeNoFollow(source);
    return true;
}

} // namespace FolderOperations
