/*
 * Calls the QR channel through an in-process messenger and checks the replies. Generated PNG data
 * is decoded and compared pixel by pixel with a code encoded here by qrcodegen, and saved files
 * are read back from a temporary home folder. The tests share one messenger, on which initTestCase
 * registers the channel before the first call. Input that gives nothing to draw or save is
 * expected to succeed with a null value, not to fail.
 */
#include <QTemporaryDir>
#include <QtTest>

#include <qrcodegen.hpp>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "qr_code_channel.h"
#include "support/test_metatypes.h"

// The host's QR channel over a real messenger: the drawn modules, the sizes and the saved files.
class QrCodeChannelTest final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    InProcessMessenger m_messenger;

    // Spins the event loop until the reply is there; the temporary channel lives through that
    // wait.
    MethodResult call(const std::string& method, EncodableValue arguments) {
        return QCoro::waitFor(
            MethodChannel(m_messenger.appSide(), QrCodeChannel::kChannelName).invoke(method, arguments));
    }

    // An empty list gives an empty map, not a null value, and the channel answers these two
    // differently. A repeated key keeps its last value.
    static EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
        EncodableMap map;
        for (const auto& [key, value] : entries) {
            map[EncodableValue(key)] = value;
        }
        return EncodableValue(map);
    }

    // A failed call, a reply that is no byte list and data that is no PNG all give a null image.
    // Its size is 0 by 0, so the callers' size checks fail.
    QImage generated(EncodableValue arguments) {
        const MethodResult result = call("generatePng", std::move(arguments));
        if (!result.isSuccess())
            return {};
        const auto* bytes = result.value.getIf<std::vector<std::uint8_t>>();
        if (!bytes)
            return {};
        return QImage::fromData(QByteArray(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "PNG");
    }

    static std::vector<std::uint8_t> pngBytes() {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::black);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The bytes are copied as a range: the iterators do not convert to uint8_t, so the braces
        // cannot mean a list of two elements.
        return {png.cbegin(), png.cend()};
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // Set before the first save, so that the files land in the temporary folder where the
        // tests look for them.
        qputenv("USERPROFILE", m_home.path().toUtf8());
        QrCodeChannel::registerOn(m_messenger.hostSide());
    }

    void everyModuleIsDrawnAtItsScale_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("side");
        // A size of -1 leaves the argument out. "abc" gives 21 modules a side, and 220 / 21 is 10
        // whole pixels each, so 210.
        QTest::newRow("abc at the default") << "abc" << -1 << 210;
        // 50 is raised to 96, and 96 / 21 is 4 pixels a module, so 84.
        QTest::newRow("small size raised to 96") << "abc" << 50 << 84;
        // A side of -1 is worked out in the test from the module count.
        QTest::newRow("session address") << "http://10.20.0.2:41234/s/ABC123" << 220 << -1;
        // 2300 bytes need version 40 with 177 modules; 220 / 177 leaves one pixel for each.
        QTest::newRow("largest version at one pixel") << QString(2300, QLatin1Char('a')) << 220 << 177;
    }
    void everyModuleIsDrawnAtItsScale() {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(int, side);
        const QImage image = size < 0 ? generated(args({{"data", text.toStdString()}}))
                                      : generated(args({{"data", text.toStdString()}, {"size", size}}));
        const QByteArray utf8 = text.toUtf8();
        const auto code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        // Integer division keeps the modules equally wide, so the image may be smaller than asked.
        // The outer max matters when there are more modules than pixels: 96 / 177 would be 0.
        const int scale = std::max(1, std::max(size < 0 ? 220 : size, 96) / code.getSize());
        if (side < 0)
            side = scale * code.getSize();
        QCOMPARE(image.size(), QSize(side, side));
        // Ties the sides written in the table to the formula, so that the pixel loop below stays
        // within the code.
        QCOMPARE(scale * code.getSize(), side);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // At scale 10, pixel 25 belongs to module 2. Pixel 0,0 is already module 0,0, so
                // no quiet border is drawn.
                const QRgb expected = code.getModule(x / scale, y / scale) ? 0xFF000000 : 0xFFFFFFFF;
                if (image.pixel(x, y) != expected) {
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                }
            }
        }
    }

    void aSixtyFourBitSizeKeepsItsLowBits() {
        // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The
        // low 32 bits are 220, which gives the same 210 pixels as the default.
        const std::int64_t size = (std::int64_t(1) << 32) + 220;
        QCOMPARE(generated(args({{"data", "abc"}, {"size", size}})).size(), QSize(210, 210));
    }

    void nothingToDrawAnswersNoValue_data() {
        QTest::addColumn<EncodableValue>("arguments");
        QTest::newRow("empty data") << args({{"data", ""}});
        QTest::newRow("no data") << args({});
        QTest::newRow("no map") << EncodableValue("abc");
        // One byte more than version 40 holds at medium error correction, which is 2331.
        QTest::newRow("over the capacity") << args({{"data", std::string(2332, 'a')}});
    }
    void nothingToDrawAnswersNoValue() {
        QFETCH(EncodableValue, arguments);
        const MethodResult result = call("generatePng", arguments);
        QVERIFY(result.isSuccess());
        QVERIFY(result.value.isNull());
    }

    void savedNamesLoseTheirSeparators() {
        const std::vector<std::uint8_t> png = pngBytes();
        const QString expected = QDir(m_home.path()).filePath(QStringLiteral("Downloads/Parlio/a_b_c.png"));
        // The second round has to return the same path, so a file of that name is replaced and not
        // saved under a new one.
        for (int round = 0; round < 2; ++round) {
            const MethodResult result = call("savePng", args({{"bytes", png}, {"fileName", "a/b:c.png"}}));
            QVERIFY(result.isSuccess());
            QCOMPARE(QString::fromStdString(result.value.as<std::string>()), expected);
        }
        QFile file(expected);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Equal content after two saves also shows that the second did not append.
        QCOMPARE(file.readAll(), QByteArray(reinterpret_cast<const char*>(png.data()), png.size()));
        // The only entry in the home folder is Downloads, so the slash in the name created nothing
        // beside it.
        QCOMPARE(QDir(m_home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
        // The backslash becomes an underscore too, so the leading dots stay part of a plain file
        // name.
        const MethodResult backslash = call("savePng", args({{"bytes", png}, {"fileName", "..\\x.png"}}));
        QVERIFY(QString::fromStdString(backslash.value.as<std::string>()).endsWith(QStringLiteral("/Parlio/.._x.png")));
    }

    void nothingToSaveAnswersNoValue_data() {
        QTest::addColumn<EncodableValue>("arguments");
        QTest::newRow("empty bytes") << args({{"bytes", std::vector<std::uint8_t>()}, {"fileName", "a.png"}});
        // A text is not taken for bytes, even though it has content.
        QTest::newRow("bytes of another type") << args({{"bytes", "abc"}, {"fileName", "a.png"}});
        QTest::newRow("no name") << args({{"bytes", pngBytes()}});
    }
    void nothingToSaveAnswersNoValue() {
        QFETCH(EncodableValue, arguments);
        const MethodResult result = call("savePng", arguments);
        QVERIFY(result.isSuccess());
        QVERIFY(result.value.isNull());
    }

    // Arguments that are no map answer no value for any method; only a map reaches the method name.
    void answersByArgumentsThenMethod_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<bool>("notImplemented");
        // Three methods with three arguments that are no map give nine rows. "scan" is among them
        // to show that even an unknown method answers null here.
        for (const char* method : {"generatePng", "savePng", "scan"}) {
            QTest::addRow("%s, no arguments", method) << method << EncodableValue() << false;
            QTest::addRow("%s, a text", method) << method << EncodableValue("abc") << false;
            QTest::addRow("%s, a list", method) << method << EncodableValue(EncodableList{EncodableValue(1)}) << false;
        }
        // With a map, even an empty one, the method name counts, and "scan" is reported as not
        // implemented.
        QTest::newRow("scan, a map") << "scan" << args({}) << true;
        QTest::newRow("scan, a map with data") << "scan" << args({{"data", "abc"}}) << true;
    }
    void answersByArgumentsThenMethod() {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(bool, notImplemented);
        const MethodResult result = call(method.toStdString(), arguments);
        if (notImplemented) {
            QVERIFY(result.isNotImplemented());
        } else {
            QVERIFY(result.isSuccess());
            QVERIFY(result.value.isNull());
        }
    }
};

QTEST_MAIN(QrCodeChannelTest)
#include "tst_qr_code_channel.moc"
