/*
 * Runs chunked transfers between two sides in one process, on a clock that the test moves by hand.
 * TestSide stands in for the environment the transfers expect: every send ends in write, which
 * records the packet and posts it to the event loop, and TestPair passes it to the other side's
 * transfers. FakeTimers replaces waiting: it jumps the clock to the next due timer, fires it and
 * spins the loop until the woken coroutines and the history writes have settled. A test therefore
 * starts a send and then drives it with advance, runUntil or finish.
 */
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "state/files/managed_folders.h"
#include "state/history/message_history.h"
#include "state/transfers/chunked/chunked_transfer_env.h"
#include "state/transfers/chunked/chunked_transfers.h"
#include "state/transfers/chunked/transfer_waiter.h"
#include "utils/clock.h"

// Timers that fire only when the test moves time on; each fired timer is followed by a spin of
// the event loop so the coroutines it woke run before the next one fires.
class FakeTimers final : public TransferTimers {
public:
    explicit FakeTimers(ManualClock& clock) : m_clock(clock) {}

    // The returned handle holds the one strong reference to the token, while the entry keeps a
    // weak one. Dropping the handle cancels the timer, so a caller that ignores the result gets a
    // timer that does not fire.
    Handle after(int ms, std::function<void()> fire) override {
        auto token = std::make_shared<int>(0);
        m_entries.push_back({m_clock.steadyMillis() + ms, m_seq++, std::move(fire), token});
        return token;
    }

    // Whether work outside the fake time (history writes on a worker) has finished.
    static inline std::function<bool()> settled;

    // Runs the event loop until everything woken has run and the workers are done.
    static void spin() {
        // Measured in real time, because worker threads do not follow the manual clock. After 5000
        // ms the wait is given up, so a write that hangs cannot hang the test here.
        QElapsedTimer real;
        real.start();
        for (;;) {
            // One pass is not enough, since a resumed coroutine may post further events; each
            // round gives such chains 50 passes.
            for (int i = 0; i < 50; ++i) {
                QCoreApplication::processEvents();
            }
            if (!settled || settled() || real.elapsed() > 5000) {
                break;
            }
            QThread::msleep(1);
        }
        // The workers may have posted their results just before settled turned true, so the loop
        // runs once more to deliver them.
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Fires the earliest live timer due at or before `limit`; false when there is none.
    bool fireNext(std::int64_t limit) {
        // Cancelled timers are removed first; otherwise one could be picked as the earliest and
        // move the clock for nothing.
        std::erase_if(m_entries, [](const Entry& entry) { return entry.token.expired(); });
        if (m_entries.empty()) {
            return false;
        }
        const auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            // Timers due at the same moment fire in the order they were created, which keeps runs
            // repeatable.
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (next->due > limit) {
            return false;
        }
        // Copied and erased before the call, because the callback may add timers and so move the
        // vector's storage under the iterator.
        const Entry entry = *next;
        m_entries.erase(next);
        // With the clock at 1200 and a timer due at 1500 this moves time by 300. A timer already
        // due fires without moving the clock.
        if (entry.due > m_clock.steadyMillis()) {
            m_clock.advanceMillis(entry.due - m_clock.steadyMillis());
        }
        entry.fire();
        spin();
        return true;
    }

    // Moves time on by `ms`, firing what falls due on the way.
    void advance(std::int64_t ms) {
        // The target is fixed before anything fires, so timers set on the way count too. From 0,
        // advance(1000) with a timer that sets itself again every 400 fires at 400 and 800, leaves
        // the one due at 1200 and ends at 1000.
        const std::int64_t target = m_clock.steadyMillis() + ms;
        // Coroutines already woken get to set their timers before the first search for one.
        spin();
        while (fireNext(target)) {
        }
        if (target > m_clock.steadyMillis()) {
            m_clock.advanceMillis(target - m_clock.steadyMillis());
        }
        spin();
    }

    // Moves from timer to timer until `done` holds or `maxMs` have passed.
    bool runUntil(const std::function<bool()>& done, std::int64_t maxMs = 600000) {
        // Time stops at the timer that made the condition true and does not run on to the limit.
        // When no live timer is due within the limit, the condition is tested a last time and its
        // value returned, with the clock left where it was.
        const std::int64_t limit = m_clock.steadyMillis() + maxMs;
        spin();
        while (!done()) {
            if (!fireNext(limit)) {
                spin();
                return done();
            }
        }
        return true;
    }

    std::int64_t now() const { return m_clock.steadyMillis(); }

private:
    struct Entry {
        std::int64_t due;
        // Creation number, used to order timers with the same due time.
        std::int64_t seq;
        std::function<void()> fire;
        // Expires when the caller lets go of the handle, which is what marks the timer as
        // cancelled.
        std::weak_ptr<void> token;
    };
    ManualClock& m_clock;
    std::vector<Entry> m_entries;
    std::int64_t m_seq = 0;
};

// One packet a side wrote.
struct SentPacket {
    FileTransferEventType type = FileTransferEventType::start;
    QString peerId;
    std::int64_t at = 0; // steady time of the write
    FileTransferEvent event;
    // The raw bytes of a chunk packet, so that tests need not decode the base64 in the event;
    // other packets leave it empty.
    QByteArray chunk;
};

// One side: a real history in a temporary folder, a receive folder, a fake link that records
// what is written and hands it to `deliver`.
class TestSide final : public ChunkedTransferEnv {
public:
    TestSide(QString peerId, ManualClock& clock, FakeTimers& timers, const QString& folder)
        : m_peerId(std::move(peerId)), m_clock(clock), m_timers(timers), m_folder(folder) {
        QDir().mkpath(receiveFolder());
        m_folders.setRoots(QStringLiteral("receive"), {receiveFolder()});
        MessageHistory::Options options;
        options.dataFolder = m_folder + QStringLiteral("/data");
        options.localPeerId = m_peerId;
        options.clock = &m_clock;
        m_history = std::make_unique<MessageHistory>(std::move(options));
        // The flag is shared with the coroutine, which gets it and the history as parameters.
        // Captures would belong to the temporary lambda, which is gone by the time a suspended
        // load resumes.
        auto loaded = std::make_shared<bool>(false);
        [](MessageHistory& history, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await history.load();
            *done = true;
        }(*m_history, loaded);
        // Loading is waited for in real time, up to 60 seconds, as the manual clock does not move
        // by itself.
        if (!QTest::qWaitFor([&]() { return *loaded; }, 60000)) {
            qFatal("the history did not load");
        }
        // Created last, because the transfers receive this object as their environment and the
        // history has to be there by then.
        m_transfers = std::make_unique<ChunkedTransfers>(*this);
    }

    QString receiveFolder() const { return m_folder + QStringLiteral("/receive"); }
    ChunkedTransfers& transfers() { return *m_transfers; }
    MessageHistory& messages() { return *m_history; }
    const QString& peerId() const { return m_peerId; }

    // Knobs.
    bool linked = true;
    bool slow = true;
    bool confirmation = false;
    std::optional<std::int64_t> freeBytes;
    bool startRecorded = true; // whether an outgoing file's start record reaches the disk
    // A refused write is reported to the caller as failed and is not added to sent, unlike a
    // packet lost through dropIf, which is listed and reported as written.
    std::function<bool(const SentPacket&)> writeOk; // default: every write succeeds
    std::function<bool(const SentPacket&)> dropIf;  // written, but lost on the way
    std::function<void(const SentPacket&)> deliver; // where written packets go
    QList<SentPacket> sent;
    int announcements = 0;
    int failedFileMessages = 0;
    int idCounter = 0;

    QList<SentPacket> sentOf(FileTransferEventType type) const {
        QList<SentPacket> found;
        for (const auto& packet : sent) {
            if (packet.type == type) {
                found.append(packet);
            }
        }
        return found;
    }
    std::optional<TransferMessage> message(const QString& contactId, const QString& id) const {
        return m_history->messageFor(contactId, id);
    }
    std::optional<TransferMessage> onlyMessage(const QString& contactId) const {
        const auto* list = m_history->messagesFor(contactId);
        return list && list->size() == 1 ? std::optional<TransferMessage>(list->first()) : std::nullopt;
    }

    // ChunkedTransferEnv
    const Clock& clock() const override { return m_clock; }
    TransferTimers& timers() override { return m_timers; }
    MessageHistoryPort& history() override { return *m_history; }
    const ManagedFolders& managedFolders() const override { return m_folders; }

    // The send methods that go straight to write have nothing to wait for. QCoro tasks start at
    // the call, so the packet is recorded before the caller awaits the result.
    QCoro::Task<bool> sendFileStart(QString peerId, QString transferId, TransferKind kind, QString fileName,
                                    std::int64_t bytes, DateTime timestamp) override {
        FileTransferEvent event;
        event.type = FileTransferEventType::start;
        event.id = transferId;
        event.kind = kind;
        event.fileName = fileName;
        event.bytes = bytes;
        event.timestamp = timestamp;
        co_return write(peerId, event);
    }
    QCoro::Task<bool> sendFileChunk(QString peerId, QString transferId, std::int64_t chunkIndex, std::int64_t offset,
                                    QByteArray chunk) override {
        FileTransferEvent event;
        event.type = FileTransferEventType::chunk;
        event.id = transferId;
        event.chunkIndex = chunkIndex;
        event.offset = offset;
        event.payloadBase64 = chunk.toBase64();
        co_return write(peerId, event, chunk);
    }
    // Lines built ahead carry their own index, offset and bytes, and what is sent is what the
    // line says, as on the wire: a stale line read ahead would show as stale bytes.
    void prepareFileChunk(QByteArray& line, const QString& transferId, std::int64_t chunkIndex, std::int64_t offset,
                          QByteArrayView chunk) const override {
        // The fields are id, index, offset and bytes with one space between them, so the id itself
        // must hold no space.
        line = transferId.toUtf8() + ' ' + QByteArray::number(chunkIndex) + ' ' + QByteArray::number(offset) + ' ' +
               chunk.toByteArray();
    }
    QCoro::Task<bool> sendPreparedFileChunk(QString peerId, QString transferId, std::int64_t chunkIndex,
                                            std::int64_t offset, QByteArray chunk, QByteArray line) override {
        if (!line.isEmpty()) {
            ++preparedLinesSent;
            // Only the first three spaces separate fields, so the bytes may contain spaces. In
            // "local-1 2 4096 XYZ" they are at 7, 9 and 14, which gives index 2, offset 4096 and
            // the bytes from position 15 on.
            const qsizetype a = line.indexOf(' ');
            const qsizetype b = line.indexOf(' ', a + 1);
            const qsizetype c = line.indexOf(' ', b + 1);
            transferId = QString::fromUtf8(line.first(a));
            chunkIndex = line.sliced(a + 1, b - a - 1).toLongLong();
            offset = line.sliced(b + 1, c - b - 1).toLongLong();
            chunk = line.sliced(c + 1);
        }
        auto sending = sendFileChunk(peerId, transferId, chunkIndex, offset, chunk);
        co_return co_await sending;
    }
    // Counts the sends that came with a prepared line, whether or not the write then succeeds; an
    // empty line uses the arguments and is not counted.
    int preparedLinesSent = 0;
    QCoro::Task<bool> sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                       std::int64_t offset) override {
        FileTransferEvent event;
        event.type = FileTransferEventType::chunkAck;
        event.id = transferId;
        event.chunkIndex = chunkIndex;
        event.offset = offset;
        co_return write(peerId, event);
    }
    QCoro::Task<bool> sendFilePause(QString peerId, QString transferId) override {
        co_return write(peerId, simple(FileTransferEventType::pause, transferId));
    }
    QCoro::Task<bool> sendFileResume(QString peerId, QString transferId, std::int64_t offset) override {
        auto event = simple(FileTransferEventType::resume, transferId);
        event.offset = offset;
        co_return write(peerId, event);
    }
    QCoro::Task<bool> sendFileComplete(QString peerId, QString transferId) override {
        co_return write(peerId, simple(FileTransferEventType::complete, transferId));
    }
    QCoro::Task<bool> sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                          std::optional<QString> reason) override {
        auto event = simple(FileTransferEventType::decision, messageId);
        event.accepted = accepted;
        event.reason = reason;
        co_return write(peerId, event);
    }
    QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId) override {
        co_return write(peerId, simple(FileTransferEventType::recall, messageId));
    }
    // Answers with the knob alone. Setting linked to false does not make writes fail; that is up
    // to writeOk.
    QCoro::Task<bool> ensureConnected(QString, bool) override { co_return linked; }
    void markLinkDisconnected(const QString&) override {}
    void checkLink(const QString&) override {}
    bool isSlowPeer(const QString&) const override { return slow; }
    // The message enters the history whatever startRecorded says, so a test can report a failed
    // record while the message is still there to inspect.
    QCoro::Task<bool> addOutgoingMessage(const TransferMessage& message) override {
        m_history->data().messages[message.contactId].append(message);
        m_history->requestSave();
        co_return startRecorded;
    }
    void addFailedFileMessage(const QString&, const SelectedTransferFile&, TransferKind) override {
        ++failedFileMessages;
    }
    void addIncomingMessage(const TransferMessage& message) override {
        auto& list = m_history->data().messages[message.contactId];
        // An earlier message with the same id is removed first, so a repeated start leaves one
        // entry, now at the end of the list.
        list.removeIf([&](const TransferMessage& m) { return m.id == message.id; });
        list.append(message);
    }
    void announce(const QString&, const QString&) override { ++announcements; }
    bool requiresReceiveConfirmation(const QString&) const override { return confirmation; }
    void refreshStorageStats() override {}
    void transferStarted(const TransferMessage&) override {}
    void cachePreview(const TransferMessage&) override {}
    QString incomingDirectoryFor(TransferKind) const override { return receiveFolder(); }
    std::optional<std::int64_t> freeBytesAt(const QString&) const override { return freeBytes; }
    QString unnamedFileName() const override { return QStringLiteral("Untitled"); }

private:
    static FileTransferEvent simple(FileTransferEventType type, const QString& id) {
        FileTransferEvent event;
        event.type = type;
        event.id = id;
        return event;
    }
    bool write(const QString& peerId, const FileTransferEvent& event, const QByteArray& chunk = {}) {
        // The packet is stamped with the manual clock, so tests can compare the gaps between
        // writes exactly.
        SentPacket packet{event.type, peerId, m_clock.steadyMillis(), event, chunk};
        const bool ok = !writeOk || writeOk(packet);
        if (ok) {
            sent.append(packet);
            // The drop test comes after the packet is recorded: the sender sees success and has to
            // notice the loss by itself. The posted call holds copies of the packet and of
            // deliver, since both may have changed by the time it runs.
            if (deliver && !(dropIf && dropIf(packet))) {
                // Arrives later on the loop, as a link delivers it.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [deliver = deliver, packet]() { deliver(packet); },
                    Qt::QueuedConnection);
            }
        }
        return ok;
    }

    QString m_peerId;
    ManualClock& m_clock;
    FakeTimers& m_timers;
    QString m_folder;
    ManagedFolders m_folders;
    std::unique_ptr<MessageHistory> m_history;
    // Declared after the history so that it is destroyed first, as it reaches the history through
    // this object.
    std::unique_ptr<ChunkedTransfers> m_transfers;
};

// Two sides whose links reach each other: what one writes the other's transfers receive.
struct TestPair {
    // Declared first and so removed last, after both histories that keep their data in it. The
    // clock and the timers likewise come before the sides that hold references to them.
    QTemporaryDir dir;
    ManualClock clock{1'760'000'000'000'000};
    FakeTimers timers{clock};
    TestSide sender{QStringLiteral("od-windows-sender0001"), clock, timers, dir.filePath(QStringLiteral("a"))};
    TestSide receiver{QStringLiteral("od-windows-receiver01"), clock, timers, dir.filePath(QStringLiteral("b"))};
    // Looked at on arrival and not on writing, so packets already on their way when it turns false
    // are lost too.
    bool linkUp = true;
    // Destroyed before the other members, so a send that ends while the sides are torn down
    // already finds it expired.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);

    TestPair() {
        connect(sender, receiver);
        connect(receiver, sender);
        // The hook is static and shared by all timers, so a second pair alive at the same time
        // would replace it. Each spin then waits for the writes of both histories.
        FakeTimers::settled = [this]() { return sender.messages().writesIdle() && receiver.messages().writesIdle(); };
    }
    // The hook holds a pointer to this pair and must not outlive it.
    ~TestPair() { FakeTimers::settled = {}; }
    void connect(TestSide& from, TestSide& to) {
        from.deliver = [this, &from, &to](const SentPacket& packet) {
            if (!linkUp) {
                return;
            }
            // Decisions take their own path: a refusal goes to handleNegativeDecision, while an
            // acceptance, or a packet without an answer, goes no further.
            if (packet.type == FileTransferEventType::decision) {
                if (!packet.event.accepted.value_or(true)) {
                    to.transfers().handleNegativeDecision(from.peerId(), packet.event.id, packet.event.reason);
                }
                return;
            }
            to.transfers().handlePacket(from.peerId(), packet.event);
        };
    }
    QString fileOf(qint64 size, const QString& name = QStringLiteral("big.bin")) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray block(65536, Qt::Uninitialized);
        for (qint64 written = 0; written < size;) {
            for (int i = 0; i < block.size(); ++i) {
                // The byte at position p is p * 131 % 251, a pattern that repeats every 251 bytes
                // and so does not line up with the blocks. The first block starts with 0 and the
                // second, at 65536, with 12, so swapped or shifted data shows up in a comparison.
                block[i] = static_cast<char>((written + i) * 131 % 251);
            }
            // The last block is cut to fit: 100000 bytes are written as 65536 and 34464. A size of
            // 0 skips the loop and leaves an empty file.
            const qint64 n = std::min<qint64>(block.size(), size - written);
            file.write(block.constData(), n);
            written += n;
        }
        return path;
    }
    // Starts sending the file from the sender side; the result lands in `result`.
    void send(const QString& path, std::optional<bool>& result, TransferKind kind = TransferKind::file) {
        SelectedTransferFile file;
        file.path = path;
        file.name = QFileInfo(path).fileName();
        file.bytes = QFileInfo(path).size();
        // The counter gives each send of this pair its own id, starting with local-1.
        const QString id = QStringLiteral("local-%1").arg(++sender.idCounter);
        // A send a test leaves running ends after that test's `result` is gone: it is not written then.
        [](OutgoingChunkedSender& s, QString peer, QString messageId, SelectedTransferFile f, TransferKind k,
           std::optional<bool>& out, std::weak_ptr<const bool> pair) -> QCoro::Task<void> {
            const bool sent = co_await s.sendFileInChunks(peer, messageId, f, k);
            if (!pair.expired()) {
                out = sent;
            }
        }(sender.transfers().sender(), receiver.peerId(), id, file, kind, result, m_alive);
    }
};

// Runs a task to its end on the fake timers.
template <typename T> std::optional<T> finish(FakeTimers& timers, QCoro::Task<T> task, std::int64_t maxMs = 600000) {
    // Stays empty if the task has not ended when the timers or the allowed fake time run out, so
    // callers can tell that from a returned false.
    std::optional<T> result;
    [](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<void> { out = co_await inner; }(std::move(task),
                                                                                                   result);
    timers.runUntil([&]() { return result.has_value(); }, maxMs);
    return result;
}

inline void finishVoid(FakeTimers& timers, QCoro::Task<void> task, std::int64_t maxMs = 600000) {
    // A flag marks the end, because a void task has no value to store and std::optional<void> is
    // not allowed.
    bool done = false;
    [](QCoro::Task<void> inner, bool& out) -> QCoro::Task<void> {
        co_await inner;
        out = true;
    }(std::move(task), done);
    timers.runUntil([&]() { return done; }, maxMs);
}
