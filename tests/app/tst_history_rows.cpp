/*
 * Drives a HistoryRows model along its two update routes, a rebuild on a worker and a change to
 * one row in place, and checks which rows are shown at each moment. Where timing matters, the
 * build callback blocks on a semaphore, so the test decides when that answer can exist and looks
 * at the rows before it. An answer is delivered through the event loop and announced by
 * recordsApplied, so the spy has to be attached before the request is made.
 */
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include "app/history/history_rows.h"

namespace {

TransferMessage record(const QString& id, TransferKind kind, TransferStatus status, const QString& name) {
    TransferMessage m;
    m.id = id;
    m.contactId = QStringLiteral("peer");
    m.kind = kind;
    m.status = status;
    m.direction = TransferDirection::incoming;
    m.fileName = name;
    m.bytes = 4096;
    return m;
}

QList<TransferMessage> records(const QStringList& ids) {
    QList<TransferMessage> out;
    for (const QString& id : ids) {
        // The first letter of the id picks the kind: "i1" becomes an image named "i1.bin", "f2" a
        // file named "f2.bin". The images filter relies on this.
        out.append(record(id, id.startsWith(QLatin1Char('i')) ? TransferKind::image : TransferKind::file,
                          TransferStatus::received, id + QStringLiteral(".bin")));
    }
    return out;
}

QStringList shownIds(const HistoryRows& rows) {
    QStringList ids;
    for (int row = 0; row < rows.rowCount(); ++row) {
        ids.append(rows.messageAt(row)->id);
    }
    return ids;
}

HistoryRows::Decor decor() {
    HistoryRows::Decor out;
    out.kindName = [](TransferKind kind) { return transferKindName(kind); };
    return out;
}

} // namespace

// The history rows built and filtered on the worker: the old rows stay until the new ones arrive,
// an overtaken answer is dropped, and a record's own step changes its row in place.
class HistoryRowsTest final : public QObject {
    Q_OBJECT

private slots:
    void theOldRowsStayUntilTheWorkerAnswers() {
        HistoryRows rows(decor());
        rows.setRecords(records({"f1", "i1"}));
        // Set after setRecords, so the starting rows are in place without waiting; from here even
        // a build of three rows goes to the worker.
        rows.setWorkerFrom(0);
        // Starts with no permits, so the build callback stops in acquire() until the test releases
        // it.
        QSemaphore release;
        QSignalSpy applied(&rows, &HistoryRows::recordsApplied);
        const std::uint64_t generation = rows.requestRecords(
            [&release]() {
                release.acquire();
                return records({"f3", "f2", "i1"});
            },
            3);
        QVERIFY(rows.building());
        // Gives an answer that came too early its chance to be delivered; without this the next
        // check could pass merely because no event had run.
        QCoreApplication::processEvents();
        QCOMPARE(shownIds(rows), QStringList({"f1", "i1"}));
        release.release();
        QVERIFY(applied.wait(5000));
        QCOMPARE(applied.count(), 1);
        // The signal carries the number requestRecords returned, which is how a caller matches an
        // answer to its request.
        QCOMPARE(applied.first().first().value<std::uint64_t>(), generation);
        QCOMPARE(shownIds(rows), QStringList({"f3", "f2", "i1"}));
        QVERIFY(!rows.building());

        // A chip change on the worker, likewise.
        rows.setFilter(HistoryFilter::kindsOf(DesktopHistoryFilter::images));
        // The filter reads back as the new one at once, while the rows still follow the old one:
        // three rows here, and only "i1" after the worker answers.
        QVERIFY(rows.filter() == HistoryFilter::kindsOf(DesktopHistoryFilter::images));
        QCOMPARE(rows.rowCount(), 3);
        QVERIFY(applied.wait(5000));
        QCOMPARE(shownIds(rows), QStringList({"i1"}));
    }

    void anOvertakenAnswerIsDropped() {
        HistoryRows rows(decor());
        rows.setWorkerFrom(0);
        QSemaphore releaseFirst;
        QSignalSpy applied(&rows, &HistoryRows::recordsApplied);
        rows.requestRecords(
            [&releaseFirst]() {
                releaseFirst.acquire();
                return records({"old"});
            },
            1);
        // This build has to finish while the first is still blocked, so builds must not queue
        // behind one another. Otherwise the wait below would time out.
        const std::uint64_t second = rows.requestRecords([]() { return records({"new1", "new2"}); }, 2);
        QVERIFY(applied.wait(5000));
        releaseFirst.release();
        // The first one's answer comes back too, and changes nothing.
        QTest::qWait(100);
        // A dropped answer sends no signal either: the count stays at 1 and the number is the
        // second request's.
        QCOMPARE(applied.count(), 1);
        QCOMPARE(applied.first().first().value<std::uint64_t>(), second);
        QCOMPARE(shownIds(rows), QStringList({"new1", "new2"}));
    }

    void aProgressStepChangesOneRowInPlace() {
        HistoryRows rows(decor());
        QList<TransferMessage> all = records({"f3", "f2", "f1"});
        // Only "f2" is receiving, so it is both the row that steps and the single match for the
        // search further down.
        all[1].status = TransferStatus::receiving;
        rows.setRecords(all);
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        QSignalSpy applied(&rows, &HistoryRows::recordsApplied);
        TransferMessage step = all[1];
        step.transferredBytes = 1024;
        QVERIFY(rows.updateMessage(step));
        // One dataChanged whose first and last row are both 1, and no reset: a view keeps its
        // scroll position and its other delegates.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(changes.first().at(1).toModelIndex().row(), 1);
        QCOMPARE(rows.messageAt(1)->transferredBytes, std::optional<std::int64_t>(1024));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(applied.count(), 0);
        // Unknown records and steps that move a record out of the search are the caller's rebuild.
        QVERIFY(!rows.updateMessage(record("x", TransferKind::file, TransferStatus::received, "x")));
        // The search matches the status here, as no id or file name contains "receiving". Once the
        // step turns "f2" to received it no longer belongs in the result, and updateMessage
        // returns false instead of changing the row.
        rows.setQuery(QStringLiteral("receiving"));
        QCOMPARE(shownIds(rows), QStringList({"f2"}));
        step.status = TransferStatus::received;
        QVERIFY(!rows.updateMessage(step));
    }

    // A step made while the worker builds from an older snapshot is laid over its answer.
    void aStepDuringABuildIsKept() {
        HistoryRows rows(decor());
        QList<TransferMessage> all = records({"f2", "f1"});
        all[0].status = TransferStatus::receiving;
        rows.setRecords(all);
        rows.setWorkerFrom(0);
        QSemaphore release;
        QSignalSpy applied(&rows, &HistoryRows::recordsApplied);
        // The callback holds its own copy of the list, taken before the step, so its answer has
        // "f2" without any transferred bytes.
        rows.requestRecords(
            [&release, all]() {
                release.acquire();
                return all;
            },
            2);
        TransferMessage step = all[0];
        step.transferredBytes = 2048;
        QVERIFY(rows.updateMessage(step));
        release.release();
        QVERIFY(applied.wait(5000));
        // The answer alone would have wiped the 2048, so finding it here shows that the step was
        // applied again on top.
        QCOMPARE(rows.messageAt(0)->transferredBytes, std::optional<std::int64_t>(2048));
    }
};

// The model needs no window or GUI application, only the event loop that delivers the worker's
// answers.
QTEST_GUILESS_MAIN(HistoryRowsTest)
#include "tst_history_rows.moc"
