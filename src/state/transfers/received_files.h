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
    // A peer's name made into one file name: "/", "\" and ":" become "_"; an empty name and the
    // names "." and ".." become "file", so the result never leaves the folder.
    static QString sanitizedName(const QString& name);
    // Only the separators of a name from elsewhere made "_", so it stays one path segment.
    static QString withSafeSeparators(QString name);
    // The candidate of `counter` (0: the name itself): base, " (", counter, ")", extension.
    static QString candidateName(const QString& name, int counter);
    // Creates the folder and opens a new file in it under the first free candidate of the
    // sanitised name; the file is created exclusively (QIODevice::NewOnly), so two receives never
    // share one. None when no file could be made.
    static std::unique_ptr<QFile> createUnique(const QString& folder, const QString& name);
    // As createUnique, closed at once: the path of the new empty file that holds the name.
    static std::optional<QString> reserveUnique(const QString& folder, const QString& name);
    // Fill an existing (reserved) target from the source, in blocks, never the whole file in
    // memory. The move renames when it can, else copies and deletes the source (a failing delete
    // is ignored). Blocking: call them on a worker for files that may be large.
    static bool copyFileOnto(const QString& source, const QString& target);
    static bool moveFileOnto(const QString& source, const QString& target);
};
