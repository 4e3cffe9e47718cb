#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "models/transfer_kind.h"
#include "models/transfer_message.h"

class ManagedFolders;

// Finds a message's file again when its stored path no longer names one: by its name (counters
// such as " (2)" ignored) and its exact size, in the receive and import folders. The searches
// walk the disk: run them on a worker.
class LocalFileLocator final {
public:
    // Entries looked at per folder before a search gives up, so a huge receive folder cannot
    // hold a preview request for long.
    static constexpr int kMaxSearchEntries = 200000;

    // The folders searched, in this order; empty ones are left out.
    struct SearchFolders {
        QString receiveForKind;
        QString imageImport; // images only
        QString videoImport; // videos only
        QString documents;   // HOME/Documents/Parlio
    };

    // "/", "\" and ":" made "_", one " (N)" counter before the extension (or at the end) removed,
    // lower-cased.
    static QString canonicalFileNameForMatch(const QString& name);
    // HOME + "/Documents/Parlio", or empty without HOME.
    static QString documentsFolder();

    // An existing plain file, not inside another app's container.
    static bool localFileExists(const QString& path);
    static bool isForeignAppContainerPath(const QString& path);

    // First the folder's own entries, then everything below it; links are not followed; a file
    // matches when its canonical name is one of `names` and, for `bytes` of 0 or more, its size
    // equals `bytes`.
    static std::optional<QString> findMatchingFileInDirectory(const QString& folder, const QSet<QString>& names,
                                                              std::int64_t bytes, int maxEntries = kMaxSearchEntries);
    // The canonical names a moved file may have now: its name, with safe separators, and the last
    // part of the path it was stored at.
    static QSet<QString> candidateNames(const QString& name, const QString& previousPath);
    // The folders searched for a kind, in order, without empty ones or repeats.
    static QStringList searchOrder(TransferKind kind, const SearchFolders& folders);
    // Walks the folders now; ReceivedFileIndex answers the same from cached listings.
    static std::optional<QString> locateReceivedFileByName(const QString& name, TransferKind kind,
                                                           const QString& previousPath, const SearchFolders& folders,
                                                           std::int64_t bytes);

    // The message with a found path written in: the attachment at `attachmentIndex` (or, when
    // the index is out of range, the one stored at `oldPath`), else the message's own path.
    // None when nothing changes or the path lies outside the managed folders.
    static std::optional<TransferMessage> applyResolvedLocalPath(const TransferMessage& message, int attachmentIndex,
                                                                 const QString& oldPath, const QString& path,
                                                                 const ManagedFolders& managed);
};
