/*
 * Runs the desktop history page inside a test application and checks it through its model, its
 * named QML items and simulated clicks. Most slots begin with samplePage, which stores eight
 * sample records, places the page and gives the model a manual clock; they then change the filter,
 * the query or the records and read the result. The application and the clock are shared by all
 * slots, so a slot that moves the clock or the theme sets it back. The month figures, the column
 * count and the titles are also checked by calling their functions directly.
 */
#include <QFile>
#include <QtTest>
#include <limits>

#include "app/desktop/desktop_format.h"
#include "app/desktop/history/desktop_history_page_model.h"
#include "app/history/history_filter.h"
#include "app/history/history_row_texts.h"
#include "app/views/confirmation_dialog.h"
#include "desktop_page_fixture.h"
#include "state/changes/change_bus.h"
#include "utils/clock.h"

namespace {

// Microseconds. The LL suffix makes the product 64 bits wide; 3,600,000,000 does not fit in a
// 32-bit int.
constexpr std::int64_t kHour = 3600LL * 1000 * 1000;

// 2026-03-15 12:00 local time.
DateTime midMarch() {
    // Both the page's clock and the age of each record start from this moment. At noon in the
    // middle of a month, the sample ages of 1 to 8 hours stay within the same day and month.
    return DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 15), QTime(12, 0)));
}

// Each id gets a contact of its own, "peer-" plus the id, so every sample record is a conversation
// by itself and can be searched for by that name.
TransferMessage record(const QString& id, TransferKind kind, TransferStatus status, TransferDirection direction,
                       const QString& fileName, std::int64_t ageHours = 1) {
    TransferMessage m;
    m.id = id;
    m.contactId = QStringLiteral("peer-") + id;
    m.kind = kind;
    m.status = status;
    m.direction = direction;
    m.timestamp = DateTime::fromMicros(midMarch().micros - ageHours * kHour);
    // Only a record with a file name gets a size. The 2048 bytes are behind the "2.0 KB" label and
    // the received figure checked below.
    if (!fileName.isEmpty()) {
        m.fileName = fileName;
        m.bytes = 2048;
    }
    return m;
}

// One record of every kind and a few statuses, newest first.
QList<TransferMessage> sampleRecords() {
    using K = TransferKind;
    using S = TransferStatus;
    using D = TransferDirection;
    // Tests pick records by position, such as 0 for t1, 2 for f1, 4 for i2 and 5 for i1, so a new
    // record belongs at the end. The ages grow with the position, which keeps the list newest
    // first.
    QList<TransferMessage> all;
    TransferMessage text = record("t1", K::text, S::sent, D::outgoing, {}, 1);
    text.text = QStringLiteral("Lunch at noon");
    all << text;
    all << record("a1", K::audio, S::received, D::incoming, "voice-memo.m4a", 2);
    all << record("f1", K::file, S::failed, D::outgoing, "report.pdf", 3);
    TransferMessage folder = record("z1", K::folderZip, S::received, D::incoming, "Holiday", 4);
    // The doubled backslashes are single ones in the stored path. The search rows look for both
    // the inner file name and a piece of this path.
    folder.folderFiles = {TransferFileRecord{QStringLiteral("Holiday\\beach\\sunset.jpg"), 10, {}}};
    all << folder;
    // The group has no file name, so its title has to be made from the number of attachments, and
    // the search can find it by an attachment's name.
    TransferMessage group = record("i2", K::image, S::sent, D::outgoing, "", 5);
    group.attachments = {TransferAttachment{QStringLiteral("cat.png"), 5, {}, {}},
                         TransferAttachment{QStringLiteral("dog.png"), 5, {}, {}}};
    all << group;
    all << record("i1", K::image, S::received, D::incoming, "photo.jpg", 6);
    // The one transfer still running. The tests for progress steps and for refused deletion depend
    // on this status.
    all << record("v1", K::video, S::sending, D::outgoing, "clip.mp4", 7);
    TransferMessage clip = record("c1", K::clipboard, S::sent, D::outgoing, {}, 8);
    clip.text = QStringLiteral("copied words");
    all << clip;
    return all;
}

QStringList idsOf(const QList<TransferMessage>& list) {
    QStringList ids;
    for (const TransferMessage& m : list)
        ids << m.id;
    return ids;
}

} // namespace

// The history page: the chips and the search over all records, the month figures, the heading,
// the card and grid layout rules, opening and deleting a record; and its pictures.
class DesktopHistoryPageTest final : public QObject {
    Q_OBJECT

    DesktopPageFixture m_app;
    // samplePage hands the address of this clock to the page model, so it is a member and not a
    // local variable of a slot. A slot that moves it must move it back.
    ManualClock m_clock{midMarch().micros};

    // Looks the model up by name in the page now placed, so a page must be placed first. After
    // placing a page again, the model has to be fetched again.
    DesktopHistoryPageModel* model() { return m_app.find<DesktopHistoryPageModel>("historyModel"); }

    // A page of 1280 x 800 with the sample records, the clock in mid-March, no opener.
    DesktopHistoryPageModel* samplePage(int width = 1280) {
        // The records are stored before the page is placed, so the page is built with them already
        // there. A null result means that the page could not be placed or its model was not found.
        m_app.setHistory(sampleRecords());
        if (!m_app.place(QStringLiteral("DesktopHistoryPage"), width, 800))
            return nullptr;
        DesktopHistoryPageModel* history = model();
        // The model exists only once the page is placed, so the clock is set afterwards. The month
        // figures then follow mid-March and not the day on which the test runs.
        if (history)
            history->setClock(&m_clock);
        m_app.settle();
        return history;
    }

    // The grid's tile whose accessible name starts with `name`.
    static QQuickItem* tileNamed(QQuickItem* item, const QString& name) {
        // Searches depth first, because the tiles lie some levels below the grid item. Returns the
        // first match, or null when no tile has that name.
        if (item->objectName() == QLatin1String("historyTile") &&
            item->property("accessibleName").toString().startsWith(name)) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = tileNamed(child, name))
                return found;
        }
        return nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_app.start()); }
    void cleanupTestCase() { m_app.stop(); }
    // Runs before every slot and every data row, so a language chosen by one row does not leak
    // into the next.
    void init() { m_app.setLanguage(QStringLiteral("en")); }
    // Runs after every slot and data row, so a QML warning is reported with the row that caused
    // it.
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    void filterAndSearch_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        const int all = int(DesktopHistoryFilter::all), files = int(DesktopHistoryFilter::files);
        const int images = int(DesktopHistoryFilter::images), videos = int(DesktopHistoryFilter::videos);
        // All ids in the order of sampleRecords. The lists are compared element by element, so
        // each row checks the order as well as the selection.
        const QStringList everything{"t1", "a1", "f1", "z1", "i2", "i1", "v1", "c1"};
        QTest::newRow("all, no query") << "en" << all << "" << everything;
        QTest::newRow("blanks admit everything") << "en" << all << "   " << everything;
        // This chip takes whatever is neither an image nor a video.
        QTest::newRow("files hold audio, text and clipboard")
            << "en" << files << "" << QStringList{"t1", "a1", "f1", "z1", "c1"};
        QTest::newRow("images") << "en" << images << "" << QStringList{"i2", "i1"};
        QTest::newRow("videos") << "en" << videos << "" << QStringList{"v1"};
        // Blanks around the query are dropped and case is ignored: " REPORT " finds report.pdf.
        QTest::newRow("file name, any case") << "en" << all << " REPORT " << QStringList{"f1"};
        QTest::newRow("text") << "en" << files << "lunch" << QStringList{"t1"};
        QTest::newRow("peer id") << "en" << all << "peer-a1" << QStringList{"a1"};
        QTest::newRow("attachment name") << "en" << images << "dog.png" << QStringList{"i2"};
        QTest::newRow("folder's inner file") << "en" << all << "sunset.jpg" << QStringList{"z1"};
        QTest::newRow("folder path with backslashes") << "en" << all << "beach\\sunset" << QStringList{"z1"};
        QTest::newRow("status name in English") << "en" << all << "failed" << QStringList{"f1"};
        // The English status name is found in other languages too, so the match cannot rest on the
        // translated word alone.
        QTest::newRow("status name in Chinese") << "zh-Hans" << all << "failed" << QStringList{"f1"};
        QTest::newRow("status name in Hindi") << "hi" << all << "failed" << QStringList{"f1"};
        // i1 is received as well, but it is an image and the files chip leaves it out.
        QTest::newRow("status name in German") << "de" << files << "received" << QStringList{"a1", "z1"};
        // The file is called clip.mp4, so the match can only come from the name of the kind.
        QTest::newRow("kind name in English") << "en" << all << "video" << QStringList{"v1"};
        QTest::newRow("kind name in Chinese") << "zh-Hans" << all << "视频" << QStringList{"v1"};
        // The query alone would find f1, but the chip admits only videos. A record must pass both.
        QTest::newRow("filter and query together") << "en" << videos << "report" << QStringList{};
    }
    void filterAndSearch() {
        QFETCH(QString, language);
        QFETCH(int, filter);
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        DesktopHistoryPageModel* history = samplePage();
        QVERIFY(history);
        // The language changes while the page is already up, so the search has to work with the
        // new texts and not with those the page was built with.
        m_app.setLanguage(language);
        history->setFilter(filter);
        history->setSearchText(query);
        QCOMPARE(idsOf(history->rows()->filteredItems()), ids);
        // The views read the model through its row count, so it has to agree with the filtered
        // list.
        QCOMPARE(history->rows()->rowCount(), ids.size());
        QCOMPARE(history->totalCount(), 8); // the heading counts every record
    }

    // The fraction is received plus sent, divided by the storage: (3000 + 1000) / 8000 = 0.5 in
    // the first row.
    void monthFigures_data() {
        QTest::addColumn<QList<TransferMessage>>("records");
        QTest::addColumn<qint64>("storage");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<double>("fraction");
        using K = TransferKind;
        using S = TransferStatus;
        using D = TransferDirection;
        TransferMessage failedIn = record("x1", K::file, S::failed, D::incoming, "a.bin");
        failedIn.bytes = 3000;
        TransferMessage out = record("x2", K::file, S::cancelled, D::outgoing, "b.bin");
        out.bytes = 1000;
        // 480 hours are 20 days, which leads back to 23 February, in the month before.
        TransferMessage lastMonth = record("x3", K::file, S::received, D::incoming, "c.bin", 24 * 20);
        lastMonth.bytes = 1 << 20;
        // 365 days back is 15 March 2025. The month number is the same, so the year must be
        // compared too.
        TransferMessage lastYear = record("x4", K::file, S::received, D::incoming, "d.bin", 24 * 365);
        lastYear.bytes = 1 << 20;
        TransferMessage noSize = record("x5", K::text, S::sent, D::outgoing, {});
        QTest::newRow("failed and cancelled count, other months not")
            << QList{failedIn, out, lastMonth, lastYear, noSize} << qint64(8000) << qint64(3000) << qint64(1000) << 0.5;
        // A storage of zero cannot be divided by. The bar is full when anything was transferred
        // and, as the next row shows, empty when nothing was.
        QTest::newRow("no storage total: a full bar") << QList{out} << qint64(0) << qint64(0) << qint64(1000) << 1.0;
        QTest::newRow("no records: an empty bar")
            << QList<TransferMessage>{} << qint64(0) << qint64(0) << qint64(0) << 0.0;
        // 3000 / 10 would be 300, and the bar takes at most 1.
        QTest::newRow("more than the storage: clamped")
            << QList{failedIn} << qint64(10) << qint64(3000) << qint64(0) << 1.0;
        // Stored by older versions, which took any "bytes" from the wire: the sums stop at the
        // largest integer instead of overflowing.
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        TransferMessage hugeIn = failedIn;
        hugeIn.bytes = kMax;
        TransferMessage hugeOut = out;
        hugeOut.bytes = kMax;
        TransferMessage negative = failedIn;
        negative.bytes = std::numeric_limits<qint64>::min();
        // The first record already brings the sum to the largest integer, so each one after it has
        // to leave the sum there.
        QTest::newRow("two huge received sizes") << QList{hugeIn, hugeIn, failedIn} << qint64(8000) << kMax
                                                 << qint64(0) << 1.0;
        QTest::newRow("huge both ways") << QList{hugeIn, hugeOut} << qint64(8000) << kMax << kMax << 1.0;
        // Adding the negative size would pull the sum far below zero. Only the 3000 bytes count,
        // and 3000 / 8000 = 0.375.
        QTest::newRow("a negative size counts nothing")
            << QList{negative, failedIn} << qint64(8000) << qint64(3000) << qint64(0) << 0.375;
    }
    void monthFigures() {
        QFETCH(QList<TransferMessage>, records);
        QFETCH(qint64, storage);
        QFETCH(qint64, received);
        QFETCH(qint64, sent);
        QFETCH(double, fraction);
        const HistoryFilter::MonthFigures figures =
            HistoryFilter::monthFigures(records, midMarch().toQDateTime(), storage);
        QCOMPARE(figures.received, received);
        QCOMPARE(figures.sent, sent);
        qint64 total = 0;
        // The expected total stops at the largest integer too: __builtin_add_overflow returns true
        // when the sum does not fit, as in the row with huge sizes both ways. Otherwise it leaves
        // the plain sum in total.
        QCOMPARE(figures.total, __builtin_add_overflow(received, sent, &total) ? std::numeric_limits<qint64>::max()
                                                                              : total);
        QCOMPARE(figures.fraction, fraction);
    }

    // The page's figures follow its clock and not the chips or the search.
    void pageFiguresFollowTheClockNotTheFilter() {
        DesktopHistoryPageModel* history = samplePage();
        QVERIFY(history);
        const std::int64_t received = history->figures().received;
        QCOMPARE(received, 2048 * 3); // audio, folder and photo came in this month
        // No row passes this chip and query together, so figures taken from the visible rows would
        // drop to zero.
        history->setFilter(int(DesktopHistoryFilter::videos));
        history->setSearchText(QStringLiteral("nothing matches this"));
        QCOMPARE(history->figures().received, received);
        m_clock.setWallMicros(DateTime::fromQDateTime(QDateTime(QDate(2026, 4, 2), QTime(9, 0))).micros);
        // Rebuilding makes the model read the clock again. All sample records are from March, so
        // nothing counts in April.
        history->rebuild();
        QCOMPARE(history->figures().total, 0);
        // Later slots use the same clock and expect mid-March.
        m_clock.setWallMicros(midMarch().micros);
    }

    void headingAndEmptyTexts() {
        // An empty history has its own text and a heading without a number. That text differs from
        // the one shown when a search finds nothing.
        m_app.setHistory({});
        QVERIFY(m_app.place(QStringLiteral("DesktopHistoryPage"), 1280, 800));
        QCOMPARE(m_app.find("historyHeading")->property("text").toString(), QStringLiteral("History"));
        QCOMPARE(m_app.find("historyEmpty")->property("text").toString(), m_app.root->texts().t("noTransferRecords"));
        // This places the page again, so the heading and the empty text are looked up anew below.
        DesktopHistoryPageModel* history = samplePage();
        history->setSearchText(QStringLiteral("zzz"));
        m_app.settle();
        // The query hides all rows, yet the heading still counts the eight records.
        QCOMPARE(m_app.find("historyHeading")->property("text").toString(), QStringLiteral("History (8)"));
        QCOMPARE(m_app.find("historyEmpty")->property("text").toString(), m_app.root->texts().t("noMatchingRecords"));
    }

    void statsCardOnlyWhenWide_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shown");
        QTest::newRow("859") << 859 << false;
        QTest::newRow("860") << 860 << true;
    }
    void statsCardOnlyWhenWide() {
        QFETCH(int, width);
        QFETCH(bool, shown);
        QVERIFY(samplePage(width));
        QCOMPARE(m_app.find("historyStatsCard")->isVisible(), shown);
        const qreal listWidth = m_app.find("historyList")->width();
        // 24 is taken off on one side, and on the other 296 with the card or 24 without it. At 860
        // the list is 540 wide, at 859 it is 811.
        QCOMPARE(listWidth, width - 24.0 - (shown ? 296.0 : 24.0));
    }

    // The expected values agree with the width divided by 156 and rounded up, but at least 1: 156
    // gives 1, 157 gives 2, and 800 / 156 is about 5.1 and gives 6.
    void gridColumns_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("0") << 0.0 << 1;
        QTest::newRow("155") << 155.0 << 1;
        QTest::newRow("156") << 156.0 << 1;
        QTest::newRow("157") << 157.0 << 2;
        QTest::newRow("800") << 800.0 << 6;
    }
    void gridColumns() {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QCOMPARE(DesktopHistoryPageModel::columnsFor(width), columns);
    }

    void titlesAndLines() {
        QList<TransferMessage> records = sampleRecords();
        m_app.setLanguage(QStringLiteral("en"));
        AppTexts& texts = m_app.root->texts();
        QCOMPARE(HistoryRowTexts::title(texts, records[4]), QStringLiteral("2 Images")); // a group
        QCOMPARE(HistoryRowTexts::title(texts, records[5]), QStringLiteral("photo.jpg"));
        QCOMPARE(HistoryRowTexts::title(texts, records[0]), QStringLiteral("Lunch at noon"));
        QCOMPARE(DesktopFormat::kindLabel(texts, records[2]), texts.t("kindFile") + QStringLiteral(" · 2.0 KB"));
        // An incoming record that never arrived cannot be opened.
        TransferMessage pending =
            record("p1", TransferKind::file, TransferStatus::receiving, TransferDirection::incoming, "x");
        // The path is set so that the refusal comes from the status and not from a missing file.
        pending.localPath = QStringLiteral("/tmp/x");
        QVERIFY(!DesktopFormat::canOpen(pending));
    }

    // The list grows and shrinks in place, so a new record or a deletion keeps the scroll place.
    void rowsChangeInPlace() {
        DesktopHistoryPageModel* history = samplePage();
        QVERIFY(history);
        // The spies are made after the page has its records, so the first filling is not counted.
        QSignalSpy resets(history->rows(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(history->rows(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(history->rows(), &QAbstractItemModel::rowsRemoved);
        QList<TransferMessage> records = sampleRecords();
        // An age of 0 hours makes this the newest record, so it belongs at the top of the list.
        TransferMessage newest =
            record("n1", TransferKind::file, TransferStatus::sending, TransferDirection::outgoing, "new.txt", 0);
        records.prepend(newest);
        m_app.setHistory(records);
        QCOMPARE(inserts.count(), 1);
        // The new record has moved the others down by one: index 1 is now t1, and index 3 below is
        // f1. One update thus carries both a changed row and a removed one, and must still not
        // reset the model.
        records[1].status = TransferStatus::failed;
        records.removeAt(3);
        m_app.setHistory(records);
        QCOMPARE(removals.count(), 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(history->rows()->rowCount(), 8);
    }

    // A running transfer's progress step redraws its one row when the state announces it, and
    // builds nothing again.
    void aProgressStepRedrawsOneRow() {
        DesktopHistoryPageModel* history = samplePage();
        QVERIFY(history);
        HistoryRows* rows = history->rows();
        int row = -1;
        for (int i = 0; i < rows->rowCount(); ++i) {
            // The row is found by id, so the test does not depend on where v1 stands in the list.
            if (rows->messageAt(i)->id == QLatin1String("v1"))
                row = i;
        }
        QVERIFY(row >= 0);
        QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
        QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy applied(rows, &HistoryRows::recordsApplied);
        m_app.root->state().history().updateMessageProgress(QStringLiteral("peer-v1"), QStringLiteral("v1"), 1024,
                                                            TransferStatus::sending);
        // Has the change bus deliver what is waiting, so the signals have arrived before the
        // checks below.
        m_app.root->state().changeBus().flush();
        QCOMPARE(rows->messageAt(row)->transferredBytes, std::optional<std::int64_t>(1024));
        QCOMPARE(changes.count(), 1);
        // The two arguments are the first and the last index of the changed range. Both must be
        // the same row, or more than one would be redrawn.
        QCOMPARE(changes.first().at(0).toModelIndex().row(), row);
        QCOMPARE(changes.first().at(1).toModelIndex().row(), row);
        // Gives a delayed rebuild the chance to run. Without this wait the two zero counts below
        // could pass too early.
        m_app.settle();
        QCOMPARE(applied.count(), 0);
        QCOMPARE(resets.count(), 0);
    }

    // While the page shows the history, a transfer's progress steps write its list in place: a
    // copy of the list kept by the page would make every step copy the whole conversation.
    void progressStepsCopyNoList() {
        DesktopHistoryPageModel* history = samplePage();
        QVERIFY(history);
        AppState& state = m_app.root->state();
        // The pointer tells whether the stored list is still the same one. If a step had to copy
        // the list before writing, the pointer would change.
        const auto listData = [&state]() { return state.history().messagesFor(QStringLiteral("peer-v1"))->identity(); };
        const auto step = [&state](std::int64_t bytes) {
            state.history().updateMessageProgress(QStringLiteral("peer-v1"), QStringLiteral("v1"), bytes,
                                                  TransferStatus::sending);
            state.changeBus().flush();
        };
        step(1024); // whatever else shared the list lets go of it here
        m_app.settle();
        const void* before = listData();
        // Seven steps, from 2048 to 8192 bytes, each checked, so a copy made at any of them is
        // noticed.
        for (std::int64_t bytes = 2048; bytes <= 8192; bytes += 1024) {
            step(bytes);
            QCOMPARE(listData(), before);
        }
    }

    // Deleting asks first; only "delete" removes the record, and its file stays on disk.
    void deleteAsksAndKeepsTheFile() {
        const QString path = m_app.home.filePath(QStringLiteral("kept.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pdf");
        file.close();
        QList<TransferMessage> records = sampleRecords();
        // This is f1. samplePage is not used here, because it would store the sample records again
        // without this path.
        records[2].localPath = path;
        m_app.setHistory(records);
        QVERIFY(m_app.place(QStringLiteral("DesktopHistoryPage"), 1280, 800));
        DesktopHistoryPageModel* history = model();
        ConfirmationDialog& confirm = m_app.root->confirmation();

        history->deleteRow(2);
        m_app.settle();
        QVERIFY(confirm.isOpen());
        QCOMPARE(confirm.message(), m_app.root->texts().t("clearHistoryWarning"));
        // Refusing closes the question and must leave all eight records. Row 2 can therefore be
        // asked about again.
        confirm.answer(false);
        m_app.settle();
        QCOMPARE(history->totalCount(), 8);

        history->deleteRow(2);
        m_app.settle();
        confirm.answer(true);
        // The deletion may finish some time after the answer, so the count is checked repeatedly
        // while events run.
        QTRY_COMPARE(history->totalCount(), 7);
        // The record must be gone from the application's state and not just from the page's list.
        QVERIFY(!idsOf(m_app.root->state().historyMessages()).contains(QStringLiteral("f1")));
        QVERIFY(QFile::exists(path));
    }

    // A running transfer is not deleted from the list or the grid; a finished one is, from both.
    void runningTransfersCannotBeDeleted() {
        DesktopHistoryPageModel* history = samplePage();
        QVERIFY(history);
        ConfirmationDialog& confirm = m_app.root->confirmation();
        // With this chip v1 is the only row, so row 0 below is the running transfer.
        history->setFilter(int(DesktopHistoryFilter::videos)); // v1 is still sending
        m_app.settle();
        // The same rule is checked in three places: the role that the rows give to the view, a
        // right click on the grid's tile, and a direct call to deleteRow.
        QVERIFY(!history->rows()->data(history->rows()->index(0), HistoryRows::CanDeleteRole).toBool());
        QQuickItem* grid = m_app.find("historyGrid");
        QVERIFY(grid && grid->isVisible());
        QQuickItem* tile = tileNamed(grid, QStringLiteral("clip.mp4"));
        QVERIFY(tile);
        m_app.click(tile, Qt::RightButton);
        QVERIFY(!confirm.isOpen());
        history->deleteRow(0);
        m_app.settle();
        QVERIFY(!confirm.isOpen());

        history->setFilter(int(DesktopHistoryFilter::images));
        m_app.settle();
        // The filter has changed the tiles, so the earlier pointer must not be used again.
        tile = tileNamed(grid, QStringLiteral("photo.jpg"));
        QVERIFY(tile);
        m_app.click(tile, Qt::RightButton);
        QVERIFY(confirm.isOpen());
        // Closes the question without deleting, so that no open dialog is left for the next slot.
        confirm.answer(false);
        m_app.settle();
    }

    void openFailureIsToasted() {
        QList<TransferMessage> records = sampleRecords();
        records[5].localPath = m_app.home.filePath(QStringLiteral("photo.jpg"));
        m_app.setHistory(records);
        QVERIFY(m_app.place(QStringLiteral("DesktopHistoryPage"), 1280, 800));
        DesktopHistoryPageModel* history = model();
        QVERIFY(history);
        int opened = 0;
        // Starts from the access that belongs to the state and replaces one function, so
        // everything else on the page works as usual.
        DesktopStateAccess access = DesktopStateAccess::forState(m_app.root->state());
        // Counts the calls and reports failure without opening anything. The counter is captured
        // by reference, so the task has to finish before this slot returns; the settle below gives
        // it time to.
        access.openMessageFile = [&opened](TransferMessage) -> QCoro::Task<bool> {
            ++opened;
            co_return false;
        };
        history->setAccess(access);
        // Only i1 matches this name, so row 0 is the photo whatever its place in the full list.
        history->setSearchText(QStringLiteral("photo.jpg"));
        history->openRow(0);
        m_app.settle();
        QCOMPARE(opened, 1);
        QCOMPARE(m_app.toastText(), m_app.root->texts().t("cannotOpenFile"));
        // Takes the message away, so it does not stay on the screen for the next slot.
        m_app.root->toasts().hideCurrent();
    }

    // Pictures of the page for a person to look at: list and grid, light and dark, three languages.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        // Three languages in two themes give six rows, and each saves two pictures.
        for (const char* language : {"en", "zh-Hans", "hi"}) {
            QTest::addRow("%s light", language) << language << int(ThemeMode::light);
            QTest::addRow("%s dark", language) << language << int(ThemeMode::dark);
        }
    }
    void renders() {
        QFETCH(QString, language);
        QFETCH(int, theme);
        // The theme and the language are set before the page is placed, so it is built with them.
        // Nothing compares the pictures; the slot fails only if the page cannot be made or shows
        // QML warnings.
        m_app.root->state().setThemeMode(ThemeMode(theme));
        m_app.setLanguage(language);
        DesktopHistoryPageModel* history = samplePage();
        QVERIFY(history);
        // Keeps the files of the rows apart, for example desktop-history-zh-Hans-dark.png.
        const QString suffix = language + (theme == int(ThemeMode::dark) ? "-dark" : "-light");
        m_app.savePng(QStringLiteral("desktop-history-") + suffix + QStringLiteral(".png"));
        // The images chip shows the grid in place of the list, so the second picture covers the
        // other layout.
        history->setFilter(int(DesktopHistoryFilter::images));
        m_app.settle();
        m_app.savePng(QStringLiteral("desktop-history-images-") + suffix + QStringLiteral(".png"));
        // init sets only the language back, so the theme has to be restored here.
        m_app.root->state().setThemeMode(ThemeMode::light);
    }
};

// Unlike the formatting test, this one shows a real page and clicks on it, so it needs the full
// application object with a window system or an offscreen platform.
QTEST_MAIN(DesktopHistoryPageTest)
#include "tst_desktop_history_page.moc"
