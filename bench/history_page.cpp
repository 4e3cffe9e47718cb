// The desktop history page's rows over a large history: the first build of the shown rows, one
// record's progress step, a chip change and search edits. Each shows the time the event loop is
// held and the time until the new rows are shown (built on the worker), beside a reference pass
// that only copies every record's file name, measured in the same run; the first line is the
// whole build on the loop, as a page without the worker would do it.
//
//   bench_history_page [records=100000]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <algorithm>
#include <cstdio>

#include "app/history/history_rows.h"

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

    std::printf("%d records; reference pass (copy every file name): %.1f ms\n", count, reference);
    {
        HistoryRows onLoop(decor);
        timer.restart();
        onLoop.setRecords(records);
        std::printf("%-34s %8.1f ms on the loop\n", "whole build on the loop", ms(timer));
    }
    // Loop time of the call itself, then the time until the rows it asked for are shown.
    const auto measure = [&](const char* what, auto step) {
        QElapsedTimer untilShown;
        untilShown.start();
        timer.restart();
        step();
        const double held = ms(timer);
        double longestTurn = 0;
        while (rows.building()) {
            timer.restart();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            longestTurn = std::max(longestTurn, ms(timer));
        }
        std::printf("%-34s %8.1f ms on the loop, %8.1f ms until shown (longest turn %.1f ms, %d rows)\n", what, held,
                    ms(untilShown), longestTurn, rows.rowCount());
    };
    measure("first build of the rows", [&]() { rows.requestRecords([records]() { return records; }, count); });
    TransferMessage step = records[5];
    step.transferredBytes = 500;
    measure("one progress step (in place)", [&]() { rows.updateMessage(step); });
    measure("chip: files", [&]() { rows.setFilter(HistoryFilter::kindsOf(DesktopHistoryFilter::files)); });
    measure("chip: images", [&]() { rows.setFilter(HistoryFilter::kindsOf(DesktopHistoryFilter::images)); });
    measure("chip: all", [&]() { rows.setFilter(HistoryFilter::kindsOf(DesktopHistoryFilter::all)); });
    measure("search: \"report\"", [&]() { rows.setQuery(QStringLiteral("report")); });
    measure("search: \"failed\"", [&]() { rows.setQuery(QStringLiteral("failed")); });
    measure("search: \"notes.txt\"", [&]() { rows.setQuery(QStringLiteral("notes.txt")); });
    measure("search cleared", [&]() { rows.setQuery(QString()); });
    measure("new language (every search text)", [&]() { rows.languageChanged(); });
    return 0;
}
