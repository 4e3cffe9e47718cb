/*
 * Holds the Base64 codec to Qt's behaviour, with Qt's own encoder and strict decoder as the
 * reference. Named cases pin which texts are valid, a full sweep of short strings looks for
 * disagreements, and random data of chosen sizes goes through encoding and back. The decode,
 * decodeAppend and decodeInto forms are each exercised, the last two on buffers that already hold
 * data.
 */
#include <QRandomGenerator>
#include <QTest>

#include "utils/base64_codec.h"

namespace {

// Without the abort flag Qt skips characters outside the alphabet, and the comparison would accept
// texts the strict decoder must refuse.
std::optional<QByteArray> qtDecode(const QByteArray& text) {
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return result ? std::optional<QByteArray>(result.decoded) : std::nullopt;
}

} // namespace

class TestBase64Codec final : public QObject {
    Q_OBJECT

private slots:
    void decodesAsQtDoes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // Empty text is valid and decodes to an empty array, which is different from the nullopt
        // of a refused text.
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("whole group") << QByteArray("QUJD") << true;
        QTest::newRow("two pads") << QByteArray("QQ==") << true;
        QTest::newRow("one pad") << QByteArray("QUI=") << true;
        QTest::newRow("unpadded pair") << QByteArray("QQ") << true;
        QTest::newRow("unpadded triple") << QByteArray("QUJDRA") << true;
        QTest::newRow("plus and slash") << QByteArray("QUJD+/8=") << true;
        QTest::newRow("short padding") << QByteArray("QQ=") << false;
        QTest::newRow("three pads") << QByteArray("Q===") << false;
        QTest::newRow("only pads") << QByteArray("====") << false;
        QTest::newRow("pad inside") << QByteArray("QQ==QUJD") << false;
        QTest::newRow("char after pad") << QByteArray("QQ=A") << false;
        QTest::newRow("url alphabet") << QByteArray("-_8=") << false;
        // The text holds a real backslash before the slash: a JSON escape is not undone here, so
        // it is refused.
        QTest::newRow("escaped slash") << QByteArray("QUJD+\\/8=") << false;
        QTest::newRow("space") << QByteArray("QU JD") << false;
        QTest::newRow("line break") << QByteArray("QUJD\nQUJD") << false;
        QTest::newRow("high byte") << QByteArray("QUJ\xC3\xA9") << false;
        // The length is given because the array would otherwise end at the nul and test only "QU".
        QTest::newRow("nul") << QByteArray("QU\0D", 4) << false;
    }

    void decodesAsQtDoes() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto ours = Base64::decode(text);
        QCOMPARE(ours.has_value(), valid);
        QCOMPARE(ours, qtDecode(text));
        // Appended to bytes already there, which stay whatever the text.
        const QByteArray before("\x01held", 5);
        QByteArray appended = before;
        QCOMPARE(Base64::decodeAppend(appended, text), valid);
        // For a refused text only the old bytes are checked, not whether something was left behind
        // them.
        QVERIFY(appended.startsWith(before));
        if (valid) {
            QCOMPARE(appended, before + *ours);
        }
    }

    // Every string of up to six characters over letters, digits, "+", "/", "=" and a stray byte:
    // each padding and alphabet corner of the strict decoder against Qt's.
    void everyShortStringMatchesQt() {
        const QByteArray alphabet("AQw9+/=!");
        // One buffer serves the whole sweep, so each successful decode must fully replace what a
        // longer or earlier one left there.
        QByteArray reused;
        for (int length = 0; length <= 6; ++length) {
            // Eight characters give 8^length strings: 262144 for length six and 299593 over all
            // lengths.
            int combinations = 1;
            for (int i = 0; i < length; ++i) {
                combinations *= alphabet.size();
            }
            QByteArray text(length, 'A');
            for (int n = 0; n < combinations; ++n) {
                // Reads n as a base-8 number, lowest digit first: for length 2, n = 10 gives
                // digits 2 and 1, the text "wQ".
                int rest = n;
                for (int i = 0; i < length; ++i) {
                    text[i] = alphabet[rest % alphabet.size()];
                    rest /= alphabet.size();
                }
                const auto expected = qtDecode(text);
                const bool ok = Base64::decodeInto(reused, text);
                if (ok != expected.has_value() || (ok && reused != *expected)) {
                    QFAIL(qPrintable(QStringLiteral("differs from Qt on \"%1\"").arg(QString::fromLatin1(text))));
                }
            }
        }
    }

    void encodesAsQtDoesAndRoundTrips() {
        QRandomGenerator random(19);
        QByteArray line("prefix:");
        // The sizes leave remainders 0, 1 and 2 when divided by three, so no padding, two pads and
        // one pad all occur, in small and large inputs.
        for (int size : {0, 1, 2, 3, 4, 5, 255, 256, 257, 262144, 262145}) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (auto& b : bytes) {
                b = static_cast<char>(random.bounded(256));
            }
            QCOMPARE(Base64::encode(bytes), bytes.toBase64());
            // Four characters for each started group of three bytes: 256 bytes make 86 groups and
            // 344 characters.
            QCOMPARE(Base64::encodedSize(size), bytes.toBase64().size());
            // Keeps the seven characters of "prefix:" and drops the previous round's encoding, so
            // appending starts from the same text each time.
            line.truncate(7);
            Base64::appendEncoded(line, bytes);
            QCOMPARE(line, QByteArray("prefix:") + bytes.toBase64());
            QCOMPARE(Base64::decode(bytes.toBase64()), std::optional<QByteArray>(bytes));
        }
    }
};

QTEST_GUILESS_MAIN(TestBase64Codec)
#include "tst_base64_codec.moc"
