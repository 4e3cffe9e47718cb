#include "state/files/stale_path_repair.h"

#include <QDir>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "state/files/local_file_locator.h"
#include "state/files/managed_folders.h"
#include "state/files/readable_file_resolver.h"
#include "state/history/history_data.h"
#include "state/history/message_history_port.h"

namespace {

// One stored path of a picture or video message: its own, or one of its attachments'.
struct StoredPath {
    QString conversationId;
    QString messageId;
    int attachmentIndex = -1; // -1: the message's own path
    QString path;
};

bool isOrdinaryPath(const QString& path) {
    return !path.isEmpty() && !path.startsWith(QLatin1String("content://")) &&
           !path.startsWith(QLatin1String("photos://"));
}

QList<StoredPath> storedPaths(const HistoryData& data) {
    QList<StoredPath> out;
    for (const QString& conversationId : data.messages.keys()) {
        const MessageList* list = data.messages.find(conversationId);
        if (!list)
            continue;
        for (const TransferMessage& message : *list) {
            if (message.kind != TransferKind::image && message.kind != TransferKind::video)
                continue;
            if (message.attachments.isEmpty()) {
                if (isOrdinaryPath(message.localPath.value_or(QString())))
                    out.append({conversationId, message.id, -1, *message.localPath});
                continue;
            }
            for (int i = 0; i < message.attachments.size(); ++i) {
                const QString path = message.attachments[i].localPath.value_or(QString());
                if (isOrdinaryPath(path))
                    out.append({conversationId, message.id, i, path});
            }
        }
    }
    return out;
}

} // namespace

StalePathRepair::StalePathRepair(Options options) : m_options(std::move(options)) {}

StalePathRepair::~StalePathRepair() {
    m_alive.clear();
}

QCoro::Task<bool> StalePathRepair::run() {
    const auto alive = m_alive.token();
    if (!m_options.history || !m_options.resolver || !m_options.managed)
        co_return false;
    // The paths are gathered and stat'ed on a worker, so a large history never holds the event
    // loop. The copy shares the lists; it is dropped once read, before the stats, so a list the
    // loop changes meanwhile is copied only within that read.
    QFuture<QList<StoredPath>> checking = QtConcurrent::run([data = m_options.history->data()]() mutable {
        const QList<StoredPath> stored = storedPaths(std::exchange(data, {}));
        QList<StoredPath> missing;
        for (const StoredPath& entry : stored) {
            if (!LocalFileLocator::localFileExists(entry.path))
                missing.append(entry);
        }
        return missing;
    });
    const QList<StoredPath> missing = co_await checking;
    if (!alive)
        co_return false;

    const QString previews = m_options.previewsFolder.isEmpty() ? QString() : QDir::cleanPath(m_options.previewsFolder);
    bool changed = false;
    int lookups = 0;
    for (const StoredPath& entry : missing) {
        if (lookups++ >= m_options.maxLookups)
            break;
        // The message as it is now: another step may have changed it while this one waited.
        std::optional<TransferMessage> current = m_options.history->messageFor(entry.conversationId, entry.messageId);
        if (!current)
            continue;
        QCoro::Task<std::optional<QString>> locating =
            m_options.resolver->locateMovedFile(*current, entry.attachmentIndex);
        const std::optional<QString> found = co_await locating;
        if (!alive)
            co_return changed;
        if (!found || *found == entry.path || found->startsWith(QLatin1String("photos://")))
            continue;
        if (!previews.isEmpty() && QDir::cleanPath(*found).startsWith(previews + QLatin1Char('/')))
            continue;
        current = m_options.history->messageFor(entry.conversationId, entry.messageId);
        if (!current)
            continue;
        const std::optional<TransferMessage> updated = LocalFileLocator::applyResolvedLocalPath(
            *current, entry.attachmentIndex, entry.path, *found, *m_options.managed);
        if (!updated)
            continue;
        m_options.history->replaceMessage(entry.conversationId, entry.messageId, *updated);
        changed = true;
    }
    co_return changed;
}
