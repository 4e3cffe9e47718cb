#include <QtTest>

#include "services/link/link_chunk_predecoder.h"
#include "services/link/link_line_framer.h"
#include "services/link/link_packet_codec.h"
#include "utils/base64_codec.h"
#include "utils/clock.h"

// A chunk line read as the link reads it: in pieces, its payload decoded while it arrives.
class LinkChunkPredecoderTest final : public QObject {
    Q_OBJECT

private slots:
    void readInPiecesAsAWhole_data();
    void readInPiecesAsAWhole();
    void aPayloadStillHeldIsLeftAlone();
};

namespace {

const QString kSelf = QStringLiteral("od-windows-self00000000");
const QString kPeer = QStringLiteral("od-macos-peer00000001");
const QByteArray kHead = R"({"type":"fileChunk","id":"t-1","chunkIndex":3,"offset":786432,"payloadBase64":")";

QByteArray bytesOf(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) % 256);
    }
    return bytes;
}

QByteArray chunkLine(const QByteArray& payloadText, const QByteArray& end = R"("})") {
    return kHead + payloadText + end;
}

struct Read {
    QList<LinkLineResult> results;
    bool decodedAhead = false; // the predecoder had taken payload before a line ended
};

// Feeds `stream` cut at `cuts`, as the link service does: a finished first line is read with the
// predecoder, the open line is advanced after every read.
Read readInPieces(const QByteArray& stream, const QList<qsizetype>& cuts, LinkChunkPredecoder& predecoder) {
    ManualClock clock(1'700'000'000'000'000);
    IdSource ids(clock);
    const LinkLineContext context{kSelf, kPeer, ids, clock};
    LinkLineFramer framer;
    framer.setHelloSeen(true);
    Read read;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends.append(stream.size());
    for (const qsizetype to : std::as_const(ends)) {
        auto framed = framer.feed(QByteArrayView(stream).sliced(from, to - from));
        from = to;
        bool first = true;
        for (auto& line : framed.lines) {
            read.results.append(first ? decodeLinkLine(std::move(line), context, predecoder)
                                      : decodeLinkLine(std::move(line), context));
            first = false;
        }
        predecoder.reset();
        predecoder.advance(framer.openLine());
        read.decodedAhead = read.decodedAhead || predecoder.decodedChars(kHead.size()) > 0;
    }
    return read;
}

LinkLineResult readWhole(const QByteArray& line) {
    ManualClock clock(1'700'000'000'000'000);
    IdSource ids(clock);
    return decodeLinkLine(QByteArrayView(line), LinkLineContext{kSelf, kPeer, ids, clock});
}

} // namespace

void LinkChunkPredecoderTest::readInPiecesAsAWhole_data() {
    QTest::addColumn<QByteArray>("payloadText");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QList<qsizetype>>("cuts");
    QTest::addColumn<bool>("decodedByLink");

    const QByteArray text = Base64::encode(bytesOf(40000, 1));
    const qsizetype line = chunkLine(text).size();
    QList<qsizetype> every4097;
    for (qsizetype at = 4097; at < line; at += 4097) {
        every4097.append(at);
    }
    const auto changed = [&](qsizetype at, QByteArrayView with) {
        QByteArray copy = text;
        copy.replace(at, with.size(), with.toByteArray());
        return copy;
    };
    const QByteArray end = R"("})";
    QTest::newRow("in one read") << text << end << QList<qsizetype>{} << false;
    QTest::newRow("head cut short, then the rest") << text << end << QList<qsizetype>{20} << false;
    QTest::newRow("two reads") << text << end << QList<qsizetype>{30000} << true;
    QTest::newRow("reads of 4097 bytes") << text << end << every4097 << true;
    QTest::newRow("cut inside the last group") << text << end << QList<qsizetype>{line - 4} << true;
    QTest::newRow("padding of two") << Base64::encode(bytesOf(40001, 2)) << end << QList<qsizetype>{30000} << true;
    QTest::newRow("padding of one") << Base64::encode(bytesOf(40002, 3)) << end << QList<qsizetype>{30000} << true;
    // Lines the receiver must decode from the text itself, or refuse, as if nothing was decoded ahead.
    QTest::newRow("escaped slash early") << changed(100, "\\/") << end << QList<qsizetype>{30000} << false;
    QTest::newRow("padding early") << changed(1000, "=") << end << QList<qsizetype>{30000} << false;
    // The first read of 30000 bytes is decoded up to a whole group short of its end.
    const qsizetype firstPiece = (30000 - kHead.size() - 8) / 4 * 4;
    QTest::newRow("padding where the first piece ends")
        << changed(firstPiece - 1, "=") << end << QList<qsizetype>{30000} << false;
    QTest::newRow("bad character early") << changed(100, ".") << end << QList<qsizetype>{30000} << false;
    QTest::newRow("bad character late") << changed(text.size() - 10, ".") << end << QList<qsizetype>{30000} << false;
    QTest::newRow("padding late") << changed(text.size() - 10, "=") << end << QList<qsizetype>{30000} << false;
    QTest::newRow("another key after the payload")
        << text << QByteArray(R"(","extra":1})") << QList<qsizetype>{30000} << false;
}

void LinkChunkPredecoderTest::readInPiecesAsAWhole() {
    QFETCH(QByteArray, payloadText);
    QFETCH(QByteArray, end);
    QFETCH(QList<qsizetype>, cuts);
    QFETCH(bool, decodedByLink);
    const QByteArray line = chunkLine(payloadText, end);
    LinkChunkPredecoder predecoder;
    const Read read = readInPieces(line + '\n', cuts, predecoder);
    QCOMPARE(read.results.size(), 1);
    const LinkLineResult& got = read.results.first();
    const LinkLineResult expected = readWhole(line);
    QVERIFY(got.event && got.event->fileTransfer && expected.event && expected.event->fileTransfer);
    FileTransferEvent chunk = *got.event->fileTransfer;
    QCOMPARE(chunk.payload.has_value(), decodedByLink);
    if (chunk.payload) {
        QCOMPARE(*chunk.payload, Base64::decode(payloadText).value());
    }
    // Apart from the bytes decoded ahead, the event is the one the whole line gives.
    chunk.payload.reset();
    QCOMPARE(chunk, *expected.event->fileTransfer);
    if (decodedByLink) {
        QVERIFY(read.decodedAhead);
    }
}

void LinkChunkPredecoderTest::aPayloadStillHeldIsLeftAlone() {
    // Two chunk lines in one stream, the second starting in the read that ends the first: the
    // first payload is still held (its file write may not have run yet) while the second decodes.
    const QByteArray first = Base64::encode(bytesOf(30000, 4));
    const QByteArray second = Base64::encode(bytesOf(30000, 5));
    const QByteArray one = chunkLine(first) + '\n';
    const QByteArray stream = one + chunkLine(second) + '\n';
    LinkChunkPredecoder predecoder;
    const Read read = readInPieces(stream, {20000, one.size() + 20000}, predecoder);
    QCOMPARE(read.results.size(), 2);
    const auto& a = read.results[0].event->fileTransfer->payload;
    const auto& b = read.results[1].event->fileTransfer->payload;
    QVERIFY(a && b);
    QCOMPARE(*a, bytesOf(30000, 4));
    QCOMPARE(*b, bytesOf(30000, 5));
}

QTEST_GUILESS_MAIN(LinkChunkPredecoderTest)
#include "tst_chunk_predecoder.moc"
