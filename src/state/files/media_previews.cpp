/*
 * Keeps preview files for pictures and videos in one folder under the data folder. A picture's
 * preview is a full copy made on a worker thread, while a video's is a thumbnail asked of the
 * host. The file name is a hash of message, attachment index and stored path, so writing and
 * looking up must use the same three values. Requests for the same video thumbnail share one
 * running attempt. Since this object may be destroyed while a coroutine waits, a token taken at
 * the start is tested after a wait before members are used again.
 */
#include "state/files/media_previews.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/local_path.h"
#include "services/host_channels/file_actions_service.h"
#include "state/transfers/received_files.h"

namespace {

// Size of a file, or -1 when it is missing or not a plain file.
qint64 fileLength(const QString& path) {
    // An empty file gives 0, not -1, so callers that need a usable preview ask for at least 1.
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

// Copies through a side file and a rename, so a reader never sees half a preview.
bool copyOver(const QString& source, const QString& target) {
    // QFile::copy refuses to write over an existing file, so a side file left by an interrupted
    // copy would block each later one.
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(source, part))
        return false;
    // QFile::rename does not replace an existing file either, so the old preview has to go first.
    // For that moment a reader finds no preview at all.
    QFile::remove(target);
    if (QFile::rename(part, target))
        return true;
    QFile::remove(part);
    return false;
}

// The file read for entry `i`: the given source, else the stored path itself.
QString sourceFor(const QStringList& sources, int i, const QString& stored) {
    // The list may be shorter than the attachments. With sources {"", "/tmp/b"}, entry 0 reads its
    // stored path, entry 1 reads /tmp/b and entry 2 its stored path again.
    return i < sources.size() && !sources[i].isEmpty() ? sources[i] : stored;
}

} // namespace

// One host call for a thumbnail and the coroutines waiting for its answer. They are woken from
// the event loop, never inside the stack of the caller that ends the attempt.
struct MediaPreviews::Attempt {
    // Set once, together with the result, before any waiter is woken.
    bool done = false;
    std::optional<QString> result;
    QList<std::coroutine_handle<>> waiting;

    // The awaiter shares ownership of the attempt, so the result can still be read after the
    // attempt has left m_attempts. If it is already done, the coroutine goes on without
    // suspending.
    struct Ended {
        std::shared_ptr<Attempt> attempt;
        bool await_ready() const noexcept { return attempt->done; }
        void await_suspend(std::coroutine_handle<> waiter) { attempt->waiting.append(waiter); }
        void await_resume() const noexcept {}
    };
};

// The first result stands and later calls change nothing, so the destructor and the coroutine that
// began the attempt can both come here.
void MediaPreviews::finish(const std::shared_ptr<Attempt>& attempt, std::optional<QString> result) {
    if (attempt->done)
        return;
    attempt->done = true;
    attempt->result = std::move(result);
    // The list is emptied before the wake-ups are queued, so each handle is resumed once; resuming
    // a handle twice is undefined.
    const QList<std::coroutine_handle<>> waiting = std::exchange(attempt->waiting, {});
    for (const std::coroutine_handle<> waiter : waiting)
        QTimer::singleShot(0, [waiter]() { waiter.resume(); });
}

MediaPreviews::MediaPreviews(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

MediaPreviews::~MediaPreviews() {
    // Tokens are cleared first, so coroutines that wake later see that the object is gone and
    // leave its members alone.
    m_alive.clear();
    // Waiters wake with no thumbnail; each holds its attempt, so none is left suspended for good.
    for (const std::shared_ptr<Attempt>& attempt : std::as_const(m_attempts))
        finish(attempt, std::nullopt);
}

QString MediaPreviews::previewsFolder() const {
    return QDir(m_options.dataFolder).filePath(QStringLiteral("previews"));
}

// Sizes count UTF-8 bytes. Id "ab", index 0 and path "/x" are hashed as "2:ab|0|2:/x".
QString MediaPreviews::previewFile(const QString& messageId, int attachmentIndex, const QString& path) const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Lengths first, so no two different triples hash the same text.
    const QByteArray id = messageId.toUtf8();
    const QByteArray file = path.toUtf8();
    hash.addData(QByteArray::number(id.size()) + ':' + id + '|' + QByteArray::number(attachmentIndex) + '|' +
                 QByteArray::number(file.size()) + ':' + file);
    // Forty hex digits give a name of fixed length, however long the path is, with no characters a
    // file system could object to.
    return QDir(previewsFolder()).filePath(QString::fromLatin1(hash.result().toHex().left(40)));
}

// An index out of range, or an attachment without a path, falls back to the message's own path,
// and to an empty string when there is none.
QString MediaPreviews::keyPath(const TransferMessage& message, int attachmentIndex) {
    if (attachmentIndex >= 0 && attachmentIndex < message.attachments.size()) {
        const auto& path = message.attachments[attachmentIndex].localPath;
        if (path && !path->isEmpty())
            return *path;
    }
    return message.localPath.value_or(QString());
}

// The preview is named after keyPath, the path stored in the message, even when the bytes are read
// from sourcePath. A file read from another place is thus found again under its stored path. The
// parameters are values because they must last through the waits.
QCoro::Task<void> MediaPreviews::ensureCached(TransferMessage message, QString sourcePath, int attachmentIndex,
                                              QString keyPath) {
    const auto alive = m_alive.token();
    const QString preview = previewFile(message.id, attachmentIndex, keyPath.isEmpty() ? sourcePath : keyPath);
    if (message.kind == TransferKind::video) {
        QFuture<qint64> measuring = QtConcurrent::run([preview]() { return fileLength(preview); });
        const qint64 length = co_await measuring;
        // A thumbnail of 1 byte or more is kept without comparing it to the video; a missing one
        // (-1) or an empty one (0) is made anew.
        if (!alive || length >= 1)
            co_return;
        // The outcome is dropped: after a failure resolveVideoThumbnailPath finds no file and
        // tries again.
        QCoro::Task<bool> making = generateThumbnail(preview, sourcePath);
        co_await making;
        co_return;
    }
    if (message.kind != TransferKind::image || sourcePath.isEmpty() || isLocalPathReference(sourcePath))
        co_return;
    const QString folder = previewsFolder();
    // Copying may take a while for a large picture: off the event loop.
    QFuture<void> copying = QtConcurrent::run([folder, preview, sourcePath]() {
        // A missing source ends the work before the preview is touched, so an earlier copy
        // outlives its original.
        const qint64 source = fileLength(sourcePath);
        if (source < 0)
            return;
        // Equal sizes count as already copied: a source of 5000 bytes with a preview of 5000 bytes
        // is skipped. An empty source does not take this way out.
        if (source > 0 && fileLength(preview) == source)
            return;
        QDir().mkpath(folder);
        copyOver(sourcePath, preview);
    });
    co_await copying;
}

// The message comes back unchanged; the work is the files left on disk. Attachments are handled
// one after another, so at most one copy or host call runs for this message at a time.
QCoro::Task<TransferMessage> MediaPreviews::withPreviewsCached(TransferMessage message, QStringList sources) {
    const auto alive = m_alive.token();
    if (message.kind != TransferKind::image && message.kind != TransferKind::video)
        co_return message;
    if (message.attachments.isEmpty()) {
        if (message.localPath && !message.localPath->isEmpty()) {
            QCoro::Task<void> caching =
                ensureCached(message, sourceFor(sources, 0, *message.localPath), kNoAttachment, *message.localPath);
            co_await caching;
        }
        co_return message;
    }
    for (int i = 0; i < message.attachments.size(); ++i) {
        const auto& path = message.attachments[i].localPath;
        if (path && !path->isEmpty()) {
            QCoro::Task<void> caching = ensureCached(message, sourceFor(sources, i, *path), i, *path);
            co_await caching;
        }
        // The next round would use members of this object, so the loop stops once it is gone.
        if (!alive)
            co_return message;
    }
    co_return message;
}

QCoro::Task<std::optional<QString>> MediaPreviews::resolveVideoThumbnailPath(TransferMessage message,
                                                                             int attachmentIndex) {
    const auto alive = m_alive.token();
    const QString stored = keyPath(message, attachmentIndex);
    const QString preview = previewFile(message.id, attachmentIndex, stored);
    // The quick way out: an existing thumbnail needs neither an attempt nor a host call.
    if (fileLength(preview) >= 1)
        co_return preview;

    const QString key =
        message.id + QStringLiteral("::") + QString::number(attachmentIndex) + QStringLiteral("::") + stored;
    // A second request for the same thumbnail waits for the first one's answer. After the wait it
    // reads only its own pointer to the attempt, so it needs no test of the token.
    const std::shared_ptr<Attempt> running = m_attempts.value(key);
    if (running) {
        Attempt::Ended ended{running};
        co_await ended;
        const std::optional<QString> shared = running->result; // a copy: each waiter takes its own
        co_return shared;
    }
    const auto attempt = std::make_shared<Attempt>();
    // Entered before runAttempt is called, since that may suspend and a request arriving meanwhile
    // must find this entry.
    m_attempts.insert(key, attempt);
    QCoro::Task<std::optional<QString>> attempting = runAttempt(message, attachmentIndex);
    const std::optional<QString> result = co_await attempting;
    if (!alive) // the destructor has ended the attempt and woken its waiters
        co_return std::nullopt;
    // Removed whether it worked or not, so a failure is not remembered and the next request starts
    // afresh.
    m_attempts.remove(key);
    finish(attempt, result);
    co_return result;
}

// Finds a readable video first, then has the thumbnail made from it. No finder, no file or no
// thumbnail all give an empty result.
QCoro::Task<std::optional<QString>> MediaPreviews::runAttempt(TransferMessage message, int attachmentIndex) {
    const auto alive = m_alive.token();
    if (!m_options.readablePath)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> finding = m_options.readablePath(message, attachmentIndex);
    const std::optional<QString> source = co_await finding;
    if (!alive || !source || source->isEmpty())
        co_return std::nullopt;
    // Named after the stored path and not after the source just found, because
    // resolveVideoThumbnailPath looks under that name.
    const QString preview = previewFile(message.id, attachmentIndex, keyPath(message, attachmentIndex));
    QCoro::Task<bool> making = generateThumbnail(preview, *source);
    const bool made = co_await making;
    // The host's yes is not enough: the file must be there and hold at least 1 byte.
    if (!alive || !made || fileLength(preview) < 1)
        co_return std::nullopt;
    co_return preview;
}

QCoro::Task<bool> MediaPreviews::generateThumbnail(QString outputPath, QString videoPath) {
    const auto alive = m_alive.token();
    if (!m_options.fileActions)
        co_return false;
    // The previews folder may not exist before the first thumbnail, and the host is given a path
    // inside it.
    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    QCoro::Task<bool> asking = m_options.fileActions->generateVideoThumbnail(videoPath, outputPath);
    const bool made = co_await asking;
    co_return alive&& made;
}

QCoro::Task<bool> MediaPreviews::saveImageToPhotos(TransferMessage message) {
    const auto alive = m_alive.token();
    if (message.kind != TransferKind::image)
        co_return false;
    if (message.attachments.isEmpty()) {
        if (!message.fileName || message.fileName->isEmpty())
            co_return false;
        QCoro::Task<bool> saving = saveToPhotos(*message.fileName, message.payloadBase64, message.localPath);
        co_return co_await saving;
    }
    // Every attachment is tried, whatever the ones before gave.
    bool any = false;
    // The list belongs to the copy of the message in this coroutine's frame, so it stays valid
    // across the waits.
    for (const TransferAttachment& attachment : message.attachments) {
        QCoro::Task<bool> saving = saveToPhotos(attachment.name, attachment.payloadBase64, attachment.localPath);
        const bool saved = co_await saving;
        if (!alive)
            co_return false;
        // One success is enough: results false, true, false give true.
        any = saved || any;
    }
    co_return any;
}

// A payload held in the message is preferred to the path. If saving it fails, that is the answer
// and the path is not tried.
QCoro::Task<bool> MediaPreviews::saveToPhotos(QString name, std::optional<QString> payload,
                                              std::optional<QString> path) {
    const QString kind = transferKindName(TransferKind::image);
    const QString safeName = ReceivedFiles::withSafeSeparators(name);
    if (payload && !payload->isEmpty()) {
        if (!m_options.fileActions)
            co_return false;
        QCoro::Task<bool> saving = m_options.fileActions->saveReceivedFile(safeName, *payload, kind);
        co_return co_await saving;
    }
    if (!path || path->isEmpty())
        co_return false;
    // Tested before the host service, so such a picture counts as saved even when there is no host
    // to ask.
    if (path->startsWith(QLatin1String("photos://")))
        co_return true; // already in the library
    if (!m_options.fileActions)
        co_return false;
    QCoro::Task<bool> saving = m_options.fileActions->saveReceivedFileFromPath(safeName, *path, kind);
    co_return co_await saving;
}
