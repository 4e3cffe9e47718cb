/*
 * Pins down the bytes StandardCodec writes and the input it refuses to read. Encoded messages are
 * compared as hex text with fixed expected bytes and then decoded again, so a change that altered
 * writer and reader alike would still show. Malformed, over-claiming and over-nested messages must
 * come back without a value. The program also replaces the global operator new and delete to add
 * up the bytes requested; one test reads that sum before and after a decode to bound what it
 * reserves.
 */
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "engine/standard_codec.h"
#include "support/test_metatypes.h"

namespace {

QByteArray hex(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex();
}

EncodableValue stringOf(std::size_t n) { return EncodableValue(std::string(n, 'a')); }

// Bytes asked of operator new since the program started, to see what a decode reserves.
std::atomic<std::size_t> g_requestedBytes{0};

} // namespace

// Replaces the default for the whole program. The default new[] forwards here, so array
// allocations are counted as well. The sum only grows, because the deletes below subtract nothing.
// A request for zero bytes asks malloc for one, since malloc(0) may return null while this
// function must return a pointer or throw.
void* operator new(std::size_t size) {
    g_requestedBytes += size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The memory came from malloc, so it has to go back through free; the default delete need not
// match it.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may pick this sized form when it knows the type, so it has to be replaced together
// with the plain one. free needs no size.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
// Reports failure with null instead of an exception, and counts the request like the throwing
// form.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_requestedBytes += size;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

class StandardCodecTest final : public QObject {
    Q_OBJECT

private slots:
    void goldenBytes_data() {
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("null") << EncodableValue() << QByteArray("00");
        QTest::newRow("true") << EncodableValue(true) << QByteArray("01");
        QTest::newRow("false") << EncodableValue(false) << QByteArray("02");
        QTest::newRow("int32 max") << EncodableValue(std::numeric_limits<std::int32_t>::max()) << QByteArray("03ffffff7f");
        QTest::newRow("int32 min") << EncodableValue(std::numeric_limits<std::int32_t>::min()) << QByteArray("0300000080");
        QTest::newRow("int64 above int32") << EncodableValue(std::int64_t{2147483648LL}) << QByteArray("040000008000000000");
        QTest::newRow("int64 -1") << EncodableValue(std::int64_t{-1}) << QByteArray("04ffffffffffffffff");
        // The type byte sits at offset 0, so seven zero bytes pad the number to offset 8. 1.5 is
        // 0x3FF8000000000000, written lowest byte first.
        QTest::newRow("float64 aligned") << EncodableValue(1.5) << QByteArray("0600000000000000000000000000f83f");
        QTest::newRow("string utf8") << EncodableValue(std::string("h\xc3\xa9")) << QByteArray("070368c3a9");
        QTest::newRow("bytes") << EncodableValue(std::vector<std::uint8_t>{1, 2, 255}) << QByteArray("08030102ff");
        // Type and count take two bytes, so two bytes of padding bring the first element to offset
        // 4. The 8-byte arrays below need six to reach offset 8.
        QTest::newRow("int32 array aligned 4") << EncodableValue(std::vector<std::int32_t>{1, -1})
                                               << QByteArray("0902000001000000ffffffff");
        QTest::newRow("int64 array aligned 8") << EncodableValue(std::vector<std::int64_t>{7})
                                               << QByteArray("0a010000000000000700000000000000");
        QTest::newRow("float64 array aligned 8") << EncodableValue(std::vector<double>{2.0})
                                                 << QByteArray("0b010000000000000000000000000040");
        QTest::newRow("list") << EncodableValue(EncodableList{EncodableValue(true), EncodableValue("a")})
                              << QByteArray("0c0201070161");
        QTest::newRow("nested map")
            << EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(EncodableMap{{EncodableValue(std::int32_t{1}), EncodableValue()}})}})
            << QByteArray("0d0107016b0d01030100000000");
        // A float inside a list aligns to the message start, not to the list.
        QTest::newRow("float in list") << EncodableValue(EncodableList{EncodableValue(0.0)})
                                       << QByteArray("0c010600000000000000000000000000");
    }
    // Compares the exact bytes first and the round trip second. The has_value check must come
    // before the dereference, as QVERIFY leaves the function on failure.
    void goldenBytes() {
        QFETCH(EncodableValue, value);
        QFETCH(QByteArray, expected);
        const auto bytes = StandardCodec::encodeMessage(value);
        QCOMPARE(hex(bytes), expected);
        const auto decoded = StandardCodec::decodeMessage(bytes);
        QVERIFY(decoded.has_value());
        QVERIFY(*decoded == value);
    }

    // The lengths lie on both sides of the two switches in the size format: up to 253 the size is
    // one byte, from 254 it is the marker fe and two bytes, from 65536 the marker ff and four
    // bytes. The leading 07 is the string type.
    void sizePrefixes_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("253") << 253 << QByteArray("07fd");
        QTest::newRow("254") << 254 << QByteArray("07fefe00");
        QTest::newRow("65535") << 65535 << QByteArray("07feffff");
        QTest::newRow("65536") << 65536 << QByteArray("07ff00000100");
    }
    void sizePrefixes() {
        QFETCH(int, length);
        QFETCH(QByteArray, prefix);
        const auto value = stringOf(static_cast<std::size_t>(length));
        const auto bytes = StandardCodec::encodeMessage(value);
        QVERIFY(hex(bytes).startsWith(prefix));
        // Two hex digits make one byte, so for length 254 the prefix of 8 digits counts 4 and the
        // message must have 258 bytes.
        QCOMPARE(bytes.size(), static_cast<std::size_t>(prefix.size() / 2 + length));
        QVERIFY(*StandardCodec::decodeMessage(bytes) == value);
    }

    // A call is the method name followed by its arguments, with no marker in front. A reply starts
    // with 00 for success and one value, or with 01 for an error and three values: code, message
    // and details. The 15 after the first 07 of the error is the code's length, 21 characters.
    void methodEnvelopes() {
        const auto call = StandardCodec::encodeMethodCall({"pick", EncodableValue(EncodableMap{{EncodableValue("kind"), EncodableValue("image")}})});
        QCOMPARE(hex(call), QByteArray("07047069636b0d0107046b696e640705696d616765"));
        const auto decodedCall = StandardCodec::decodeMethodCall(call);
        QVERIFY(decodedCall);
        QCOMPARE(QString::fromStdString(decodedCall->method), QStringLiteral("pick"));

        const auto success = StandardCodec::encodeSuccessEnvelope(EncodableValue(true));
        QCOMPARE(hex(success), QByteArray("0001"));
        const auto error = StandardCodec::encodeErrorEnvelope({"file_selection_failed", "Unable", EncodableValue()});
        QCOMPARE(hex(error), QByteArray("01071566696c655f73656c656374696f6e5f6661696c65640706556e61626c6500"));
        const auto envelope = StandardCodec::decodeEnvelope(error);
        QVERIFY(envelope && !envelope->success);
        QCOMPARE(QString::fromStdString(envelope->error.code), QStringLiteral("file_selection_failed"));
        QCOMPARE(QString::fromStdString(envelope->error.message), QStringLiteral("Unable"));
    }

    void malformedInputIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown type") << QByteArray("0e");
        QTest::newRow("truncated int32") << QByteArray("030102");
        QTest::newRow("string longer than data") << QByteArray("070561");
        // The count is 2147483647 with no item behind it, so a decoder must not allocate by the
        // count alone.
        QTest::newRow("huge list count") << QByteArray("0cffffffff7f");
        QTest::newRow("trailing bytes") << QByteArray("0000");
        // Five 8-byte elements are claimed. After the padding to offset 8, one byte is left of the
        // 40 needed.
        QTest::newRow("typed array past end") << QByteArray("0a0500000000000000");
        // Keys that hold a NaN cannot be ordered: they would merge with other keys.
        QTest::newRow("NaN map key") << QByteArray("0d0106"
                                                   "0000000000"
                                                   "000000000000f87f"
                                                   "00");
        QTest::newRow("NaN inside a list key") << QByteArray("0d010c0106"
                                                             "000000"
                                                             "000000000000f87f"
                                                             "00");
        QTest::newRow("NaN inside a float64 array key") << QByteArray("0d010b01"
                                                                      "00000000"
                                                                      "000000000000f87f"
                                                                      "00");
    }
    void malformedInputIsRefused() {
        QFETCH(QByteArray, bytes);
        const QByteArray raw = QByteArray::fromHex(bytes);
        const std::vector<std::uint8_t> data(raw.begin(), raw.end());
        QVERIFY(!StandardCodec::decodeMessage(data).has_value());
    }

    // A NaN is refused only as a key; as a value it has to survive. NaN is unequal to itself, so
    // comparing the decoded value with the original could not succeed, and the re-encoded bytes
    // are compared instead.
    void nanValuesStayAndKeysBesideThemDecode() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const EncodableValue value(EncodableMap{{EncodableValue(1.5), EncodableValue(nan)}});
        const auto bytes = StandardCodec::encodeMessage(value);
        const auto decoded = StandardCodec::decodeMessage(bytes);
        QVERIFY(decoded);
        QCOMPARE(hex(StandardCodec::encodeMessage(*decoded)), hex(bytes));
    }

    void nestedListsReserveOnlyWhatTheBytesHold() {
        // 200 nested lists, each claiming as many items as bytes remain after it.
        constexpr std::size_t Total = 64 * 1024;
        constexpr int Levels = 200;
        std::vector<std::uint8_t> bytes;
        for (int level = 0; level < Levels; ++level) {
            // The 4 is this level's own header: list type, size marker and two count bytes. The
            // first level claims 65536 - 0 - 4 = 65532 items, which still fits in two bytes.
            const std::size_t remaining = Total - bytes.size() - 4;
            bytes.insert(bytes.end(), {12, 254, std::uint8_t(remaining & 0xFF), std::uint8_t(remaining >> 8)});
        }
        // The zeros are nulls. The innermost list claims exactly the 64736 bytes that follow the
        // 800 header bytes, which leaves nothing for the second items of the lists around it, so
        // the message cannot decode.
        bytes.resize(Total, 0);
        // Sampled after the message is built, so that its own buffer is not charged to the decode.
        const std::size_t before = g_requestedBytes;
        QVERIFY(!StandardCodec::decodeMessage(bytes).has_value());
        const std::size_t requested = g_requestedBytes - before;
        // The 64 K nulls of the innermost list need a few MB; reserving each claim asked for 700 MB.
        QVERIFY2(requested < 256 * Total, qPrintable(QString::number(requested)));
    }

    // The message is well formed: 100000 lists of one item around a single null. Only its depth
    // can be the reason to refuse it, and a decoder that recursed per level without a limit could
    // run out of stack.
    void deepNestingIsRefused() {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 100000; ++i) {
            bytes.push_back(12);
            bytes.push_back(1);
        }
        bytes.push_back(0);
        QVERIFY(!StandardCodec::decodeMessage(bytes).has_value());
    }
};

QTEST_GUILESS_MAIN(StandardCodecTest)
#include "tst_standard_codec.moc"
