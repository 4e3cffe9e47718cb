/*
 * Answers name searches from cached folder listings and walks a folder again only when a miss
 * might be due to an old listing. find goes through the folders in order, findIn decides whether a
 * miss can be believed, and listingOf returns the kept listing or joins or starts a walk. m_roots
 * is touched only outside the worker lambdas. It may change during any wait, so entries are looked
 * up again afterwards.
 */
#include "state/files/received_file_index.h"

#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "state/files/local_file_locator.h"
#include "utils/clock.h"

ReceivedFileIndex::ReceivedFileIndex(const Clock& clock) : m_clock(clock) {}

ReceivedFileIndex::~ReceivedFileIndex() = default;

// Running walks are not stopped. Their waiters still get the result, but it is not stored, because
// its entry is gone or carries a newer generation.
void ReceivedFileIndex::invalidate() {
    m_roots.clear();
    ++m_generation;
}

// `outdated` is the listing the caller has already searched in vain; null accepts whichever
// listing is kept.
QCoro::Task<ReceivedFileIndex::Listing> ReceivedFileIndex::listingOf(QString folder, Listing outdated) {
    const auto alive = m_alive.token();
    // With 16 folders kept, asking for a 17th drops them all.
    if (!m_roots.contains(folder) && m_roots.size() >= kMaxFolders)
        invalidate();
    Root& root = m_roots[folder];
    // Another search may already have replaced the outdated listing, or be walking.
    if (root.listing && root.listing != outdated) {
        // A copy: QCoro moves from an lvalue given to co_return.
        Listing kept = root.listing;
        co_return kept;
    }
    if (!root.isBuilding) {
        root.isBuilding = true;
        root.generation = ++m_generation;
        ++m_walks;
        root.building = QtConcurrent::run(
            [folder]() { return FolderNameListing::walk(folder, LocalFileLocator::kMaxSearchEntries); });
    }
    // Copied before the wait, since `root` may dangle once other searches have changed the hash.
    const int generation = root.generation;
    QFuture<Listing> building = root.building;
    Listing listing = co_await building;
    if (!alive)
        co_return listing;
    const auto found = m_roots.find(folder);
    // The first waiter to resume stores the listing and clears isBuilding, so the others skip
    // this. After an invalidation, a walk of generation 1 does not match an entry now building as
    // 3.
    if (found != m_roots.end() && found->isBuilding && found->generation == generation) {
        found->listing = listing;
        found->isBuilding = false;
        found->building = QFuture<Listing>();
        found->walkedAtMs = m_clock.steadyMillis();
        found->checkedAtMs = found->walkedAtMs;
    }
    co_return listing;
}

QCoro::Task<std::optional<QString>> ReceivedFileIndex::findIn(QString folder, QSet<QString> names, std::int64_t bytes) {
    const auto alive = m_alive.token();
    QCoro::Task<Listing> listing = listingOf(folder, nullptr);
    Listing current = co_await listing;
    if (!alive || !current)
        co_return std::nullopt;

    // One lstat per file of a matching name: cheap enough on the loop.
    const FolderNameListing::Match match = current->find(names, bytes);
    if (match.path)
        co_return match.path;
    bool outdated = match.stale;
    auto root = m_roots.find(folder);
    const std::int64_t now = m_clock.steadyMillis();
    if (root != m_roots.end() && now - root->checkedAtMs >= kTreeCheckIntervalMs) {
        // Set before the wait, so misses arriving during the check do not start another one.
        root->checkedAtMs = now;
        QFuture<bool> checking = QtConcurrent::run([current]() { return current->changedOnDisk(); });
        outdated = co_await checking || outdated;
        if (!alive)
            co_return std::nullopt;
        root = m_roots.find(folder);
    }
    // After a walk at 0 ms, a miss at 3000 is believed unless a listed file has gone, one at 6000
    // first checks the folder times, and one at 60000 walks again regardless.
    if (!outdated && root != m_roots.end() && m_clock.steadyMillis() - root->walkedAtMs < kRewalkIntervalMs)
        co_return std::nullopt;
    QCoro::Task<Listing> rewalking = listingOf(folder, current);
    const Listing fresh = co_await rewalking;
    // The same listing would only repeat the miss.
    if (!alive || !fresh || fresh == current)
        co_return std::nullopt;
    co_return fresh->find(names, bytes).path;
}

QCoro::Task<std::optional<QString>> ReceivedFileIndex::find(QStringList folders, QSet<QString> names,
                                                            std::int64_t bytes) {
    const auto alive = m_alive.token();
    if (names.isEmpty())
        co_return std::nullopt;
    // Folders are searched one after another, so an earlier folder wins and later ones are not
    // walked after a hit.
    for (const QString& folder : folders) {
        QCoro::Task<std::optional<QString>> searching = findIn(folder, names, bytes);
        std::optional<QString> found = co_await searching;
        if (!alive)
            co_return std::nullopt;
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}
