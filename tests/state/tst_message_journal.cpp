#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include <qcoro/qcorotask.h>

#include "state/history/message_history.h"
#include "state/history/message_journal.h"
#include "support/run_task.h"
#include "support/test_files.h"
#include "utils/clock.h"
#include "utils/json_file.h"

namespace {

constexpr int kWaitMs = 20000;
const QString kLocalPeer = QStringLiteral("od-windows-localpeer0001");
const QString kPeer = QStringLiteral("od-windows-peer00000001");
const char* const kChildFolderVariable = "PARLIO_JOURNAL_CHILD_FOLDER";
constexpr int kChildTexts = 200;
constexpr int kChildFoldMs = 20;
constexpr int kShortFoldMs = 500; // long enough for a few appends under the sanitizers
constexpr int kQuietFoldMs = 3000; // far longer than any pause between two steps below
constexpr int kStepMs = 100;
constexpr int kBusySteps = 40; // records or progress steps for longer than kQuietFoldMs

void run(QCoro::Task<void> task) {
    runTask(std::move(task), kWaitMs);
}

bool runBool(QCoro::Task<bool> task) {
    bool result = false;
    run([](QCoro::Task<bool> inner, bool& out) -> QCoro::Task<void> { out = co_await inner; }(std::move(task), result));
    return result;
}

TransferMessage text(const QString& id, const QString& body, TransferStatus status = TransferStatus::received) {
    TransferMessage m;
    m.id = id;
    m.contactId = kPeer;
    m.kind = TransferKind::text;
    m.direction = TransferDirection::incoming;
    m.status = status;
    m.timestamp = DateTime::fromMicros(1'700'000'000'000'000LL);
    m.text = body;
    return m;
}

QByteArray record(const TransferMessage& m) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["message"] = m.toJson();
    return dumpJsonBytes(line) + '\n';
}

QByteArray fileOf(const QList<TransferMessage>& messages) {
    HistoryData data;
    for (const TransferMessage& m : messages) {
        data.addConversation(m.contactId, kLocalPeer, m.timestamp, m.timestamp);
        data.messages[m.contactId].append(m);
    }
    return data.toBytes(kLocalPeer);
}

// "id=text" of every message of the peer, in list order.
QStringList contents(const MessageHistory& history) {
    QStringList out;
    if (const auto* list = history.messagesFor(kPeer)) {
        for (const TransferMessage& m : *list) {
            out.append(m.id + QLatin1Char('=') + m.text.value_or(QString()) + QLatin1Char('/') +
                       transferStatusName(m.status));
        }
    }
    return out;
}

std::unique_ptr<MessageHistory> makeHistory(const QString& folder, const Clock* clock,
                                            int foldDelayMs = MessageHistory::kFoldDelayMs,
                                            int foldLatestMs = MessageHistory::kFoldLatestMs) {
    MessageHistory::Options options;
    options.dataFolder = folder;
    options.localPeerId = kLocalPeer;
    options.clock = clock;
    options.foldDelayMs = foldDelayMs;
    options.foldLatestMs = foldLatestMs;
    return std::make_unique<MessageHistory>(std::move(options));
}

// The child of the kill test: stores texts one after another through the journal and says so on
// its output after each; the parent kills it with SIGKILL in the middle.
int childMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = qEnvironmentVariable(kChildFolderVariable);
    auto history = makeHistory(folder, nullptr, kChildFoldMs, kChildFoldMs); // folds keep running while it stores
    run(history->load());
    for (int i = 0;; ++i) {
        history->data().messages[kPeer].append(text(QStringLiteral("kill-%1").arg(i), QStringLiteral("body %1").arg(i)));
        if (!runBool(history->saveMessageAndWait(kPeer, QStringLiteral("kill-%1").arg(i)))) {
            return 1;
        }
        std::printf("stored %d\n", i);
        std::fflush(stdout);
        QCoreApplication::processEvents();
    }
}

QCoro::Task<void> saveInto(MessageHistory* history, QString id, bool* done, bool* ok) {
    *ok = co_await history->saveMessageAndWait(kPeer, id);
    *done = true;
}

// The ids of the journal's records, in file order.
QStringList recordIds(const QString& journal) {
    QStringList out;
    for (const QByteArray& line : readText(journal).split('\n')) {
        if (const auto json = parseJson(line); json && json->contains("message")) {
            out.append(QString::fromStdString((*json)["message"]["id"].get<std::string>()));
        }
    }
    return out;
}

} // namespace

class MessageJournalTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    ManualClock m_clock{1'760'000'000'000'000};
    QString folder() const { return m_dir->filePath(QStringLiteral("Parlio")); }
    QString ownFile() const { return QDir(folder()).filePath(QStringLiteral("messages.json")); }
    QString liveFile() const { return QDir(folder()).filePath(QLatin1String(MessageJournal::kFileName)); }
    QString sealedFile() const { return QDir(folder()).filePath(QLatin1String(MessageJournal::kSealedFileName)); }
    std::unique_ptr<MessageHistory> loaded(int foldDelayMs = MessageHistory::kFoldDelayMs,
                                           int foldLatestMs = MessageHistory::kFoldLatestMs) {
        auto history = makeHistory(folder(), &m_clock, foldDelayMs, foldLatestMs);
        run(history->load());
        return history;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QDir().mkpath(folder());
    }

    // What a start finds on disk, and what the history holds afterwards; every start folds what
    // it replayed, so a second start finds the same and no journal is left.
    void replay_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<QByteArray>("live");
        QTest::addColumn<QStringList>("expected");
        const TransferMessage a = text(QStringLiteral("a"), QStringLiteral("first"));
        const TransferMessage b = text(QStringLiteral("b"), QStringLiteral("second"));
        const TransferMessage aEdited = text(QStringLiteral("a"), QStringLiteral("first"), TransferStatus::failed);
        const QByteArray torn = record(b).left(record(b).size() / 2);
        QTest::newRow("journal only") << QByteArray() << QByteArray() << record(a) + record(b)
                                      << QStringList{QStringLiteral("a=first/received"),
                                                     QStringLiteral("b=second/received")};
        QTest::newRow("journal over the file")
            << fileOf({a}) << QByteArray() << record(aEdited) + record(b)
            << QStringList{QStringLiteral("a=first/failed"), QStringLiteral("b=second/received")};
        QTest::newRow("torn last line") << fileOf({a}) << QByteArray() << record(aEdited) + torn
                                        << QStringList{QStringLiteral("a=first/failed")};
        QTest::newRow("torn line in the middle, a later start appended")
            << QByteArray() << QByteArray() << record(a) + torn + '\n' + record(b)
            << QStringList{QStringLiteral("a=first/received"), QStringLiteral("b=second/received")};
        // The fold that sealed this journal reached the disk, then the process was killed before
        // it deleted the sealed journal: its records are older than the file.
        const QByteArray newer = fileOf({b});
        QByteArray folded = record(a) + record(b);
        {
            QTemporaryDir scratch;
            const QString path = scratch.filePath(QStringLiteral("sealed"));
            writeText(path, folded);
            QVERIFY(MessageJournal::markFolded(path, newer));
            folded = readText(path);
        }
        QTest::newRow("sealed journal older than a newer fold")
            << newer << folded << QByteArray() << QStringList{QStringLiteral("b=second/received")};
        // Killed before the fold's file was in place: the mark names another file.
        QByteArray unfolded = record(aEdited);
        {
            QTemporaryDir scratch;
            const QString path = scratch.filePath(QStringLiteral("sealed"));
            writeText(path, unfolded);
            QVERIFY(MessageJournal::markFolded(path, fileOf({aEdited})));
            unfolded = readText(path);
        }
        QTest::newRow("sealed journal whose fold did not land")
            << fileOf({a}) << unfolded << record(b)
            << QStringList{QStringLiteral("a=first/failed"), QStringLiteral("b=second/received")};
        QTest::newRow("sealed then live, in that order")
            << QByteArray() << record(a) << record(aEdited) + record(b)
            << QStringList{QStringLiteral("a=first/failed"), QStringLiteral("b=second/received")};
        // Sizes no transfer can have are refused as they are on the link: the earlier form stays.
        TransferMessage impossible = aEdited;
        impossible.bytes = std::numeric_limits<std::int64_t>::min();
        TransferMessage impossibleDone = b;
        impossibleDone.transferredBytes = -1;
        QTest::newRow("impossible sizes are refused")
            << fileOf({a}) << QByteArray() << record(impossible) + record(impossibleDone)
            << QStringList{QStringLiteral("a=first/received")};
        TransferMessage running = text(QStringLiteral("r"), QStringLiteral("run"), TransferStatus::receiving);
        QTest::newRow("a receiving message comes back failed")
            << QByteArray() << QByteArray() << record(running) << QStringList{QStringLiteral("r=run/failed")};
    }
    void replay() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, sealed);
        QFETCH(QByteArray, live);
        QFETCH(QStringList, expected);
        if (!file.isEmpty()) {
            writeText(ownFile(), file);
        }
        if (!sealed.isEmpty()) {
            writeText(sealedFile(), sealed);
        }
        if (!live.isEmpty()) {
            writeText(liveFile(), live);
        }
        {
            auto history = loaded();
            QCOMPARE(contents(*history), expected);
            QTRY_VERIFY_WITH_TIMEOUT(history->writesIdle(), kWaitMs);
            QVERIFY(!QFileInfo::exists(sealedFile()));
            QVERIFY(!QFileInfo::exists(liveFile()) || QFileInfo(liveFile()).size() == 0);
        }
        QCOMPARE(contents(*loaded()), expected);
    }

    // A record cut just before its "\n" was never written whole: it is dropped at the first load
    // and cut off the file, so a later append never makes it a record again.
    void aTornLastRecordIsDroppedForGood() {
        const TransferMessage torn = text(QStringLiteral("t"), QStringLiteral("torn"));
        writeText(liveFile(), record(torn).chopped(1));
        {
            auto history = loaded(kQuietFoldMs, kQuietFoldMs * 4);
            QCOMPARE(contents(*history), QStringList());
            QCOMPARE(QFileInfo(liveFile()).size(), 0);
            history->data().messages[kPeer].append(text(QStringLiteral("c"), QStringLiteral("after")));
            QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("c"))));
            QCOMPARE(recordIds(liveFile()), QStringList{QStringLiteral("c")});
        } // as if killed before the fold
        QCOMPARE(contents(*loaded()), QStringList{QStringLiteral("c=after/received")});
    }

    // A line longer than any record (a damaged journal) is passed over without being held whole,
    // and the records around it are still read; a torn last line goes off the file. (The reader's
    // bound is made small here; the history reads with MessageJournal::kMaxRecordBytes.)
    void anOversizedLineIsSkipped() {
        constexpr qsizetype kBound = 4096;
        const QByteArray a = record(text(QStringLiteral("a"), QStringLiteral("before")));
        const QByteArray b = record(text(QStringLiteral("b"), QStringLiteral("after")));
        const QByteArray overlong = QByteArray(3 * 1'048'576, 'x') + '\n'; // longer than a read block
        writeText(liveFile(), a + overlong + b + QByteArray(kBound + 1, 'y'));
        QStringList ids;
        MessageJournal::Replay replay;
        replay.message = [&](const nlohmann::ordered_json& m) { ids.append(QString::fromStdString(m["id"])); };
        replay.receipts = [](const nlohmann::ordered_json&) {};
        const MessageJournal::Read read = MessageJournal::readAll(folder(), ownFile(), replay, kBound);
        QCOMPARE(ids, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(read.records, 2);
        QCOMPARE(read.unreadable, 2);
        QCOMPARE(readText(liveFile()), a + overlong + b);
    }

    // Receipt times are journaled and folded with the history; a load keeps only those a recall
    // may still use.
    void receiptTimesOutliveARestart() {
        const std::int64_t received = m_clock.wallMicros();
        {
            auto history = loaded(kQuietFoldMs, kQuietFoldMs * 4);
            history->noteReceipt(kPeer, QStringLiteral("f"), received);
            history->noteReceipt(kPeer, QStringLiteral("g"), received - ReceiptTimes::kRecallWindowMicros / 2);
        } // as if killed: only the journal has them
        {
            auto history = loaded(kShortFoldMs);
            QCOMPARE(history->data().receipts.at(kPeer, QStringLiteral("f")), std::optional<std::int64_t>(received));
            QVERIFY(history->data().receipts.isRecallable(kPeer, QStringLiteral("g"), m_clock.wallMicros()));
            history->finishWrites();
            QVERIFY(readText(ownFile()).contains("\"receivedAt\""));
        }
        m_clock.setWallMicros(received + ReceiptTimes::kRecallWindowMicros / 2 + 1); // "g" is past its window now
        auto history = loaded();
        QCOMPARE(history->data().receipts.at(kPeer, QStringLiteral("f")), std::optional<std::int64_t>(received));
        QCOMPARE(history->data().receipts.at(kPeer, QStringLiteral("g")), std::nullopt);
    }

    // Stored texts reach the journal at once and "messages.json" with the fold, which writes
    // exactly what a whole save of the same history writes.
    void foldKeepsTheFileFormat() {
        writeText(ownFile(), fileOf({text(QStringLiteral("a"), QStringLiteral("first"))}));
        auto history = loaded(kShortFoldMs);
        const int writes = history->writesDone();
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringLiteral("t%1").arg(i);
            history->data().messages[kPeer].append(text(id, QStringLiteral("text %1").arg(i)));
            QVERIFY(runBool(history->saveMessageAndWait(kPeer, id)));
        }
        history->updateMessageStatus(kPeer, QStringLiteral("a"), TransferStatus::failed);
        QCOMPARE(history->writesDone(), writes); // nothing rewritten yet
        QCOMPARE(readText(liveFile()).count('\n'), 4);
        QCOMPARE(QFileInfo(liveFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
        QTRY_VERIFY_WITH_TIMEOUT(history->writesDone() > writes && history->writesIdle(), kWaitMs);
        QCOMPARE(readText(ownFile()), history->data().toBytes(kLocalPeer));
        QVERIFY(!QFileInfo::exists(sealedFile()));
        QVERIFY(!QFileInfo::exists(liveFile()));
        QCOMPARE(contents(*loaded()), contents(*history));
    }

    // A history of several megabytes is written to "messages.json" in pieces; the mark the fold
    // leaves on its sealed journal names exactly the file that landed, so a stop between the
    // file's replace and the journal's deletion replays nothing over it.
    void aLargeFoldMarksTheFileThatLanded() {
        QList<TransferMessage> old;
        const QString body(600, QLatin1Char('x'));
        for (int i = 0; i < 4000; ++i) {
            old.append(text(QStringLiteral("old-%1").arg(i), body));
        }
        writeText(ownFile(), fileOf(old));
        auto history = loaded();
        QVERIFY(QFileInfo(ownFile()).size() > 2 * HistoryData::kWritePieceBytes);
        QTRY_VERIFY_WITH_TIMEOUT(history->writesIdle(), kWaitMs);
        const QByteArray before = readText(ownFile());
        history->data().messages[kPeer].append(text(QStringLiteral("new"), QStringLiteral("after")));
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("new"))));
        history->requestSave();
        // Without the event loop the history cannot take the ended write, so the sealed journal
        // stays beside the new file as a stop would leave it.
        QDeadlineTimer deadline(kWaitMs);
        while (readText(ownFile()) == before && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        const QByteArray landed = readText(ownFile());
        QVERIFY(landed != before);
        QVERIFY(QFileInfo::exists(sealedFile()));
        int replayed = 0;
        MessageJournal::Replay replay;
        replay.message = [&](const nlohmann::ordered_json&) { ++replayed; };
        const auto read = MessageJournal::readAll(folder(), ownFile(), replay);
        QVERIFY(read.sealedFolded);
        QCOMPARE(replayed, 0);
        QCOMPARE(landed, history->data().toBytes(kLocalPeer));
        QTRY_VERIFY_WITH_TIMEOUT(history->writesIdle(), kWaitMs);
    }

    // While texts keep arriving, or a transfer's progress moves, the fold waits (its first write
    // to a list would copy the list); once the history is quiet it folds everything.
    void foldWaitsForQuiet_data() {
        QTest::addColumn<bool>("progress");
        QTest::newRow("texts one after another") << false;
        QTest::newRow("a transfer's progress") << true;
    }
    void foldWaitsForQuiet() {
        QFETCH(bool, progress);
        auto history = loaded(kQuietFoldMs);
        const int writes = history->writesDone();
        TransferMessage running = text(QStringLiteral("r"), QStringLiteral("file"), TransferStatus::receiving);
        running.kind = TransferKind::file;
        running.bytes = kBusySteps;
        history->data().messages[kPeer].append(running);
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, running.id)));
        for (int i = 0; i < kBusySteps; ++i) {
            QTest::qWait(kStepMs);
            if (progress) {
                history->updateMessageProgress(kPeer, running.id, i, TransferStatus::receiving);
            } else {
                const QString id = QStringLiteral("t%1").arg(i);
                history->data().messages[kPeer].append(text(id, QStringLiteral("text %1").arg(i)));
                QVERIFY(runBool(history->saveMessageAndWait(kPeer, id)));
            }
            QCOMPARE(history->writesDone(), writes);
            QVERIFY(history->writesIdle());
        }
        QTRY_VERIFY_WITH_TIMEOUT(history->writesDone() > writes && history->writesIdle(), kWaitMs);
        QCOMPARE(readText(ownFile()), history->data().toBytes(kLocalPeer));
        QVERIFY(!QFileInfo::exists(liveFile()));
    }

    // However busy the history stays, the fold comes at its latest time after the first record
    // it carries, so the journal a start replays stays short.
    void foldComesAtItsLatest() {
        constexpr int kLatestMs = 5000;
        auto history = loaded(kWaitMs * 10, kLatestMs); // the quiet delay never passes here
        const int writes = history->writesDone();
        history->data().messages[kPeer].append(text(QStringLiteral("a"), QStringLiteral("one")));
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("a"))));
        m_clock.advanceMillis(kLatestMs - 1);
        history->data().messages[kPeer].append(text(QStringLiteral("b"), QStringLiteral("two")));
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("b"))));
        QVERIFY(history->writesIdle());
        QCOMPARE(history->writesDone(), writes);
        m_clock.advanceMillis(1);
        history->data().messages[kPeer].append(text(QStringLiteral("c"), QStringLiteral("three")));
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("c"))));
        QTRY_VERIFY_WITH_TIMEOUT(history->writesDone() > writes && history->writesIdle(), kWaitMs);
        QCOMPARE(readText(ownFile()), history->data().toBytes(kLocalPeer));
        QVERIFY(!QFileInfo::exists(liveFile()));
    }

    // The end of the program folds whatever is journaled.
    void finishWritesFolds() {
        auto history = loaded();
        history->data().messages[kPeer].append(text(QStringLiteral("x"), QStringLiteral("last words")));
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("x"))));
        history->finishWrites();
        QVERIFY(!QFileInfo::exists(liveFile()));
        QVERIFY(!QFileInfo::exists(sealedFile()));
        QCOMPARE(readText(ownFile()), history->data().toBytes(kLocalPeer));
    }

    // Records made while a fold is being written stay in the new journal.
    void recordsDuringAFoldAreKept() {
        auto history = loaded();
        history->data().messages[kPeer].append(text(QStringLiteral("a"), QStringLiteral("one")));
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("a"))));
        history->requestSave(); // the fold starts now
        history->data().messages[kPeer].append(text(QStringLiteral("b"), QStringLiteral("two")));
        QVERIFY(runBool(history->saveMessageAndWait(kPeer, QStringLiteral("b"))));
        QTRY_VERIFY_WITH_TIMEOUT(history->writesIdle(), kWaitMs);
        history.reset(); // as if killed before the next fold
        QCOMPARE(contents(*loaded()),
                 (QStringList{QStringLiteral("a=one/received"), QStringLiteral("b=two/received")}));
    }

    // A long text's record is built off the event loop; what is stored meanwhile is written after
    // it, so the journal keeps the order, and each save is reported once its record is in.
    void aHeavyRecordKeepsItsPlace() {
        auto history = loaded(kQuietFoldMs, kQuietFoldMs * 4);
        const QString heavy(MessageHistory::kOffLoopRecordWeight + 16, QLatin1Char('x'));
        auto& list = history->data().messages[kPeer];
        list.append(text(QStringLiteral("h"), heavy));
        bool heavyDone = false, heavyOk = false, smallDone = false, smallOk = false;
        QCoro::Task<void> heavySave = saveInto(history.get(), QStringLiteral("h"), &heavyDone, &heavyOk);
        list.append(text(QStringLiteral("s"), QStringLiteral("small")));
        QCoro::Task<void> smallSave = saveInto(history.get(), QStringLiteral("s"), &smallDone, &smallOk);
        history->updateMessageStatus(kPeer, QStringLiteral("s"), TransferStatus::failed);
        QVERIFY(!smallDone); // its record waits behind the long one
        QTRY_VERIFY_WITH_TIMEOUT(heavyDone && smallDone, kWaitMs);
        QVERIFY(heavyOk);
        QVERIFY(smallOk);
        QVERIFY(history->writesIdle());
        QCOMPARE(recordIds(liveFile()), (QStringList{QStringLiteral("h"), QStringLiteral("s"), QStringLiteral("s")}));
        history.reset(); // as if killed before the fold
        const auto reloaded = loaded();
        const auto* kept = reloaded->messagesFor(kPeer);
        QVERIFY(kept);
        QCOMPARE(kept->size(), 2);
        QVERIFY(kept->at(0).text == heavy);
        QCOMPARE(kept->at(1).status, TransferStatus::failed);
    }

    // A long record still being built when the message is deleted or decided, and a fold writes
    // the change: the fold carries the message as it is now, the old record is never appended
    // after it, and the save that waited for the record hears that the fold wrote it.
    void aRecordBuiltAcrossAFoldNeverBringsBackTheOldForm_data() {
        QTest::addColumn<bool>("deleted"); // else decided
        QTest::newRow("deleted") << true;
        QTest::newRow("decided") << false;
    }
    void aRecordBuiltAcrossAFoldNeverBringsBackTheOldForm() {
        QFETCH(bool, deleted);
        auto history = loaded(kQuietFoldMs, kQuietFoldMs * 4);
        const QString heavy(MessageHistory::kOffLoopRecordWeight + 16, QLatin1Char('x'));
        auto& list = history->data().messages[kPeer];
        list.append(text(QStringLiteral("keep"), QStringLiteral("small")));
        list.append(text(QStringLiteral("h"), heavy, TransferStatus::pending));
        bool done = false, ok = false;
        QCoro::Task<void> save = saveInto(history.get(), QStringLiteral("h"), &done, &ok);
        if (deleted) {
            list.removeLast();
        } else {
            list.last().status = TransferStatus::rejected;
            list.last().text = QStringLiteral("short");
        }
        QVERIFY(runBool(history->saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(done && history->writesIdle(), kWaitMs);
        QVERIFY(ok);
        QVERIFY(!recordIds(liveFile()).contains(QStringLiteral("h")));
        history.reset(); // as if killed before the next fold
        const QStringList expected = deleted ? QStringList{QStringLiteral("keep=small/received")}
                                             : QStringList{QStringLiteral("keep=small/received"),
                                                           QStringLiteral("h=short/rejected")};
        QCOMPARE(contents(*loaded()), expected);
    }

    // A history that goes while a long record is being built ends the save that waits for it.
    void aHistoryGoneEndsTheWaitForAHeavyRecord() {
        auto history = loaded(kQuietFoldMs, kQuietFoldMs * 4);
        history->data().messages[kPeer].append(
            text(QStringLiteral("h"), QString(MessageHistory::kOffLoopRecordWeight, QLatin1Char('y'))));
        bool done = false, ok = true;
        QCoro::Task<void> save = saveInto(history.get(), QStringLiteral("h"), &done, &ok);
        history.reset();
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
        QVERIFY(!ok);
    }

    // A real kill (SIGKILL) of a process that stores texts: every text it said was stored is there.
    void killBetweenAppendAndFoldLosesNothing() {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildFolderVariable), folder());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(kWaitMs));
        int lastStored = -1;
        QByteArray output;
        while (lastStored < kChildTexts && child.state() == QProcess::Running) {
            if (!child.waitForReadyRead(kWaitMs)) {
                break;
            }
            output += child.readAllStandardOutput();
            const QList<QByteArray> lines = output.split('\n');
            for (qsizetype i = lines.size() - 2; i >= 0; --i) {
                if (lines.at(i).startsWith("stored ")) {
                    lastStored = lines.at(i).mid(7).toInt();
                    break;
                }
            }
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(kWaitMs));
        QVERIFY2(lastStored >= kChildTexts, output.right(200).constData());
        auto history = loaded();
        const auto* list = history->messagesFor(kPeer);
        QVERIFY(list);
        QVERIFY(list->size() >= lastStored + 1);
        for (int i = 0; i <= lastStored; ++i) {
            QCOMPARE(list->at(i).id, QStringLiteral("kill-%1").arg(i));
            QCOMPARE(list->at(i).text, QStringLiteral("body %1").arg(i));
        }
    }
};

PARLIO_TEST_CHILD_START(kChildFolderVariable, childMain)
QTEST_GUILESS_MAIN(MessageJournalTest)

#include "tst_message_journal.moc"
