#pragma once

#include <QString>
#include <optional>

// Names that reach the disk from a folder transfer: the folder's own name and the relative paths
// of its files, which a peer chooses.
namespace FolderNames {

// Name of a folder whose name is blank once made safe.
inline const QString kDefaultFolderName = QStringLiteral("ParlioFolder");
// The longest name one folder level may have on the common file systems.
inline constexpr int kMaxSegmentBytes = 255;

// "/", "\" and ":" replaced by "_" (the name shown for a finished or failed folder).
QString displayName(const QString& name);

// A folder name that cannot climb or split: cleaned by the received-name rule (ReceivedFiles) and
// trimmed; "ParlioFolder" when it is then nameless or longer than kMaxSegmentBytes of UTF-8.
QString safeArchiveName(const QString& name);

// The relative path of a received file with its parts joined by "\": split at "/", each part
// cleaned by the received-name rule ("\" and ":" become "_", NUL goes), nameless parts (empty,
// blank, "." or "..") dropped. None when no part is left, or when a part is longer than
// kMaxSegmentBytes.
std::optional<QString> sanitizeRelativePath(const QString& text);

// The sanitised ("\"-joined) relative path as a path below `root` on this disk.
QString diskPathFor(const QString& root, const QString& sanitizedRelativePath);

} // namespace FolderNames
