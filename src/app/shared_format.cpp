/*
 * Holds stateless rules for writing sizes, times and labels, for editing a field's text, and for
 * deciding what a message offers. The message rules look only at the values passed in, so they can
 * be called in any order.
 */
#include "app/shared_format.h"

#include <cmath>

#include "app/localization/app_texts.h"
#include "models/local_zone_offsets.h"

namespace SharedFormat {

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

} // namespace

QString oneDecimal(double value) {
    // Round in tenths from the shortest decimal form of the quotient, so 1.25 becomes 1.3 even
    // though the double lies a hair below it.
    const double tenths = std::floor(value * 10 + 0.5 + 1e-9);
    // The value is already rounded to tenths, so this only prints it: 1300 bytes are 1.2695 KB,
    // 12.695 tenths, which floor to 13 and read "1.3".
    return QString::number(tenths / 10, 'f', 1);
}

// The unit is chosen from the raw byte count before rounding, so 1048575 bytes stay below kMiB and
// read "1024.0 KB".
QString formatBytes(std::int64_t bytes, SizeUnit largest) {
    if (bytes < kKiB) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < kMiB) {
        return oneDecimal(static_cast<double>(bytes) / kKiB) + QStringLiteral(" KB");
    }
    if (bytes < kGiB || largest == SizeUnit::megabytes) {
        return oneDecimal(static_cast<double>(bytes) / kMiB) + QStringLiteral(" MB");
    }
    return oneDecimal(static_cast<double>(bytes) / kGiB) + QStringLiteral(" GB");
}

QString clockText(const DateTime& time) {
    const QDateTime local = LocalZoneOffsets::localWallClock(time.millis());
    return QStringLiteral("%1:%2")
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QString themeModeLabel(const AppTexts& texts, ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return texts.t(QStringLiteral("themeLight"));
    case ThemeMode::dark:
        return texts.t(QStringLiteral("themeDark"));
    // Leaves the switch for the return below, which also catches a value outside the enum.
    case ThemeMode::system:
        break;
    }
    return texts.t(QStringLiteral("themeSystem"));
}

QString imageGroupTitle(const AppTexts& texts, qint64 count) {
    return texts.imageGroupTitle(count);
}

QString insertNewline(const QString& text, int selectionStart, int selectionEnd, int* caret) {
    const int size = static_cast<int>(text.size());
    // Places past the end are clamped and the two may come in either order. In "abcd", 1 and 3 or
    // 3 and 1 both give "a", a newline and "d", with the caret at 2; two negative values append
    // the newline.
    const int a = selectionStart < 0 ? size : std::min(selectionStart, size);
    const int b = selectionEnd < 0 ? size : std::min(selectionEnd, size);
    const int from = std::min(a, b);
    const int to = std::max(a, b);
    if (caret) {
        *caret = from + 1;
    }
    return text.left(from) + QLatin1Char('\n') + text.mid(to);
}

// Paused and failed messages keep their progress, but only while the state has a fraction for
// them.
bool showsTransferProgress(const TransferMessage& message, std::optional<double> progress) {
    if (isTextKind(message.kind) || !progress) {
        return false;
    }
    switch (message.status) {
    case TransferStatus::sending:
    case TransferStatus::receiving:
    case TransferStatus::paused:
    case TransferStatus::failed:
        return true;
    default:
        return false;
    }
}

bool showsSavedLocation(const TransferMessage& message) {
    if (isTextKind(message.kind) || message.direction != TransferDirection::incoming) {
        return false;
    }
    // Lists the excluded states, so an incoming file still being received counts as well.
    return message.status != TransferStatus::failed && message.status != TransferStatus::rejected &&
           message.status != TransferStatus::cancelled;
}

bool canOpenAttachment(const TransferAttachment& attachment) {
    if (attachment.localPath && !attachment.localPath->isEmpty()) {
        return true;
    }
    // Without a path, the embedded payload is enough. Whether the file still exists is not checked
    // here.
    return attachment.payloadBase64 && !attachment.payloadBase64->isEmpty();
}

bool canCopyMessageText(const TransferMessage& message) {
    return isTextKind(message.kind) && !message.text.value_or(QString()).trimmed().isEmpty();
}

} // namespace SharedFormat
