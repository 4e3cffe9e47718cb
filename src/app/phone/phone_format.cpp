#include "app/phone/phone_format.h"

#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "widgets/shared_format.h"

namespace PhoneFormat {

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
// Counts from here on read "99+": the badge keeps its size.
constexpr int kBadgeMaxCount = 99;

} // namespace

QString formatBytes(std::int64_t bytes) {
    if (bytes < kKiB) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < kMiB) {
        return SharedFormat::oneDecimal(static_cast<double>(bytes) / kKiB) + QStringLiteral(" KB");
    }
    return SharedFormat::oneDecimal(static_cast<double>(bytes) / kMiB) + QStringLiteral(" MB");
}

QString kindLabel(const AppTexts& texts, const TransferMessage& message) {
    const QString name = DesktopFormat::kindName(texts, message.kind);
    if (!message.bytes) {
        return name;
    }
    return name + QStringLiteral(" · ") + formatBytes(*message.bytes);
}

QString title(const AppTexts& texts, const TransferMessage& message) {
    switch (message.kind) {
    case TransferKind::text:
        return message.text.value_or(QString());
    case TransferKind::clipboard:
        return message.text ? *message.text : texts.t(QStringLiteral("clipboardContent"));
    case TransferKind::image:
        if (const qsizetype entries = message.fileAttachments().size(); entries >= 2) {
            return SharedFormat::imageGroupTitle(texts, entries);
        }
        break;
    default:
        break;
    }
    return message.fileName ? *message.fileName : texts.t(QStringLiteral("unnamed"));
}

QString statusLine(const AppTexts& texts, const TransferMessage& message) {
    const QString status =
        DesktopFormat::statusText(texts, message.status, message.direction == TransferDirection::outgoing);
    if (message.kind == TransferKind::text) {
        return message.status == TransferStatus::failed ? status : QString();
    }
    return kindLabel(texts, message) + QStringLiteral(" · ") + status;
}

QString badgeText(int count) {
    if (count < 1) {
        return {};
    }
    return count > kBadgeMaxCount ? QStringLiteral("99+") : QString::number(count);
}

} // namespace PhoneFormat
