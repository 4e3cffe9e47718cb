/*
 * Tests small building blocks: unique ids from a clock, coroutine steps queued per key, a token
 * that notices when its owner is gone, and JSON files that are replaced as a whole. The tests
 * share no state; each makes its own objects and, for files, its own temporary folder. The chain
 * tests need a running event loop, which QTRY_COMPARE and QCoro::waitFor turn while they wait.
 */
#include <QtTest>

#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "utils/async_guard.h"
#include "utils/clock.h"
#include "utils/json_file.h"
#include "utils/serial_chain.h"

using namespace std::chrono_literals;

class FoundationTest final : public QObject {
    Q_OBJECT

private slots:
    void idsOfOneTickDiffer() {
        ManualClock clock(5'000'000);
        IdSource ids(clock);
        const auto a = ids.nextMicros();
        const auto b = ids.nextMicros();
        QCOMPARE(a, 5'000'000);
        // The clock still shows 5'000'000 at the second call, so the id is the last one plus one.
        QCOMPARE(b, 5'000'001);
        // A clock that steps back never makes an id repeat.
        clock.setWallMicros(1'000);
        // The clock now reads 1'000, far below the last id, so the source counts on from
        // 5'000'001.
        QCOMPARE(ids.nextMicros(), 5'000'002);
        clock.setWallMicros(9'000'000);
        // Once the clock is ahead of the last id, its reading is used again as it is.
        QCOMPARE(ids.nextMicros(), 9'000'000);
    }

    void serialChainKeepsOrderPerKey() {
        SerialChain chain;
        QStringList log;
        auto step = [&log](QString name, int ms) {
            // The captures live in the lambda object and not in the coroutine frame, so the chain
            // has to keep that object until the task has ended; name is read again after the
            // sleep.
            return [&log, name, ms]() -> QCoro::Task<void> {
                log << name + QStringLiteral(":start");
                co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
                log << name + QStringLiteral(":end");
            };
        };
        // a1 sleeps 30 ms and a2 only 1 ms, so without the chain a2 would end first.
        chain.enqueue(QStringLiteral("a"), step(QStringLiteral("a1"), 30));
        chain.enqueue(QStringLiteral("a"), step(QStringLiteral("a2"), 1));
        chain.enqueue(QStringLiteral("b"), step(QStringLiteral("b1"), 5));
        // Three steps log a start and an end each, which makes 6 entries.
        QTRY_COMPARE(log.size(), 6);
        // a2 starts only after a1 ended; b runs beside a.
        QVERIFY(log.indexOf(QStringLiteral("a2:start")) > log.indexOf(QStringLiteral("a1:end")));
        QVERIFY(log.indexOf(QStringLiteral("b1:start")) < log.indexOf(QStringLiteral("a1:end")));
        QVERIFY(!chain.isBusy(QStringLiteral("a")));
    }

    void failedStepDoesNotStopChain() {
        SerialChain chain;
        QStringList log;
        chain.enqueue(QStringLiteral("k"), [&]() -> QCoro::Task<void> {
            // The sleep makes the step suspend first, so its error arises after enqueue() has
            // returned and has to be absorbed by the chain.
            co_await QCoro::sleepFor(1ms);
            log << QStringLiteral("first");
            throw std::runtime_error("boom");
        });
        chain.enqueue(QStringLiteral("k"), [&]() -> QCoro::Task<void> {
            log << QStringLiteral("second");
            co_return;
        });
        bool ran = false;
        // run() queues behind the two earlier steps of the same key, so when the wait ends the log
        // already holds both entries.
        QCoro::waitFor(chain.run(QStringLiteral("k"), [&]() -> QCoro::Task<void> {
            ran = true;
            throw std::runtime_error("third fails too");
            // Not reached, but it makes the lambda a coroutine. Without it the error would be
            // thrown by the call itself and not inside the task.
            co_return;
        }));
        QVERIFY(ran);
        QCOMPARE(log, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }

    void aliveTokenSeesDisposal() {
        auto flag = std::make_unique<AliveFlag>();
        const auto token = flag->token();
        QVERIFY(static_cast<bool>(token));
        QCOMPARE(flag->waiters(), 1);
        flag.reset();
        // The token is read after its flag was destroyed, so the state it looks at must not live
        // inside the flag object.
        QVERIFY(!static_cast<bool>(token));
    }

    void jsonFileReadsAbsentWhenBroken_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("readable");
        QTest::newRow("object") << QByteArray("{\"a\":1}") << true;
        QTest::newRow("list") << QByteArray("[1]") << true;
        QTest::newRow("truncated") << QByteArray("{\"a\":") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("garbage") << QByteArray("\xff\xfe") << false;
    }
    void jsonFileReadsAbsentWhenBroken() {
        QFETCH(QByteArray, contents);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.json"));
        QVERIFY(writeFileAtomic(path, contents));
        // A broken file and a missing one give the same empty result, so a caller cannot tell them
        // apart by the return value.
        QCOMPARE(readJsonFile(path).has_value(), readable);
        QVERIFY(!readJsonFile(dir.filePath(QStringLiteral("missing.json"))).has_value());
    }

    void jsonOutputIsCompactAndReplacesInvalidUtf8() {
        nlohmann::ordered_json value;
        value["z"] = 1;
        value["a"] = std::string("ok\xff");
        // "z" stays ahead of "a" because ordered_json keeps the order of insertion. The lone byte
        // ff becomes U+FFFD, three bytes in UTF-8, where the library's default dump would throw.
        QCOMPARE(QByteArray::fromStdString(dumpJson(value)), QByteArray("{\"z\":1,\"a\":\"ok\xef\xbf\xbd\"}"));
    }

    void atomicWriteIsOwnerOnly() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        // Qt also reports bits for the current user, such as ReadUser. The mask drops them so that
        // the comparison sees just owner, group and others.
        const QFile::Permissions mask = ownerOnly | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QVERIFY(writeFileAtomic(path, QByteArray("new")));
        QCOMPARE(QFileInfo(path).permissions() & mask, ownerOnly);
        // A file left readable by others (an older version wrote 0644) is tightened on the next write.
        QVERIFY(QFile::setPermissions(path, ownerOnly | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(writeJsonFileAtomic(path, nlohmann::ordered_json::object()));
        QCOMPARE(QFileInfo(path).permissions() & mask, ownerOnly);
    }

    void failedAtomicWriteKeepsOldFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QVERIFY(writeFileAtomic(path, QByteArray("old")));
        // A folder that cannot take the temporary file: the write fails and the old file stays.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        const bool wrote = writeFileAtomic(path, QByteArray("new"));
        // Write access comes back before the first check, because a failed check leaves the method
        // at once and QTemporaryDir needs the access to delete the folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (wrote) {
            QSKIP("running as a user that ignores folder permissions (root)");
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old"));
    }

    void failedAtomicWriteOverDirectoryTarget() {
        // Works as root too: the target is a folder, so the rename cannot replace it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("target"));
        // The subfolder shows afterwards that the failed write left the contents of the target
        // alone.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/keep")));
        QVERIFY(!writeFileAtomic(path, QByteArray("new")));
        QVERIFY(QFileInfo(path + QStringLiteral("/keep")).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0); // no temp file left
    }
};

QTEST_GUILESS_MAIN(FoundationTest)
#include "tst_foundation.moc"
