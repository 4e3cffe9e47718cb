/*
 * Turns a message and the localized texts into the strings of its bubble. Nothing is kept between
 * calls, so the caller has to ask again once the message, its progress or the language changes.
 */
#include "app/chats/bubble_texts.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "app/shared_format.h"

namespace BubbleTexts {

QString title(const AppTexts& texts, const TransferMessage& message) {
    switch (message.kind) {
    case TransferKind::text:
        return message.text.value_or(QString());
    case TransferKind::clipboard:
        // An empty clipboard text falls back to a localized phrase, while the text kind above
        // returns an empty string as it is.
        return message.text && !message.text->isEmpty() ? *message.text : texts.t(QStringLiteral("clipboardContent"));
    default:
        break;
    }
    if (message.kind == TransferKind::image) {
        const qsizetype entries = message.fileAttachments().size();
        // One picture is titled by its file name like other files; the group title starts at two.
        if (entries >= 2) {
            return SharedFormat::imageGroupTitle(texts, entries);
        }
    }
    return message.fileName && !message.fileName->isEmpty() ? *message.fileName : texts.t(QStringLiteral("unnamed"));
}

QString statusLine(const AppTexts& texts, const TransferMessage& message, Size size) {
    const bool outgoing = message.direction == TransferDirection::outgoing;
    const QString status = DesktopFormat::statusText(texts, message.status, outgoing);
    if (message.kind == TransferKind::text) {
        return message.status == TransferStatus::failed ? status : QString();
    }
    QString kind = DesktopFormat::kindName(texts, message.kind);
    if (size == Size::shown && message.bytes) {
        kind += QStringLiteral(" · ") + SharedFormat::formatBytes(*message.bytes, SharedFormat::SizeUnit::megabytes);
    }
    return kind + QStringLiteral(" · ") + status;
}

QString percentText(std::optional<double> fraction) {
    // No fraction counts as zero and reads "0%". Adding 0.5 before the floor rounds to the nearest
    // whole: 0.994 gives 99.9 and so "99%", 0.996 gives 100.1 and so "100%".
    const double percent = std::clamp(fraction.value_or(0.0) * 100.0, 0.0, 100.0);
    return QString::number(static_cast<int>(std::floor(percent + 0.5))) + QLatin1Char('%');
}

QString savedLine(const AppTexts& texts, const TransferMessage& message,
                  const std::function<QString(const TransferMessage&)>& labelFor) {
    // The function is tested before it is called further down, since calling an empty
    // std::function throws.
    if (!labelFor || !SharedFormat::showsSavedLocation(message)) {
        return {};
    }
    const QString label = labelFor(message);
    return message.status == TransferStatus::pending ? label : texts.savedTo(label);
}

QString resumeText(const AppTexts& texts, const TransferMessage& message) {
    return texts.t(message.status == TransferStatus::failed ? QStringLiteral("retry") : QStringLiteral("resume"));
}

} // namespace BubbleTexts
