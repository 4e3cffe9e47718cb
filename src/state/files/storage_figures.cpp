/*
 * Measures the files below the data, receive and import folders, counts temporary entries and
 * inline payloads as cache, and keeps the sums with the volume's capacity in one snapshot.
 * Refreshing and clearing both gather their inputs first, give the disk work to a worker as
 * copies, and return to the object to touch the history or the snapshot. After a wait the alive
 * token has to be tested before a member is used, because the object may be gone. Temporary
 * entries are measured and deleted through the same listing, so an entry that is not counted is
 * not removed either.
 */
#include "state/files/storage_figures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <algorithm>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "models/local_path.h"
#include "services/host_channels/file_actions_service.h"
#include "state/changes/message_counts.h"
#include "state/files/file_message_store.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prefix of the program's temporary files.
const QString kTempFilePrefix = QStringLiteral("ondalix-");
// Prefixes of the program's temporary selection folders, this name and the older ones.
const QStringList kTempFolderPrefixes = {
    QStringLiteral("ParlioSelection"),
    QStringLiteral("DrossetSelection"),
    QStringLiteral("VelmoraSelection"),
    QStringLiteral("OndalixSelection"),
};

// Describes a link itself, where QFileInfo would describe its target; the tests for files, folders
// and owners here rely on that. False means that `st` was not filled.
bool lstatOf(const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

struct WalkResult {
    std::int64_t usedBytes = 0;
    std::int64_t tempBytes = 0;
};

QStringList tempEntries(const QString& tempFolder) {
    QDir dir(tempFolder);
    // The test for an empty name matters: QDir takes an empty path as the current directory, whose
    // entries would then be candidates for deletion.
    if (tempFolder.isEmpty() || !dir.exists())
        return {};
    QStringList entries;
    const auto names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (StorageFigures::isAppTempCacheEntry(path))
            entries.append(path);
    }
    return entries;
}

std::int64_t tempEntrySize(const QString& path, int maxFiles) {
    struct stat st {};
    if (!lstatOf(path, st))
        return 0;
    // A plain file needs its own branch, since directorySize() lists what lies below a folder and
    // would give 0 for it.
    if (S_ISREG(st.st_mode))
        return st.st_size;
    return StorageFigures::directorySize(path, maxFiles);
}

// The limit holds for each folder and each temporary entry on its own, not for the whole walk:
// with 4000, two folders may count 8000 files together.
WalkResult walk(const QStringList& folders, const QString& tempFolder, int maxFiles) {
    WalkResult result;
    for (const QString& folder : folders)
        result.usedBytes += StorageFigures::directorySize(folder, maxFiles);
    for (const QString& entry : tempEntries(tempFolder))
        result.tempBytes += tempEntrySize(entry, maxFiles);
    return result;
}

// Removes a tree without following a link (a link is removed as a link).
void removeTree(const QString& path) {
    struct stat st {};
    if (!lstatOf(path, st))
        return;
    if (!S_ISDIR(st.st_mode)) {
        QFile::remove(path);
        return;
    }
    QDir dir(path);
    // Hidden and system entries must be listed too, broken links among them: one left behind would
    // keep the folder from being empty, and rmdir() removes only empty folders. For the same
    // reason the children go first.
    const auto names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        removeTree(dir.filePath(name));
    QDir().rmdir(path);
}

// `entry` must already be a clean path. The added slash keeps similar names apart: a file in
// "/tmp/OndalixSelection12" does not hold "/tmp/OndalixSelection1". One file in use keeps its
// whole folder.
bool inUse(const QString& entry, const QStringList& filesInUse) {
    const QString inside = entry + QLatin1Char('/');
    return std::any_of(filesInUse.begin(), filesInUse.end(), [&](const QString& file) {
        const QString clean = QDir::cleanPath(file);
        return clean == entry || clean.startsWith(inside);
    });
}

void deleteTempEntries(const QString& tempFolder, const QStringList& filesInUse) {
    for (const QString& entry : tempEntries(tempFolder)) {
        if (!inUse(QDir::cleanPath(entry), filesInUse))
            removeTree(entry);
    }
}

// Keeps the path strings exactly as stored, because withoutCachedPayloads() looks them up by the
// same text.
QSet<QString> existingPaths(const QStringList& paths) {
    QSet<QString> existing;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            existing.insert(path);
    }
    return existing;
}

bool holdsPayload(const std::optional<QString>& payload) {
    return payload && !payload->isEmpty();
}

bool inPhotoLibrary(const std::optional<QString>& path) {
    return path && path->startsWith(QLatin1String("photos://"));
}

// The local paths whose existence decides whether a payload may go.
QStringList payloadPaths(const QList<TransferMessage>& messages) {
    // A path left out here never enters the set of existing paths, so its payload counts as
    // unconfirmed and stays.
    QStringList paths;
    for (const TransferMessage& message : messages) {
        if (message.localPath && !isLocalPathReference(*message.localPath))
            paths.append(*message.localPath);
        for (const TransferAttachment& attachment : message.attachments) {
            if (attachment.localPath && !isLocalPathReference(*attachment.localPath)) {
                paths.append(*attachment.localPath);
            }
        }
    }
    return paths;
}

} // namespace

double StorageSnapshot::usageRatio() const {
    // Guards the division. Used bytes may exceed the total, for instance when the capacity is only
    // the default: 15 GiB used of 10 gives 1.0, not 1.5.
    if (totalBytes < 1)
        return 0.0;
    return std::clamp(static_cast<double>(usedBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

StorageFigures::StorageFigures(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    m_changeRefresh.setSingleShot(true);
    connect(&m_changeRefresh, &QTimer::timeout, this, &StorageFigures::startChangeRefresh);
}

StorageFigures::~StorageFigures() {
    m_alive.clear();
    m_passWaiters.wakeAll(); // waiters wake, see the cleared flag and end
}

QString StorageFigures::tempFolder() const {
    return m_options.tempFolder.isEmpty() ? QDir::tempPath() : m_options.tempFolder;
}

std::int64_t StorageFigures::payloadBytes(const std::optional<QString>& base64) {
    return MessageCounts::decodedBytes(base64);
}

std::int64_t StorageFigures::payloadCacheBytes(const QList<TransferMessage>& messages) {
    std::int64_t total = 0;
    for (const TransferMessage& message : messages)
        total += MessageCounts::payloadBytesOf(message);
    return total;
}

std::int64_t StorageFigures::directorySize(const QString& folder, int maxFiles) {
    if (folder.isEmpty() || folder.startsWith(QLatin1String("content://")))
        return 0;
    struct stat st {};
    if (!lstatOf(folder, st) && !QFileInfo(folder).isDir())
        return 0;
    std::int64_t total = 0;
    int counted = 0;
    // Without FollowSymlinks the iterator never descends through a link; NoSymLinks keeps links
    // to files out of the sum.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    // Only files that were added to the sum use up the limit. In a folder of more than `maxFiles`
    // files the result is therefore a lower bound.
    while (it.hasNext() && counted < maxFiles) {
        const QString path = it.next();
        struct stat file {};
        if (!lstatOf(path, file) || !S_ISREG(file.st_mode))
            continue; // unreadable: not counted
        total += file.st_size;
        ++counted;
    }
    return total;
}

bool StorageFigures::isAppTempCacheEntry(const QString& path) {
    // Cleaning drops a trailing slash, after which fileName() would be empty: "/tmp/ondalix-1/"
    // gives "ondalix-1".
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    if (name.isEmpty())
        return false;
    struct stat st {};
    // A shared temporary folder holds other users' entries too: only our own count.
    if (!lstatOf(path, st) || st.st_uid != ::geteuid())
        return false;
    // The prefix has to fit the kind: a folder named "ondalix-1" or a file named
    // "OndalixSelection1" does not match.
    if (S_ISREG(st.st_mode))
        return name.startsWith(kTempFilePrefix);
    if (S_ISDIR(st.st_mode)) {
        return std::any_of(kTempFolderPrefixes.begin(), kTempFolderPrefixes.end(),
                           [&](const QString& prefix) { return name.startsWith(prefix); });
    }
    return false; // links and every other kind are never touched
}

TransferMessage StorageFigures::withoutCachedPayloads(const TransferMessage& message, const QSet<QString>& existing) {
    if (message.status == TransferStatus::pending)
        return message; // its payload is saved once accepted
    const auto fileIsThere = [&](const std::optional<QString>& path) {
        return path && !path->isEmpty() && existing.contains(*path);
    };
    const bool failed = message.status == TransferStatus::failed;
    if (!message.attachments.isEmpty()) {
        // Works on a copy and builds a new message only when a payload was dropped, so an
        // untouched message comes back equal and clearCache() does not write it.
        QList<TransferAttachment> attachments = message.attachments;
        bool changed = false;
        for (TransferAttachment& attachment : attachments) {
            if (inPhotoLibrary(attachment.localPath) || !holdsPayload(attachment.payloadBase64))
                continue;
            // The payload may be the only copy: it goes when the file is there, or, without a
            // path, when the message failed.
            const bool noPath = !attachment.localPath || attachment.localPath->isEmpty();
            if (fileIsThere(attachment.localPath) || (noPath && failed)) {
                attachment = attachment.copyWith({.clearPayloadBase64 = true});
                changed = true;
            }
        }
        return changed ? message.copyWith({.attachments = attachments}) : message;
    }
    // A payload beside a photo library path stays, whatever `existing` holds.
    if (!holdsPayload(message.payloadBase64) || inPhotoLibrary(message.localPath))
        return message;
    const bool noPath = !message.localPath || message.localPath->isEmpty();
    if (fileIsThere(message.localPath) || (noPath && failed))
        return message.copyWith({.clearPayloadBase64 = true});
    return message;
}

void StorageFigures::refreshAfterChange() {
    if (m_changeRefresh.isActive()) {
        return; // the waiting refresh starts later than this change: it covers it
    }
    const qint64 gap = m_options.changeRefreshGapMs;
    // Before the first change refresh the clock is invalid, and the full gap is assumed so that it
    // starts at once. With a gap of 1000 ms and a start 300 ms ago, the timer waits 700 ms.
    const qint64 since = m_sinceChangeRefresh.isValid() ? m_sinceChangeRefresh.elapsed() : gap;
    if (since >= gap) {
        startChangeRefresh();
    } else {
        m_changeRefresh.start(static_cast<int>(gap - since));
    }
}

void StorageFigures::startChangeRefresh() {
    // Restarted before the work, so the gap runs from start to start, however long a walk takes.
    // The task is not awaited; it goes on after this function returns.
    m_sinceChangeRefresh.start();
    QCoro::Task<void> refreshing = refresh();
}

QCoro::Task<void> StorageFigures::refresh() {
    const auto alive = m_alive.token();
    // Each call gets a number. If calls 2 and 3 arrive during pass 1, the loop sees 1 < 3 and
    // makes one more pass, numbered 3, which releases both.
    const quint64 wanted = ++m_requested;
    if (m_running) {
        // A pass is under way: the loop below runs once more for this call.
        // Woken directly, not through a queued signal: a queued wake-up is lost with the object,
        // and the waiting frame with it.
        while (alive && m_passed < wanted) {
            co_await m_passWaiters.next();
        }
        co_return;
    }
    m_running = true;
    while (m_passed < m_requested) {
        const quint64 generation = m_requested;
        QCoro::Task<bool> pass = refreshOnce(generation);
        const bool stored = co_await pass;
        if (!alive)
            co_return;
        // Takes the number read before the pass, not the newest one: a call made meanwhile may
        // have missed its changes in this walk. Set before the waiters wake, as they test it, and
        // also when nothing was stored, so that the loop ends.
        m_passed = generation;
        if (stored)
            emit changed();
        emit refreshed();
        // A slot may have deleted this object, so the flag is tested before the members are used
        // again.
        if (!alive)
            co_return;
        m_passWaiters.wakeAll();
        if (!alive)
            co_return;
    }
    // Nothing is awaited between the loop's last test and this line, so a call is either seen by
    // that test or finds the flag down and runs its own loop.
    m_running = false;
}

QCoro::Task<bool> StorageFigures::refreshOnce(quint64 generation) {
    const auto alive = m_alive.token();
    const StorageFolders folders = m_options.folders ? m_options.folders() : StorageFolders{};
    QDir().mkpath(folders.appData);
    QStringList counted;
    // The same folder may serve several purposes; it is walked once, or its files would be summed
    // twice.
    for (const QString& folder : {folders.appData, folders.commonReceive, folders.imageImport, folders.videoImport}) {
        if (folder.isEmpty() || folder.startsWith(QLatin1String("content://")) || counted.contains(folder))
            continue;
        counted.append(folder);
    }
    const QString temp = tempFolder();
    const int maxFiles = m_options.maxFilesPerWalk;
    // Captures values and not `this`, so the walk can finish after the object is gone.
    QFuture<WalkResult> walking = QtConcurrent::run([counted, temp, maxFiles, starting = m_options.walkStarting]() {
        if (starting)
            starting();
        return walk(counted, temp, maxFiles);
    });
    const WalkResult walked = co_await walking;
    if (!alive)
        co_return false;

    // Stays when there is no service or it reports nothing. A reported 0 is stored as it is, and
    // usageRatio() then gives 0.
    std::int64_t total = StorageSnapshot::kDefaultTotalBytes;
    if (m_options.fileActions) {
        QCoro::Task<std::optional<std::int64_t>> asking = m_options.fileActions->storageTotalBytes(folders.appData);
        const std::optional<std::int64_t> reported = co_await asking;
        if (!alive)
            co_return false;
        if (reported)
            total = *reported;
    }
    const std::int64_t payload = m_options.messages ? m_options.messages->payloadCacheBytes() : 0;
    if (generation < m_stored)
        co_return false; // figures newer than these are already shown
    m_snapshot = StorageSnapshot{walked.usedBytes, walked.tempBytes + payload, total};
    m_stored = generation;
    co_return true;
}

QCoro::Task<void> StorageFigures::clearCache() {
    const auto alive = m_alive.token();
    const QStringList filesInUse = m_options.transfers ? m_options.transfers->filesInUse() : QStringList();
    const QStringList paths = m_options.messages ? payloadPaths(m_options.messages->allMessages()) : QStringList();
    const QString temp = tempFolder();
    QFuture<QSet<QString>> clearing = QtConcurrent::run([temp, filesInUse, paths]() {
        // Deleting comes before the existence check: a file that goes with its temporary folder is
        // then not reported as existing, and a payload that may be its last copy is kept.
        deleteTempEntries(temp, filesInUse);
        return existingPaths(paths);
    });
    const QSet<QString> existing = co_await clearing;
    if (!alive)
        co_return;
    if (m_options.messages) {
        // The history may have changed while the worker ran: work on its current state.
        QList<TransferMessage> changed;
        // A path that joined the history after the worker's list was made is not in `existing`, so
        // its payload stays until the next clearing.
        for (const TransferMessage& message : m_options.messages->allMessages()) {
            TransferMessage cleared = withoutCachedPayloads(message, existing);
            if (!(cleared == message))
                changed.append(std::move(cleared));
        }
        if (!changed.isEmpty()) {
            QCoro::Task<void> saving = m_options.messages->replaceMessages(changed);
            co_await saving;
            if (!alive)
                co_return;
        }
    }
    // Needed even when no message changed, since the worker may have deleted temporary entries.
    QCoro::Task<void> refreshing = refresh();
    co_await refreshing;
}
