/*
 * Runs folder sending and receiving between two peers without a network: a FolderSender and a
 * FolderReceiver both work against one FolderTestEnvironment, which records packets and messages
 * and calls the onSend hook as packets go out. Sender tests write a tree on disk, run send() to
 * its end and read the recorded packets. Receiver tests build events by hand and push them through
 * feed(), then look at the message, the answers and the disk. The last test joins both sides
 * through the hook. Rules for names, listing and moving folders are tested by direct calls. The
 * tests share one temporary folder, emptied between them, and objects that init() builds anew.
 */
#include <QCryptographicHash>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <limits>

#include <qcoro/qcorotask.h>

#include "folder_test_environment.h"
#include "state/files/managed_folders.h"
#include "state/transfers/folders/folder_enumeration.h"
#include "state/transfers/folders/folder_names.h"
#include "state/transfers/folders/folder_operations.h"
#include "state/transfers/folders/folder_receiver.h"
#include "state/transfers/folders/folder_sender.h"
#include "support/test_files.h"
#include "utils/clock.h"
#include "utils/transfer_debug_log.h"

#include <unistd.h>

namespace {

// Each constant names the far end of a link: m_sender sends to kReceiverPeer, and m_receiver is
// fed as if kSenderPeer had written. Messages are looked up by this peer and an id, so in the
// loopback test the same id can stand for one message on either side.
const QString kSenderPeer = QStringLiteral("od-windows-sender");
const QString kReceiverPeer = QStringLiteral("od-windows-receiver");

// The i / 4096 term keeps the pattern from simply repeating every 26 bytes, so that misplaced
// blocks show. With seed 'a', byte 1 is 'h' (7) and byte 4096 is 'v' (28673 % 26 = 21). Content
// one full chunk of 262144 bytes further on differs by 18 steps, so two swapped chunks do not
// compare equal.
void writeBytes(const QString& path, qint64 size, char seed = 'a') {
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 26);
    writeText(path, data);
}

// Every path under `root`, sorted (folders included).
QStringList allPaths(const QString& root) {
    // Links are listed but not entered, because the iterator is not told to follow them. A root
    // that does not exist gives an empty list too, so an isEmpty() check on the result also passes
    // for a missing folder; a test that needs the folder itself must check for it separately.
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(root).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

// The bytes and count given here are the totals for the whole folder. The receiver tests pass
// deliberate mismatches and impossible values through this function, so it checks nothing itself.
FileTransferEvent folderStart(const QString& id, const QString& name, std::int64_t bytes, std::int64_t count) {
    FileTransferEvent e;
    e.type = FileTransferEventType::folderStart;
    e.id = id;
    e.fileName = name;
    e.bytes = bytes;
    e.fileCount = count;
    e.timestamp = DateTime::fromMicros(1'700'000'000'000'000);
    return e;
}

// The path goes in exactly as given, with no cleaning, so that the receiver's own handling of
// climbing, absolute and repeated paths is what gets tested.
FileTransferEvent folderFile(const QString& id, const QString& path, std::int64_t bytes) {
    FileTransferEvent e;
    e.type = FileTransferEventType::folderFile;
    e.id = id;
    e.relativePath = path;
    e.bytes = bytes;
    return e;
}

// The offset counts from the start of the folder, not of the current file: after a first file of 4
// bytes, the first chunk of the next file has offset 4. The payload's length is not sent beside
// it; the receiver has to get it from the decoded bytes.
FileTransferEvent chunk(const QString& id, std::int64_t index, std::int64_t offset, const QByteArray& bytes) {
    FileTransferEvent e;
    e.type = FileTransferEventType::chunk;
    e.id = id;
    e.chunkIndex = index;
    e.offset = offset;
    e.payloadBase64 = bytes.toBase64();
    return e;
}

// Carries nothing but the id, so whether the folder is complete can be judged only against the
// totals from folderStart.
FileTransferEvent folderComplete(const QString& id) {
    FileTransferEvent e;
    e.type = FileTransferEventType::folderComplete;
    e.id = id;
    return e;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. init() and cleanup() run around every single row, so rows do not see each
// other's files or messages.
class TestFolderTransfers final : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the sender and receiver go before the
    // environment, clock and managed folders whose addresses they were given. Keep that order when
    // adding members.
    QTemporaryDir m_dir;
    ManualClock m_clock;
    std::unique_ptr<IdSource> m_ids;
    std::unique_ptr<FolderTestEnvironment> m_env;
    ManagedFolders m_managed;
    std::unique_ptr<FolderSender> m_sender;
    std::unique_ptr<FolderReceiver> m_receiver;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // A sender whose link acknowledges every chunk as it is written.
    void makeSender() {
        m_sender = std::make_unique<FolderSender>(FolderSender::Options{
            .environment = m_env.get(),
            .clock = &m_clock,
            .timings = {.knownWait = std::chrono::milliseconds(2000), .probeWait = std::chrono::milliseconds(200)}});
        // The hook reaches the sender through the member, so it still works after a test has put
        // another sender in m_sender. The acknowledgement is given inside the hook, while the
        // chunk is being sent; a test that needs a missing or late one replaces onSend.
        m_env->onSend = [this](const SentFolderPacket& p) -> std::optional<bool> {
            if (p.type == QLatin1String("fileChunk"))
                m_sender->acknowledge(p.peerId, p.id, p.index);
            return std::nullopt;
        };
    }

    // Waits for the coroutine while running an event loop, which is what lets timers fire and
    // acknowledgements arrive during a send. The id takes a new number from m_ids on each call.
    // The result is true when the folder was sent, false when it failed or was cancelled.
    bool send(const QString& folder) {
        SelectedTransferFile selection;
        selection.path = folder;
        selection.name = QFileInfo(folder).fileName();
        selection.isDirectory = true;
        return QCoro::waitFor(
            m_sender->sendFolder(kReceiverPeer, QStringLiteral("local-%1").arg(m_ids->nextMicros()), selection));
    }

    // The receiver may finish its work on an event after handle() returns. Waiting until this peer
    // and id are idle lets a test check files and messages right after the call, and keeps a
    // sequence of events strictly one after another.
    void feed(const FileTransferEvent& event) {
        m_receiver->handle(kSenderPeer, event);
        QCoro::waitFor(m_receiver->idle(kSenderPeer, event.id));
    }

    // Null for no message as well as for two or more, so using the result also asserts that
    // exactly one exists. The pointer leads into the environment's list and should be fetched
    // again after anything that may add or replace messages.
    const TransferMessage* only() const { return m_env->messages.size() == 1 ? &m_env->messages.first() : nullptr; }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        TransferDebugLog::resetForTesting();
        // receiverFailures finds the detailed reason for a failure only in these log lines. They
        // are reset for each row because a line left by an earlier one could satisfy its check.
        TransferDebugLog::setDiagnosticsEnabled(true);
        m_env = std::make_unique<FolderTestEnvironment>();
        m_env->appData = path("appdata");
        m_env->receiveFolder = path("receive");
        m_managed = ManagedFolders();
        // The roots must be the same paths the environment was given just above, since the
        // receiver works with both.
        m_managed.setRoots("appData", {m_env->appData});
        m_managed.setRoots("receive", {m_env->receiveFolder});
        m_ids = std::make_unique<IdSource>(m_clock);
        makeSender();
        m_receiver = std::make_unique<FolderReceiver>(
            FolderReceiver::Options{.environment = m_env.get(), .managed = &m_managed});
    }

    void cleanup() {
        // The receiver and sender go first, so neither still works on files while the folder is
        // removed, and neither outlives the environment that the next init() replaces.
        m_receiver.reset();
        m_sender.reset();
        QDir(m_dir.path()).removeRecursively();
        // Removing the folder recursively takes the folder itself as well. It is made again under
        // the same path because m_dir is created once and serves all the tests.
        QDir().mkpath(m_dir.path());
    }

    void sanitizeRelativePath_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // empty: rejected
        // A climbing part is dropped, not resolved: "a/../b" keeps "a" and becomes "a\b", where
        // normal path resolution would give "b". Results are joined with backslashes, whatever
        // platform the test runs on.
        QTest::newRow("climb in the middle") << "a/../b"
                                             << "a\\b";
        QTest::newRow("climb first") << "../../x.txt"
                                     << "x.txt";
        QTest::newRow("absolute") << "/top/x"
                                  << "top\\x";
        QTest::newRow("drive") << "C:/x"
                               << "C_\\x";
        // A backslash in the input does not separate parts; it is an ordinary character that
        // becomes an underscore. The ".." here is therefore inside one name and is kept.
        QTest::newRow("backslash part") << "a\\..\\b"
                                        << "a_.._b";
        QTest::newRow("dots only") << "./.././/."
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("non-ASCII") << QStringLiteral("文件夹/हिन्दी.txt") << QStringLiteral("文件夹\\हिन्दी.txt");
        // The received-name rule: NUL goes, and what is then nameless is dropped.
        QTest::newRow("NUL") << QStringLiteral("a/b\u0000c") << "a\\bc";
        // Removing the NUL leaves "..", which must then be dropped like any other climbing part.
        // This fails if dots are checked before NULs are removed. QStringLiteral is needed because
        // a plain C string would end at the NUL.
        QTest::newRow("dots around NUL") << QStringLiteral("a/.\u0000./b") << "a\\b";
        QTest::newRow("blank part") << QStringLiteral("a/ /b") << "a\\b";
        QTest::newRow("segment of 255 bytes") << QString(255, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
        // One part that is too long rejects the whole path, including the valid "a" before it;
        // nothing is shortened.
        QTest::newRow("segment of 256 bytes") << "a/" + QString(256, QLatin1Char('x')) << "";
        // The limit counts UTF-8 bytes, not characters: this character takes 3 bytes, so 86 of
        // them make 258, while 85 would make exactly 255.
        QTest::newRow("multibyte segment over 255 bytes") << QString(86, QChar(0x6587)) << "";
    }
    void sanitizeRelativePath() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto result = FolderNames::sanitizeRelativePath(input);
        // An empty expected value stands for a missing result, not for an empty path. The
        // "<rejected>" text below only makes a failure readable when a path was expected and none
        // came back.
        if (expected.isEmpty())
            QVERIFY2(!result, qPrintable(result.value_or(QString())));
        else
            QCOMPARE(result.value_or(QStringLiteral("<rejected>")), expected);
    }

    void safeArchiveName_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("separators") << "a:b/c"
                                    << "a_b_c";
        QTest::newRow("blanks around") << "  Photos "
                                       << "Photos";
        QTest::newRow("blanks only") << "   "
                                     << "ParlioFolder";
        QTest::newRow("parent") << ".."
                                << "ParlioFolder";
        // Unlike a path inside the folder, a folder name that cannot be used is not refused: it is
        // replaced by a fixed fallback. A name of 300 characters falls back as a whole and is not
        // cut to fit.
        QTest::newRow("too long") << QString(300, QLatin1Char('n')) << "ParlioFolder";
        QTest::newRow("NUL removed") << QStringLiteral("Pho\u0000tos") << "Photos";
        QTest::newRow("dots around NUL") << QStringLiteral(".\u0000.") << "ParlioFolder";
    }
    void safeArchiveName() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(FolderNames::safeArchiveName(input), expected);
    }

    // The counter starts at 1 and takes the first free number: "Photos" and "Photos (1)" exist, so
    // the answer is "Photos (2)". The second case shows that the name is cleaned before the search
    // and that a free name gets no counter.
    void uniqueDirectoryCounts() {
        QDir().mkpath(path("parent/Photos"));
        QDir().mkpath(path("parent/Photos (1)"));
        QCOMPARE(FolderOperations::uniqueDirectory(path("parent"), "Photos"), path("parent/Photos (2)"));
        QCOMPARE(FolderOperations::uniqueDirectory(path("parent"), "a:b"), path("parent/a_b"));
    }

    void enumerationSkipsLinksAndFolders() {
        writeBytes(path("src/top.txt"), 10);
        writeBytes(path("src/sub/deep/inner.bin"), 20);
        writeBytes(path("src/.hidden"), 3);
        QDir().mkpath(path("src/empty/also-empty"));
        writeBytes(path("outside/secret.txt"), 5);
        // Both links lead outside src. Following them would add entries for secret.txt to the
        // listing, which the exact comparison below would catch.
        QVERIFY(QFile::link(path("outside/secret.txt"), path("src/link-to-file")));
        QVERIFY(QFile::link(path("outside"), path("src/link-to-folder")));
        const FolderListing listing = enumerateFolderEntries(path("src"), 100);
        QStringList relative;
        for (const auto& entry : listing.entries)
            relative.append(entry.relativePath + QLatin1Char('=') + QString::number(entry.size));
        relative.sort();
        // Hidden files count, while folders have no entry of their own, so the two nested empty
        // ones leave no trace. The extra parentheses keep the commas of the list from being read
        // as macro arguments.
        QCOMPARE(relative, (QStringList{".hidden=3", "sub/deep/inner.bin=20", "top.txt=10"}));
        QVERIFY(!listing.tooManyFiles);
        QVERIFY(enumerateFolderEntries(path("missing"), 100).entries.isEmpty());

        // The walk is also called directly, with src as both the base for relative paths and the
        // place to start. There are three files, so a limit of 100 is not reached and a limit of 2
        // must set tooManyFiles.
        FolderListing walked;
        walkFolderEntries(path("src"), path("src"), walked, 100);
        QCOMPARE(walked.entries.size(), 3);
        QVERIFY(enumerateFolderEntries(path("src"), 2).tooManyFiles);
    }

    // A failed copy leaves the source whole; a link in the source is neither copied nor followed
    // when the source is removed.
    void moveDirectoryKeepsSourceUntilCopied() {
        writeBytes(path("src/a.txt"), 10);
        writeBytes(path("src/sub/b.txt"), 10);
        writeBytes(path("outside/keep.txt"), 10);
        QVERIFY(QFile::link(path("outside"), path("src/link")));
        // "sub" cannot be made at the target: a file of that name is there.
        writeBytes(path("blocked/sub"), 1);
        // This has to come before the move that succeeds, because that one removes src. Both files
        // must survive, also a.txt, which does not collide with anything at the target.
        QVERIFY(!FolderOperations::moveDirectory(path("src"), path("blocked")));
        QVERIFY(QFileInfo::exists(path("src/sub/b.txt")));
        QVERIFY(QFileInfo::exists(path("src/a.txt")));

        // An existing target makes the move copy, then remove the source.
        QDir().mkpath(path("target"));
        QVERIFY(FolderOperations::moveDirectory(path("src"), path("target")));
        QVERIFY(!QFileInfo::exists(path("src")));
        // The listing would include a link if one had been copied, so the missing "link" entry
        // proves it was left out. That outside/keep.txt still exists proves that removing src took
        // away the link and not what it leads to.
        QCOMPARE(allPaths(path("target")), (QStringList{"a.txt", "sub", "sub/b.txt"}));
        QVERIFY(QFileInfo::exists(path("outside/keep.txt")));
        // A source that is itself a link is refused, and what it points to stays.
        QVERIFY(QFile::link(path("outside"), path("outside-link")));
        QVERIFY(!FolderOperations::moveDirectory(path("outside-link"), path("moved")));
        QVERIFY(QFileInfo::exists(path("outside/keep.txt")));
        QVERIFY(!QFileInfo::exists(path("moved")));
    }

    // A chunk holds at most 262144 bytes. One byte more gives a second chunk of 1 byte, a file of
    // exactly that size is not followed by an empty chunk, and an empty file has no chunk at all.
    void chunkCountsAtTheBoundary_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("chunks");
        QTest::newRow("exactly one chunk") << qint64(262144) << QList<qint64>{262144};
        QTest::newRow("one byte more") << qint64(262145) << QList<qint64>{262144, 1};
        QTest::newRow("empty file") << qint64(0) << QList<qint64>{};
    }
    void chunkCountsAtTheBoundary() {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, chunks);
        writeBytes(path("src/file.bin"), size);
        QVERIFY(send(path("src")));
        QList<qint64> sizes;
        for (const auto& p : m_env->sentOf("fileChunk"))
            sizes.append(p.bytes);
        QCOMPARE(sizes, chunks);
        // Also true for the empty file: it is announced and ends as completed although no chunk
        // follows.
        QCOMPARE(m_env->sentOf("folderFile").size(), 1);
        QVERIFY(only());
        QCOMPARE(only()->status, TransferStatus::sent);
        QCOMPARE(only()->folderFiles.first().status, TransferFileStatus::completed);
    }

    // Chunk index and offset run through the whole folder and do not start again for each file.
    // The checks do not depend on the order in which the files are sent.
    void offsetsContinueAcrossFiles() {
        writeBytes(path("src/one.bin"), 300000);
        writeBytes(path("src/two/two.bin"), 10);
        writeBytes(path("src/three.bin"), 262144 * 2);
        QVERIFY(send(path("src")));
        std::int64_t offset = 0;
        std::int64_t index = 0;
        std::int64_t fileLeft = 0;
        for (const auto& p : m_env->sent) {
            if (p.type == QLatin1String("folderFile")) {
                // A new file may be announced only when all bytes promised for the one before it
                // have gone out.
                QCOMPARE(fileLeft, 0);
                fileLeft = p.bytes;
            } else if (p.type == QLatin1String("fileChunk")) {
                QCOMPARE(p.index, index++);
                QCOMPARE(p.offset, offset);
                offset += p.bytes;
                fileLeft -= p.bytes;
            }
        }
        QCOMPARE(offset, 300000 + 10 + 262144 * 2);
        // 300000 bytes take two chunks (262144 and 37856), 10 bytes take one and 524288 bytes take
        // two, which makes 5. A chunk is not filled up with bytes from the next file.
        QCOMPARE(index, 5);
        QCOMPARE(m_env->sent.first().type, QStringLiteral("folderStart"));
        QCOMPARE(m_env->sent.first().bytes, offset);
        QCOMPARE(m_env->sent.first().count, 3);
        QCOMPARE(m_env->sent.last().type, QStringLiteral("folderComplete"));
        QCOMPARE(only()->transferredBytes, offset);
    }

    void emptyFolderSendsStartAndComplete() {
        // Folders without files are not announced in any packet, so this tree counts as 0 files
        // and 0 bytes and the inner folders do not reach the peer.
        QDir().mkpath(path("src/only-empty/inside"));
        QVERIFY(send(path("src")));
        QCOMPARE(m_env->sent.size(), 2);
        QCOMPARE(m_env->sent[0].type, QStringLiteral("folderStart"));
        QCOMPARE(m_env->sent[0].bytes, 0);
        QCOMPARE(m_env->sent[0].count, 0);
        QCOMPARE(m_env->sent[1].type, QStringLiteral("folderComplete"));
        QCOMPARE(only()->status, TransferStatus::sent);
    }

    void missingFolderFailsBeforeSending() {
        QVERIFY(!send(path("gone")));
        QVERIFY(m_env->sent.isEmpty());
        // The failure is still recorded as a message, even though the peer never hears of this
        // folder.
        QCOMPARE(only()->status, TransferStatus::failed);
    }

    void growingFileFailsTheFolder() {
        writeBytes(path("src/grow.bin"), 300000);
        m_env->onSend = [this](const SentFolderPacket& p) -> std::optional<bool> {
            if (p.type == QLatin1String("fileChunk")) {
                // The file grows after its size of 300000 was announced and its first chunk was
                // sent, but before that chunk is acknowledged. The QFile closes at the end of this
                // block, so the added bytes are on disk before the sender can go on.
                if (p.index == 0) {
                    QFile file(path("src/grow.bin"));
                    file.open(QIODevice::Append);
                    file.write("more bytes");
                }
                m_sender->acknowledge(p.peerId, p.id, p.index);
            }
            return std::nullopt;
        };
        QVERIFY(!send(path("src")));
        QCOMPARE(m_env->sentOf("fileChunk").size(), 1); // the grown rest never goes out
        QVERIFY(m_env->sentOf("folderComplete").isEmpty());
        QCOMPARE(only()->status, TransferStatus::failed);
        // The first chunk was acknowledged and stays counted, although the folder as a whole
        // fails.
        QCOMPARE(only()->transferredBytes, 262144);
        QCOMPARE(only()->folderFiles.first().status, TransferFileStatus::failed);
        QCOMPARE(m_env->aborted, 1);
    }

    void linksAreNotSent() {
        writeBytes(path("src/real.txt"), 5);
        writeBytes(path("outside/secret.txt"), 5);
        QVERIFY(QFile::link(path("outside/secret.txt"), path("src/file-link")));
        QVERIFY(QFile::link(path("outside"), path("src/folder-link")));
        QVERIFY(send(path("src")));
        const auto files = m_env->sentOf("folderFile");
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().text, QStringLiteral("real.txt"));
    }

    // A cancel that releases the wait is no acknowledgement: nothing more is counted, reported
    // or sent, and the status stays the canceller's.
    void cancelDuringTheWaitStopsSilently() {
        writeBytes(path("src/a.bin"), 600000);
        m_env->onSend = [this](const SentFolderPacket& p) -> std::optional<bool> {
            if (p.type == QLatin1String("fileChunk")) {
                const QString id = p.id;
                // The cancel comes from the event loop, after the hook has returned, so that it
                // meets a sender waiting for its acknowledgement. The id is copied because the
                // packet is a reference that need not live until then. This hook acknowledges
                // nothing, so the cancel alone ends the wait.
                QTimer::singleShot(0, [this, id] {
                    m_sender->cancel(id);
                    if (TransferMessage* m = m_env->message(kReceiverPeer, id))
                        m->status = TransferStatus::cancelled;
                });
            }
            return std::nullopt;
        };
        QVERIFY(!send(path("src")));
        // 600000 bytes would need three chunks; only the first went out before the cancel.
        QCOMPARE(m_env->sentOf("fileChunk").size(), 1);
        QVERIFY(m_env->sentOf("folderComplete").isEmpty());
        QVERIFY(m_env->progress.isEmpty());
        QCOMPARE(only()->status, TransferStatus::cancelled);
        // A cancel is not counted as an abort by the sender, unlike the failures in
        // growingFileFailsTheFolder and ackFromAnotherPeerOrChunkIsIgnored.
        QCOMPARE(m_env->aborted, 0);
        QVERIFY(!m_sender->isRunning(only()->id));
    }

    void ackFromAnotherPeerOrChunkIsIgnored() {
        writeBytes(path("src/a.bin"), 10);
        m_env->slow = true;
        bool matched = false;
        m_env->onSend = [this, &matched](const SentFolderPacket& p) -> std::optional<bool> {
            if (p.type == QLatin1String("fileChunk")) {
                // Either wrong acknowledgement being accepted sets matched: the right chunk from
                // another peer, or the next index from the right peer. The correct pair is never
                // given, so the send must run into its time-out.
                matched = m_sender->acknowledge(QStringLiteral("someone-else"), p.id, p.index) ||
                          m_sender->acknowledge(p.peerId, p.id, p.index + 1);
            }
            return std::nullopt;
        };
        // A slow peer that never acknowledges fails at its first time-out.
        m_sender = std::make_unique<FolderSender>(FolderSender::Options{
            .environment = m_env.get(), .clock = &m_clock, .timings = {.knownWait = std::chrono::milliseconds(50)}});
        QVERIFY(!send(path("src")));
        QVERIFY(!matched);
        QCOMPARE(only()->status, TransferStatus::failed);
        QCOMPARE(m_env->aborted, 1);
    }

    void receivesFilesAndAcknowledges() {
        const QString id = QStringLiteral("local-1");
        // The start announces 7 bytes and 2 files, but three files follow. The folder is still
        // received, because 4 + 0 + 3 bytes make 7 and the announced count is not held against the
        // files that came.
        feed(folderStart(id, "a/b:c", 7, 2));
        const QString staging = m_env->message(kSenderPeer, id)->localPath.value();
        QCOMPARE(QFileInfo(staging).fileName(), QStringLiteral("a_b_c"));
        // Until the folder is complete the message keeps the name as it was sent; only the staging
        // folder has the cleaned one. On completion the message takes the final folder's name and
        // path.
        QCOMPARE(m_env->message(kSenderPeer, id)->fileName, QStringLiteral("a/b:c"));
        feed(folderFile(id, "x/one.txt", 4));
        feed(chunk(id, 0, 0, "abcd"));
        feed(folderFile(id, "empty.txt", 0));
        feed(folderFile(id, "two.txt", 3));
        feed(chunk(id, 5, 4, "xyz")); // a skipped index with the right offset is taken
        feed(folderComplete(id));
        const TransferMessage* m = only();
        QCOMPARE(m->status, TransferStatus::received);
        QCOMPARE(m->fileName, QStringLiteral("a_b_c"));
        QCOMPARE(m->localPath, path("receive/a_b_c"));
        QCOMPARE(readText(path("receive/a_b_c/x/one.txt")), QByteArray("abcd"));
        QCOMPARE(readText(path("receive/a_b_c/two.txt")), QByteArray("xyz"));
        QVERIFY(QFileInfo(path("receive/a_b_c/empty.txt")).isFile());
        QCOMPARE(m->folderFiles.size(), 3);
        QCOMPARE(m->folderFiles[0].relativePath, QStringLiteral("x\\one.txt"));
        for (const auto& r : m->folderFiles)
            QCOMPARE(r.status, TransferFileStatus::completed);
        const auto acks = m_env->sentOf("fileChunkAck");
        QCOMPARE(acks.size(), 2);
        QCOMPARE(acks[1].index, 5);
        // An acknowledgement repeats the chunk's index, but its offset is the total received so
        // far: 4 + 3 = 7, not the 4 at which the chunk began. Announcing a file is not
        // acknowledged.
        QCOMPARE(acks[1].offset, 7);
        const auto decisions = m_env->sentOf("messageDecision");
        QCOMPARE(decisions.size(), 1);
        QVERIFY(decisions.first().accepted);
        QVERIFY(!QFileInfo::exists(staging));
    }

    void emptyFolderArrivesAsEmptyFolder() {
        feed(folderStart("local-2", "Nothing", 0, 0));
        feed(folderComplete("local-2"));
        QCOMPARE(only()->status, TransferStatus::received);
        QVERIFY(QFileInfo(path("receive/Nothing")).isDir());
        QVERIFY(allPaths(path("receive/Nothing")).isEmpty());
    }

    void secondFolderOfTheSameNameGetsACounter() {
        // The ids differ, so these are two separate folders. The same id sent twice is another
        // case, covered by aFinishedFolderSentAgainKeepsItsOneFolder.
        for (const QString id : {"local-3", "local-4"}) {
            feed(folderStart(id, "Photos", 1, 1));
            feed(folderFile(id, "p.jpg", 1));
            feed(chunk(id, 0, 0, "p"));
            feed(folderComplete(id));
        }
        QVERIFY(QFileInfo::exists(path("receive/Photos/p.jpg")));
        QVERIFY(QFileInfo::exists(path("receive/Photos (1)/p.jpg")));
    }

    // Each row breaks the protocol in one way: the folder fails with that reason, the sender is
    // told, and nothing stays in staging or reaches the receive folder.
    void receiverFailures_data() {
        QTest::addColumn<QString>("breaker");
        QTest::addColumn<QString>("reason");
        QTest::newRow("repeated offset") << "repeatOffset"
                                         << "offset_mismatch";
        QTest::newRow("repeated relative path") << "repeatPath"
                                                << "bad_relative_path";
        QTest::newRow("dots only") << "dotsPath"
                                   << "bad_relative_path";
        QTest::newRow("previous file short") << "shortFile"
                                             << "prev_file_incomplete";
        QTest::newRow("overflow") << "overflow"
                                  << "file_overflow";
        QTest::newRow("chunk without file") << "noFile"
                                            << "sink_null";
        QTest::newRow("bad base64") << "badBase64"
                                    << "chunk_write_error";
        QTest::newRow("folder short at complete") << "shortFolder"
                                                  << "complete_size_mismatch";
        QTest::newRow("files beyond the declared total") << "beyondTotal"
                                                         << "file_overflow";
    }
    void receiverFailures() {
        QFETCH(QString, breaker);
        QFETCH(QString, reason);
        const QString id = QStringLiteral("local-9");
        // Each row starts from 8 announced bytes in 2 files. The staging path is copied now
        // because the message loses its localPath when the folder fails.
        feed(folderStart(id, "Broken", 8, 2));
        const QString staging = m_env->message(kSenderPeer, id)->localPath.value();
        if (breaker == "noFile") {
            feed(chunk(id, 0, 0, "abcd"));
        } else if (breaker == "beyondTotal") {
            feed(folderFile(id, "a", 4));
            feed(chunk(id, 0, 0, "abcd"));
            // 4 bytes have arrived and 5 more are announced, 9 against a total of 8. It fails on
            // the announcement, before any byte of "b" is sent.
            feed(folderFile(id, "b", 5));
        } else {
            // "./.." has no usable part left and fails here. The chunk that the last branch below
            // still feeds in that row meets a folder that has already failed, and must not cause a
            // second answer.
            feed(folderFile(id, breaker == "dotsPath" ? "./.." : "a", 4));
            if (breaker == "shortFile") {
                feed(chunk(id, 0, 0, "ab"));
                // Only 2 of the 4 bytes of "a" have arrived when the next file is announced.
                feed(folderFile(id, "b", 4));
            } else if (breaker == "overflow") {
                feed(chunk(id, 0, 0, "abcde"));
            } else if (breaker == "badBase64") {
                FileTransferEvent bad = chunk(id, 0, 0, "abcd");
                bad.payloadBase64 = QByteArray("!!not base64!!");
                feed(bad);
            } else {
                feed(chunk(id, 0, 0, "abcd"));
                if (breaker == "repeatOffset")
                    feed(chunk(id, 1, 0, "abcd"));
                if (breaker == "repeatPath") {
                    // "./a" is cleaned to "a", which is already there, so repeated paths are
                    // compared after cleaning and not as sent.
                    feed(folderFile(id, "./a", 4));
                }
                if (breaker == "shortFolder")
                    feed(folderComplete(id));
            }
        }
        QVERIFY(!m_receiver->isRunning(kSenderPeer, id));
        const TransferMessage* m = only();
        QCOMPARE(m->status, TransferStatus::failed);
        QVERIFY(!m->localPath);
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(allPaths(path("appdata/incoming_folders")).isEmpty());
        QVERIFY(!QFileInfo::exists(path("receive/Broken")));
        const auto decisions = m_env->sentOf("messageDecision");
        QCOMPARE(decisions.size(), 1);
        QVERIFY(!decisions.first().accepted);
        QCOMPARE(decisions.first().text, QStringLiteral("receiveFailed"));
        // The peer is told only "receiveFailed"; the exact reason goes to the local log.
        QVERIFY2(TransferDebugLog::lines().join('\n').contains(reason), qPrintable(reason));
        // Later packets of the failed key are ignored without an answer.
        feed(chunk(id, 9, 4, "abcd"));
        QCOMPARE(m_env->sentOf("messageDecision").size(), 1);
    }

    void refusedStarts_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("freeBytes"); // -1: unknown
        QTest::addColumn<bool>("stored");      // as failed; a size or count no folder has is not stored
        QTest::newRow("too many files") << qint64(1) << qint64(FolderReceiver::kMaxFiles + 1) << qint64(-1) << true;
        // One byte short: 1000 bytes are announced and 999 are free.
        QTest::newRow("no room") << qint64(1000) << qint64(1) << qint64(999) << true;
        QTest::newRow("negative size") << qint64(-5) << qint64(1) << qint64(-1) << false;
        QTest::newRow("size 2^63-1") << std::numeric_limits<qint64>::max() << qint64(1) << qint64(-1) << false;
        QTest::newRow("negative count") << qint64(10) << qint64(-1) << qint64(-1) << false;
        QTest::newRow("count 2^40") << qint64(10) << (qint64(1) << 40) << qint64(-1) << false;
    }
    void refusedStarts() {
        QFETCH(qint64, bytes);
        QFETCH(qint64, files);
        QFETCH(qint64, freeBytes);
        QFETCH(bool, stored);
        // A row with -1 leaves the environment's own value in place instead of passing -1 on as an
        // amount.
        if (freeBytes >= 0)
            m_env->free = freeBytes;
        feed(folderStart("local-5", "Big", bytes, files));
        if (stored) {
            QVERIFY(only());
            QCOMPARE(only()->status, TransferStatus::failed);
        } else {
            QVERIFY(m_env->messages.isEmpty());
        }
        QVERIFY(!m_receiver->isRunning(kSenderPeer, "local-5"));
        QVERIFY(allPaths(path("appdata/incoming_folders")).isEmpty());
        // Every refused start is answered once, also where no message is stored, so the sender
        // does not wait for nothing.
        QCOMPARE(m_env->sentOf("messageDecision").size(), 1);
    }

    void repeatedStartBeginsAgain() {
        const QString id = QStringLiteral("local-6");
        feed(folderStart(id, "Again", 4, 1));
        const QString first = m_env->message(kSenderPeer, id)->localPath.value();
        feed(folderFile(id, "a", 4));
        feed(chunk(id, 0, 0, "ab"));
        QVERIFY(QFileInfo::exists(first + "/a"));
        // A start for an id still being received discards the partial file and resets the state.
        // Without that, the second "a" would be a repeated path and its chunk at offset 0 would
        // not match the 2 bytes already counted.
        feed(folderStart(id, "Again", 4, 1));
        QCOMPARE(m_env->messages.size(), 1);
        QVERIFY(!QFileInfo::exists(first + "/a"));
        feed(folderFile(id, "a", 4));
        feed(chunk(id, 0, 0, "abcd"));
        feed(folderComplete(id));
        QCOMPARE(only()->status, TransferStatus::received);
        QCOMPARE(readText(path("receive/Again/a")), QByteArray("abcd"));
    }

    // The whole folder again under its id (its sender never heard the answer): the one folder
    // stays, a received one is answered accepted again, one held for the user still waits.
    void aFinishedFolderSentAgainKeepsItsOneFolder_data() {
        QTest::addColumn<bool>("confirmation");
        QTest::newRow("received") << false;
        QTest::newRow("waiting for the user") << true;
    }
    void aFinishedFolderSentAgainKeepsItsOneFolder() {
        QFETCH(bool, confirmation);
        m_env->confirm = confirmation;
        const QString id = QStringLiteral("local-8");
        const auto sendWhole = [&]() {
            feed(folderStart(id, "Twice", 2, 1));
            feed(folderFile(id, "t.txt", 2));
            feed(chunk(id, 0, 0, "tw"));
            feed(folderComplete(id));
        };
        sendWhole();
        QVERIFY(only());
        // A copy, not a pointer, because the second round may change the stored message it is
        // compared with.
        const TransferMessage first = *only();
        // Both places are listed, since a received folder lies in the receive folder and a held
        // one stays in staging. A second copy in either, such as "Twice (1)", would change the
        // list.
        const QStringList kept = allPaths(path("receive")) + allPaths(path("appdata/incoming_folders"));
        const auto answersBefore = m_env->sentOf("messageDecision").size();
        sendWhole();
        QVERIFY(only());
        QCOMPARE(only()->localPath, first.localPath);
        QCOMPARE(only()->status, first.status);
        QCOMPARE(allPaths(path("receive")) + allPaths(path("appdata/incoming_folders")), kept);
        QCOMPARE(readText(*first.localPath + "/t.txt"), QByteArray("tw"));
        const auto answers = m_env->sentOf("messageDecision");
        QCOMPARE(answers.size() - answersBefore, confirmation ? 0 : 1);
        for (const auto& answer : answers) {
            QVERIFY(answer.accepted);
        }
    }

    void pendingFolderWaitsForTheUser() {
        m_env->confirm = true;
        const QString id = QStringLiteral("local-7");
        feed(folderStart(id, "Held", 2, 1));
        feed(folderFile(id, "h.txt", 2));
        feed(chunk(id, 0, 0, "hi"));
        feed(folderComplete(id));
        const TransferMessage held = *only();
        QCOMPARE(held.status, TransferStatus::pending);
        QVERIFY(held.localPath->startsWith(path("appdata/incoming_folders/")));
        QVERIFY(m_env->sentOf("messageDecision").isEmpty());
        QVERIFY(!QFileInfo::exists(path("receive/Held")));

        const TransferMessage accepted = m_receiver->finalizePending(held, "folder");
        QCOMPARE(accepted.status, TransferStatus::received);
        QCOMPARE(accepted.localPath, path("receive/Held"));
        QCOMPARE(readText(path("receive/Held/h.txt")), QByteArray("hi"));
        // The held copy still names the staging path, although the folder has since moved to
        // receive/Held. Accepting it a second time gives a failed message.
        QCOMPARE(m_receiver->finalizePending(held, "folder").status, TransferStatus::failed);
    }

    void hostilePathsStayInStaging() {
        const QString id = QStringLiteral("local-8");
        const QStringList hostile{"../escape.txt",
                                  "/etc/absolute.txt",
                                  "..\\..\\back.txt",
                                  "C:\\drive.txt",
                                  QStringLiteral("nul\u0000.txt"),
                                  "a/../../../../up.txt"};
        m_env->confirm = true;
        // Six files of 2 bytes each make 12 bytes, so the totals agree and only the paths are
        // unusual. With confirmation on, nothing would move to the receive folder by itself.
        feed(folderStart(id, "../Hostile", 2 * hostile.size(), hostile.size()));
        const QString staging = m_env->message(kSenderPeer, id)->localPath.value();
        QVERIFY(staging.startsWith(path("appdata/incoming_folders/")));
        std::int64_t offset = 0;
        for (int i = 0; i < hostile.size(); ++i) {
            feed(folderFile(id, hostile[i], 2));
            feed(chunk(id, i, offset, "zz"));
            offset += 2;
        }
        // Lists the whole temporary folder, not just staging, so a file that landed anywhere else
        // in it is found.
        const QStringList everything = allPaths(m_dir.path());
        for (const QString& p : everything) {
            QVERIFY2(p == "appdata" || p == "appdata/incoming_folders" || p.startsWith("appdata/incoming_folders/"),
                     qPrintable(p));
        }
        // A NUL goes, as from every received name.
        QStringList expected{".._.._back.txt",  "C__drive.txt", "a", "a/up.txt", "escape.txt", "etc",
                             "etc/absolute.txt", "nul.txt"};
        expected.sort();
        QCOMPARE(allPaths(staging), expected);
        // A path with nothing left, or with a part too long for a name, fails the folder.
        feed(folderFile(id, QStringLiteral("./.."), 2));
        QCOMPARE(only()->status, TransferStatus::failed);
    }

    void linkLossFailsWithoutTellingThePeer() {
        const QString id = QStringLiteral("local-10");
        feed(folderStart(id, "Cut", 4, 1));
        feed(folderFile(id, "a", 4));
        const QString staging = m_env->message(kSenderPeer, id)->localPath.value();
        // peerLost() ends the peer's transfers and is waited for, so the staging folder is gone
        // when it is checked. No answer is recorded because there is no link left to carry it.
        QCoro::waitFor(m_receiver->peerLost(kSenderPeer));
        QCOMPARE(only()->status, TransferStatus::failed);
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(m_env->sentOf("messageDecision").isEmpty());
    }

    void stagingSweepKeepsWhatMessagesUse() {
        QDir().mkpath(path("appdata/incoming_folders/left-by-exit/sub"));
        writeBytes(path("appdata/incoming_folders/left-by-exit/sub/x"), 3);
        QDir().mkpath(path("appdata/incoming_folders/pending-one"));
        writeBytes(path("outside/keep"), 3);
        QVERIFY(QFile::link(path("outside"), path("appdata/incoming_folders/a-link")));
        // The path to keep is given with a slash at its end and must still match the folder.
        // Everything else goes: the leftover tree with its contents, and the link itself but not
        // the folder it leads to.
        FolderReceiver::sweepStaging(path("appdata/incoming_folders"), {path("appdata/incoming_folders/pending-one/")},
                                     m_managed);
        QCOMPARE(allPaths(path("appdata/incoming_folders")), QStringList{"pending-one"});
        QVERIFY(QFileInfo::exists(path("outside/keep")));
    }

    // The sender and the receiver joined back to back: the tree arrives with identical bytes.
    void loopbackTreeArrivesIdentical() {
        // 700000 bytes take three chunks, the last with 175712 bytes, and the file of 262144 bytes
        // fills exactly one. Together with the empty file and the non-ASCII names this covers the
        // edge cases in one transfer.
        writeBytes(path("src/level1/level2/level3/deep.bin"), 700000, 'd');
        writeBytes(path("src/level1/small.txt"), 100, 's');
        writeBytes(path(QStringLiteral("src/中文目录/文件.txt")), 3000, 'c');
        writeBytes(path(QStringLiteral("src/हिन्दी/फ़ाइल.txt")), 262144, 'h');
        writeBytes(path("src/zero.txt"), 0);
        QDir().mkpath(path("src/empty-folder"));
        // Both sides send through the same environment, so this hook sees the packets of both. The
        // sender's are turned into events for the receiver, the receiver's acknowledgements go
        // back to the sender, and its final decision is left alone.
        m_env->onSend = [this](const SentFolderPacket& p) -> std::optional<bool> {
            FileTransferEvent e;
            e.id = p.id;
            if (p.type == QLatin1String("folderStart")) {
                e = folderStart(p.id, p.text, p.bytes, p.count);
            } else if (p.type == QLatin1String("folderFile")) {
                e = folderFile(p.id, p.text, p.bytes);
            } else if (p.type == QLatin1String("fileChunk")) {
                e = chunk(p.id, p.index, p.offset, p.payload);
            } else if (p.type == QLatin1String("folderComplete")) {
                e = folderComplete(p.id);
            } else if (p.type == QLatin1String("fileChunkAck")) {
                // The sender addressed its chunks to kReceiverPeer, so the acknowledgement must
                // come under that name to be matched.
                m_sender->acknowledge(kReceiverPeer, p.id, p.index);
                return std::nullopt;
            } else {
                return std::nullopt;
            }
            // handle() is called directly because the hook runs inside the sender's own send;
            // feed() would start a nested wait there.
            m_receiver->handle(kSenderPeer, e);
            return std::nullopt;
        };
        QVERIFY(send(path("src")));
        const QString id = m_env->messages.first().id;
        // The sender can be done while the receiver is still finishing the folder, so its result
        // is read only once it is idle. There are now two messages with this id, one for each
        // peer, and only() would return null.
        QCoro::waitFor(m_receiver->idle(kSenderPeer, id));
        const TransferMessage* received = m_env->message(kSenderPeer, id);
        QVERIFY(received);
        QCOMPARE(received->status, TransferStatus::received);
        QCOMPARE(treeListing(received->localPath.value()), treeListing(path("src")));
        QCOMPARE(m_env->message(kReceiverPeer, id)->status, TransferStatus::sent);
    }
};

// Gives the tests a core application without a display. The event loop it supports is needed by
// the timers and by the waits on coroutines.
QTEST_GUILESS_MAIN(TestFolderTransfers)
#include "tst_folder_transfers.moc"
