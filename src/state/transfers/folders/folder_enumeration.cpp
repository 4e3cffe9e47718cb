/*
 * Lists the regular files below a folder with their sizes and root-relative paths, up to a limit.
 * enumerateFolderEntries goes through the tree with the standard iterator first and, if that
 * reports an error, starts again with the recursive walkFolderEntries, which passes over entries
 * it cannot stat. Both add files through take, whose false return ends the listing. Symbolic links
 * below the root are neither listed nor followed.
 */
#include "state/transfers/folders/folder_enumeration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

QString relativeTo(const QString& path, const QString& root) {
    QString relative = path.startsWith(root) ? path.mid(root.size()) : path;
    qsizetype lead = 0;
    // Leading separators go so that a root with or without a trailing slash gives the same result:
    // "/a/b/c.txt" under "/a/b" becomes "c.txt".
    while (lead < relative.size() && (relative[lead] == QLatin1Char('/') || relative[lead] == QLatin1Char('\\')))
        ++lead;
    relative.remove(0, lead);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return relative;
}

// False when the limit is passed (the listing is then marked and ends).
bool take(const QString& path, const QString& root, std::int64_t size, FolderListing& listing, int maxFiles) {
    const QString relative = relativeTo(path, root);
    if (relative.isEmpty())
        return true;
    // Checked before appending, so exactly maxFiles files still fit: with a limit of 2, the third
    // file sets the mark and is not added.
    if (listing.entries.size() >= maxFiles) {
        listing.tooManyFiles = true;
        return false;
    }
    listing.entries.append(FolderEntry{path, relative, size});
    return true;
}

QString fromNative(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

void walkFolderEntries(const QString& folder, const QString& root, FolderListing& listing, int maxFiles) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        // A nested call that hit the limit ends only its own level; this check stops the levels
        // above it.
        if (listing.tooManyFiles)
            return;
        const QString path = dir.filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // lstat describes a link itself, so a link to a parent folder cannot send the recursion
        // round in circles.
        if (S_ISDIR(st.st_mode))
            walkFolderEntries(path, root, listing, maxFiles);
        else if (S_ISREG(st.st_mode) && !take(path, root, st.st_size, listing, maxFiles))
            return;
    }
}

FolderListing enumerateFolderEntries(const QString& root, int maxFiles) {
    FolderListing listing;
    struct stat rootStat {};
    // A missing root, a link or a plain file gives the same empty listing as an empty folder.
    if (::lstat(QFile::encodeName(root).constData(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        return listing;
    const fs::path rootPath(QFile::encodeName(root).toStdString());
    std::error_code ec;
    // Without skip_permission_denied, an unreadable subfolder sets ec, ends the loop and leads to
    // the fallback below.
    fs::recursive_directory_iterator it(rootPath, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        const fs::file_status status = entry.symlink_status(typeError);
        if (!typeError && fs::is_regular_file(status)) {
            std::error_code sizeError;
            const auto size = entry.file_size(sizeError);
            if (!sizeError && !take(fromNative(entry.path()), root, static_cast<std::int64_t>(size), listing, maxFiles))
                return listing;
        }
        it.increment(ec);
    }
    if (ec) {
        const bool denied = ec == std::errc::permission_denied;
        qWarning().noquote() << (denied ? "Folder list access denied, falling back to walk:"
                                        : "Folder list failed, falling back to walk:")
                             << QString::fromStdString(ec.message());
        // The walk starts again from the root, so keeping the partial entries would list those
        // files twice and count them twice towards the limit.
        listing = FolderListing{};
        walkFolderEntries(root, root, listing, maxFiles);
    }
    return listing;
}
