/*
 * Turns message and time values into what a row shows: a relative time, a preview, a kind label, a
 * status word and colour, and whether there is something to open. The functions are switches or
 * ladders of early returns, so the order of the tests decides which case wins. Times are compared
 * in microseconds and cut down to whole units by integer division. kindName is the shared
 * fallback: the preview uses it when a message has no file name, and the label puts the size after
 * it.
 */
#include "app/desktop/desktop_format.h"

#include <algorithm>

#include "app/localization/app_texts.h"
#include "models/local_zone_offsets.h"
#include "theme/app_colors.h"
#include "app/shared_format.h"

namespace DesktopFormat {

namespace {

// The 64-bit type matters: a day is 86'400'000'000 microseconds, more than 32 bits can hold.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr std::int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;
// Below this a conversation row still reads "just now".
constexpr std::int64_t kJustNowSeconds = 10;

constexpr std::uint32_t kReceivedGreen = 0xFF20A65A;
constexpr std::uint32_t kDarkGrey = 0xFF8E9CB3;
constexpr std::uint32_t kLightGrey = 0xFF6B7280;

bool hasText(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

} // namespace

QString conversationTimeText(const AppTexts& texts, const DateTime& time, const DateTime& now) {
    // Tested first, because a zero time would otherwise run down the ladder and show as a date in
    // 1970 or so.
    if (time.micros == 0) {
        return {};
    }
    // Truncating division keeps a future time (negative d) on "just now".
    const std::int64_t d = now.micros - time.micros;
    if (d / kMicrosPerSecond < kJustNowSeconds) {
        return texts.t(QStringLiteral("justNow"));
    }
    if (d / kMicrosPerMinute < 60) {
        // From 10 to 59 seconds the division gives 0, so it is raised to 1: 45 s reads as one
        // minute.
        return texts.minutesAgo(std::max<std::int64_t>(d / kMicrosPerMinute, 1));
    }
    if (d / kMicrosPerHour < 24) {
        return texts.hoursAgo(d / kMicrosPerHour);
    }
    const QDate date = LocalZoneOffsets::localWallClock(time.millis()).date();
    // There is no year and no zero padding: 5 March reads 3/5.
    return QStringLiteral("%1/%2").arg(date.month()).arg(date.day());
}

QString historyTimeText(const AppTexts& texts, const DateTime& time, const DateTime& now) {
    const std::int64_t d = now.micros - time.micros;
    // The whole first minute is "justNow" here, so the minute count below is at least 1 and needs
    // no raising: 45 s stops at this line, while conversationTimeText calls it one minute. A
    // future time gives zero or less and stops here too.
    if (d / kMicrosPerMinute < 1) {
        return texts.t(QStringLiteral("justNow"));
    }
    if (d / kMicrosPerHour < 1) {
        return texts.minutesAgo(d / kMicrosPerMinute);
    }
    // Days are tested before hours, which leaves 1 to 23 hours for the last return: 47 h is 47 /
    // 24 = 1 day, 23 h falls through.
    if (d / kMicrosPerDay >= 1) {
        return texts.daysAgo(d / kMicrosPerDay);
    }
    return texts.hoursAgo(d / kMicrosPerHour);
}

std::optional<QString> messagePreview(const AppTexts& texts, const std::optional<TransferMessage>& message) {
    if (!message) {
        return std::nullopt;
    }
    const QString prefix =
        message->direction == TransferDirection::outgoing ? texts.t(QStringLiteral("mePrefix")) : QString();
    QString body;
    switch (message->kind) {
    case TransferKind::text:
        // Only a missing text gets the fallback word; a text that is set but empty is shown as it
        // is.
        body = message->text ? *message->text : texts.t(QStringLiteral("textMessage"));
        break;
    case TransferKind::clipboard:
        body = message->text ? *message->text : texts.t(QStringLiteral("clipboard"));
        break;
    default:
        body = message->fileName ? *message->fileName : kindName(texts, message->kind);
        break;
    }
    return prefix + body;
}

QString kindName(const AppTexts& texts, TransferKind kind) {
    switch (kind) {
    case TransferKind::text:
        return texts.t(QStringLiteral("kindText"));
    case TransferKind::image:
        return texts.t(QStringLiteral("kindImage"));
    case TransferKind::video:
        return texts.t(QStringLiteral("kindVideo"));
    case TransferKind::audio:
        return texts.t(QStringLiteral("kindAudio"));
    case TransferKind::file:
        return texts.t(QStringLiteral("kindFile"));
    case TransferKind::clipboard:
        return texts.t(QStringLiteral("kindClipboard"));
    case TransferKind::folderZip:
        return texts.t(QStringLiteral("kindFolderZip"));
    }
    // Reached only by a value without a case above. As the switch has no default, a compiler that
    // warns about unhandled enumerators can point here when a kind is added.
    return texts.t(QStringLiteral("kindFile"));
}

QString kindLabel(const AppTexts& texts, const TransferMessage& message) {
    return kindLabel(kindName(texts, message.kind), message);
}

QString kindLabel(const QString& kindName, const TransferMessage& message) {
    // The test is whether a size is set, not whether it is above zero, so a size of 0 is still
    // shown.
    if (!message.bytes) {
        return kindName;
    }
    return kindName + QStringLiteral(" · ") + SharedFormat::formatBytes(*message.bytes);
}

QString statusText(const AppTexts& texts, TransferStatus status, bool outgoing) {
    switch (status) {
    case TransferStatus::sending:
        return texts.t(QStringLiteral("sending"));
    case TransferStatus::sent:
        return texts.t(QStringLiteral("sent"));
    case TransferStatus::receiving:
        return texts.t(QStringLiteral("pendingReceive"));
    case TransferStatus::received:
        return texts.t(QStringLiteral("received"));
    case TransferStatus::pending:
        return texts.t(QStringLiteral("pendingConfirm"));
    case TransferStatus::paused:
        return texts.t(QStringLiteral("paused"));
    case TransferStatus::failed:
        return texts.t(QStringLiteral("failed"));
    case TransferStatus::rejected:
        // The one status whose word depends on who sent the message.
        return texts.t(outgoing ? QStringLiteral("rejectedByPeer") : QStringLiteral("rejected"));
    case TransferStatus::cancelled:
        return texts.t(QStringLiteral("cancelled"));
    case TransferStatus::queued:
        return texts.t(QStringLiteral("queued"));
    }
    return {};
}

// Ended transfers have a fixed colour whichever way they went. The others, such as pending or
// paused, take the accent when outgoing; only incoming ones depend on the brightness.
std::uint32_t historyStatusColor(TransferStatus status, bool outgoing, AppBrightness brightness) {
    switch (status) {
    case TransferStatus::failed:
    case TransferStatus::rejected:
    case TransferStatus::cancelled:
        return AppColors::kError;
    case TransferStatus::received:
        return kReceivedGreen;
    case TransferStatus::sent:
        return AppColors::kAccent;
    default:
        break;
    }
    if (outgoing) {
        return AppColors::kAccent;
    }
    return brightness == AppBrightness::dark ? kDarkGrey : kLightGrey;
}

bool canOpen(const TransferMessage& message) {
    if (message.kind == TransferKind::text || message.kind == TransferKind::clipboard) {
        return false;
    }
    const bool outgoing = message.direction == TransferDirection::outgoing;
    // An incoming file counts only once it has fully arrived. An outgoing one is refused just for
    // the three statuses below, so a failed or queued outgoing file can still be opened when it
    // has a path or a payload.
    if (!outgoing && message.status != TransferStatus::received) {
        return false;
    }
    if (outgoing && (message.status == TransferStatus::sending || message.status == TransferStatus::paused ||
                     message.status == TransferStatus::pending)) {
        return false;
    }
    if (hasText(message.localPath) || hasText(message.payloadBase64)) {
        return true;
    }
    // For a group one attachment that can be opened is enough; an empty list answers false.
    return std::any_of(message.attachments.begin(), message.attachments.end(), SharedFormat::canOpenAttachment);
}

} // namespace DesktopFormat
