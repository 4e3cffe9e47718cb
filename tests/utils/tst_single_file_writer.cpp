/*
 * Tests a writer that saves changing state to one file, merging requests made while a write is
 * under way into one further write. The writer calls a snapshot function, which copies the state
 * and returns a second function; that one yields the bytes, or nothing to skip the write. Callers
 * either just request a save or await its result. The program has two roles: with the environment
 * variable set it is the endless save loop that the kill test starts as a child, otherwise it runs
 * the tests.
 */
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <memory>

#include <qcoro/qcorotask.h>

#include "support/test_files.h"
#include "utils/json_file.h"
#include "utils/single_file_writer.h"

namespace {

// An upper bound, not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int kWaitMs = 10000;
constexpr int kBurst = 50;
constexpr const char* kLoopEnv = "PARLIO_WRITER_LOOP_FILE"; // set: the process is the save loop of the kill test
constexpr int kLoopPayloadEntries = 20000;                  // about a megabyte per write
constexpr int kKillRounds = 12;

// A valid JSON document whose size and contents change with every write.
QByteArray document(int round) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Round 6 has 20006 entries and round 7 is back at 20000, so a new document can also be
    // shorter than the one it replaces.
    for (int i = 0; i < kLoopPayloadEntries + round % 7; ++i) {
        list.push_back({{"round", round}, {"entry", i}});
    }
    return dumpJsonBytes(list);
}

// Does not end by itself; the parent process stops it with SIGKILL.
int runSaveLoop(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString path = qEnvironmentVariable(kLoopEnv);
    int round = 0;
    SingleFileWriter writer(path, [&round]() -> SingleFileWriter::Contents {
        // The inner function may run after the timer has raised round again, so it works on its
        // own copy. Building the large document is left to it, which keeps the snapshot itself
        // cheap.
        const int mine = round;
        return [mine]() { return std::optional<QByteArray>(document(mine)); };
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        ++round;
        writer.request();
    });
    // An interval of 0 fires whenever the event loop is free, so requests keep coming while a
    // write is running.
    tick.start(0);
    return app.exec();
}

} // namespace

class SingleFileWriterTest final : public QObject {
    Q_OBJECT

private slots:
    void burstOfRequestsCoalesces() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        int state = 0;
        int snapshots = 0;
        SingleFileWriter writer(path, [&]() -> SingleFileWriter::Contents {
            ++snapshots;
            const QByteArray bytes = QByteArray::number(state);
            return [bytes]() { return std::optional<QByteArray>(bytes); };
        });
        for (int i = 1; i <= kBurst; ++i) {
            state = i;
            writer.request();
        }
        QTRY_VERIFY_WITH_TIMEOUT(writer.idle(), kWaitMs);
        // The first write started at once; the other 49 requests became one queued write.
        QVERIFY2(writer.writesDone() >= 1 && writer.writesDone() <= 2,
                 qPrintable(QString::number(writer.writesDone())));
        // Snapshots are taken per write and not per request. That the file ends with 50 shows that
        // the queued write took its snapshot late, after the last change.
        QCOMPARE(snapshots, writer.writesDone());
        QCOMPARE(readText(path), QByteArray::number(kBurst));
    }

    void waitingCoversTheStateAtTheRequest() {
        QTemporaryDir dir;
        // The folder "sub" does not exist yet, so the writer has to create it.
        const QString path = dir.filePath(QStringLiteral("sub/state.json"));
        QByteArray state = "first";
        SingleFileWriter writer(path, [&]() -> SingleFileWriter::Contents {
            const QByteArray bytes = state;
            return [bytes]() { return std::optional<QByteArray>(bytes); };
        });
        writer.request(); // in flight with "first"
        state = "second";
        bool done = false;
        bool ok = false;
        // The lambda has no captures, since they would be gone with the temporary lambda once the
        // statement ends; the reference parameters are kept in the coroutine frame. A QCoro task
        // starts at once and runs on after its Task object is dropped.
        [](SingleFileWriter& w, bool& done, bool& ok) -> QCoro::Task<void> {
            ok = co_await w.requestAndWait();
            done = true;
        }(writer, done, ok);
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
        QVERIFY(ok);
        // Had the wait ended with the write already in flight, the file could still hold "first"
        // here.
        QCOMPARE(readText(path), QByteArray("second"));
    }

    // Waiters of writes that end back to back all wake once their write has ended, and a waiter
    // of a writer that goes away wakes with false instead of being left suspended.
    void waitersOfBackToBackWritesAndOfAGoneWriterWake() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        int state = 0;
        auto writer = std::make_unique<SingleFileWriter>(path, [&]() -> SingleFileWriter::Contents {
            const QByteArray bytes = QByteArray::number(state);
            return [bytes]() { return std::optional<QByteArray>(bytes); };
        });
        constexpr int kWaiters = 20;
        int woken = 0;
        int succeeded = 0;
        const auto wait = [](SingleFileWriter& w, int& woken, int& succeeded) -> QCoro::Task<void> {
            const bool ok = co_await w.requestAndWait();
            ++woken;
            succeeded += ok ? 1 : 0;
        };
        for (int i = 0; i < kWaiters; ++i) {
            state = i;
            wait(*writer, woken, succeeded);
            // One pass of the event loop between requests lets writes finish at varying points, so
            // some waiters join a queued write while others start one.
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(woken, kWaiters, kWaitMs);
        // Requests that were merged into one write still report success to each of their waiters.
        QCOMPARE(succeeded, kWaiters);
        QCOMPARE(readText(path), QByteArray::number(kWaiters - 1));

        bool goneWoken = false;
        // Starts as true, so the false checked below can only have come from the writer.
        bool goneOk = true;
        [](SingleFileWriter& w, bool& done, bool& ok) -> QCoro::Task<void> {
            ok = co_await w.requestAndWait();
            done = true;
        }(*writer, goneWoken, goneOk);
        writer.reset();
        // No event loop runs between reset() and this check, so the destructor itself has to
        // resume the waiter.
        QVERIFY(goneWoken);
        QVERIFY(!goneOk);
    }

    void skippedOrFailedWriteKeepsTheOldFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        writeText(path, "old");
        bool skip = true;
        SingleFileWriter writer(path, [&]() -> SingleFileWriter::Contents {
            if (skip) {
                // An empty optional means that there is nothing to write: the file stays as it is
                // and the waiter gets false.
                return []() { return std::optional<QByteArray>(); };
            }
            return []() { return std::optional<QByteArray>("new"); };
        });
        bool ok = true;
        bool done = false;
        [](SingleFileWriter& w, bool& done, bool& ok) -> QCoro::Task<void> {
            ok = co_await w.requestAndWait();
            done = true;
        }(writer, done, ok);
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
        QVERIFY(!ok);
        QCOMPARE(readText(path), QByteArray("old"));
        // The state asked for later still reaches the disk at the end.
        skip = false;
        writer.request();
        // The file is read right after this call with no event loop in between, so the call may
        // return only once the requested state is on disk.
        writer.finishBlocking();
        QCOMPARE(readText(path), QByteArray("new"));
    }

    void killedDuringSavesLeavesAWholeFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("messages.json"));
        // The rounds share one path, so from the second round on the child replaces a file that a
        // killed child left behind.
        for (int round = 0; round < kKillRounds; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kLoopEnv), path);
            child.setProcessEnvironment(env);
            // Starts this same executable; the variable in its environment selects the save loop.
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted(kWaitMs));
            // Let it write a few times, then kill it at a moment that varies from round to round.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), kWaitMs);
            // Gives 15, 52 and 89 ms for the first rounds, then 36 because 111 wraps at 90; the
            // wait stays between 15 and 104 ms.
            QTest::qWait(15 + (round * 37) % 90);
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(kWaitMs));
            const auto parsed = readJsonFile(path);
            // Either the old or the new document is fine here. A file cut off in the middle of the
            // array would not parse.
            QVERIFY2(parsed.has_value() && parsed->is_array(), qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }
};

PARLIO_TEST_CHILD_START(kLoopEnv, runSaveLoop)
QTEST_GUILESS_MAIN(SingleFileWriterTest)

#include "tst_single_file_writer.moc"
