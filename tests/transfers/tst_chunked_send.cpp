/*
 * Runs a chunked file transfer between a sending and a receiving side under fake timers, and
 * checks what goes over the wire, what each side's message says and what lands on disk. A typical
 * test makes a file, starts a send that later fills an optional result, moves the fake clock, and
 * then reads the packets recorded by either side. Faults are set up through hooks and flags on the
 * pair: dropping packets, cutting the link, or changing the file while it is being sent. The pair
 * is rebuilt for every test, so hooks and clock positions do not carry over. Hooks must be cleared
 * by hand inside a test before a resume that is meant to succeed.
 */
#include <QCryptographicHash>
#include <QTest>

#include "chunked_test_env.h"
#include "utils/transfer_debug_log.h"

namespace {

// Kept as qint64 so products such as i * kChunk have the same type as the offsets they are
// compared with; QCOMPARE does not mix integer types freely.
constexpr qint64 kChunk = OutgoingChunkedSender::kChunkBytes;

// Feeds the open file to the hash as a device, so the content is read to its end without a
// separate buffer here. Comparing digests keeps a failure message short even for files of several
// chunks.
QByteArray sha256(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace

// Qt Test runs each private slot as one test, apart from init, cleanup and the slots ending in
// _data. A _data slot supplies rows to the test of the same name, which then runs once per row.
class ChunkedSendTest final : public QObject {
    Q_OBJECT

private:
    // Owns both sides and the fake timers. It exists between init and cleanup only, so the helpers
    // below must not be used outside a running test.
    std::unique_ptr<TestPair> m_pair;
    TestSide& tx() { return m_pair->sender; }
    TestSide& rx() { return m_pair->receiver; }
    QString rxId() { return rx().peerId(); }
    // Returns a copy, so a status held in a local does not follow the transfer; the tests call
    // this again after each step. It needs exactly one message towards the receiver, hence one
    // send per test.
    TransferMessage sentMessage() { return *tx().onlyMessage(rxId()); }
    // The receiver acknowledges nothing (a peer that never answers chunks).
    void silenceAcks() {
        // Replaces any predicate set before it and drops acknowledgements alone, so the receiver's
        // other answers still go out. Assigning an empty function to dropIf brings the
        // acknowledgements back.
        rx().dropIf = [](const SentPacket& packet) { return packet.type == FileTransferEventType::chunkAck; };
    }
    // Drives a sender coroutine to its end on the pair's timers, so pause, resume and cancel can
    // be called like plain functions. The optional is separate from the task's own bool: empty
    // means no value came back, false means the sender refused or failed.
    template <typename T> std::optional<T> run(QCoro::Task<T> task) { return finish(m_pair->timers, std::move(task)); }
    // The user resumes the sent file; it arrives whole, identical to `path` as it is now.
    bool resumeArrivesWhole(const QString& path) {
        // A true result from resume is not enough on its own: the message must also reach sent,
        // which may need more fake time while chunks are acknowledged.
        const auto resumed = run(tx().transfers().sender().resume(sentMessage()));
        if (!resumed || !*resumed ||
            !m_pair->timers.runUntil([&]() { return sentMessage().status == TransferStatus::sent; })) {
            return false;
        }
        // The sender reaching sent says nothing yet about the receiver, so pending work is run
        // before the receiver's message and file are examined.
        FakeTimers::spin();
        const auto received = rx().onlyMessage(tx().peerId());
        // The source is hashed at this point, not before the resume, so a test may rewrite the
        // file first and still demand that the new content arrives.
        return received && received->status == TransferStatus::received && sha256(*received->localPath) == sha256(path);
    }

private slots:
    void init() {
        // The log is shared by the whole process. Without the reset, a line such as ack_timeout
        // from an earlier test could satisfy a later check.
        TransferDebugLog::resetForTesting();
        m_pair = std::make_unique<TestPair>();
    }
    void cleanup() { m_pair.reset(); }

    void chunksCoverTheFileAndArriveIdentical() {
        // One byte more than four chunks: 4 * 262,144 + 1 = 1,048,577. The size forces a fifth
        // chunk holding a single byte, which catches rounding errors at the end of the file.
        const QString path = m_pair->fileOf(1'048'577);
        // Empty while the send is still going, then true or false once it has ended. Waiting on
        // has_value therefore waits for the end of the send, whatever its outcome.
        std::optional<bool> result;
        m_pair->send(path, result);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, true);
        const auto chunks = tx().sentOf(FileTransferEventType::chunk);
        QCOMPARE(chunks.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(*chunks[i].event.chunkIndex, i);
            QCOMPARE(*chunks[i].event.offset, i * kChunk);
        }
        QCOMPARE(chunks.last().chunk.size(), 1);
        QCOMPARE(tx().sentOf(FileTransferEventType::start).size(), 1);
        QCOMPARE(*tx().sentOf(FileTransferEventType::start).first().event.bytes, 1'048'577);
        QCOMPARE(tx().sentOf(FileTransferEventType::complete).size(), 1);
        QCOMPARE(sentMessage().status, TransferStatus::sent);
        // Success removes the sender's record. A failed transfer keeps it, as the twenty-second
        // timeout test checks, because a resume needs it.
        QVERIFY(!tx().transfers().sender().hasTransfer(sentMessage().id));

        FakeTimers::spin();
        const auto received = rx().onlyMessage(tx().peerId());
        QVERIFY(received);
        QCOMPARE(received->status, TransferStatus::received);
        QCOMPARE(sha256(*received->localPath), sha256(path));
        QCOMPARE(rx().sentOf(FileTransferEventType::chunkAck).size(), 5);
        // An acknowledgement carries the end position of its chunk, not the start: the last chunk
        // begins at 1,048,576 and holds one byte, which gives 1,048,577.
        QCOMPARE(*rx().sentOf(FileTransferEventType::chunkAck).last().event.offset, 1'048'577);
        QCOMPARE(rx().sentOf(FileTransferEventType::decision).size(), 1);
        QVERIFY(*rx().sentOf(FileTransferEventType::decision).first().event.accepted);
    }

    void sizeOnDiskWinsOverPickedSize() {
        const QString path = m_pair->fileOf(2 * kChunk + 10);
        // The picked size claims five chunks while the disk holds two chunks and ten bytes,
        // 524,298 in all. Both the announced size and the message must follow the disk, or the
        // receiver would expect bytes that never come.
        SelectedTransferFile file{path, QStringLiteral("x.bin"), 5 * kChunk};
        const auto result = run(
            tx().transfers().sender().sendFileInChunks(rxId(), QStringLiteral("local-9"), file, TransferKind::file));
        QCOMPARE(*result, true);
        QCOMPARE(*tx().sentOf(FileTransferEventType::start).first().event.bytes, 2 * kChunk + 10);
        QCOMPARE(*sentMessage().bytes, 2 * kChunk + 10);
    }

    void slowPeerSilenceIsFatalAfterTwentySeconds() {
        // Chunk 0 is acknowledged and chunk 1 is not, so the silence begins in the middle of a
        // transfer that was working.
        rx().dropIf = [](const SentPacket& packet) {
            return packet.type == FileTransferEventType::chunkAck && *packet.event.chunkIndex >= 1;
        };
        std::optional<bool> result;
        const std::int64_t started = m_pair->timers.now();
        m_pair->send(m_pair->fileOf(3 * kChunk), result);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, false);
        // Exact equality works because the clock is fake: the answer to chunk 0 costs no time, and
        // the wait for chunk 1 accounts for all 20,000 ms.
        QCOMPARE(m_pair->timers.now() - started, 20000);
        QCOMPARE(sentMessage().status, TransferStatus::failed);
        // Progress counts acknowledged bytes. Chunk 1 had gone out as well, but without an answer
        // the total stays at one chunk.
        QCOMPARE(*sentMessage().transferredBytes, kChunk);
        // The sender reports its own failure to the peer with a decision packet, so the receiver
        // is not left waiting for more chunks.
        const auto decisions = tx().sentOf(FileTransferEventType::decision);
        QCOMPARE(decisions.size(), 1);
        QCOMPARE(*decisions.first().event.reason, QStringLiteral("receiveFailed"));
        QVERIFY(TransferDebugLog::lines().join('\n').contains(QStringLiteral("ack_timeout")));
        // The record stays for a later resume.
        QVERIFY(tx().transfers().sender().hasTransfer(sentMessage().id));
    }

    void browserPeerWithoutAcksIsSentToWithoutWaiting() {
        // With slow off, a chunk is given a 5 s probe for its acknowledgement instead of the fatal
        // 20 s wait, for as long as the peer has never answered.
        tx().slow = false;
        silenceAcks();
        std::optional<bool> result;
        // Six chunks are enough to show both phases: chunks 0 to 2 use up the three probes, and
        // chunks 3 to 5 go out with pacing alone.
        m_pair->send(m_pair->fileOf(6 * kChunk), result);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, true);
        const auto chunks = tx().sentOf(FileTransferEventType::chunk);
        QCOMPARE(chunks.size(), 6);
        // Three probes of 5 s, each followed by its pace (12, 12, then 48 for the switch).
        QCOMPARE(chunks[1].at - chunks[0].at, 5012);
        QCOMPARE(chunks[2].at - chunks[1].at, 5012);
        QCOMPARE(chunks[3].at - chunks[2].at, 5048);
        // From here the sender no longer waits for answers. A gap of 5,012 would mean that it was
        // still probing.
        QCOMPARE(chunks[4].at - chunks[3].at, 12);
        QCOMPARE(chunks[5].at - chunks[4].at, 12);
        QCOMPARE(tx().transfers().sender().timeSplit().chunks, 6);
        QVERIFY(TransferDebugLog::lines().join('\n').contains(QStringLiteral("ack_degrade_no_ack")));
    }

    void browserPeerThatAcknowledgedOnceGetsTheLongWait() {
        tx().slow = false;
        // One answer, for chunk 0, proves that this peer does acknowledge. Later silence then
        // counts as a failure and not as a missing ability.
        rx().dropIf = [](const SentPacket& packet) {
            return packet.type == FileTransferEventType::chunkAck && *packet.event.chunkIndex != 0;
        };
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(3 * kChunk), result);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, false);
        const auto chunks = tx().sentOf(FileTransferEventType::chunk);
        // Chunk 2 is never sent: the missing answer to chunk 1 ends the transfer, where a peer
        // that had never answered would have been passed over after its probe.
        QCOMPARE(chunks.size(), 2);
        QCOMPARE(*sentMessage().transferredBytes, kChunk);
    }

    // Each row gets one thing wrong, the peer or the index. As the transfer stops at chunk 0, the
    // shifted rows answer with index 1 and index -1.
    void spoofedAcknowledgementsAreIgnored_data() {
        QTest::addColumn<bool>("otherPeer");
        QTest::addColumn<int>("indexShift");
        QTest::newRow("another peer, right index") << true << 0;
        QTest::newRow("right peer, next index") << false << 1;
        QTest::newRow("right peer, earlier index") << false << -1;
    }
    void spoofedAcknowledgementsAreIgnored() {
        QFETCH(bool, otherPeer);
        QFETCH(int, indexShift);
        // The real receiver is silent; a forger answers each chunk at once.
        m_pair->linkUp = false;
        tx().deliver = [&, otherPeer, indexShift](const SentPacket& packet) {
            if (packet.type != FileTransferEventType::chunk) {
                return;
            }
            FileTransferEvent ack;
            ack.type = FileTransferEventType::chunkAck;
            ack.id = packet.event.id;
            ack.chunkIndex = *packet.event.chunkIndex + indexShift;
            // This is the end offset a correct answer to a full chunk would carry, so the
            // rejection must come from the peer or the index and not from a bad offset.
            ack.offset = *packet.event.offset + kChunk;
            // Called from inside the delivery of the chunk, so the answer arrives at the earliest
            // possible moment, before any timer has moved.
            tx().transfers().handlePacket(otherPeer ? QStringLiteral("od-windows-intruder01") : rxId(), ack);
        };
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(2 * kChunk), result);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, false);
        // A single accepted forgery would have released chunk 1, so one chunk on the wire shows
        // that the answer was ignored.
        QCOMPARE(tx().sentOf(FileTransferEventType::chunk).size(), 1);
        QCOMPARE(sentMessage().status, TransferStatus::failed);
    }

    void shrinkingFileFailsInsteadOfLooping() {
        const QString path = m_pair->fileOf(4 * kChunk);
        // The file loses its second half once the first chunk is on its way.
        tx().writeOk = [path](const SentPacket& packet) {
            if (packet.type == FileTransferEventType::chunk && *packet.event.chunkIndex == 0) {
                // Leaves 262,244 bytes of the announced 1,048,576. Chunk 0 is untouched, but a
                // read at offset 262,144 now finds 100 bytes instead of a full chunk.
                QFile::resize(path, kChunk + 100);
            }
            return true;
        };
        std::optional<bool> result;
        m_pair->send(path, result);
        // The limit is given explicitly so that a sender that kept retrying the short read would
        // show up as a missing result instead of running on.
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }, 120000));
        QCOMPARE(*result, false);
        QCOMPARE(sentMessage().status, TransferStatus::failed);
        // The 100 bytes that remain are not sent as a short chunk, since the receiver was promised
        // the original size and could not complete the file.
        QCOMPARE(tx().sentOf(FileTransferEventType::chunk).size(), 1);
        QCOMPARE(tx().sentOf(FileTransferEventType::complete).size(), 0);
        QCOMPARE(*tx().sentOf(FileTransferEventType::decision).first().event.reason, QStringLiteral("receiveFailed"));
    }

    void pauseReleasesTheWaitWithoutCountingAsAcknowledged() {
        tx().slow = false;
        silenceAcks();
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(4 * kChunk), result);
        m_pair->timers.advance(1000); // chunk 0 waits for its probe answer
        const auto paused = run(tx().transfers().sender().pause(sentMessage()));
        QCOMPARE(*paused, true);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        // Pausing ends the running send with false. Only the message status tells a pause from a
        // failure.
        QCOMPARE(*result, false);
        QCOMPARE(sentMessage().status, TransferStatus::paused);
        const auto record = tx().transfers().sender().record(sentMessage().id);
        QVERIFY(!record->running);
        // Released, not acknowledged: the peer is still on probation.
        QCOMPARE(record->ack->mode(), std::nullopt);
        // The interrupted probe must not count as a miss; otherwise a few pauses could switch a
        // peer that does acknowledge into sending without waiting.
        QCOMPARE(record->ack->missedProbes(), 0);
        QCOMPARE(tx().sentOf(FileTransferEventType::pause).size(), 1);
        QCOMPARE(tx().sentOf(FileTransferEventType::chunk).size(), 1);
        // The receiver followed.
        QCOMPARE(rx().onlyMessage(tx().peerId())->status, TransferStatus::paused);
    }

    void lostLinkFailsAndNoLateProgressRevivesIt() {
        silenceAcks();
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(4 * kChunk), result);
        m_pair->timers.advance(1000);
        // Comes at 1 s, well inside the 20 s acknowledgement wait, so the send has to be released
        // by the interruption and not by its timeout.
        tx().transfers().markPeerTransfersInterrupted(rxId());
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, false);
        // Goes past the point where the original wait would have run out, to show that no leftover
        // timer sends a chunk or changes the failed status.
        m_pair->timers.advance(30000);
        QCOMPARE(sentMessage().status, TransferStatus::failed);
        QCOMPARE(tx().sentOf(FileTransferEventType::chunk).size(), 1);
        QCOMPARE(tx().sentOf(FileTransferEventType::complete).size(), 0);
        QVERIFY(!tx().transfers().sender().record(sentMessage().id)->running);
    }

    void userResumeContinuesFromTheReceiversPosition() {
        std::optional<bool> result;
        // Six full chunks and a tail of seven bytes, so the resumed part also has to handle a
        // short last chunk.
        const QString path = m_pair->fileOf(6 * kChunk + 7);
        m_pair->send(path, result);
        // The link breaks after two chunks arrived.
        tx().dropIf = [this](const SentPacket& packet) {
            if (packet.type == FileTransferEventType::chunk && *packet.event.chunkIndex == 2) {
                m_pair->linkUp = false;
            }
            // Nothing is dropped by the predicate itself. It serves as a trigger that cuts the
            // link at chunk 2, and that chunk is then lost on the way.
            return false;
        };
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        // Must be cleared before the resume, which sends chunk 2 again and would otherwise cut the
        // link a second time.
        tx().dropIf = {};
        QCOMPARE(sentMessage().status, TransferStatus::failed);
        // Each side keeps its own state and has to be told of the loss separately. The receiver's
        // message turns to failed while its partial file stays on disk.
        tx().transfers().markPeerTransfersInterrupted(rxId());
        rx().transfers().markPeerTransfersInterrupted(tx().peerId());
        FakeTimers::spin();
        const auto partial = rx().onlyMessage(tx().peerId());
        QVERIFY(partial && partial->localPath);
        QCOMPARE(partial->status, TransferStatus::failed);
        QCOMPARE(QFileInfo(*partial->localPath).size(), 2 * kChunk);
        m_pair->linkUp = true;

        QVERIFY(resumeArrivesWhole(path));
        // The receiver answered with what its partial file holds.
        QCOMPARE(*rx().sentOf(FileTransferEventType::resume).last().event.offset, 2 * kChunk);
        // The resume goes on with the same transfer: a second start would mean that the file was
        // sent again from the beginning.
        QCOMPARE(tx().sentOf(FileTransferEventType::start).size(), 1);
    }

    void resumeWithNothingSentStartsAgain() {
        // With this flag off, packets are not even recorded as sent. That differs from linkUp,
        // where the sender's list still grows although nothing arrives.
        tx().linked = false;
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(2 * kChunk), result);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(sentMessage().status, TransferStatus::failed);
        QCOMPARE(tx().sentOf(FileTransferEventType::start).size(), 0);
        tx().linked = true;
        const auto resumed = run(tx().transfers().sender().resume(sentMessage()));
        QCOMPARE(*resumed, true);
        // The receiver never heard of this transfer, so there is no position to ask for. The
        // sender announces the file with a start and sends no resume packet.
        QCOMPARE(tx().sentOf(FileTransferEventType::start).size(), 1);
        QCOMPARE(tx().sentOf(FileTransferEventType::resume).size(), 0);
        QCOMPARE(sentMessage().status, TransferStatus::sent);
    }

    void resumeWithoutAnswerFails() {
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(3 * kChunk), result);
        // Holds the transfer open at chunk 1; with every chunk acknowledged it could finish before
        // the pause.
        rx().dropIf = [](const SentPacket& packet) {
            return packet.type == FileTransferEventType::chunkAck && *packet.event.chunkIndex >= 1;
        };
        m_pair->timers.advance(100);
        const auto paused = run(tx().transfers().sender().pause(sentMessage()));
        QCOMPARE(*paused, true);
        m_pair->linkUp = false;
        const std::int64_t before = m_pair->timers.now();
        const auto resumed = run(tx().transfers().sender().resume(sentMessage()));
        QCOMPARE(*resumed, false);
        // The resume first asks the receiver for its position and gives up after 20,000 ms without
        // an answer, which turns the paused message into a failed one.
        QCOMPARE(m_pair->timers.now() - before, 20000);
        QCOMPARE(sentMessage().status, TransferStatus::failed);
    }

    void peerResumeOffsetIsClamped_data() {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("negative") << qint64{-5} << qint64{0};
        // An offset inside a chunk is kept as it is, not rounded down: 262,149 stays 262,149,
        // because the receiver's partial file may end anywhere.
        QTest::newRow("inside a chunk") << qint64{kChunk + 5} << qint64{kChunk + 5};
        // The largest qint64 checks that the limit is applied before any arithmetic that could
        // overflow; the result is the file size, 786,432.
        QTest::newRow("past the end") << std::numeric_limits<qint64>::max() << qint64{3 * kChunk};
    }
    void peerResumeOffsetIsClamped() {
        QFETCH(qint64, offset);
        QFETCH(qint64, expected);
        const qint64 size = 3 * kChunk;
        silenceAcks();
        m_pair->linkUp = false;
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(size), result);
        m_pair->timers.advance(100);
        const auto paused = run(tx().transfers().sender().pause(sentMessage()));
        QCOMPARE(*paused, true);
        // Chunks sent before the pause stay in the list, so this count is also the index of the
        // first chunk sent after the resume.
        const int chunksBefore = tx().sentOf(FileTransferEventType::chunk).size();
        const auto resumed = run(tx().transfers().sender().resumeFromPeer(rxId(), sentMessage().id, offset));
        QCOMPARE(*resumed, true);
        // resumeFromPeer can answer true before the new send loop has done its work, so pending
        // events are run before the packets are checked.
        FakeTimers::spin();
        const auto record = tx().transfers().sender().record(sentMessage().id);
        // At the end of the file nothing is left to send, so the transfer completes at once, even
        // though no acknowledgement ever came.
        if (expected >= size) {
            QCOMPARE(tx().sentOf(FileTransferEventType::complete).size(), 1);
            QCOMPARE(sentMessage().status, TransferStatus::sent);
        } else {
            QVERIFY(record);
            QCOMPARE(*tx().sentOf(FileTransferEventType::chunk).at(chunksBefore).event.offset, expected);
            // Integer division gives the chunk that contains the offset: 262,149 / 262,144 is 1,
            // and the clamped negative offset gives 0.
            QCOMPARE(record->nextChunkIndex, expected / kChunk);
        }
    }

    void peerResumeWhileTheLoopRunsStartsOneLoopAfterTheOld() {
        silenceAcks();
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(3 * kChunk), result);
        m_pair->timers.advance(100);
        // The receiver asks to resume from what it holds while chunk 0 still waits.
        rx().dropIf = {};
        // An offset of one chunk tells the sender that chunk 0 arrived although its
        // acknowledgement was lost, so the new loop starts at chunk 1.
        const auto resumed = run(tx().transfers().sender().resumeFromPeer(rxId(), sentMessage().id, kChunk));
        QCOMPARE(*resumed, true);
        // Waits on the message and not on result, because result belongs to the first loop and is
        // filled when that loop is released.
        QVERIFY(m_pair->timers.runUntil([&]() { return sentMessage().status == TransferStatus::sent; }));
        QCOMPARE(*result, false); // the first loop ended, the second finished the file
        const auto chunks = tx().sentOf(FileTransferEventType::chunk);
        // 0 (released), then 1 and 2 from the one new loop; never two chunks in flight.
        QCOMPARE(chunks.size(), 3);
        QCOMPARE(*chunks[1].event.offset, kChunk);
        QCOMPARE(*chunks[2].event.offset, 2 * kChunk);
        FakeTimers::spin();
        QCOMPARE(rx().onlyMessage(tx().peerId())->status, TransferStatus::received);
        QCOMPARE(tx().sentOf(FileTransferEventType::complete).size(), 1);
    }

    // The next chunk is read while the one on the wire waits; a stop in that moment sends nothing
    // more, and a later resume reads the file again instead of sending what was read before.
    void aChunkReadAheadIsNeverSentAfterAStop_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("pause") << false;
        QTest::newRow("cancel") << true;
    }
    void aChunkReadAheadIsNeverSentAfterAStop() {
        QFETCH(bool, cancel);
        silenceAcks();
        std::optional<bool> result;
        const QString path = m_pair->fileOf(4 * kChunk);
        m_pair->send(path, result);
        m_pair->timers.advance(100); // chunk 0 waits for its acknowledgement
        const auto record = tx().transfers().sender().record(sentMessage().id);
        QVERIFY(record);
        // Chunk 1 is already in memory while chunk 0 still waits, which is the state this test
        // needs. Without this check the test could pass with nothing read ahead.
        QCOMPARE(record->readAheadOffset, kChunk);
        const auto stopped = cancel ? run(tx().transfers().sender().cancel(sentMessage()))
                                    : run(tx().transfers().sender().pause(sentMessage()));
        QCOMPARE(*stopped, true);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, false);
        // Longer than the 20 s wait, so a timer left from the stopped loop would have fired by now
        // and sent the prepared chunk.
        m_pair->timers.advance(30000);
        QCOMPARE(tx().sentOf(FileTransferEventType::chunk).size(), 1);
        QCOMPARE(tx().sentOf(FileTransferEventType::complete).size(), 0);
        if (cancel) {
            QCOMPARE(sentMessage().status, TransferStatus::cancelled);
            return;
        }
        QCOMPARE(sentMessage().status, TransferStatus::paused);
        // The bytes read ahead are stale now.
        {
            // The inner scope closes the file, and so flushes the write, before the resume reads
            // it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(kChunk));
            // Overwrites exactly chunk 1 and keeps the file size, so sending the old buffer would
            // show only as a different hash at the receiver.
            QCOMPARE(file.write(QByteArray(kChunk, 'n')), kChunk);
        }
        rx().dropIf = {};
        QVERIFY(resumeArrivesWhole(path));
        QVERIFY(tx().preparedLinesSent > 0); // the resumed pass sent lines built ahead
    }

    void pauseDuringTheLastChunkKeepsSent() {
        // The last acknowledgement comes only after the pause was asked for.
        rx().dropIf = [](const SentPacket& packet) {
            return packet.type == FileTransferEventType::chunkAck && *packet.event.chunkIndex >= 1;
        };
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(2 * kChunk), result);
        // Stops the clock as soon as the last chunk is out, the short window in which everything
        // has been sent but not everything acknowledged.
        m_pair->timers.runUntil([&]() { return tx().sentOf(FileTransferEventType::chunk).size() == 2; });
        const auto paused = run(tx().transfers().sender().pause(sentMessage()));
        // The pause is refused: no further chunk is left to hold back, and the outcome depends on
        // the last acknowledgement alone.
        QCOMPARE(*paused, false);
        FileTransferEvent ack;
        ack.type = FileTransferEventType::chunkAck;
        ack.id = sentMessage().id;
        ack.chunkIndex = 1;
        // Handed straight to the sender, past the receiver's dropIf, which still blocks this
        // acknowledgement. It carries no offset; peer, id and index are enough to release the
        // wait.
        tx().transfers().handlePacket(rxId(), ack);
        // The peer's pause in the same moment does not undo "sent" either.
        FileTransferEvent peerPause;
        peerPause.type = FileTransferEventType::pause;
        peerPause.id = sentMessage().id;
        tx().transfers().handlePacket(rxId(), peerPause);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        // Gives a late effect of either pause time to appear before the final status is read.
        m_pair->timers.advance(6000);
        QCOMPARE(*result, true);
        QCOMPARE(sentMessage().status, TransferStatus::sent);
        // The refused pause must not reach the peer, which would otherwise show a completed file
        // as paused.
        QCOMPARE(tx().sentOf(FileTransferEventType::pause).size(), 0);
    }

    void cancelTellsThePeerAndIsNeverRevived() {
        silenceAcks();
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(3 * kChunk), result);
        m_pair->timers.advance(100);
        const auto cancelled = run(tx().transfers().sender().cancel(sentMessage()));
        QCOMPARE(*cancelled, true);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(sentMessage().status, TransferStatus::cancelled);
        const auto decisions = tx().sentOf(FileTransferEventType::decision);
        QCOMPARE(decisions.size(), 1);
        QCOMPARE(*decisions.first().event.reason, QStringLiteral("cancelled"));
        // The peer gets two packets for one cancel: the decision with its reason, and a recall.
        QCOMPARE(tx().sentOf(FileTransferEventType::recall).size(), 1);
        // The receiver dropped its partial file.
        FakeTimers::spin();
        QCOMPARE(rx().onlyMessage(tx().peerId())->status, TransferStatus::cancelled);
        QCOMPARE(QDir(rx().receiveFolder()).entryList(QDir::Files).size(), 0);
        // A resume request of the peer after that is refused.
        const auto resumed = run(tx().transfers().sender().resumeFromPeer(rxId(), sentMessage().id, 0));
        // The refusal matters because a peer's resume request may cross the cancel on the wire;
        // accepting it would restart a file the user had withdrawn.
        QCOMPARE(*resumed, false);
        QCOMPARE(sentMessage().status, TransferStatus::cancelled);
    }

    void pauseOrResumeFromAnotherPeerIsIgnored() {
        silenceAcks();
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(3 * kChunk), result);
        m_pair->timers.advance(100);
        const QString intruder = QStringLiteral("od-windows-intruder01");
        FileTransferEvent pause;
        pause.type = FileTransferEventType::pause;
        pause.id = sentMessage().id;
        // The transfer id is correct here and in the resume below, so the peer id alone must lead
        // to the refusal. The two requests take different entry points, and each has to check it.
        tx().transfers().handlePacket(intruder, pause);
        const auto resumed = run(tx().transfers().sender().resumeFromPeer(intruder, sentMessage().id, 0));
        QCOMPARE(*resumed, false);
        FakeTimers::spin();
        // The original send must be unaffected, still waiting for the real receiver's answer to
        // chunk 0.
        QCOMPARE(sentMessage().status, TransferStatus::sending);
        QVERIFY(!tx().transfers().sender().record(sentMessage().id)->paused);
    }

    void unreadableFileGivesAFailedFileMessage() {
        std::optional<bool> result;
        m_pair->send(m_pair->dir.filePath(QStringLiteral("missing.bin")), result);
        // No clock movement is needed: a file that cannot be read fails before any packet or
        // acknowledgement wait.
        FakeTimers::spin();
        QCOMPARE(*result, false);
        QCOMPARE(tx().failedFileMessages, 1);
        QCOMPARE(tx().sent.size(), 0);
    }

    // A start this side could not record is never announced: the peer would hold a file that no
    // message here names after a restart.
    void aStartThatCannotBeRecordedFailsBeforeAnythingIsSent() {
        tx().startRecorded = false;
        std::optional<bool> result;
        m_pair->send(m_pair->fileOf(2 * kChunk), result);
        QVERIFY(m_pair->timers.runUntil([&]() { return result.has_value(); }));
        QCOMPARE(*result, false);
        QCOMPARE(sentMessage().status, TransferStatus::failed);
        // The list covers every packet type, so neither the start nor a failure decision may go
        // out for a file the peer has not heard of.
        QCOMPARE(tx().sent.size(), 0);
        // Unlike a transfer that failed midway, no record is kept, since the peer holds nothing
        // that could be continued.
        QVERIFY(!tx().transfers().sender().hasTransfer(sentMessage().id));
    }
};

// Supplies a main with an event loop but no GUI, so the test runs without a display. The moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ChunkedSendTest)
#include "tst_chunked_send.moc"
