/*
 * Chooses the words, icon and picture a history row shows for a transfer. The functions keep no
 * state and work by fallback, taking the most specific value the record has and ending in a
 * general text, icon or empty source. title() and mediaName() both ask imageGroupTitle() first
 * about pictures sent together, so a group reads the same in either.
 */
#include "app/history/history_row_texts.h"

#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "app/views/image_store.h"
#include "app/shared_format.h"

namespace HistoryRowTexts {

bool endedBadly(TransferStatus status) {
    return status == TransferStatus::failed || status == TransferStatus::rejected ||
           status == TransferStatus::cancelled;
}

QString title(const AppTexts& texts, const TransferMessage& message) {
    // Text messages show their content as the title, so they are settled before any file name is
    // looked at.
    if (message.kind == TransferKind::text) {
        return message.text.value_or(texts.t(QStringLiteral("textMessage")));
    }
    if (const std::optional<QString> group = imageGroupTitle(texts, message)) {
        return *group;
    }
    // Only an absent name falls back to the kind's name; a name that is present but empty is
    // returned as it is.
    return message.fileName.value_or(DesktopFormat::kindName(texts, message.kind));
}

std::optional<QString> imageGroupTitle(const AppTexts& texts, const TransferMessage& message) {
    if (message.kind != TransferKind::image) {
        return std::nullopt;
    }
    const qsizetype count = message.fileAttachments().size();
    // A single picture is no group: with one attachment the callers go on to its file name, and
    // from two on the count makes the title.
    if (count < 2) {
        return std::nullopt;
    }
    return SharedFormat::imageGroupTitle(texts, count);
}

QString kindIcon(TransferKind kind) {
    switch (kind) {
    case TransferKind::image:
        return QStringLiteral("file.image");
    case TransferKind::video:
        return QStringLiteral("file.video");
    case TransferKind::audio:
        return QStringLiteral("file.audio");
    case TransferKind::file:
        return QStringLiteral("file.pdf");
    case TransferKind::folderZip:
        return QStringLiteral("file.zip");
    case TransferKind::text:
    case TransferKind::clipboard:
        break;
    }
    // Text and clipboard share this icon, as would a kind the switch does not list.
    return QStringLiteral("file.text");
}

QString mediaName(const AppTexts& texts, const TransferMessage& message) {
    if (const std::optional<QString> group = imageGroupTitle(texts, message)) {
        return *group;
    }
    // Without a file name the title is the plural section text, "videos" for a video and "images"
    // for any other kind.
    return message.fileName.value_or(
        texts.t(message.kind == TransferKind::video ? QStringLiteral("videos") : QStringLiteral("images")));
}

QString pictureSource(ImageStore* images, const TransferMessage& message) {
    // A video is no picture: its thumbnail comes from the host (VideoThumbnail in the views).
    if (!images || message.kind != TransferKind::image) {
        return {};
    }
    // Takes the first attachment that yields a source, so a group is shown by its earliest usable
    // picture. Within one attachment the local file goes before the embedded data.
    for (const TransferAttachment& attachment : message.fileAttachments()) {
        if (attachment.localPath && !attachment.localPath->isEmpty()) {
            const QString source = ImageStore::fileSource(*attachment.localPath);
            // An empty source means the path gave no picture, so the search goes on to this
            // attachment's embedded data and then to the next attachment.
            if (!source.isEmpty()) {
                return source;
            }
        }
        if (message.kind == TransferKind::image && attachment.payloadBase64 && !attachment.payloadBase64->isEmpty()) {
            // The key joins message id and attachment name, such as "m1/cat.png", which keeps
            // equally named pictures of different messages apart.
            return images->payloadSource(message.id + QLatin1Char('/') + attachment.name, *attachment.payloadBase64);
        }
    }
    // Reached when there is no usable file or data, for example when the attachment list is empty;
    // callers must expect an empty source.
    return {};
}

} // namespace HistoryRowTexts
