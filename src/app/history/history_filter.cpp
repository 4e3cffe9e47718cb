/*
 * Holds the history page's rules as free functions without state: which transfer kinds a chip lets
 * through, what text a search looks in, and how much was moved this month. Search works on two
 * prepared strings, the record's from searchText() and the field's from normalizedQuery(); both
 * are lower-cased, which makes a plain substring test ignore case.
 */
#include "app/history/history_filter.h"

#include <QStringList>
#include <algorithm>
#include <limits>

#include "models/local_zone_offsets.h"

namespace HistoryFilter {

HistoryKinds kindsOf(DesktopHistoryFilter filter) {
    switch (filter) {
    case DesktopHistoryFilter::all:
        break;
    case DesktopHistoryFilter::files:
        return {TransferKind::file, TransferKind::folderZip, TransferKind::audio, TransferKind::clipboard,
                TransferKind::text};
    case DesktopHistoryFilter::images:
        return {TransferKind::image};
    case DesktopHistoryFilter::videos:
        return {TransferKind::video};
    }
    // Empty braces pick the default constructor of HistoryKinds, whose bits are all set, so this
    // admits every kind. It is not an empty list, which would admit none.
    return {};
}

bool admits(DesktopHistoryFilter filter, TransferKind kind) {
    return kindsOf(filter).admits(kind);
}

bool isMediaGrid(DesktopHistoryFilter filter) {
    return filter == DesktopHistoryFilter::images || filter == DesktopHistoryFilter::videos;
}

QString labelKey(DesktopHistoryFilter filter) {
    switch (filter) {
    case DesktopHistoryFilter::files:
        return QStringLiteral("files");
    case DesktopHistoryFilter::images:
        return QStringLiteral("images");
    case DesktopHistoryFilter::videos:
        return QStringLiteral("videos");
    case DesktopHistoryFilter::all:
        break;
    }
    return QStringLiteral("all");
}

QString searchText(const TransferMessage& message, const QString& kindName) {
    QStringList parts;
    // Skips empty values so that the joined text gets no runs of spaces.
    const auto add = [&parts](const QString& value) {
        if (!value.isEmpty()) {
            parts.append(value);
        }
    };
    add(message.fileName.value_or(QString()));
    add(message.text.value_or(QString()));
    add(message.contactId);
    add(kindName);
    add(transferStatusName(message.status));
    for (const TransferAttachment& attachment : message.attachments) {
        add(attachment.name);
    }
    for (const TransferFileRecord& file : message.folderFiles) {
        add(file.relativePath);
        QString path = file.relativePath;
        // Folder paths may use either separator, so the last segment is taken from a copy with
        // forward slashes: "docs\a\b.txt" yields "b.txt". The path added above keeps its stored
        // form.
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        add(path.section(QLatin1Char('/'), -1));
    }
    // Parts are separated by a single space, so a query containing a space can match across the
    // end of one part and the start of the next.
    return parts.join(QLatin1Char(' ')).toLower();
}

QString normalizedQuery(const QString& text) {
    return text.trimmed().toLower();
}

namespace {
// Sizes stored by older versions may be anything up to the largest integer: a sum stops there.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    // The builtin reports overflow without undefined behaviour. Stopping at the maximum suits only
    // operands that are not negative, which monthFigures() ensures by raising each size to at
    // least 0.
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}
} // namespace

MonthFigures monthFigures(const QList<TransferMessage>& records, const QDateTime& now, std::int64_t storageTotal) {
    MonthFigures figures;
    const QDate today = now.toLocalTime().date();
    for (const TransferMessage& message : records) {
        // The timestamp is turned into local wall-clock time first, as `now` is, so a transfer
        // near midnight at a month's end counts in the month the user saw.
        const QDate day = LocalZoneOffsets::localWallClock(message.timestamp.millis()).date();
        // The year is compared as well; otherwise the same month of earlier years would be added
        // in.
        if (day.year() != today.year() || day.month() != today.month()) {
            continue;
        }
        // A record without a size adds 0, and so does a negative one.
        const std::int64_t bytes = std::max<std::int64_t>(0, message.bytes.value_or(0));
        // A reference, so the addition below lands in the chosen figure. Every direction other
        // than incoming counts as sent.
        std::int64_t& sum = message.direction == TransferDirection::incoming ? figures.received : figures.sent;
        sum = addSaturating(sum, bytes);
    }
    figures.total = addSaturating(figures.received, figures.sent);
    const double capacity = storageTotal > 0 ? static_cast<double>(storageTotal) : 1.0;
    // A total of 500 with a storage of 1000 gives 0.5. With an unknown storage of 0 the divisor is
    // 1, so any transferred byte gives 1.0 and none gives 0.
    figures.fraction = std::clamp(static_cast<double>(figures.total) / capacity, 0.0, 1.0);
    return figures;
}

} // namespace HistoryFilter
