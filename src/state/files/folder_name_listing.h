#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// One walk of a folder tree, kept so that many name searches cost one walk: the plain files by
// their canonical name (see LocalFileLocator::canonicalFileNameForMatch), and every folder walked
// with its modification time, which changes whenever a file is added, removed or renamed in it.
// Built and read on a worker; immutable once built.
class FolderNameListing final {
public:
    // A match found while a file named in the listing has gone: the listing is out of date.
    struct Match {
        std::optional<QString> path;
        bool stale = false;
    };

    // Walks `folder` without following links, stopping after `maxEntries` files.
    static std::shared_ptr<const FolderNameListing> walk(const QString& folder, int maxEntries);

    // The first file, the folder's own entries before those below it, whose canonical name is one
    // of `names` and, for `bytes` of 0 or more, whose size on disk now equals `bytes`.
    Match find(const QSet<QString>& names, std::int64_t bytes) const;
    // A folder of the walk was changed, added or removed since, or the walk ran too close to a
    // change to tell.
    bool changedOnDisk() const;

    int fileCount() const { return m_fileCount; }

private:
    struct Entry {
        QString key;    // the canonical name
        int folder = 0; // index into m_folders; 0 is the root
        int order = 0;  // in walk order
        QString name;
    };
    struct Folder {
        QString path;
        std::optional<std::int64_t> modifiedNs; // none: missing or no folder
    };

    QString pathOf(const Entry& entry) const;

    QList<Folder> m_folders;
    QList<Entry> m_entries; // by key, then the root's own entries first, then walk order
    std::int64_t m_walkStartNs = 0;
    int m_fileCount = 0;
};
