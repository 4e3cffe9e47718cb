#pragma once

#include <QString>

// Folder-tree operations of the folder transfers and the offline queue. None of them follows a
// symbolic link: a link inside a tree is skipped when copying and removed as a link.
namespace FolderOperations {

// A folder path under `parent` named after `name` (made safe first) that does not exist yet:
// "name", else "name (1)", "name (2)", ...; nothing is created. Empty when no name is free.
QString uniqueDirectory(const QString& parent, const QString& name);

// Copies the tree at `source` into `target` (created with its parents). Files are streamed;
// links are skipped. False with `error` set at the first failure; what was copied stays.
bool copyDirectoryRecursive(const QString& source, const QString& target, QString* error = nullptr);

// Moves the tree: a rename, else a full copy followed by the removal of the source. The source is
// removed only after the copy succeeded; a failed copy leaves the source whole and removes the
// partial target. A source that is itself a link is refused.
bool moveDirectory(const QString& source, const QString& target, QString* error = nullptr);

} // namespace FolderOperations
