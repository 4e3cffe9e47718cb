/*
 * Turns a message's kind, status, direction and age into the words, colors and icon names of a
 * history row, and decides whether the message can be opened. The functions keep no state: the
 * caller passes the texts, the theme's darkness and the current time, so results must be asked for
 * again when one of these changes.
 */
#include "app/desktop/history/history_row_texts.h"

#include "app/localization/app_texts.h"
#include "widgets/shared_format.h"

namespace HistoryRowTexts {

namespace {

constexpr std::int64_t kMicrosPerMinute = 60LL * 1000 * 1000;
constexpr std::int64_t kMinutesPerHour = 60;
constexpr std::int64_t kMinutesPerDay = 24 * kMinutesPerHour;

constexpr QRgb kErrorRed = 0xFFFF3B30;
constexpr QRgb kReceivedGreen = 0xFF20A65A;
constexpr QRgb kAccent = 0xFF2F7DFF;
constexpr QRgb kGreyDark = 0xFF8E9CB3;
constexpr QRgb kGreyLight = 0xFF6B7280;

QString t(const AppTexts& texts, const char* key) {
    return texts.t(QString::fromLatin1(key));
}

} // namespace

QString kindName(const AppTexts& texts, TransferKind kind) {
    switch (kind) {
    case TransferKind::text:
        return t(texts, "kindText");
    case TransferKind::image:
        return t(texts, "kindImage");
    case TransferKind::video:
        return t(texts, "kindVideo");
    case TransferKind::audio:
        return t(texts, "kindAudio");
    case TransferKind::file:
        return t(texts, "kindFile");
    case TransferKind::clipboard:
        return t(texts, "kindClipboard");
    case TransferKind::folderZip:
        return t(texts, "kindFolderZip");
    }
    // Reached only by a value outside the enumerators, which is then named as a plain file.
    return t(texts, "kindFile");
}

QString kindLabel(const AppTexts& texts, const TransferMessage& message) {
    const QString name = kindName(texts, message.kind);
    // The size is optional: an unknown one leaves the bare name, while a known size of zero is
    // still shown.
    if (!message.bytes) {
        return name;
    }
    return name + QStringLiteral(" · ") + SharedFormat::formatBytes(*message.bytes);
}

QString statusText(const AppTexts& texts, TransferStatus status, bool outgoing) {
    switch (status) {
    case TransferStatus::sending:
        return t(texts, "sending");
    case TransferStatus::sent:
        return t(texts, "sent");
    case TransferStatus::receiving:
        return t(texts, "pendingReceive");
    case TransferStatus::received:
        return t(texts, "received");
    case TransferStatus::pending:
        return t(texts, "pendingConfirm");
    case TransferStatus::paused:
        return t(texts, "paused");
    case TransferStatus::failed:
        return t(texts, "failed");
    case TransferStatus::rejected:
        return outgoing ? t(texts, "rejectedByPeer") : t(texts, "rejected");
    case TransferStatus::cancelled:
        return t(texts, "cancelled");
    case TransferStatus::queued:
        return t(texts, "queued");
    }
    return {};
}

bool endedBadly(TransferStatus status) {
    return status == TransferStatus::failed || status == TransferStatus::rejected ||
           status == TransferStatus::cancelled;
}

// The order of the tests matters: a bad end is red in both directions, and only then does the
// direction count. An outgoing paused message gets the accent, an incoming paused one the grey of
// the theme.
QColor statusColor(TransferStatus status, bool outgoing, bool dark) {
    if (endedBadly(status)) {
        return QColor::fromRgba(kErrorRed);
    }
    if (status == TransferStatus::received) {
        return QColor::fromRgba(kReceivedGreen);
    }
    if (status == TransferStatus::sent || outgoing) {
        return QColor::fromRgba(kAccent);
    }
    return QColor::fromRgba(dark ? kGreyDark : kGreyLight);
}

QString timeText(const AppTexts& texts, const DateTime& time, const DateTime& now) {
    // Whole minutes, with the rest dropped: 119 minutes reads as 1 hour and 1439 as 23 hours,
    // while 1440 becomes 1 day. A time ahead of now gives zero or less and reads as "justNow".
    const std::int64_t minutes = (now.micros - time.micros) / kMicrosPerMinute;
    if (minutes < 1) {
        return t(texts, "justNow");
    }
    if (minutes < kMinutesPerHour) {
        return texts.minutesAgo(minutes);
    }
    if (minutes >= kMinutesPerDay) {
        return texts.daysAgo(minutes / kMinutesPerDay);
    }
    return texts.hoursAgo(minutes / kMinutesPerHour);
}

// Two conditions must hold: the transfer's status allows opening, and there is something to open.
// Incoming messages must be fully received; outgoing ones are refused only while sending, paused
// or pending, so a failed one can still be opened from its source.
bool canOpen(const TransferMessage& message) {
    if (message.kind == TransferKind::text || message.kind == TransferKind::clipboard) {
        return false;
    }
    const bool outgoing = message.direction == TransferDirection::outgoing;
    if (!outgoing && message.status != TransferStatus::received) {
        return false;
    }
    if (outgoing && (message.status == TransferStatus::sending || message.status == TransferStatus::paused ||
                     message.status == TransferStatus::pending)) {
        return false;
    }
    // A path, a non-empty embedded payload or one openable attachment is enough, tried in that
    // order. The path counts by being set; the disk is not looked at here.
    if (message.localPath) {
        return true;
    }
    if (message.payloadBase64 && !message.payloadBase64->isEmpty()) {
        return true;
    }
    for (const TransferAttachment& attachment : message.attachments) {
        if (SharedFormat::canOpenAttachment(attachment)) {
            return true;
        }
    }
    return false;
}

// A text message is titled by its own words, uncut. Two or more images get a group title; a single
// image falls through to its file name, and to the kind's name if it has none.
QString title(const AppTexts& texts, const TransferMessage& message) {
    if (message.kind == TransferKind::text) {
        return message.text.value_or(t(texts, "textMessage"));
    }
    if (message.kind == TransferKind::image) {
        const qsizetype count = message.fileAttachments().size();
        if (count >= 2) {
            return SharedFormat::imageGroupTitle(texts, count);
        }
    }
    return message.fileName.value_or(kindName(texts, message.kind));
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
    // Shared by text, clipboard and any value outside the enumerators.
    return QStringLiteral("file.text");
}

} // namespace HistoryRowTexts
