/*
 * Sends base64 text through PipelinedChunkWrite to an open file descriptor and checks the bytes
 * that land on disk. The cases cover sizes around one piece, a bad character at several depths and
 * a descriptor that refuses writes. The writer gets a QFile's raw handle and so goes round QFile's
 * own buffer; the tests that expect data close the file and read it back.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "state/transfers/chunked/pipelined_chunk_write.h"
#include "utils/base64_codec.h"

namespace {

using Write = PipelinedChunkWrite;
// Counted in base64 characters, four of which carry three bytes, so a full piece holds kPiece / 4
// * 3 bytes.
constexpr qsizetype kPiece = Write::kMinPieceChars;

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& b : bytes) {
        b = static_cast<char>(random.bounded(256));
    }
    return bytes;
}

} // namespace

class PipelinedChunkWriteTest final : public QObject {
    Q_OBJECT

private slots:
    void piecesJoinToTheWholeDecode_data() {
        QTest::addColumn<qsizetype>("bytes");
        QTest::newRow("one byte") << qsizetype{1};
        QTest::newRow("within one piece") << qsizetype{1000};
        QTest::newRow("exactly one piece") << kPiece / 4 * 3;
        QTest::newRow("one piece and a byte") << kPiece / 4 * 3 + 1;
        QTest::newRow("chunk") << qsizetype{262144};
        QTest::newRow("chunk and two bytes") << qsizetype{262146};
        QTest::newRow("largest chunk") << (qsizetype{1} << 20);
    }
    void piecesJoinToTheWholeDecode() {
        QFETCH(qsizetype, bytes);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("out.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("head");
        // The writer goes straight to the descriptor, so "head" has to leave QFile's buffer first
        // or it would land after the chunks.
        QVERIFY(file.flush());
        Write writer;
        // Two chunks in a row through the same writer: its buffers are reused.
        const QByteArray first = randomBytes(bytes, 7);
        // A different seed lets a repeated or swapped chunk show up in the final comparison.
        const QByteArray second = randomBytes(bytes, 8);
        qint64 written = -1;
        QCOMPARE(writer.write(int(file.handle()), Base64::encode(first), written), Write::Result::written);
        QCOMPARE(written, bytes);
        QCOMPARE(writer.write(int(file.handle()), Base64::encode(second), written), Write::Result::written);
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("head") + first + second);
    }

    void aBadPieceStopsTheRest_data() {
        QTest::addColumn<qsizetype>("badAt");
        // Character 10 sits in the third group of four, after 10 / 4 * 3 = 6 decodable bytes, so
        // the bound on written is 9.
        QTest::newRow("first piece") << qsizetype{10};
        QTest::newRow("last character of a piece") << kPiece * 2 - 1;
        // 262144 bytes encode to 349528 characters, so this one falls shortly before the end.
        QTest::newRow("last piece") << qsizetype{349000};
    }
    void aBadPieceStopsTheRest() {
        QFETCH(qsizetype, badAt);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("out.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = randomBytes(262144, 9);
        QByteArray text = Base64::encode(bytes);
        text[badAt] = '!';
        Write writer;
        qint64 written = -1;
        QCOMPARE(writer.write(int(file.handle()), text, written), Write::Result::badPayload);
        // Only whole pieces before the bad one reached the file, and they are its true start.
        QVERIFY(written < badAt / 4 * 3 + 3);
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        QCOMPARE(onDisk.size(), written);
        QCOMPARE(onDisk, bytes.first(written));
    }

    void aFailingWriteIsReported() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("read-only.bin"));
        QFile make(path);
        QVERIFY(make.open(QIODevice::WriteOnly));
        make.close();
        QFile file(path);
        // A descriptor opened for reading refuses writes whatever the file's permissions. The file
        // is made beforehand because ReadOnly does not create it.
        QVERIFY(file.open(QIODevice::ReadOnly));
        Write writer;
        qint64 written = -1;
        QCOMPARE(writer.write(int(file.handle()), Base64::encode(randomBytes(262144, 3)), written),
                 Write::Result::writeFailed);
        // The count started at -1, so zero shows that the call set it even though it failed.
        QCOMPARE(written, 0);
    }
};

QTEST_GUILESS_MAIN(PipelinedChunkWriteTest)
#include "tst_pipelined_chunk_write.moc"
