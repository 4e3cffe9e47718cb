/*
 * Walks a folder tree once into an array sorted by canonical name, then answers name searches from
 * it by binary search. Names come from the walk, but type and size are read from disk at search
 * time, since a folder's modification time does not move when a file in it merely grows.
 * changedOnDisk() compares the folders' times with the recorded ones, which tells whether a new
 * walk is due. Names passed to find() must already be canonical.
 */
#include "state/files/folder_name_listing.h"

#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <ctime>
#include <functional>
#include <tuple>

#include "state/files/local_file_locator.h"

#include <sys/stat.h>

namespace {

// A folder changed within this much of the walk's start may have changed again inside the same
// timestamp tick, unseen: such a listing is checked again by walking.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

// Uses stat(), so a root that is itself a link gets its target's time. A missing path and a
// non-folder both give none, and two nones compare as unchanged in changedOnDisk().
std::optional<std::int64_t> folderModifiedNs(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Wall-clock time, because it is compared with file timestamps; a monotonic clock has a different
// origin.
std::int64_t wallNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace

std::shared_ptr<const FolderNameListing> FolderNameListing::walk(const QString& folder, int maxEntries) {
    auto listing = std::make_shared<FolderNameListing>();
    // Taken before any folder is read: a change made during the walk then counts as too recent in
    // changedOnDisk(), even if the recorded folder time already includes it.
    listing->m_walkStartNs = wallNowNs();
    listing->m_folders.append({folder, folderModifiedNs(folder)});
    // A missing root leaves no entries and one folder without a time, so its later appearance
    // counts as a change.
    if (!listing->m_folders.first().modifiedNs)
        return listing;
    QHash<QString, int> folderIndex{{folder, 0}};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    // Only files count towards maxEntries. At the limit the listing is partial, and folders not
    // reached by then are not watched for changes.
    while (it.hasNext() && listing->m_fileCount < maxEntries) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            folderIndex.insert(path, static_cast<int>(listing->m_folders.size()));
            listing->m_folders.append({path, folderModifiedNs(path)});
            continue;
        }
        if (!info.isFile())
            continue;
        // The iterator yields a folder before what it holds, so the parent is already indexed. The
        // lookup compares text, so `folder` has to come without a trailing slash for its own files
        // to be kept.
        const auto parent = folderIndex.constFind(info.path());
        if (parent == folderIndex.constEnd())
            continue;
        const QString name = info.fileName();
        listing->m_entries.append({.key = LocalFileLocator::canonicalFileNameForMatch(name),
                                   .folder = *parent,
                                   .order = listing->m_fileCount,
                                   .name = name});
        ++listing->m_fileCount;
    }
    // Equal keys must stand together for the binary search in find(). Within one key, a root file
    // of order 5 precedes a subfolder file of order 2, as false sorts before true.
    std::sort(listing->m_entries.begin(), listing->m_entries.end(), [](const Entry& a, const Entry& b) {
        return std::tuple(std::cref(a.key), a.folder != 0, a.order) <
               std::tuple(std::cref(b.key), b.folder != 0, b.order);
    });
    return listing;
}

QString FolderNameListing::pathOf(const Entry& entry) const {
    return m_folders[entry.folder].path + QLatin1Char('/') + entry.name;
}

FolderNameListing::Match FolderNameListing::find(const QSet<QString>& names, std::int64_t bytes) const {
    QList<const Entry*> candidates;
    for (const QString& name : names) {
        const auto first = std::lower_bound(m_entries.cbegin(), m_entries.cend(), name,
                                            [](const Entry& entry, const QString& key) { return entry.key < key; });
        for (auto it = first; it != m_entries.cend() && it->key == name; ++it)
            candidates.append(&*it);
    }
    // The folder's own entries first, then the rest, each in walk order.
    std::sort(candidates.begin(), candidates.end(), [](const Entry* a, const Entry* b) {
        return std::pair(a->folder != 0, a->order) < std::pair(b->folder != 0, b->order);
    });
    Match match;
    for (const Entry* entry : candidates) {
        const QString path = pathOf(*entry);
        struct stat st {};
        // lstat() keeps a link that took the file's place from matching. Such an entry, or a
        // missing one, marks the listing stale and the search goes on, so a match can come with
        // stale set; a different size only skips the candidate.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            match.stale = true;
            continue;
        }
        if (bytes < 0 || st.st_size == bytes) {
            match.path = path;
            return match;
        }
    }
    return match;
}

bool FolderNameListing::changedOnDisk() const {
    return std::any_of(m_folders.cbegin(), m_folders.cend(), [this](const Folder& folder) {
        const auto now = folderModifiedNs(folder.path);
        // For a walk started at 100 s, an unchanged folder time of 98.5 s still answers true,
        // since it is not before 98 s; 97 s answers false.
        return now != folder.modifiedNs || (now && *now >= m_walkStartNs - kRacyWindowNs);
    });
}
