/*
 * Hands packets made by the test straight to the receiving side of a TestPair, then checks the
 * message, the files on disk and the answers it sent. The helpers start(), chunk() and simple()
 * build one event each and pass it to feed(), which delivers it and spins the fake timers before
 * the case goes on. Unless a case says otherwise, packets use one peer id and one transfer id, the
 * ones message() looks up. Each case starts with a new pair.
 */
#include <QTest>

#include "chunked_test_env.h"
#include "state/transfers/transfer_seams.h"
#include "utils/transfer_debug_log.h"

namespace {

// Taken from the receiver, so the sizes and offsets below follow its chunk length. The row named
// "chunk over 1 MiB" sends 4 * kChunk + 1 bytes and fits its name only while a chunk is at least
// 256 KiB.
constexpr qint64 kChunk = IncomingChunkedReceiver::kChunkBytes;
const QString kSender = QStringLiteral("od-windows-hostile0001");
const QString kId = QStringLiteral("local-1760000000000001");

// A different fill letter for each chunk lets a read-back show which chunk landed where.
QByteArray block(qint64 size, char fill) {
    return QByteArray(static_cast<qsizetype>(size), fill);
}

} // namespace

// The receiving side driven by a raw peer that writes packets of its own choosing.
class ChunkedReceiveTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestPair> m_pair;
    bool m_linkDecodes = false; // chunks carry their bytes as the link decodes them while they arrive
    TestSide& rx() { return m_pair->receiver; }

    // The peer is given beside the event, not inside it, which lets a case send a known transfer
    // id from another peer.
    void feed(const FileTransferEvent& event, const QString& peer = kSender) {
        rx().transfers().handlePacket(peer, event);
        FakeTimers::spin();
    }
    // The size is only what the peer declares; several cases then send chunks, or an early end,
    // that break it.
    void start(qint64 bytes, const QString& name = QStringLiteral("movie.mp4"), const QString& id = kId) {
        FileTransferEvent event;
        event.type = FileTransferEventType::start;
        event.id = id;
        event.kind = TransferKind::video;
        event.fileName = name;
        event.bytes = bytes;
        event.timestamp = DateTime::fromMicros(1'750'000'000'000'000);
        feed(event);
    }
    // Index and offset are separate arguments so that a case can send a pair that does not fit,
    // such as index 1 with offset 0.
    void chunk(qint64 index, qint64 offset, const QByteArray& bytes, const QString& id = kId) {
        FileTransferEvent event;
        event.type = FileTransferEventType::chunk;
        event.id = id;
        event.chunkIndex = index;
        event.offset = offset;
        event.payloadBase64 = bytes.toBase64();
        // The base64 text stays filled in this mode too, so the two modes differ only in whether
        // the payload is set.
        if (m_linkDecodes) {
            event.payload = bytes;
        }
        feed(event);
    }
    // For packets without a body, such as pause, resume and complete. The offset of a resume is
    // the sender's claim, and the receiver may answer with another.
    void simple(FileTransferEventType type, std::optional<qint64> offset = std::nullopt, const QString& id = kId) {
        FileTransferEvent event;
        event.type = type;
        event.id = id;
        event.offset = offset;
        feed(event);
    }
    std::optional<TransferMessage> message() { return rx().message(kSender, kId); }
    QStringList receivedFiles() {
        // System also lists links whose target is missing and Hidden lists names that begin with a
        // dot, so a leftover of either sort is counted.
        return QDir(rx().receiveFolder()).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }
    QList<SentPacket> refusals() {
        QList<SentPacket> found;
        for (const auto& packet : rx().sentOf(FileTransferEventType::decision)) {
            // A decision without an accepted field counts as accepted here, so only an explicit no
            // with this one reason is a refusal.
            if (!packet.event.accepted.value_or(true) && packet.event.reason == QStringLiteral("receiveFailed")) {
                found.append(packet);
            }
        }
        return found;
    }
    // A finished 2-chunk file (plus 5 bytes) from the raw peer.
    void receiveWhole() {
        start(2 * kChunk + 5);
        chunk(0, 0, block(kChunk, 'a'));
        chunk(1, kChunk, block(kChunk, 'b'));
        chunk(2, 2 * kChunk, block(5, 'c'));
        // The end must come after the last chunk: by now 2 * kChunk + 5 bytes have arrived, just
        // what start() declared, and a shorter total fails the transfer.
        simple(FileTransferEventType::complete);
    }

private slots:
    void init() {
        TransferDebugLog::resetForTesting();
        // One test object serves all cases, so a mode set by an earlier data row has to be put
        // back.
        m_linkDecodes = false;
        m_pair = std::make_unique<TestPair>();
        m_pair->linkUp = false; // the raw peer reads nothing
    }
    void cleanup() { m_pair.reset(); }

    void wholeFileIsAcknowledgedChunkByChunk_data() {
        QTest::addColumn<bool>("linkDecodes");
        QTest::newRow("decoded here") << false;
        QTest::newRow("decoded by the link") << true;
    }
    void wholeFileIsAcknowledgedChunkByChunk() {
        QFETCH(bool, linkDecodes);
        m_linkDecodes = linkDecodes;
        receiveWhole();
        const auto acks = rx().sentOf(FileTransferEventType::chunkAck);
        QCOMPARE(acks.size(), 3);
        QCOMPARE(*acks[1].event.chunkIndex, 1);
        // An ack names the end of its chunk, which is where the next one starts: chunk 1 begins at
        // kChunk and is acked with 2 * kChunk, the 5-byte chunk 2 with 2 * kChunk + 5.
        QCOMPARE(*acks[1].event.offset, 2 * kChunk);
        QCOMPARE(*acks[2].event.offset, 2 * kChunk + 5);
        QCOMPARE(message()->status, TransferStatus::received);
        QCOMPARE(QFileInfo(*message()->localPath).size(), 2 * kChunk + 5);
        QCOMPARE(QFileInfo(*message()->localPath).absolutePath(), QDir(rx().receiveFolder()).absolutePath());
        QFile file(*message()->localPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), block(kChunk, 'a') + block(kChunk, 'b') + block(5, 'c'));
        const auto decisions = rx().sentOf(FileTransferEventType::decision);
        QCOMPARE(decisions.size(), 1);
        QVERIFY(*decisions.first().event.accepted);
        // A finished transfer leaves the receiver, and the message alone keeps the outcome.
        QVERIFY(!rx().transfers().receiver().hasTransfer(kSender, kId));
    }

    void confirmationHoldsTheFilePending() {
        rx().confirmation = true;
        receiveWhole();
        QCOMPARE(message()->status, TransferStatus::pending);
        QVERIFY(QFileInfo::exists(*message()->localPath));
        // The file is whole and on disk, but no decision goes out yet, neither yes nor no, because
        // the user has not chosen.
        QCOMPARE(rx().sentOf(FileTransferEventType::decision).size(), 0);
    }

    void faultyChunksFailAndRemoveThePartialFile_data() {
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("linkDecodes");
        // The first chunk ends at kChunk, so that is the one offset the second may carry. This row
        // sends 2 * kChunk, the next one 0.
        QTest::newRow("offset one chunk ahead") << 4 * kChunk << 2 * kChunk << kChunk << false;
        QTest::newRow("offset behind") << 4 * kChunk << qint64{0} << kChunk << false;
        // The offset is right, but only 10 declared bytes are left for a chunk of kChunk bytes.
        QTest::newRow("past the declared size") << kChunk + 10 << kChunk << kChunk << false;
        // The offset is right and the chunk would end at 5 * kChunk + 1, inside the declared 8 *
        // kChunk, so its own length is the only thing wrong with it.
        QTest::newRow("chunk over 1 MiB") << 8 * kChunk << kChunk << 4 * kChunk + 1 << false;
        QTest::newRow("past the declared size, decoded by the link") << kChunk + 10 << kChunk << kChunk << true;
        QTest::newRow("chunk over 1 MiB, decoded by the link") << 8 * kChunk << kChunk << 4 * kChunk + 1 << true;
    }
    void faultyChunksFailAndRemoveThePartialFile() {
        QFETCH(qint64, declared);
        QFETCH(qint64, offset);
        QFETCH(qint64, size);
        QFETCH(bool, linkDecodes);
        m_linkDecodes = linkDecodes;
        start(declared);
        chunk(0, 0, block(kChunk, 'a'));
        QCOMPARE(receivedFiles().size(), 1);
        chunk(1, offset, block(size, 'b'));
        QCOMPARE(message()->status, TransferStatus::failed);
        // Progress still shows the good first chunk, although the file that held it is gone; the
        // faulty chunk adds nothing.
        QCOMPARE(*message()->transferredBytes, kChunk);
        // The path is cleared together with the file, so the message does not point at something
        // deleted.
        QVERIFY(!message()->localPath);
        QCOMPARE(receivedFiles().size(), 0);
        QCOMPARE(refusals().size(), 1);
        // The single ack belongs to chunk 0; the faulty chunk is answered with a refusal instead.
        QCOMPARE(rx().sentOf(FileTransferEventType::chunkAck).size(), 1);
        // A late chunk of the failed transfer is answered again, nothing is written.
        chunk(2, kChunk, block(10, 'c'));
        QCOMPARE(receivedFiles().size(), 0);
    }

    void undecodablePayloadFails() {
        start(2 * kChunk);
        FileTransferEvent event;
        event.type = FileTransferEventType::chunk;
        event.id = kId;
        event.chunkIndex = 0;
        event.offset = 0;
        // No decoded payload is set, so the bytes have to come from this text. The @ sign is
        // outside the base64 alphabet, and a lenient decoder would skip it and take the rest as
        // data.
        event.payloadBase64 = QByteArray("@@not base64@@");
        feed(event);
        QCOMPARE(message()->status, TransferStatus::failed);
        QCOMPARE(receivedFiles().size(), 0);
    }

    void wrongFinalLengthFails() {
        start(3 * kChunk);
        chunk(0, 0, block(kChunk, 'a'));
        // The sender claims the end after kChunk of 3 * kChunk bytes. The receiver goes by what
        // arrived, so the transfer fails, its file is removed and one refusal is sent.
        simple(FileTransferEventType::complete);
        QCOMPARE(message()->status, TransferStatus::failed);
        QCOMPARE(receivedFiles().size(), 0);
        QCOMPARE(refusals().size(), 1);
    }

    void startsThatCannotBeHonouredAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("bytes");
        // A negative figure leaves the side's free space as the pair set it up; 0 or more replaces
        // it.
        QTest::addColumn<qint64>("freeBytes");
        // Nameless names ("", ".", "..") are received as "file", as inline files are; a name too
        // long for one is refused.
        QTest::newRow("name too long") << QString(256, QLatin1Char('n')) << 2 * kChunk << qint64{-1};
        QTest::newRow("negative size") << QStringLiteral("a.bin") << qint64{-1} << qint64{-1};
        // Eight chunks are declared with room for four, so the start itself is refused, before a
        // byte arrives.
        QTest::newRow("beyond the free space") << QStringLiteral("a.bin") << 8 * kChunk << 4 * kChunk;
    }
    void startsThatCannotBeHonouredAreRefused() {
        QFETCH(QString, name);
        QFETCH(qint64, bytes);
        QFETCH(qint64, freeBytes);
        if (freeBytes >= 0) {
            rx().freeBytes = freeBytes;
        }
        // Taken before the start, so the comparison below shows that a refused one adds no entry
        // to the pair's folder.
        const QStringList outside = QDir(m_pair->dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        start(bytes, name);
        QCOMPARE(receivedFiles().size(), 0);
        QCOMPARE(refusals().size(), 1);
        QVERIFY(!rx().transfers().receiver().hasTransfer(kSender, kId));
        QCOMPARE(QDir(m_pair->dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outside);
        // Its chunks change nothing.
        chunk(0, 0, block(100, 'a'));
        QCOMPARE(receivedFiles().size(), 0);
    }

    void namesThatClimbStayInsideTheFolder() {
        start(2 * kChunk, QStringLiteral("../../escape.sh"));
        // The slashes turn into underscores, which leaves one plain file name with no folder part.
        // It begins with a dot, so it is listed only because receivedFiles() asks for hidden
        // files.
        QCOMPARE(receivedFiles(), QStringList{QStringLiteral(".._.._escape.sh")});
        QVERIFY(!QFileInfo::exists(m_pair->dir.filePath(QStringLiteral("escape.sh"))));
    }

    void anExistingNameIsNeverOverwritten() {
        writeFixture(rx().receiveFolder() + QStringLiteral("/movie.mp4"), "keep");
        // A link in the way whose target does not exist yet is not written through.
        const QString target = m_pair->dir.filePath(QStringLiteral("outside.bin"));
        // With movie.mp4 taken, movie (1).mp4 is the next name to try, and the link lies right
        // there. An exists() check follows links and says no for a missing target, so that check
        // alone would let the receiver open the link and create the file outside its folder.
        QFile::link(target, rx().receiveFolder() + QStringLiteral("/movie (1).mp4"));
        start(2 * kChunk);
        chunk(0, 0, block(kChunk, 'a'));
        QVERIFY(!QFileInfo::exists(target));
        QFile kept(rx().receiveFolder() + QStringLiteral("/movie.mp4"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }

    void repeatedStartBeginsAgain() {
        start(2 * kChunk);
        chunk(0, 0, block(kChunk, 'a'));
        const QString first = *message()->localPath;
        start(2 * kChunk);
        // The new partial file may take the old name or another one; either way the first must not
        // stay beside it.
        QVERIFY(!QFileInfo::exists(first) || *message()->localPath == first);
        QCOMPARE(receivedFiles().size(), 1);
        QCOMPARE(rx().messages().messagesFor(kSender)->size(), 1);
        // Counting begins at 0 again, so the kChunk bytes of the first attempt are not added to
        // the second.
        QCOMPARE(*message()->transferredBytes, 0);
    }

    // The whole file again under its id (its sender never heard the answer): the one file stays,
    // a received one is answered accepted again, one held for the user still waits for them.
    void aFinishedFileSentAgainKeepsItsOneFile_data() {
        QTest::addColumn<bool>("confirmation");
        QTest::newRow("received") << false;
        QTest::newRow("waiting for the user") << true;
    }
    void aFinishedFileSentAgainKeepsItsOneFile() {
        QFETCH(bool, confirmation);
        rx().confirmation = confirmation;
        receiveWhole();
        const TransferMessage first = *message();
        // Without confirmation the first run has already sent one answer, so only the difference
        // shows what the repeat caused.
        const auto answersBefore = rx().sentOf(FileTransferEventType::decision).size();
        receiveWhole();
        QCOMPARE(receivedFiles().size(), 1);
        QCOMPARE(rx().messages().messagesFor(kSender)->size(), 1);
        // The path stays the same, so the repeat is not kept as a second file under a numbered
        // name.
        QCOMPARE(message()->localPath, first.localPath);
        QCOMPARE(message()->status, first.status);
        QCOMPARE(QFileInfo(*first.localPath).size(), 2 * kChunk + 5);
        const auto answers = rx().sentOf(FileTransferEventType::decision);
        QCOMPARE(answers.size() - answersBefore, confirmation ? 0 : 1);
        for (const auto& answer : answers) {
            QVERIFY(*answer.event.accepted);
        }
    }

    void completeWhilePausedIsDropped() {
        start(kChunk + 5);
        chunk(0, 0, block(kChunk, 'a'));
        simple(FileTransferEventType::pause);
        QCOMPARE(message()->status, TransferStatus::paused);
        chunk(1, kChunk, block(5, 'b')); // a chunk resumes receiving
        QCOMPARE(message()->status, TransferStatus::receiving);
        simple(FileTransferEventType::pause);
        simple(FileTransferEventType::complete);
        // All kChunk + 5 bytes are here, yet an end that comes during a pause does not finish the
        // file. The transfer stays with the receiver and needs a resume and a second complete.
        QCOMPARE(message()->status, TransferStatus::paused);
        QVERIFY(rx().transfers().receiver().hasTransfer(kSender, kId));
        simple(FileTransferEventType::resume, 0);
        // The sender's resume said 0, but the answer names where the receiver stands. That is the
        // end of the file, so only the complete is left to send.
        QCOMPARE(*rx().sentOf(FileTransferEventType::resume).last().event.offset, kChunk + 5);
        simple(FileTransferEventType::complete);
        QCOMPARE(message()->status, TransferStatus::received);
    }

    void resumeAfterALostLinkAppendsToThePartialFile() {
        start(4 * kChunk + 1);
        chunk(0, 0, block(kChunk, 'a'));
        // Acts as a lost link does. The status becomes failed as after a faulty chunk, but the
        // partial file and its path stay, and the resume below depends on both.
        rx().transfers().markPeerTransfersInterrupted(kSender);
        FakeTimers::spin();
        QCOMPARE(message()->status, TransferStatus::failed);
        QCOMPARE(QFileInfo(*message()->localPath).size(), kChunk);
        QCOMPARE(refusals().size(), 1);
        simple(FileTransferEventType::resume, 0);
        // The answer is the length of the partial file, so the sender goes on with the second
        // chunk instead of the first.
        QCOMPARE(*rx().sentOf(FileTransferEventType::resume).last().event.offset, kChunk);
        QCOMPARE(message()->status, TransferStatus::receiving);
        // Chunk 0 is already on disk, so the loop sends chunks 1 to 3; the one byte left over
        // follows as chunk 4 at 4 * kChunk.
        for (int i = 1; i < 4; ++i) {
            chunk(i, i * kChunk, block(kChunk, 'b'));
        }
        chunk(4, 4 * kChunk, block(1, 'c'));
        simple(FileTransferEventType::complete);
        QCOMPARE(message()->status, TransferStatus::received);
        QCOMPARE(QFileInfo(*message()->localPath).size(), 4 * kChunk + 1);
    }

    void resumeAfterAFailureStartsANewFile() {
        start(4 * kChunk + 1);
        chunk(0, 0, block(kChunk, 'a'));
        chunk(1, 0, block(kChunk, 'a')); // wrong offset: failed, file gone
        simple(FileTransferEventType::resume, 0);
        // The faulty chunk removed the partial file, so nothing is left to append to and the
        // sender is asked to begin at 0. After a lost link the answer would be the length kept.
        QCOMPARE(*rx().sentOf(FileTransferEventType::resume).last().event.offset, 0);
        QVERIFY(message()->localPath);
        QCOMPARE(receivedFiles().size(), 1);
    }

    void resumeNeverReopensAFinishedOrForeignFile_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("outsidePath");
        QTest::addColumn<bool>("otherPeer");
        QTest::newRow("received") << QStringLiteral("received") << false << false;
        QTest::newRow("pending") << QStringLiteral("pending") << false << false;
        QTest::newRow("cancelled") << QStringLiteral("cancelled") << false << false;
        QTest::newRow("rejected") << QStringLiteral("rejected") << false << false;
        QTest::newRow("failed, path outside the folders") << QStringLiteral("failed") << true << false;
        QTest::newRow("failed, another peer asks") << QStringLiteral("failed") << false << true;
    }
    // The message goes into the history directly and no transfer runs for it, so the receiver has
    // to judge the resume by the stored status, path and contact. In each row the file on disk and
    // the message's status must stay as they were.
    void resumeNeverReopensAFinishedOrForeignFile() {
        QFETCH(QString, status);
        QFETCH(bool, outsidePath);
        QFETCH(bool, otherPeer);
        // The first path lies in the pair's folder but outside the receive folder; the second is
        // where a received file would be.
        const QString path = outsidePath ? m_pair->dir.filePath(QStringLiteral("victim.txt"))
                                         : rx().receiveFolder() + QStringLiteral("/done.bin");
        writeFixture(path, "untouched");
        TransferMessage done;
        done.id = kId;
        done.contactId = kSender;
        done.kind = TransferKind::file;
        done.direction = TransferDirection::incoming;
        done.status = *transferStatusFromName(status);
        done.fileName = QStringLiteral("done.bin");
        done.bytes = 4 * kChunk + 1; // a chunked file: above the inline limit
        done.localPath = path;
        // The fixture text "untouched" is 9 bytes long, so the message's progress agrees with the
        // file on disk.
        done.transferredBytes = 9;
        rx().addIncomingMessage(done);
        FileTransferEvent resume;
        resume.type = FileTransferEventType::resume;
        resume.id = kId;
        resume.offset = 0;
        feed(resume, otherPeer ? QStringLiteral("od-windows-intruder01") : kSender);
        QVERIFY(!rx().transfers().receiver().hasTransfer(kSender, kId));
        // Only a file its own sender asks for and this side holds whole is answered: with its
        // end, so that the sender completes it (a sender that never heard the answer).
        const bool heldWhole = (status == QLatin1String("received") || status == QLatin1String("pending")) &&
                               !otherPeer;
        const QList<SentPacket> answers = rx().sentOf(FileTransferEventType::resume);
        QCOMPARE(answers.size(), heldWhole ? 1 : 0);
        if (heldWhole) {
            QCOMPARE(answers.first().peerId, kSender);
            // The offset is the declared size, 4 * kChunk + 1, and not the 9 bytes the fixture has
            // on disk.
            QCOMPARE(answers.first().event.offset, done.bytes);
        }
        // Offset 9 is just where the fixture ends, so a wrongly reopened file would take this
        // chunk and grow.
        chunk(0, 9, block(100, 'x'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched"));
        QCOMPARE(message()->status, done.status);
    }

    // A silent sender is treated as a lost link: the transfer fails, but what arrived stays for
    // a resume.
    void silentSenderFailsButAPausedOneWaits() {
        start(4 * kChunk + 1);
        chunk(0, 0, block(kChunk, 'a'));
        simple(FileTransferEventType::pause);
        // Twice the idle limit passes without a failure, because the limit does not apply to a
        // paused transfer.
        m_pair->timers.advance(TransferLimits::kIncomingIdleTimeoutMs * 2);
        QCOMPARE(message()->status, TransferStatus::paused);
        simple(FileTransferEventType::resume, 0);
        // The time spent paused does not count after the resume: one millisecond short of the
        // limit the transfer still runs, and the next millisecond ends it.
        m_pair->timers.advance(TransferLimits::kIncomingIdleTimeoutMs - 1);
        QCOMPARE(message()->status, TransferStatus::receiving);
        m_pair->timers.advance(1);
        QCOMPARE(message()->status, TransferStatus::failed);
        QCOMPARE(receivedFiles().size(), 1);
        // The message still names the file that was kept, which a later resume needs to find it.
        QCOMPARE(QFileInfo(*message()->localPath).fileName(), receivedFiles().first());
        QCOMPARE(*message()->transferredBytes, kChunk);
        QCOMPARE(refusals().size(), 1);
        QVERIFY(!rx().transfers().receiver().hasTransfer(kSender, kId));
    }

    void senderCancelRemovesThePartialFile() {
        start(2 * kChunk);
        chunk(0, 0, block(kChunk, 'a'));
        // The sender's cancel comes in as a negative decision and not as a packet, so it bypasses
        // feed() and the spin has to be done here.
        rx().transfers().handleNegativeDecision(kSender, kId, QStringLiteral("cancelled"));
        FakeTimers::spin();
        QCOMPARE(message()->status, TransferStatus::cancelled);
        // Unlike a lost link or a silent sender, a cancel is final, so the partial file goes too.
        QCOMPARE(receivedFiles().size(), 0);
        // The chunk the sender still had in flight does not bring it back.
        chunk(1, kChunk, block(kChunk, 'b'));
        QCOMPARE(receivedFiles().size(), 0);
        QVERIFY(!rx().transfers().receiver().hasTransfer(kSender, kId));
    }

private:
    static void writeFixture(const QString& path, const QByteArray& bytes) {
        // Makes missing parent folders first, since a fixture may be placed before the receiver
        // has made its folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
};

QTEST_GUILESS_MAIN(ChunkedReceiveTest)
#include "tst_chunked_receive.moc"
