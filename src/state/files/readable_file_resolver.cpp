/*
 * Finds a file that can be read for a message, going from the cheapest source to the dearest:
 * stored path, cached preview, then a search by name and size through the index. A file found by
 * the search is written back into the message on request, and an image gets its preview cached on
 * the way out. resolveForPreview sits on top and sends videos to their thumbnails instead. Stages
 * whose helper is null in the options are skipped.
 */
#include "state/files/readable_file_resolver.h"

#include <QFileInfo>

#include "state/files/file_message_store.h"
#include "state/files/managed_folders.h"
#include "state/files/media_previews.h"
#include "utils/clock.h"

// m_options is declared before m_index, so it is already filled when the clock is read from it.
// The index keeps a reference to that clock, which must therefore outlive the resolver.
ReadableFileResolver::ReadableFileResolver(Options options)
    : m_options(std::move(options)), m_index(m_options.clock ? *m_options.clock : Clock::system()) {}

ReadableFileResolver::~ReadableFileResolver() = default;

QCoro::Task<std::optional<QString>>
ReadableFileResolver::resolveReadableLocalPath(TransferMessage message, bool writeBack, int attachmentIndex) {
    const auto alive = m_alive.token();
    // An index outside the list, -1 included, means the message's own file.
    const bool hasAttachment = attachmentIndex >= 0 && attachmentIndex < message.attachments.size();
    const QString start =
        MediaPreviews::keyPath(message, hasAttachment ? attachmentIndex : MediaPreviews::kNoAttachment);
    const int index = hasAttachment ? attachmentIndex : MediaPreviews::kNoAttachment;
    const bool image = message.kind == TransferKind::image;

    if (!start.isEmpty()) {
        // Returned without checking that it can still be read.
        if (start.startsWith(QLatin1String("content://")))
            co_return start;
        if (!start.startsWith(QLatin1String("photos://")) && LocalFileLocator::localFileExists(start)) {
            if (image && m_options.previews) {
                // Cached while the original is still there, so the copy can stand in for it once
                // the file is gone.
                QCoro::Task<void> caching = m_options.previews->ensureCached(message, start, index);
                co_await caching;
            }
            co_return start;
        }
    }
    // A video's preview is a JPEG thumbnail and cannot replace the video. For other kinds a
    // preview hit ends the lookup, so no search or write-back follows.
    if (message.kind != TransferKind::video && m_options.previews) {
        const QString preview = m_options.previews->previewFile(message.id, index, start);
        if (QFileInfo(preview).isFile())
            co_return preview;
    }
    QCoro::Task<std::optional<QString>> locating = locateMovedFile(message, attachmentIndex);
    const std::optional<QString> found = co_await locating;
    if (!alive || !found)
        co_return std::nullopt;

    // A list built here, not braced at the call: GCC 12 cannot keep a braced list in a coroutine frame.
    QList<TransferMessage> changed;
    if (writeBack && m_options.messages && m_options.managed) {
        // The message may have changed in the history during the search, so the new path is
        // applied to the current version; saving the passed copy could undo those changes.
        const TransferMessage current = m_options.messages->currentMessage(message.id).value_or(message);
        const std::optional<TransferMessage> updated =
            LocalFileLocator::applyResolvedLocalPath(current, index, start, *found, *m_options.managed);
        if (updated)
            changed.append(*updated);
    }
    if (!changed.isEmpty()) {
        QCoro::Task<void> saving = m_options.messages->replaceMessages(changed);
        co_await saving;
        if (!alive)
            co_return found;
    }
    if (image && m_options.previews) {
        // No key path is given, so the preview is named by the found file. That matches the stored
        // path once the write-back has been saved.
        QCoro::Task<void> caching = m_options.previews->ensureCached(message, *found, index);
        co_await caching;
    }
    co_return found;
}

QCoro::Task<std::optional<QString>> ReadableFileResolver::locateMovedFile(TransferMessage message,
                                                                          int attachmentIndex) {
    // Other kinds stop here, before any folder is listed.
    if (message.kind != TransferKind::image && message.kind != TransferKind::video)
        co_return std::nullopt;
    const bool hasAttachment = attachmentIndex >= 0 && attachmentIndex < message.attachments.size();
    const QString start =
        MediaPreviews::keyPath(message, hasAttachment ? attachmentIndex : MediaPreviews::kNoAttachment);
    const QString name =
        hasAttachment ? message.attachments[attachmentIndex].name : message.fileName.value_or(QString());
    if (name.isEmpty() || !m_options.searchFolders)
        co_return std::nullopt;
    // The counters are ignored in the search, so the size must match as well.
    const std::int64_t bytes = hasAttachment ? message.attachments[attachmentIndex].bytes : message.bytes.value_or(-1);
    // A message of unknown size passes -1, which turns the size test off and lets the name alone
    // decide; a known size of 0 is still compared.
    QCoro::Task<std::optional<QString>> locating =
        m_index.find(LocalFileLocator::searchOrder(message.kind, m_options.searchFolders(message.kind)),
                     LocalFileLocator::candidateNames(name, start), bytes);
    co_return co_await locating;
}

QCoro::Task<std::optional<QString>> ReadableFileResolver::resolveForPreview(TransferMessage message,
                                                                            int attachmentIndex) {
    // Without a preview component a video falls through to its readable path, so the caller gets
    // the video file itself.
    if (message.kind == TransferKind::video && m_options.previews) {
        QCoro::Task<std::optional<QString>> thumbnail =
            m_options.previews->resolveVideoThumbnailPath(std::move(message), attachmentIndex);
        co_return co_await thumbnail;
    }
    QCoro::Task<std::optional<QString>> readable = resolveReadableLocalPath(std::move(message), true, attachmentIndex);
    co_return co_await readable;
}
