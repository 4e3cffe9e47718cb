#pragma once

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "state/files/folder_name_listing.h"
#include "utils/async_guard.h"

class Clock;

// Name searches in the receive and import folders without walking them once per search: one
// listing per folder, walked on a worker and shared by every search that waits for it. A miss
// walks a folder again only when its listing may be out of date: the folder tree changed (its
// folders' modification times, compared at most once per check interval), a listed file has
// gone, or the rewalk interval has passed since the last walk.
class ReceivedFileIndex final {
    Q_DISABLE_COPY_MOVE(ReceivedFileIndex)

public:
    // A miss on a listing at least this old walks again, catching what modification times missed.
    static constexpr std::int64_t kRewalkIntervalMs = 60'000;
    // Comparing a tree's modification times costs a stat per folder: a run of misses does it at
    // most this often.
    static constexpr std::int64_t kTreeCheckIntervalMs = 5'000;
    // Folders listed at once; more (receive folders changed often) start the cache anew.
    static constexpr int kMaxFolders = 16;

    explicit ReceivedFileIndex(const Clock& clock);
    ~ReceivedFileIndex();

    // The first of `folders`, in order, holding a file of one of the canonical `names` (and of
    // `bytes` when that is 0 or more): the same answer as walking them now, but from the listings.
    QCoro::Task<std::optional<QString>> find(QStringList folders, QSet<QString> names, std::int64_t bytes);
    // Every listing is walked anew at its next use.
    void invalidate();

    // Walks started so far (for tests and the bench).
    int walks() const { return m_walks; }

private:
    using Listing = std::shared_ptr<const FolderNameListing>;
    struct Root {
        Listing listing;
        QFuture<Listing> building;
        bool isBuilding = false;
        int generation = 0; // a walk's result is kept only for the generation that started it
        std::int64_t walkedAtMs = 0;
        std::int64_t checkedAtMs = 0;
    };

    QCoro::Task<Listing> listingOf(QString folder, Listing outdated);
    QCoro::Task<std::optional<QString>> findIn(QString folder, QSet<QString> names, std::int64_t bytes);

    const Clock& m_clock;
    QHash<QString, Root> m_roots;
    int m_generation = 0;
    int m_walks = 0;
    AliveFlag m_alive;
};
