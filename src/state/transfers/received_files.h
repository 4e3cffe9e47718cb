#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "models/transfer_kind.h"

class QFile;
class ReceiveFolders;
struct UserProfile;

// Where a received file goes and under which name; shared by inline and chunked receives.
class ReceivedFiles final {
public:
    // The folder for a kind with the profile as it is now: the image or video import folder when
    // that kind is imported automatically, else the receive folder of the kind's category.
    static QString incomingDirectoryFor(const UserProfile& profile, const ReceiveFolders& folders, TransferKind kind);
    // The longest name one folder level may have on the common file systems.
    static constexpr int kMaxNameBytes = 255;
    // The name of a received file whose name is nameless.
    static inline const QString kNamelessFileName = QStringLiteral("file");

    // The one rule for every name a peer gives a received file (inline, chunked) and for every
    // part of a received folder entry's path. Cleaning: "/", "\" and ":" become "_", NUL goes.
    static QString cleanedName(const QString& name);
    // A cleaned name that names nothing: empty, blanks only, "." or ".." (blanks around ignored).
    // A file gets kNamelessFileName instead; a folder entry drops that part of its path.
    static bool isNameless(const QString& cleaned);
    // A cleaned name longer than kMaxNameBytes of UTF-8 is refused on every path.
    static bool isTooLong(const QString& cleaned);
    // A peer's name made into one file name by that rule; none when it is refused.
    static std::optional<QString> sanitizedName(const QString& name);
    // Only the separators of a name from elsewhere made "_", so it stays one path segment.
    static QString withSafeSeparators(QString name);
    // The candidate of `counter` (0: the name itself): base, " (", counter, ")", extension, the
    // base cut at a character boundary so that the candidate stays within kMaxNameBytes.
    static QString candidateName(const QString& name, int counter);
    // Creates the folder and opens a new file in it under the first free candidate of the
    // sanitised name; the file is created exclusively (QIODevice::NewOnly), so two receives never
    // share one. None when no file could be made or the name is refused.
    static std::unique_ptr<QFile> createUnique(const QString& folder, const QString& name);
    // As createUnique, closed at once: the path of the new empty file that holds the name.
    static std::optional<QString> reserveUnique(const QString& folder, const QString& name);
    // Fill an existing (reserved) target from the source, in blocks, never the whole file in
    // memory. The move renames when it can, else copies and deletes the source (a failing delete
    // is ignored). Blocking: call them on a worker for files that may be large.
    static bool copyFileOnto(const QString& source, const QString& target);
    static bool moveFileOnto(const QString& source, const QString& target);
};
