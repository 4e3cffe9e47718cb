// The desktop history page's rows over a large history: the first build of the shown rows, a
// rebuild after one record changed (a progress step), a chip change and search edits, each beside
// a reference pass that only copies every record's file name, measured in the same run.
//
//   bench_history_page [records=100000]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>

#include "app/desktop/history/history_rows.h"

namespace {

QList<TransferMessage> makeRecords(int count) {
    static constexpr TransferKind kKinds[] = {TransferKind::file, TransferKind::image, TransferKind::video,
                                              TransferKind::text, TransferKind::audio, TransferKind::folderZip};
    static constexpr TransferStatus kStatuses[] = {TransferStatus::sent, TransferStatus::received,
                                                   TransferStatus::failed, TransferStatus::cancelled};
    QList<TransferMessage> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("local-%1").arg(i);
        m.contactId = QStringLiteral("peer-%1").arg(i % 40);
        m.kind = kKinds[i % 6];
        m.status = kStatuses[i % 4];
        m.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
        m.timestamp = DateTime::fromMicros(1'770'000'000'000'000LL - std::int64_t{i} * 60'000'000);
        if (m.kind == TransferKind::text) {
            m.text = QStringLiteral("A message about the quarterly report number %1").arg(i);
        } else {
            m.fileName = QStringLiteral("Holiday picture %1.jpg").arg(i);
            m.bytes = 1000 + i;
        }
        if (m.kind == TransferKind::folderZip) {
            m.folderFiles = {TransferFileRecord{QStringLiteral("Trip\\day %1\\notes.txt").arg(i), 10, {}}};
        }
        records.append(m);
    }
    return records;
}

double ms(QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QList<TransferMessage> records = makeRecords(count);

    QElapsedTimer timer;
    timer.start();
    QStringList names;
    names.reserve(count);
    for (const TransferMessage& m : records)
        names.append(m.fileName.value_or(QString()).toLower());
    const double reference = ms(timer);

    HistoryRows::Decor decor;
    decor.kindName = [](TransferKind kind) { return transferKindName(kind); };
    HistoryRows rows(decor);

    const auto measure = [&](const char* what, auto step) {
        timer.restart();
        step();
        std::printf("%-34s %8.1f ms  (%d rows shown)\n", what, ms(timer), rows.rowCount());
    };
    std::printf("%d records; reference pass (copy every file name): %.1f ms\n", count, reference);
    measure("first build of the rows", [&]() { rows.setRecords(records); });
    records[5].transferredBytes = 500;
    measure("rebuild after one progress step", [&]() { rows.setRecords(records); });
    measure("chip: files", [&]() { rows.setFilter(DesktopHistoryFilter::files); });
    measure("chip: images", [&]() { rows.setFilter(DesktopHistoryFilter::images); });
    measure("chip: all", [&]() { rows.setFilter(DesktopHistoryFilter::all); });
    measure("search: \"report\"", [&]() { rows.setQuery(QStringLiteral("report")); });
    measure("search: \"failed\"", [&]() { rows.setQuery(QStringLiteral("failed")); });
    measure("search: \"notes.txt\"", [&]() { rows.setQuery(QStringLiteral("notes.txt")); });
    measure("search cleared", [&]() { rows.setQuery(QString()); });
    measure("new language (every search text)", [&]() { rows.languageChanged(); });
    return 0;
}
