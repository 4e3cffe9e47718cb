/*
 * Decides how the phone's history presents a transfer message: the filter it falls under, its
 * searchable text, its day group, its status, whether it opens and its colour. The functions keep
 * no state. Filter, day and status names come back as text keys for the caller to translate.
 * admits() asks kindsOf(), so a kind is assigned to a filter in one place.
 */
#include "app/phone/phone_history_format.h"

#include <QStringList>

#include "app/history/history_row_texts.h"

namespace PhoneHistoryFormat {

namespace {
const QColor kPaleBlue = QColor::fromRgb(0xE6, 0xF0, 0xFF);
const QColor kLilac = QColor::fromRgb(0xEF, 0xE6, 0xFF);
const QColor kPaleRed = QColor::fromRgb(0xFF, 0xE8, 0xE8);
const QColor kPeach = QColor::fromRgb(0xFF, 0xEE, 0xDD);
const QColor kPaleGrey = QColor::fromRgb(0xEE, 0xF0, 0xF3);
} // namespace

// The all filter names no kinds and returns the default value, so admits() depends on how
// HistoryKinds treats that value.
HistoryKinds kindsOf(PhoneHistoryFilter filter) {
    switch (filter) {
    case PhoneHistoryFilter::all:
        break;
    case PhoneHistoryFilter::files:
        // Text and clipboard entries have no filter of their own and are listed with the files.
        return {TransferKind::file, TransferKind::folderZip, TransferKind::clipboard, TransferKind::text};
    case PhoneHistoryFilter::images:
        return {TransferKind::image};
    case PhoneHistoryFilter::videos:
        return {TransferKind::video};
    case PhoneHistoryFilter::audio:
        return {TransferKind::audio};
    }
    return {};
}

bool admits(PhoneHistoryFilter filter, TransferKind kind) {
    return kindsOf(filter).admits(kind);
}

bool isMediaGrid(PhoneHistoryFilter filter) {
    return filter == PhoneHistoryFilter::images || filter == PhoneHistoryFilter::videos;
}

QString filterLabelKey(PhoneHistoryFilter filter) {
    switch (filter) {
    case PhoneHistoryFilter::all:
        return QStringLiteral("all");
    case PhoneHistoryFilter::files:
        return QStringLiteral("files");
    case PhoneHistoryFilter::images:
        return QStringLiteral("images");
    case PhoneHistoryFilter::videos:
        return QStringLiteral("videos");
    case PhoneHistoryFilter::audio:
        return QStringLiteral("audio");
    }
    return {};
}

// The result is lower case, so a query must be lowered too before it is compared. Absent fields
// add nothing.
QString searchText(const TransferMessage& message, const QString& kindLabel) {
    QStringList parts;
    if (message.fileName) {
        parts << *message.fileName;
    }
    if (message.text) {
        parts << *message.text;
    }
    parts << message.contactId << kindLabel;
    for (const TransferAttachment& attachment : message.attachments) {
        parts << attachment.name;
    }
    for (const TransferFileRecord& file : message.folderFiles) {
        QString path = file.relativePath;
        // Both separators are accepted so that the bare name can be cut off: "docs\a\b.txt" adds
        // itself unchanged and also "b.txt".
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        parts << file.relativePath << path.section(QLatin1Char('/'), -1);
    }
    return parts.join(QLatin1Char(' ')).toLower();
}

// Counts local calendar days, not spans of 24 hours: a record from 23:50 looked at 00:10 is
// already yesterday's.
PhoneHistoryDay dayOf(const DateTime& recordTime, const DateTime& now) {
    const QDate today = now.toLocal().toQDateTime().date();
    const QDate day = recordTime.toLocal().toQDateTime().date();
    const qint64 days = day.daysTo(today);
    // A record dated after today, for example from a clock that runs ahead, is grouped under
    // today.
    if (days <= 0) {
        return PhoneHistoryDay::today;
    }
    return days == 1 ? PhoneHistoryDay::yesterday : PhoneHistoryDay::earlier;
}

QString dayTitleKey(PhoneHistoryDay day) {
    switch (day) {
    case PhoneHistoryDay::today:
        return QStringLiteral("today");
    case PhoneHistoryDay::yesterday:
        return QStringLiteral("yesterday");
    case PhoneHistoryDay::earlier:
        break;
    }
    return QStringLiteral("earlier");
}

QString statusKey(TransferStatus status, bool outgoing) {
    switch (status) {
    case TransferStatus::sending:
        return QStringLiteral("sending");
    case TransferStatus::sent:
        return QStringLiteral("sent");
    case TransferStatus::receiving:
    case TransferStatus::pending:
        return QStringLiteral("pendingReceive");
    case TransferStatus::received:
        // For the sender, a message that has been received reads as sent.
        return outgoing ? QStringLiteral("sent") : QStringLiteral("received");
    case TransferStatus::paused:
        return QStringLiteral("paused");
    case TransferStatus::failed:
        return QStringLiteral("failed");
    case TransferStatus::rejected:
        return outgoing ? QStringLiteral("rejectedByPeer") : QStringLiteral("rejected");
    case TransferStatus::cancelled:
        return QStringLiteral("cancelled");
    case TransferStatus::queued:
        return QStringLiteral("queued");
    }
    return {};
}

// An incoming message must be fully received. An outgoing one is refused only while sending,
// paused or pending, so a failed one can still open. Either way it needs a non-empty path or
// payload; whether the file exists is not checked.
bool canOpen(const TransferMessage& message) {
    if (message.kind == TransferKind::text || message.kind == TransferKind::clipboard) {
        return false;
    }
    if (message.direction == TransferDirection::incoming) {
        if (message.status != TransferStatus::received) {
            return false;
        }
    } else if (message.status == TransferStatus::sending || message.status == TransferStatus::paused ||
               message.status == TransferStatus::pending) {
        return false;
    }
    return (message.localPath && !message.localPath->isEmpty()) ||
           (message.payloadBase64 && !message.payloadBase64->isEmpty());
}

QColor tint(const TransferMessage& message) {
    // Tested before the kind, so a failed picture is pale red and not lilac. Videos have that same
    // red even when all went well.
    if (HistoryRowTexts::endedBadly(message.status)) {
        return kPaleRed;
    }
    switch (message.kind) {
    case TransferKind::image:
        return kLilac;
    case TransferKind::video:
        return kPaleRed;
    case TransferKind::file:
        return kPeach;
    case TransferKind::folderZip:
        return kPaleGrey;
    case TransferKind::text:
    case TransferKind::audio:
    case TransferKind::clipboard:
        break;
    }
    return kPaleBlue;
}

} // namespace PhoneHistoryFormat
