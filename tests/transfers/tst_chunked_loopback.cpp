/*
 * Sends one file between two linked nodes on a single event loop and checks what both ends hold
 * after a full run, a pause with a resume, and a cancel. The source file is written once and
 * shared by the cases, while init() builds a new linked pair with its own folders for each. A case
 * starts the send without waiting for its end and then polls the two histories, since each side
 * learns of a change at its own time.
 */
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include "chunked_loopback_node.h"

namespace {

// 52,428,800 bytes: the pause case acts once 20,971,520 are sent (four tenths), the cancel case
// from 13,107,200 (a quarter).
constexpr qint64 kWholeFile = qint64{50} << 20;
constexpr int kWaitMs = 120000;

// An unreadable file gives an empty array, which cannot equal the 32-byte digest of a readable
// one.
QByteArray sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Each 4-byte word is its position times an odd constant, cut to 32 bits: position 0 gives 0,
// position 4 gives 2,027,808,452. Words therefore do not repeat in a file below 4 GiB, and a chunk
// written to the wrong place changes the hash.
void writePattern(const QString& path, qint64 size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (int i = 0; i < block.size(); i += 4) {
            const quint32 word = static_cast<quint32>((written + i) * 2654435761u);
            std::memcpy(block.data() + i, &word, 4);
        }
        // The last block is cut to what is left, so the file gets exactly size bytes even when
        // that is no multiple of 1 MiB.
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

} // namespace

// Two sides over real links on loopback: the file arrives byte for byte, pause and resume pick
// up where the receiver stands, and a cancel leaves no partial file.
class ChunkedLoopbackTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ChunkedLoopbackNode> m_tx;
    std::unique_ptr<ChunkedLoopbackNode> m_rx;
    QString m_file;

    // Returns while the send is still running. The result is written when the send ends, so the
    // caller's variable has to live until then.
    void startSending(std::optional<bool>& result) {
        SelectedTransferFile file;
        file.path = m_file;
        file.name = QStringLiteral("big.bin");
        file.bytes = QFileInfo(m_file).size();
        OutgoingTransferRequest request{m_rx->peerId(), QStringLiteral("local-1760000000000001"), file,
                                        TransferKind::file, file.bytes};
        // The request is taken by value because the coroutine outlives this call. The lambda
        // captures nothing, so it may be destroyed while its coroutine runs on.
        [](ChunkedFileService& chunked, OutgoingTransferRequest r, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await chunked.sendFile(r);
        }(m_tx->chunked(), request, result);
    }
    std::optional<TransferMessage> sent() { return m_tx->onlyMessage(m_rx->peerId()); }
    std::optional<TransferMessage> received() { return m_rx->onlyMessage(m_tx->peerId()); }

private slots:
    void initTestCase() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_file = m_dir->filePath(QStringLiteral("source.bin"));
        writePattern(m_file, kWholeFile);
    }
    void init() {
        // Gives each case its own folder names (tx1 and rx1, then tx2 and rx2), so no case meets
        // the files of an earlier one.
        static int round = 0;
        ++round;
        m_tx = std::make_unique<ChunkedLoopbackNode>(QStringLiteral("od-windows-loopsend01"),
                                                     m_dir->filePath(QStringLiteral("tx%1").arg(round)));
        m_rx = std::make_unique<ChunkedLoopbackNode>(QStringLiteral("od-windows-looprecv01"),
                                                     m_dir->filePath(QStringLiteral("rx%1").arg(round)));
        QVERIFY(m_tx->connectTo(*m_rx));
    }
    void cleanup() {
        // The last steps (saves, the decision on its link) finish before the sides go.
        QTest::qWait(1000);
        m_tx.reset();
        m_rx.reset();
    }

    void fileArrivesIdentical() {
        std::optional<bool> result;
        startSending(result);
        QVERIFY(QTest::qWaitFor([&]() { return result.has_value(); }, kWaitMs));
        QVERIFY(*result);
        QCOMPARE(sent()->status, TransferStatus::sent);
        QVERIFY(
            QTest::qWaitFor([&]() { return received() && received()->status == TransferStatus::received; }, kWaitMs));
        QCOMPARE(sha256(*received()->localPath), sha256(m_file));
    }

    void pauseAndResumeGiveTheSameFile() {
        std::optional<bool> result;
        startSending(result);
        QVERIFY(
            QTest::qWaitFor([&]() { return sent()->transferredBytes.value_or(0) >= kWholeFile * 4 / 10; }, kWaitMs));
        const auto paused = QCoro::waitFor(m_tx->chunked().pauseTransfer(*sent()));
        QVERIFY(paused);
        // The pause has to cross the link before the receiver shows it, hence the wait; the
        // sender's own status is compared without one.
        QVERIFY(QTest::qWaitFor([&]() { return received()->status == TransferStatus::paused; }, kWaitMs));
        QCOMPARE(sent()->status, TransferStatus::paused);
        // Passes the message as it stands after the pause, not a copy from before it.
        const auto resumed = QCoro::waitFor(m_tx->chunked().resumeTransfer(*sent()));
        QVERIFY(resumed);
        QVERIFY(QTest::qWaitFor([&]() { return received()->status == TransferStatus::received; }, kWaitMs));
        QCOMPARE(sent()->status, TransferStatus::sent);
        QCOMPARE(sha256(*received()->localPath), sha256(m_file));
    }

    void cancelRemovesThePartialFile() {
        std::optional<bool> result;
        startSending(result);
        QVERIFY(QTest::qWaitFor([&]() { return sent()->transferredBytes.value_or(0) >= kWholeFile / 4; }, kWaitMs));
        QVERIFY(QCoro::waitFor(m_tx->chunked().cancelTransfer(*sent())));
        // The send that was running has to end after the cancel; only that it ends is checked, not
        // its value.
        QVERIFY(QTest::qWaitFor([&]() { return result.has_value(); }, kWaitMs));
        QVERIFY(QTest::qWaitFor([&]() { return QDir(m_rx->receiveFolder()).isEmpty(); }, kWaitMs));
        QCOMPARE(sent()->status, TransferStatus::cancelled);
        QCOMPARE(received()->status, TransferStatus::cancelled);
    }
};

QTEST_GUILESS_MAIN(ChunkedLoopbackTest)
#include "tst_chunked_loopback.moc"
