#pragma once

#include <QList>
#include <QString>
#include <cstdint>

// One plain file under a folder that is about to be sent.
struct FolderEntry {
    QString absolutePath;
    QString relativePath; // "/"-separated, never empty, no leading separator
    std::int64_t size = 0;
};

struct FolderListing {
    QList<FolderEntry> entries; // in the order the file system lists them
    // More plain files than the limit: the listing stopped there and the folder must not be sent.
    bool tooManyFiles = false;
};

// Lists every plain file under `root` without following links (folders, links and special files
// are skipped, so empty folders and linked content are never sent). When the recursive listing
// meets an error, it is dropped and the tree is walked level by level instead, leaving out what
// cannot be read. A missing root gives an empty listing. Blocking: run it on a worker.
FolderListing enumerateFolderEntries(const QString& root, int maxFiles);

// The walk on its own: depth first, skipping unreadable folders and files.
void walkFolderEntries(const QString& folder, const QString& root, FolderListing& listing, int maxFiles);
