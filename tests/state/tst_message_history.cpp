/*
 * Drives the message history against real files in a temporary folder and compares three views of
 * it: the list in memory, the signals it sends and the file on disk. A test writes a stored file,
 * opens a history through make() or loaded(), changes it, and often opens a second history to see
 * what a restart would find. Writes run beside the test, so finishWrites() has to come before the
 * file is judged. Time for progress announcements comes from the shared manual clock, which moves
 * only when a test moves it.
 */
#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "state/history/message_history.h"
#include "state/history/progress_throttle.h"
#include "support/run_task.h"
#include "support/test_files.h"
#include "utils/clock.h"
#include "utils/json_file.h"

namespace {

// An upper limit, not a pause: each wait ends as soon as its condition holds, so a generous value
// costs time only in a failure.
constexpr int kWaitMs = 10000;
const QString kLocalPeer = QStringLiteral("od-windows-localpeer0001");
const QString kPeer = QStringLiteral("od-windows-peer00000001");

// The task can be moved but not copied, hence the move into the runner.
void run(QCoro::Task<void> task) {
    runTask(std::move(task), kWaitMs);
}

// Builds a message with the real type and its own toJson, so the stored form is the one the
// history reads. The defaults describe a file of 1000 bytes with 400 transferred, and several
// tests count on these two numbers.
nlohmann::ordered_json message(const QString& id, const QString& contact = kPeer, const char* status = "sent",
                               const char* timestamp = "2024-05-01T10:00:00.000") {
    TransferMessage m;
    m.id = id;
    m.contactId = contact;
    m.kind = TransferKind::file;
    // value() throws for a name that is no status, so a misspelt one ends the test instead of
    // passing as another state.
    m.status = transferStatusFromName(QString::fromLatin1(status)).value();
    m.timestamp = DateTime::parseIso8601(QString::fromLatin1(timestamp)).value();
    m.fileName = QStringLiteral("%1.bin").arg(id);
    m.bytes = 1000;
    m.transferredBytes = 400;
    m.localPath = QStringLiteral("/tmp/%1.bin").arg(id);
    return m.toJson();
}

// Takes finished JSON and not messages, so that a test can slip in elements that are no valid
// message. The extra keys carry a padded device id and an unreadable date, which
// readRulesOfTheStoredObject checks after loading.
QByteArray historyFile(const QList<nlohmann::ordered_json>& messages) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : messages) {
        list.push_back(m);
    }
    nlohmann::ordered_json top = nlohmann::ordered_json::object();
    top["messages"] = list;
    top["conversations"] = nlohmann::ordered_json::array({kPeer.toStdString()});
    // In this JSON library a braced list of pairs that begin with text becomes an object, here
    // with one key.
    top["stableDeviceIds"] = {{kPeer.toStdString(), "  sd-windows-x  "}};
    top["conversationCreatedAt"] = {{kPeer.toStdString(), "not a date"}};
    return dumpJsonBytes(top);
}

// Reads the file itself, past the history. A file that is missing, unreadable or no object gives
// an empty list, so a comparison fails cleanly; a bare list of messages gives an empty list too.
QStringList storedIds(const QString& path) {
    QStringList ids;
    const auto parsed = readJsonFile(path);
    if (!parsed || !parsed->is_object()) {
        return ids;
    }
    for (const auto& m : (*parsed)["messages"]) {
        ids.append(QString::fromStdString(m["id"].get<std::string>()));
    }
    return ids;
}

QStringList memoryIds(const MessageHistory& history) {
    QStringList ids;
    // A conversation that the history does not know gives null, which counts as no messages.
    if (const auto* list = history.messagesFor(kPeer)) {
        for (const auto& m : *list) {
            ids.append(m.id);
        }
    }
    return ids;
}

} // namespace

class MessageHistoryTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Not set back by init(): a step forward stays for the tests that follow, so they may depend
    // on differences of time only.
    ManualClock m_clock{1'760'000'000'000'000}; // October 2025: later than every stored message
    QString dataFolder() const { return m_dir->filePath(QStringLiteral("Parlio")); }
    QString legacyFolder() const { return m_dir->filePath(QStringLiteral("Velmora")); }
    QString ownFile() const { return QDir(dataFolder()).filePath(QStringLiteral("messages.json")); }
    // Builds a history that has not loaded yet. Tests that need something to happen before or
    // during the load start here, the others with loaded().
    std::unique_ptr<MessageHistory> make(std::function<void()> saveStarting = {}) {
        MessageHistory::Options options;
        options.dataFolder = dataFolder();
        options.legacyFolders = {legacyFolder()};
        options.localPeerId = kLocalPeer;
        // Passed as a pointer, so a history must not outlive this test object.
        options.clock = &m_clock;
        // Called at the start of a save; writesDuringASaveCopyOneChunk blocks in it to keep a
        // save's worker waiting.
        options.foldStarting = std::move(saveStarting);
        return std::make_unique<MessageHistory>(std::move(options));
    }
    std::unique_ptr<MessageHistory> loaded() {
        auto history = make();
        run(history->load());
        return history;
    }
    // Lists the copies kept of files that could not be read whole. Their number shows whether one
    // was made, and made only once.
    QStringList asideFiles() const {
        return QDir(dataFolder()).entryList({QStringLiteral("messages.json.corrupt-*")}, QDir::Files);
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void throttle_data() {
        QTest::addColumn<qint64>("afterMs");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("statusChanged");
        QTest::addColumn<bool>("announced");
        // The previous announcement was at 0 ms with 100,000 of 1,000,000 bytes.
        QTest::newRow("100 ms and 64 KiB later") << 100LL << 165'536LL << false << false;
        // 165'536 is 100'000 plus 65'536. The row before shows that this step is too small by
        // itself, so the time decides.
        QTest::newRow("250 ms later") << 250LL << 165'536LL << false << true;
        // The limit belongs to the announced side: 240 ms is enough, and 239 ms in the next row is
        // not.
        QTest::newRow("exactly 240 ms") << 240LL << 110'000LL << false << true;
        QTest::newRow("239 ms") << 239LL << 110'000LL << false << false;
        QTest::newRow("reaches the total") << 10LL << 1'000'000LL << false << true;
        // 262'144 is 256 times 1024. The step is exactly that long, so this limit is inclusive as
        // well.
        QTest::newRow("jump of 256 KiB") << 10LL << 100'000LL + 262'144LL << false << true;
        // A count of zero is announced at once, though only 10 ms have passed.
        QTest::newRow("count below 1") << 10LL << 0LL << false << true;
        // One byte and 10 ms more would both be too little; the changed status alone makes it due.
        QTest::newRow("status changed") << 10LL << 100'001LL << true << true;
    }
    void throttle() {
        QFETCH(qint64, afterMs);
        QFETCH(qint64, bytes);
        QFETCH(bool, statusChanged);
        QFETCH(bool, announced);
        ProgressThrottle throttle;
        // The key contains the conversation, which is what allows forgetConversation below to drop
        // it.
        const QString key = ProgressThrottle::transferKey(kPeer, QStringLiteral("m"));
        QVERIFY(throttle.announce(key, false, 100'000, 1'000'000, 0)); // nothing recorded yet
        // The table counts in milliseconds, the throttle in microseconds.
        QCOMPARE(throttle.announce(key, statusChanged, bytes, 1'000'000, afterMs * 1000), announced);
        throttle.forgetConversation(kPeer);
        // Forgetting makes the next call a first one again. In the 239 ms row a record kept from
        // time 0 would refuse this call, which comes at 239.001 ms with a single byte more.
        QVERIFY(throttle.announce(key, false, 100'001, 1'000'000, afterMs * 1000 + 1));
    }

    void progressUpdatesAnnounceWhenDueAndNeverSave() {
        writeText(ownFile(), historyFile({message("a", kPeer, "sent"), message("run", kPeer, "sent")}));
        auto history = loaded();
        // Set after loading, because a transfer stored as "sending" comes back as failed.
        history->updateMessageStatus(kPeer, QStringLiteral("run"), TransferStatus::sending, 0);
        // The status change saves. That write has to be over before the counter is taken, or it
        // would be mistaken for one caused by progress.
        QTRY_VERIFY_WITH_TIMEOUT(history->writesIdle(), kWaitMs);
        const int writes = history->writesDone();
        // Created after the status change, so the signal of that change is not counted.
        QSignalSpy changed(history.get(), &MessageHistory::changed);
        history->updateMessageProgress(kPeer, QStringLiteral("run"), 100, TransferStatus::sending); // first: due
        m_clock.advanceMillis(100);
        history->updateMessageProgress(kPeer, QStringLiteral("run"), 200, TransferStatus::sending); // throttled
        QCOMPARE(changed.count(), 1);
        QCOMPARE(history->messageFor(kPeer, QStringLiteral("run"))->transferredBytes, 200); // still stored
        // 100 and 150 ms make 250 ms since the last announcement. The refused update in between
        // did not start the interval anew.
        m_clock.advanceMillis(150);
        history->updateMessageProgress(kPeer, QStringLiteral("run"), 300, TransferStatus::sending);
        QCOMPARE(changed.count(), 2);
        // No time has passed, but 1000 is the full size, and completion is announced at once.
        history->updateMessageProgress(kPeer, QStringLiteral("run"), 1000, TransferStatus::sending); // complete
        QCOMPARE(changed.count(), 3);
        // Gives a save that should not exist the time to show itself before the counter is
        // compared.
        QTest::qWait(50);
        QVERIFY(history->writesIdle());
        QCOMPARE(history->writesDone(), writes);
    }

    void progressNeverRevivesAStoppedMessage_data() {
        QTest::addColumn<QString>("status");
        for (const char* status : {"failed", "paused", "cancelled", "rejected"}) {
            QTest::newRow(status) << QString::fromLatin1(status);
        }
    }
    void progressNeverRevivesAStoppedMessage() {
        QFETCH(QString, status);
        writeText(ownFile(), historyFile({message("m", kPeer, "sent")}));
        auto history = loaded();
        // No byte count is passed here, so the 400 bytes from the file stay, which the last check
        // relies on.
        history->updateMessageStatus(kPeer, QStringLiteral("m"), *transferStatusFromName(status));
        QSignalSpy changed(history.get(), &MessageHistory::changed);
        // A late report from a transfer that has already stopped: it changes neither status nor
        // bytes, and no signal is sent.
        history->updateMessageProgress(kPeer, QStringLiteral("m"), 999, TransferStatus::sending);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(history->messageFor(kPeer, QStringLiteral("m"))->status, *transferStatusFromName(status));
        QCOMPARE(history->messageFor(kPeer, QStringLiteral("m"))->transferredBytes, 400);
    }

    void statusUpdateSavesAndUnknownIdsDoNothing() {
        writeText(ownFile(), historyFile({message("m", kPeer, "sent")}));
        auto history = loaded();
        QSignalSpy changed(history.get(), &MessageHistory::changed);
        history->updateMessageStatus(kPeer, QStringLiteral("nope"), TransferStatus::failed);
        // The message id exists, but in another conversation. A message is found only by both ids
        // together.
        history->updateMessageStatus(QStringLiteral("od-windows-other"), QStringLiteral("m"), TransferStatus::failed);
        QCOMPARE(changed.count(), 0);
        history->updateMessageStatus(kPeer, QStringLiteral("m"), TransferStatus::received, 1000);
        QCOMPARE(changed.count(), 1);
        // Without this the second history could read the file as it was before the update.
        history->finishWrites();
        auto again = loaded();
        QCOMPARE(again->messageFor(kPeer, QStringLiteral("m"))->status, TransferStatus::received);
        QCOMPARE(again->messageFor(kPeer, QStringLiteral("m"))->transferredBytes, 1000);
    }

    // Elements are read one by one, so one that cannot be read costs only itself and the order of
    // the others stays.
    void badElementInTheMiddleKeepsTheOthersAndTheOriginal() {
        nlohmann::ordered_json bad = message("bad");
        bad["text"] = 42; // a text key of another type
        const QByteArray original =
            historyFile({message("a"), message("b"), bad, nlohmann::ordered_json(7), message("c"), message("d")});
        writeText(ownFile(), original);
        auto history = loaded();
        QCOMPARE(memoryIds(*history), QStringList({"a", "b", "c", "d"}));
        // No save was requested: a load that had to skip something writes the cleaned list by
        // itself.
        history->finishWrites();
        QCOMPARE(storedIds(ownFile()), QStringList({"a", "b", "c", "d"}));
        QCOMPARE(asideFiles().size(), 1);
        // The copy is equal byte for byte, so what the reader skipped is not lost.
        QCOMPARE(readText(QDir(dataFolder()).filePath(asideFiles().first())), original);
        // The file as written back reads whole: no second copy aside.
        auto again = loaded();
        again->requestSave();
        again->finishWrites();
        QCOMPARE(asideFiles().size(), 1);
    }

    void unreadableFileIsKeptAsideBeforeTheFirstSave() {
        // The text breaks off inside the second message, after the first is complete.
        const QByteArray garbage = "{\"messages\": [" + dumpJsonBytes(message("early")) + ", {\"id\": ";
        writeText(ownFile(), garbage);
        auto history = loaded();
        // What could be read before the cut stays.
        QCOMPARE(memoryIds(*history), QStringList({"early"}));
        history->finishWrites();
        QCOMPARE(asideFiles().size(), 1);
        QCOMPARE(readText(QDir(dataFolder()).filePath(asideFiles().first())), garbage);
        QCOMPARE(storedIds(ownFile()), QStringList({"early"}));
    }

    void readRulesOfTheStoredObject() {
        // "a" is later in time than "b" but stands first. The stored order is kept, not sorted by
        // time.
        writeText(ownFile(), historyFile({message("a", kPeer, "sent", "2024-05-02T10:00:00.000"),
                                          message("b", kPeer, "sent", "2024-05-01T09:00:00.000"),
                                          message("u", QStringLiteral("unknown")), message("self", kLocalPeer),
                                          message("blank", QStringLiteral("  "))}));
        auto history = loaded();
        QCOMPARE(memoryIds(*history), QStringList({"a", "b"}));
        // Counts conversations, not messages: the three dropped contacts have left no empty list
        // behind.
        QCOMPARE(history->data().messages.size(), 1);
        QCOMPARE(*history->data().stableDeviceIds.find(kPeer), QStringLiteral("sd-windows-x"));
        // "not a date" is ignored: the earliest message's time stands.
        QCOMPARE(history->data().conversationCreatedAt.find(kPeer)->toIso8601(),
                 QStringLiteral("2024-05-01T09:00:00.000"));
    }

    void bareListIsReadAndWrittenBackAsAnObject() {
        nlohmann::ordered_json list = nlohmann::ordered_json::array({message("a"), message("b")});
        writeText(ownFile(), dumpJsonBytes(list));
        auto history = loaded();
        QCOMPARE(memoryIds(*history), QStringList({"a", "b"}));
        // A bare list names no conversations, so they have to be derived from the messages'
        // contacts.
        QCOMPARE(history->data().conversationIds, QStringList({kPeer}));
        history->requestSave();
        history->finishWrites();
        const auto written = readJsonFile(ownFile());
        QVERIFY(written && written->is_object());
        QCOMPARE(storedIds(ownFile()), QStringList({"a", "b"}));
    }

    void runningTransferComesBackFailedWithItsBytes() {
        writeText(ownFile(), historyFile({message("s", kPeer, "sending"), message("r", kPeer, "receiving"),
                                          message("p", kPeer, "paused")}));
        auto history = loaded();
        // Only the two running transfers are ended and counted. The paused one is not running and
        // keeps its status.
        QCOMPARE(history->endedTransfersAtLoad(), 2);
        for (const char* id : {"s", "r"}) {
            const auto m = history->messageFor(kPeer, QString::fromLatin1(id));
            QCOMPARE(m->status, TransferStatus::failed);
            // The bytes moved so far and the local path survive the change to failed.
            QCOMPARE(m->bytes, 1000);
            QCOMPARE(m->transferredBytes, 400);
            QCOMPARE(m->localPath, QStringLiteral("/tmp/%1.bin").arg(QString::fromLatin1(id)));
        }
        QCOMPARE(history->messageFor(kPeer, QStringLiteral("p"))->status, TransferStatus::paused);
        QVERIFY(!history->hasActiveFileTransfer());
    }

    void legacyFilesAreImportedOnce() {
        writeText(ownFile(), historyFile({message("own")}));
        // "own" stands in this file too and may appear only once after the import.
        writeText(QDir(dataFolder()).filePath(QStringLiteral("messages_old.json")),
                  historyFile({message("own"), message("sibling")}));
        writeText(QDir(legacyFolder()).filePath(QStringLiteral("messages.json")),
                  dumpJsonBytes(nlohmann::ordered_json::array({message("legacy")})));
        const QByteArray legacyBefore = readText(QDir(legacyFolder()).filePath(QStringLiteral("messages.json")));
        {
            // The inner block ends this history before the next one opens the same folder.
            auto history = loaded();
            QCOMPARE(memoryIds(*history), QStringList({"own", "sibling", "legacy"}));
            // Read without finishWrites(): the merged list is already on disk when the load is
            // done.
            QCOMPARE(storedIds(ownFile()), QStringList({"own", "sibling", "legacy"}));
            // The user deletes an imported message; the history is saved.
            history->data().messages.find(kPeer)->removeIf(
                [](const TransferMessage& m) { return m.id == QLatin1String("legacy"); });
            // Changing the data directly saves nothing, so the save has to be asked for.
            history->requestSave();
            history->finishWrites();
        }
        auto again = loaded();
        // The legacy file still holds the message, but it is not imported a second time; otherwise
        // a deleted message would return at each start.
        QCOMPARE(memoryIds(*again), QStringList({"own", "sibling"}));
        // The legacy file itself is never touched.
        QCOMPARE(readText(QDir(legacyFolder()).filePath(QStringLiteral("messages.json"))), legacyBefore);
    }

    // While a save's worker reads its snapshot, the history goes on: a text is stored, an old
    // message changes, a transfer steps, a message is replaced. Each write copies the one chunk of
    // the conversation's list it touches, never the list, and what copies hold stays as it was.
    void writesDuringASaveCopyOneChunk_data() {
        QTest::addColumn<QString>("write");
        QTest::newRow("a text stored") << "store";
        QTest::newRow("an old message's status") << "status";
        QTest::newRow("a running transfer's progress") << "progress";
        QTest::newRow("a message replaced") << "replace";
    }
    void writesDuringASaveCopyOneChunk() {
        QFETCH(QString, write);
        // Eight full chunks: copying one of them leaves seven eighths shared, which is easy to
        // tell from a copy of the whole list.
        constexpr int kMessages = 8 * MessageList::kChunkSize;
        QList<nlohmann::ordered_json> messages;
        for (int i = 0; i < kMessages; ++i) {
            messages.append(message(QStringLiteral("m%1").arg(i)));
        }
        writeText(ownFile(), historyFile(messages));
        // Set by the test and read by the save's worker in another thread, hence atomic. It starts
        // as false so that nothing blocks during the load.
        std::atomic<bool> hold = false;
        QSemaphore entered;
        QSemaphore released;
        // The callback refers to the flag and both semaphores. They are declared before the
        // history and so outlive it.
        auto history = make([&]() {
            if (hold) {
                entered.release();
                released.acquire();
            }
        });
        // The worker is let go before the history goes, however the test ends.
        const auto letGo = qScopeGuard([&]() {
            hold = false;
            released.release();
        });
        run(history->load());
        QVERIFY(history->writesIdle());
        const QString old = QStringLiteral("m10");
        // Progress counts only for a running message, so this row starts the transfer before the
        // list is copied.
        if (write == "progress") {
            history->updateMessageStatus(kPeer, old, TransferStatus::sending, 0);
        }
        // The copy stands for what a snapshot holds: it shares its chunks with the live list until
        // one of them is written to.
        const MessageList before = *history->messagesFor(kPeer);
        hold = true;
        history->requestSave();
        // Going on earlier could let the write below come before the save has started, and nothing
        // would be tested.
        QTRY_VERIFY_WITH_TIMEOUT(entered.available() > 0, kWaitMs); // the worker holds its snapshot

        TransferMessage text;
        text.id = QStringLiteral("fresh");
        text.contactId = kPeer;
        text.direction = TransferDirection::incoming;
        text.status = TransferStatus::received;
        text.timestamp = DateTime::fromMicros(m_clock.wallMicros());
        text.text = QStringLiteral("stored during the save");
        if (write == "store") {
            history->data().messages[kPeer].append(text);
            bool journaled = false;
            // The coroutine gets the history and the result as parameters, which are kept in its
            // own frame. Captures would live in the closure object instead.
            run([](MessageHistory& h, bool& out) -> QCoro::Task<void> {
                out = co_await h.saveMessageAndWait(kPeer, QStringLiteral("fresh"));
            }(*history, journaled));
            QVERIFY(journaled); // the journal took it while the save still runs
        } else if (write == "status") {
            history->updateMessageStatus(kPeer, old, TransferStatus::failed);
        } else if (write == "progress") {
            history->updateMessageProgress(kPeer, old, 300, TransferStatus::sending);
        } else {
            // The replacement takes over the old message's id, so the list keeps its length.
            text.id = old;
            history->replaceMessage(kPeer, old, text);
        }
        const MessageList& live = *history->messagesFor(kPeer);
        // At least seven of the eight chunks must still be the same memory. A full copy of the
        // list would share none.
        QVERIFY2(live.messagesSharedWith(before) >= kMessages - MessageList::kChunkSize,
                 qPrintable(QStringLiteral("%1 of %2 still shared").arg(live.messagesSharedWith(before)).arg(kMessages)));
        QCOMPARE(before.size(), kMessages);
        // In the progress row the copy was taken after the transfer had started, so it shows
        // sending; in the others it shows the status from the file.
        QCOMPARE(before.at(10).status, write == "progress" ? TransferStatus::sending : TransferStatus::sent);
        QCOMPARE(before.at(10).text, std::nullopt);

        // Cleared before the release, or the worker could come round to a further save and be held
        // again.
        hold = false;
        released.release();
        QTRY_VERIFY_WITH_TIMEOUT(history->writesIdle(), kWaitMs);
        // Taken from memory while the history still exists, as the expected value for what the
        // next start reads.
        const TransferMessage written = write == "store" ? text : *history->messageFor(kPeer, old);
        history->finishWrites();
        history.reset();
        auto again = loaded();
        if (write == "store" || write == "status") { // progress and a replacement alone are never written
            const auto read = again->messageFor(kPeer, written.id);
            QVERIFY(read);
            QCOMPARE(read->status, written.status);
            QCOMPARE(read->text, written.text);
        }
        // Only the stored text adds a message; the other three writes change one in place.
        QCOMPARE(again->messagesFor(kPeer)->size(), kMessages + (write == "store" ? 1 : 0));
    }

    void saveBeforeTheLoadWaitsForIt() {
        writeText(ownFile(), historyFile({message("a")}));
        auto history = make();
        history->requestSave(); // before anything is loaded: must not write an empty history
        // The request made earlier must neither write nor be in the way here: the file still has
        // to hold its message when the load reads it.
        run(history->load());
        history->finishWrites();
        QCOMPARE(storedIds(ownFile()), QStringList({"a"}));
    }
};

// A core application is enough here too; its event loop serves the timed waits and the coroutines.
QTEST_GUILESS_MAIN(MessageHistoryTest)
#include "tst_message_history.moc"
