#pragma once

#include <QList>
#include <QObject>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "utils/async_guard.h"
#include "utils/waiter_list.h"

class ActiveTransferFiles;
class FileActionsService;
class FileMessageStore;

// How much disk space the program uses, how much of it is cache, and the volume's capacity.
struct StorageSnapshot {
    // Capacity shown when the host gives no usable figure.
    static constexpr std::int64_t kDefaultTotalBytes = 10LL * 1024 * 1024 * 1024;

    std::int64_t usedBytes = 0;
    std::int64_t cacheBytes = 0;
    std::int64_t totalBytes = kDefaultTotalBytes;

    // used / total clamped to 0..1; 0 for a total below 1.
    double usageRatio() const;
    bool operator==(const StorageSnapshot&) const = default;
};

// The folders whose files count as used.
struct StorageFolders {
    QString appData;
    QString commonReceive; // the common folder of the settings, else the default receive folder
    QString imageImport;
    QString videoImport;
};

// Computes the storage figures and clears the cache (the program's own temporary entries and the
// inline payloads the history no longer needs). Folder walks run on a worker; refreshes asked for
// while one runs are folded into one more, and a refresh never stores figures older than the
// ones it replaces.
class StorageFigures final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StorageFigures)

public:
    // Files counted per folder walk, so a refresh stays bounded however large a folder grows.
    static constexpr int kMaxFilesPerWalk = 4000;
    // Refreshes after changes of the history start at most this often: a stream of texts would
    // otherwise keep a worker walking the folders back to back and redraw the figures each time.
    static constexpr int kChangeRefreshGapMs = 1000;

    struct Options {
        FileMessageStore* messages = nullptr;
        const ActiveTransferFiles* transfers = nullptr;
        const FileActionsService* fileActions = nullptr; // none: the default capacity
        std::function<StorageFolders()> folders;
        QString tempFolder; // empty: the system's temporary folder
        int maxFilesPerWalk = kMaxFilesPerWalk;
        int changeRefreshGapMs = kChangeRefreshGapMs;
        std::function<void()> walkStarting; // runs on the worker before each walk (tests hold a pass open)
    };

    explicit StorageFigures(Options options, QObject* parent = nullptr);
    ~StorageFigures() override;

    const StorageSnapshot& snapshot() const { return m_snapshot; }

    // Recomputes the snapshot; completes once figures at least as new as this call are stored.
    QCoro::Task<void> refresh();
    // A refresh for a change that nothing awaits: at once when none started within the gap, else
    // one at the gap's end that covers every change asked for until then.
    void refreshAfterChange();
    bool changeRefreshWaiting() const { return m_changeRefresh.isActive(); }
    // Deletes the temporary entries and drops inline payloads that are not needed, then refreshes.
    QCoro::Task<void> clearCache();

    // Decoded size of a base64 text from its length: length * 3 / 4, halves rounded up.
    static std::int64_t payloadBytes(const std::optional<QString>& base64);
    static std::int64_t payloadCacheBytes(const QList<TransferMessage>& messages);
    // Size of the plain files below `folder` (links not followed), the first `maxFiles` counted.
    static std::int64_t directorySize(const QString& folder, int maxFiles);
    // A direct entry of the temporary folder this program made: a file "ondalix-*" or a folder
    // "ParlioSelection*" (and the older names), owned by this user and not a link.
    static bool isAppTempCacheEntry(const QString& path);
    // The message with the payloads dropped that clearing the cache removes; `existing` holds the
    // local paths known to name a file or folder.
    static TransferMessage withoutCachedPayloads(const TransferMessage& message, const QSet<QString>& existing);

signals:
    void changed();
    // A pass of the refresh loop ended (its figures stored, or kept the old ones on failure).
    void refreshed();

private:
    QString tempFolder() const;
    void startChangeRefresh();
    QCoro::Task<bool> refreshOnce(quint64 generation);

    Options m_options;
    StorageSnapshot m_snapshot;
    quint64 m_requested = 0; // generation of the newest refresh asked for
    quint64 m_stored = 0;    // generation of the figures in m_snapshot
    quint64 m_passed = 0;    // generation of the newest pass that ended

    bool m_running = false;
    QTimer m_changeRefresh;          // the change refresh waiting for the gap to end
    QElapsedTimer m_sinceChangeRefresh; // since the last change refresh started
    WaiterList m_passWaiters; // woken at the end of each pass of the refresh loop
    AliveFlag m_alive;
};
