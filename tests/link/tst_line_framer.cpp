#include <QtTest>

#include "services/link/link_line_framer.h"
#include "state/transfers/incoming_messages.h"
#include "state/transfers/outgoing_transfers.h"

class LinkLineFramerTest final : public QObject {
    Q_OBJECT

private slots:
    void recordedStreamSplitAtEveryByte();
    void recordedStreamSplitTwice();
    void invalidUtf8EndsStream_data();
    void invalidUtf8EndsStream();
    void validEdgeSequences();
    void finishRules();
    void boundBeforeHello();
    void boundWaitsForHelloOfSameRead();
    void boundAfterHello();
    void completeLinesKeepTheBoundWhateverTheReads_data();
    void completeLinesKeepTheBoundWhateverTheReads();
    void onlyMessageLinesGetTheLargeBound_data();
    void onlyMessageLinesGetTheLargeBound();
    void oddByteAtEveryPlaceOfALongLine_data();
    void oddByteAtEveryPlaceOfALongLine();
    void longMessageLineCostsWhatEachReadBrings_data();
    void longMessageLineCostsWhatEachReadBrings();
};

namespace {

using Framer = LinkLineFramer;

// A stream as a peer writes it, with every kind of line end, multi-byte text, an empty line and an
// open last line.
const QByteArray kStream =
    QByteArray("{\"type\":\"hello\",\"peerId\":\"od-ios-a\",\"name\":\"\xC3\x84nne \xE6\x9D\x8E \xF0\x9F\x98\x80\"}\r\n"
               "{\"type\":\"profile\",\"name\":\"\xC2\xA9\"}\n"
               "\n"
               "{\"type\":\"message\",\"text\":\"a\\nb\"}\r"
               "\r\n"
               "{\"type\":\"fileChunk\",\"payloadBase64\":\"AAEC\"}\n"
               "\n\r"
               "{\"type\":\"keepalive\"}");

const QList<QByteArray> kLines{
    QByteArray("{\"type\":\"hello\",\"peerId\":\"od-ios-a\",\"name\":\"\xC3\x84nne \xE6\x9D\x8E \xF0\x9F\x98\x80\"}"),
    QByteArray("{\"type\":\"profile\",\"name\":\"\xC2\xA9\"}"),
    QByteArray(),
    QByteArray("{\"type\":\"message\",\"text\":\"a\\nb\"}"),
    QByteArray(),
    QByteArray("{\"type\":\"fileChunk\",\"payloadBase64\":\"AAEC\"}"),
    QByteArray(),
    QByteArray(),
    QByteArray("{\"type\":\"keepalive\"}"),
};

struct Collected {
    QList<QByteArray> lines;
    std::optional<Framer::Error> error;
};

// Feeds the pieces in order and then ends the stream; stops at the first error.
Collected run(const QList<QByteArrayView>& pieces) {
    Framer framer;
    framer.setHelloSeen(true);
    Collected out;
    for (const auto piece : pieces) {
        auto result = framer.feed(piece);
        out.lines += result.lines;
        if (result.error) {
            out.error = result.error;
            return out;
        }
    }
    auto result = framer.finish();
    out.lines += result.lines;
    out.error = result.error;
    return out;
}

} // namespace

void LinkLineFramerTest::recordedStreamSplitAtEveryByte() {
    const QByteArrayView all(kStream);
    for (qsizetype cut = 0; cut <= all.size(); ++cut) {
        const auto got = run({all.first(cut), all.sliced(cut)});
        QVERIFY2(!got.error, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY2(got.lines == kLines, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < all.size(); ++i) {
        bytes.append(all.sliced(i, 1));
    }
    QCOMPARE(run(bytes).lines, kLines);
}

void LinkLineFramerTest::recordedStreamSplitTwice() {
    // Three pieces: a "\r\n" or a four-byte sequence may straddle two boundaries.
    const QByteArrayView all(kStream);
    int failures = 0;
    for (qsizetype a = 0; a <= all.size(); ++a) {
        for (qsizetype b = a; b <= all.size(); ++b) {
            const auto got = run({all.first(a), all.sliced(a, b - a), all.sliced(b)});
            failures += (got.error || got.lines != kLines) ? 1 : 0;
        }
    }
    QCOMPARE(failures, 0);
}

void LinkLineFramerTest::invalidUtf8EndsStream_data() {
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("overlong two bytes") << QByteArray("\xC0\x80");
    QTest::newRow("overlong C1") << QByteArray("\xC1\xBF");
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF");
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("lead F5") << QByteArray("\xF5\x80\x80\x80");
    QTest::newRow("byte FF") << QByteArray("\xFF");
    QTest::newRow("lone continuation") << QByteArray("x\x80y");
    QTest::newRow("line end inside sequence") << QByteArray("\xE2\x82\n");
    QTest::newRow("truncated at end of stream") << QByteArray("\xE2\x82");
    QTest::newRow("missing continuation") << QByteArray("\xC3(");
}

void LinkLineFramerTest::invalidUtf8EndsStream() {
    QFETCH(QByteArray, bad);
    const QByteArray stream = QByteArray("a\n") + bad + QByteArray("\nb\n");
    const QByteArrayView all(stream);
    for (qsizetype cut = 0; cut <= all.size(); ++cut) {
        const auto got = run({all.first(cut), all.sliced(cut)});
        QCOMPARE(got.error, std::optional<Framer::Error>(Framer::Error::invalidUtf8));
        // Lines before the fault are still given, nothing after it.
        QCOMPARE(got.lines, QList<QByteArray>{QByteArray("a")});
    }
    if (bad == QByteArray("\xE2\x82")) {
        // Truncated only when the stream ends there.
        Framer framer;
        QVERIFY(!framer.feed(QByteArrayView(bad)).error);
        QCOMPARE(framer.finish().error, std::optional<Framer::Error>(Framer::Error::invalidUtf8));
    }
    // A failed framer takes nothing more.
    Framer framer;
    QVERIFY(framer.feed(QByteArrayView(stream)).error);
    const auto after = framer.feed(QByteArrayView("ok\n"));
    QVERIFY(after.error && after.lines.isEmpty());
    QVERIFY(framer.failed());
    QVERIFY(framer.finish().lines.isEmpty());
}

void LinkLineFramerTest::validEdgeSequences() {
    static const char raw[] = "\xC2\x80|\xDF\xBF|\xE0\xA0\x80|\xED\x9F\xBF|\xEE\x80\x80|\xEF\xBF\xBF|\xF0\x90\x80\x80|"
                              "\xF4\x8F\xBF\xBF|\x00\n";
    const QByteArray stream(raw, sizeof(raw) - 1);
    const auto got = run({QByteArrayView(stream)});
    QVERIFY(!got.error);
    QCOMPARE(got.lines, QList<QByteArray>{stream.chopped(1)});
}

void LinkLineFramerTest::finishRules() {
    {
        Framer framer;
        QVERIFY(framer.feed(QByteArrayView("a\r")).lines == QList<QByteArray>{QByteArray("a")});
        // The stream ends right after a terminator: no extra empty line.
        const auto end = framer.finish();
        QVERIFY(end.lines.isEmpty() && !end.error);
        QVERIFY(framer.finish().lines.isEmpty());
        QVERIFY(framer.feed(QByteArrayView("late\n")).lines.isEmpty());
    }
    {
        Framer framer;
        QVERIFY(framer.feed(QByteArrayView("open")).lines.isEmpty());
        QCOMPARE(framer.bufferedBytes(), 4);
        QCOMPARE(framer.finish().lines, QList<QByteArray>{QByteArray("open")});
    }
}

void LinkLineFramerTest::boundBeforeHello() {
    QCOMPARE(Framer::kMaxLineBeforeHello, qsizetype(1024 * 1024));
    // The largest message a sender builds still fits: an image group of its most images, in base64,
    // its first image twice, with room for the keys around them.
    QVERIFY(Framer::kMaxLineAfterHello >=
            (OutgoingTransfers::kMaxGroupPayloadBytes + IncomingMessages::kMaxInlineBytes) * 4 / 3 + 64 * 1024);
    QVERIFY(Framer::kMaxLineAfterHello <= qsizetype(32) * 1024 * 1024);
    const QByteArray atBound(Framer::kMaxLineBeforeHello, 'x');
    {
        // A line of exactly the bound is still taken.
        Framer framer;
        const auto result = framer.feed(QByteArrayView(atBound + "\n"));
        QVERIFY(!result.error);
        QCOMPARE(result.lines.size(), 1);
    }
    {
        Framer framer;
        QVERIFY(!framer.feed(QByteArrayView(atBound)).error);
        const auto over = framer.feed(QByteArrayView("x"));
        QCOMPARE(over.error, std::optional<Framer::Error>(Framer::Error::lineTooLong));
        QCOMPARE(framer.bufferedBytes(), 0); // the held bytes are released
        QVERIFY(framer.feed(QByteArrayView("\n")).error);
    }
    {
        // The same line is fine once the hello is known.
        Framer framer;
        framer.setHelloSeen(true);
        QVERIFY(!framer.feed(QByteArrayView(atBound)).error);
        QVERIFY(!framer.feed(QByteArrayView("x")).error);
        QCOMPARE(framer.feed(QByteArrayView("\n")).lines.first().size(), Framer::kMaxLineBeforeHello + 1);
    }
}

void LinkLineFramerTest::boundWaitsForHelloOfSameRead() {
    const QByteArray read = QByteArray("{\"type\":\"hello\"}\n") + QByteArray(40, 'x');
    {
        Framer framer(16, 64);
        const auto first = framer.feed(QByteArrayView(read));
        QVERIFY(!first.error);
        QCOMPARE(first.lines.size(), 1);
        framer.setHelloSeen(true); // the caller read the hello
        const auto rest = framer.feed(QByteArrayView("\n"));
        QVERIFY(!rest.error);
        QCOMPARE(rest.lines, QList<QByteArray>{QByteArray(40, 'x')});
    }
    {
        // The first line was no hello: the held line is over the bound at the next read.
        Framer framer(16, 64);
        QVERIFY(!framer.feed(QByteArrayView(read)).error);
        QCOMPARE(framer.feed(QByteArrayView("\n")).error, std::optional<Framer::Error>(Framer::Error::lineTooLong));
    }
    {
        Framer framer(16, 64);
        QVERIFY(!framer.feed(QByteArrayView(read)).error);
        QCOMPARE(framer.finish().error, std::optional<Framer::Error>(Framer::Error::lineTooLong));
    }
    {
        // The larger bound holds even within the read of the hello.
        Framer framer(16, 64);
        const auto result = framer.feed(QByteArrayView(QByteArray("{}\n") + QByteArray(65, 'x')));
        QCOMPARE(result.error, std::optional<Framer::Error>(Framer::Error::lineTooLong));
        QCOMPARE(result.lines, QList<QByteArray>{QByteArray("{}")});
    }
}

void LinkLineFramerTest::boundAfterHello() {
    Framer framer(16, 64);
    framer.setHelloSeen(true);
    QVERIFY(!framer.feed(QByteArrayView(QByteArray(64, 'x'))).error);
    QCOMPARE(framer.feed(QByteArrayView("x")).error, std::optional<Framer::Error>(Framer::Error::lineTooLong));
    // Only unfinished lines count: many complete lines in one read are fine.
    Framer many(16, 64);
    QByteArray lots;
    for (int i = 0; i < 100; ++i) {
        lots += "0123456789\n";
    }
    const auto result = many.feed(QByteArrayView(lots));
    QVERIFY(!result.error);
    QCOMPARE(result.lines.size(), 100);
    QCOMPARE(Framer::errorText(Framer::Error::lineTooLong).isEmpty(), false);
}

namespace {

// The lines a framer gives and whether it failed, for the stream fed in pieces of `piece` bytes
// (0: in one read).
Collected feedInPieces(Framer& framer, const QByteArray& stream, qsizetype piece) {
    Collected out;
    const qsizetype step = piece > 0 ? piece : stream.size();
    for (qsizetype at = 0; at < stream.size() && !out.error; at += step) {
        auto result = framer.feed(QByteArrayView(stream).sliced(at, std::min(step, stream.size() - at)));
        out.lines += result.lines;
        out.error = result.error;
    }
    if (!out.error) {
        auto result = framer.finish();
        out.lines += result.lines;
        out.error = result.error;
    }
    return out;
}

} // namespace

void LinkLineFramerTest::completeLinesKeepTheBoundWhateverTheReads_data() {
    QTest::addColumn<bool>("helloSeen");
    QTest::addColumn<qsizetype>("piece");
    for (const bool hello : {false, true}) {
        for (const qsizetype piece : {qsizetype{0}, qsizetype{1}, qsizetype{7}, qsizetype{40}}) {
            QTest::addRow("%s-read-%lld", hello ? "after-hello" : "before-hello", static_cast<long long>(piece))
                << hello << piece;
        }
    }
}

void LinkLineFramerTest::completeLinesKeepTheBoundWhateverTheReads() {
    QFETCH(bool, helloSeen);
    QFETCH(qsizetype, piece);
    const qsizetype bound = helloSeen ? 64 : 16;
    const QByteArray atBound = QByteArray(bound, 'a');
    const QByteArray over = QByteArray(bound + 1, 'b');
    Framer framer(16, 64);
    framer.setHelloSeen(helloSeen);
    const auto out = feedInPieces(framer, "ok\n" + atBound + "\n" + over + "\nnever\n", piece);
    QCOMPARE(out.error, std::optional<Framer::Error>(Framer::Error::lineTooLong));
    QCOMPARE(out.lines, (QList<QByteArray>{"ok", atBound}));
}

void LinkLineFramerTest::onlyMessageLinesGetTheLargeBound_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("taken");
    const QByteArray fill(300, 'x');
    QTest::newRow("message") << QByteArray("{\"type\":\"message\",\"text\":\"" + fill + "\"}") << true;
    QTest::newRow("message-spaced") << QByteArray("\xEF\xBB\xBF { \"type\" : \"message\" , \"t\":\"" + fill + "\"}")
                                    << true;
    QTest::newRow("message-over-large-bound")
        << QByteArray("{\"type\":\"message\",\"t\":\"" + fill + fill + "\"}") << false;
    QTest::newRow("file-chunk") << QByteArray("{\"type\":\"fileChunk\",\"payloadBase64\":\"" + fill + "\"}") << false;
    QTest::newRow("type-later") << QByteArray("{\"text\":\"" + fill + "\",\"type\":\"message\"}") << false;
    QTest::newRow("message-prefix-of-longer-type")
        << QByteArray("{\"type\":\"messageRecall\",\"id\":\"" + fill + "\"}") << false;
    QTest::newRow("bare-text") << fill << false;
    QTest::newRow("short-control") << QByteArray("{\"type\":\"keepalive\"}") << true;
}

void LinkLineFramerTest::onlyMessageLinesGetTheLargeBound() {
    QFETCH(QByteArray, line);
    QFETCH(bool, taken);
    for (const qsizetype piece : {qsizetype{0}, qsizetype{1}, qsizetype{50}}) {
        for (const bool ended : {true, false}) {
            // before 16, a "message" up to 500, any other line up to 64
            Framer framer(16, 500, 64);
            framer.setHelloSeen(true);
            const auto out = feedInPieces(framer, ended ? line + "\n" : line, piece);
            QCOMPARE(out.error.has_value(), !taken);
            QCOMPARE(out.lines, taken ? QList<QByteArray>{line} : QList<QByteArray>{});
        }
    }
    QCOMPARE(Framer::kMaxOtherLineAfterHello, qsizetype(2) * 1024 * 1024);
}

void LinkLineFramerTest::oddByteAtEveryPlaceOfALongLine_data() {
    QTest::addColumn<QByteArray>("odd");
    QTest::addColumn<bool>("ends");  // a line end: the line splits there
    QTest::addColumn<bool>("valid"); // else the stream fails
    QTest::newRow("line feed") << QByteArray("\n") << true << true;
    QTest::newRow("carriage return") << QByteArray("\r") << true << true;
    QTest::newRow("two-byte sequence") << QByteArray("\xC3\x84") << false << true;
    QTest::newRow("byte FF") << QByteArray("\xFF") << false << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false << false;
}

void LinkLineFramerTest::oddByteAtEveryPlaceOfALongLine() {
    // Long runs of plain bytes are skipped many at a time: the byte that stops the run must be
    // found wherever it stands in such a run.
    QFETCH(QByteArray, odd);
    QFETCH(bool, ends);
    QFETCH(bool, valid);
    const QByteArray plain(70, 'A');
    for (qsizetype at = 0; at < plain.size(); ++at) {
        const QByteArray line = plain.first(at) + odd + plain.sliced(at);
        const auto got = run({QByteArrayView(line + "\n")});
        const QString where = QStringLiteral("at %1").arg(at);
        QVERIFY2(got.error.has_value() == !valid, qPrintable(where));
        if (!valid) {
            QCOMPARE(got.error, std::optional<Framer::Error>(Framer::Error::invalidUtf8));
        } else if (ends) {
            QVERIFY2((got.lines == QList<QByteArray>{plain.first(at), plain.sliced(at)}), qPrintable(where));
        } else {
            QVERIFY2(got.lines == QList<QByteArray>{line}, qPrintable(where));
        }
    }
}

QTEST_GUILESS_MAIN(LinkLineFramerTest)
#include "tst_line_framer.moc"

void LinkLineFramerTest::longMessageLineCostsWhatEachReadBrings_data() {
    QTest::addColumn<qsizetype>("lineBytes");
    QTest::addColumn<qsizetype>("piece");
    constexpr qsizetype MiB = qsizetype{1} << 20;
    QTest::newRow("8 MiB in 64 KiB reads") << 8 * MiB << 64 * qsizetype{1024};
    QTest::newRow("largest in 64 KiB reads") << Framer::kMaxLineAfterHello << 64 * qsizetype{1024};
    QTest::newRow("largest in 1 MiB reads") << Framer::kMaxLineAfterHello << MiB;
    QTest::newRow("largest in two reads") << Framer::kMaxLineAfterHello << Framer::kMaxLineAfterHello / 2;
}

void LinkLineFramerTest::longMessageLineCostsWhatEachReadBrings() {
    // A peer can keep a long line unfinished while many others do the same: no read may move what
    // the line already holds (beyond the one move into pages of its own), and what the line is
    // counted to hold in memory follows what it was sent, not what was set aside for it.
    QFETCH(qsizetype, lineBytes);
    QFETCH(qsizetype, piece);
    const qsizetype ownPagesFrom = Framer::kOwnPagesFrom;
    const qsizetype largePage = qsizetype{2} << 20; // the grain in which pages of its own are counted
    const QByteArray head(R"({"type":"message","id":"m","kind":"text","text":")");
    const QByteArray end("\"}");
    const QByteArray fill(piece, 'a');
    Framer framer;
    framer.setHelloSeen(true);
    QVERIFY(framer.feed(QByteArrayView(head)).lines.isEmpty());
    qsizetype sent = head.size();
    qsizetype mostMovedByARead = 0;
    while (sent < lineBytes - end.size()) {
        const qsizetype take = std::min(piece, lineBytes - end.size() - sent);
        const qsizetype movedBefore = framer.movedBytes();
        const auto result = framer.feed(QByteArrayView(fill).first(take));
        QVERIFY(!result.error);
        QVERIFY(result.lines.isEmpty());
        sent += take;
        mostMovedByARead = std::max(mostMovedByARead, framer.movedBytes() - movedBefore);
        QCOMPARE(framer.bufferedBytes(), sent);
        QVERIFY2(framer.heldBytes() >= sent && framer.heldBytes() <= sent + largePage,
                 qPrintable(QStringLiteral("%1 held for %2 sent").arg(framer.heldBytes()).arg(sent)));
    }
    QVERIFY2(mostMovedByARead <= ownPagesFrom, qPrintable(QString::number(mostMovedByARead)));
    // Whatever the line's length: the small line's growth and its one move.
    QVERIFY2(framer.movedBytes() <= 2 * ownPagesFrom, qPrintable(QString::number(framer.movedBytes())));
    const auto result = framer.feed(QByteArrayView(end + "\n"));
    QVERIFY(!result.error);
    QCOMPARE(result.lines.size(), 1);
    const QByteArray& line = result.lines.first();
    QCOMPARE(line.size(), lineBytes);
    QVERIFY(line.startsWith(head) && line.endsWith("a" + end));
    QCOMPARE(line.count('a'), lineBytes - head.size() - end.size() + 1); // and the one of "message"
    QCOMPARE(framer.heldBytes(), qsizetype{0});
}
