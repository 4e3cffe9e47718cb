#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "utils/async_guard.h"

class FileActionsService;

// Previews of picture and video messages, kept in "previews" of the application-data folder: a
// byte copy of an image, or a JPEG thumbnail of a video that the host makes. Each preview is
// named by a hash of the message id, the attachment's index and the file's full path, so two
// attachments of one name, or names that differ only in symbols, never share a preview.
class MediaPreviews final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MediaPreviews)

public:
    // Index that stands for the message's own file rather than one of its attachments.
    static constexpr int kNoAttachment = -1;

    // Finds a readable file for a message or one of its attachments (with write-back); the
    // local-file component gives it.
    using ReadablePath = std::function<QCoro::Task<std::optional<QString>>(TransferMessage, int attachmentIndex)>;

    struct Options {
        QString dataFolder;
        const FileActionsService* fileActions = nullptr; // none: no video thumbnails
        ReadablePath readablePath;
    };

    explicit MediaPreviews(Options options, QObject* parent = nullptr);
    ~MediaPreviews() override;

    QString previewsFolder() const;
    // The preview file of a message's file (or attachment) stored at `path`.
    QString previewFile(const QString& messageId, int attachmentIndex, const QString& path) const;
    // The stored path a preview is named by: the attachment's local path, else the message's.
    static QString keyPath(const TransferMessage& message, int attachmentIndex);

    // Makes the preview of `sourcePath` for an image (a copy, when missing or of another length)
    // or a video (a thumbnail, when missing or empty), named by `keyPath` (the source itself when
    // empty). Never fails its caller.
    QCoro::Task<void> ensureCached(TransferMessage message, QString sourcePath, int attachmentIndex = kNoAttachment,
                                   QString keyPath = {});
    // Every file of an image or video message gets its preview; the message comes back unchanged.
    // `sources`, when given, names the file to read for each attachment (or the message's own
    // file) where it differs from the stored path (a working copy being sent); the previews are
    // named by the stored paths all the same, so they are found once the file is gone.
    QCoro::Task<TransferMessage> withPreviewsCached(TransferMessage message, QStringList sources = {});
    // The thumbnail of a video message or attachment; requests for the same one while it is made
    // share one host call.
    QCoro::Task<std::optional<QString>> resolveVideoThumbnailPath(TransferMessage message,
                                                                  int attachmentIndex = kNoAttachment);

    // Puts an image message (each of its attachments) into the system photo library through the
    // host; true when at least one was saved. An item already in a library ("photos://") counts
    // as saved without asking; a host without a library saves nothing.
    QCoro::Task<bool> saveImageToPhotos(TransferMessage message);

private:
    struct Attempt;
    static void finish(const std::shared_ptr<Attempt>& attempt, std::optional<QString> result);

    QCoro::Task<std::optional<QString>> runAttempt(TransferMessage message, int attachmentIndex);
    QCoro::Task<bool> generateThumbnail(QString outputPath, QString videoPath);
    QCoro::Task<bool> saveToPhotos(QString name, std::optional<QString> payload, std::optional<QString> path);

    Options m_options;
    // Running thumbnail attempts by key. Each waiter holds its attempt, so an attempt ended by the
    // destructor still wakes its waiters after this object is gone.
    QHash<QString, std::shared_ptr<Attempt>> m_attempts;
    AliveFlag m_alive;
};
