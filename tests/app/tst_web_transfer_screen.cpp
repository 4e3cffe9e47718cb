/*
 * Checks the browser-transfer page and its model against one app root that is started once and
 * shared by the tests. Tests shape m_source, then click buttons on a staged page or call
 * model().refresh(), and read the result from the model, the QML items, the toast and the fake's
 * counters. QR requests leave over a method channel whose handler parks the reply sinks in
 * m_qrCalls, so a test decides when and in which order they are answered. init() and cleanup()
 * reset the fake, the parked calls and the toast between tests. File sizes and the quiet zone are
 * checked through static functions, without a page.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/localization/app_texts.h"
#include "app/page_models.h"
#include "app/views/toast_host.h"
#include "app/web_transfer/web_transfer_screen_model.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/app_root_fixture.h"
#include "support/fake_lan_services.h"
#include "support/fake_web_transfer_source.h"
#include "support/page_stage.h"

namespace {

// Builds a square picture of one colour in memory. RGB32 has no alpha channel, so a pixel read
// back after decoding can be compared with an opaque colour.
QByteArray pngOf(int side, QColor colour) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

// The browser-transfer screen over a fake session and a QR channel the test answers by hand.
class WebTransferScreenTest final : public QObject {
    Q_OBJECT

private:
    // Members go in reverse order of declaration, so left to itself the app root would outlive
    // m_source. cleanupTestCase() therefore resets the root by hand.
    AppRootFixture m_app;
    FakeWebTransferSource m_source;
    // QR calls not answered yet, with their data or file name.
    QList<std::pair<QString, std::shared_ptr<MethodResultSink>>> m_qrCalls;

    WebTransferScreenModel& model() { return m_app.root->pages().webTransfer(); }
    QString t(const char* key) { return m_app.root->texts().t(QString::fromLatin1(key)); }

    void serveQr(bool serve) {
        MethodChannel channel(m_app.messenger->hostSide(), "ondalix/qr_code");
        if (!serve) {
            channel.setMethodCallHandler(nullptr);
            return;
        }
        channel.setMethodCallHandler(
            [this](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> sink) {
                // The key tells the two kinds of call apart in m_qrCalls: a generatePng call is
                // stored under the text to encode, any other method under its file name.
                const std::string key = call.method == "generatePng" ? getText(call.arguments, "data")
                                                                     : getText(call.arguments, "fileName");
                // The sink arrives as a unique_ptr, but the pair has to be copyable to live in a
                // QList, hence the move into a shared_ptr. Holding it here is what keeps the call
                // open.
                m_qrCalls.append({QString::fromStdString(key), std::shared_ptr<MethodResultSink>(std::move(sink))});
            });
    }
    // An argument that is not a string gives an empty key instead of a crash, so the test then
    // fails on its comparison of the key.
    static std::string getText(const EncodableValue& arguments, const char* key) {
        const auto* text = arguments[key].getIf<std::string>();
        return text ? *text : std::string();
    }
    static void answerPng(MethodResultSink& sink, const QByteArray& png) {
        sink.success(EncodableValue(std::vector<std::uint8_t>(png.cbegin(), png.cend())));
    }
    // The count is a running total since init() cleared the list, not the number of new calls:
    // after one call has been seen, the next is awaited with waitForCalls(2). Gives false after
    // two seconds.
    bool waitForCalls(int count) {
        return QTest::qWaitFor([&]() { return m_qrCalls.size() >= count; }, 2000);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_app.install());
        QVERIFY(m_app.start(900, 1400));
        m_app.root->state().setLanguage(QStringLiteral("en"));
        model().setSource(m_source);
    }
    void cleanupTestCase() { m_app.root.reset(); }
    // The order matters: the fake is idle and the list empty before refresh() lets the model read
    // them. Assigning to m_source replaces its contents but not the object that initTestCase()
    // handed to the model. Hiding the toast keeps a text from the previous test from satisfying a
    // comparison in the next.
    void init() {
        m_source = FakeWebTransferSource();
        m_qrCalls.clear();
        serveQr(true);
        model().refresh();
        m_app.root->toasts().hideCurrent();
    }
    void cleanup() {
        // A session left running would still be active in the model when the next test begins, so
        // it is ended while the handler and the sinks are still there.
        if (m_source.active) {
            m_source.active = false;
            model().refresh();
        }
        // Unanswered calls answer "not implemented" as their sinks go; their waiters finish.
        m_qrCalls.clear();
        // Dropping the sinks can queue work for waiting code, and that work can queue more. Two
        // passes let it run before the QML warnings are checked, so a warning is blamed on the
        // test that caused it.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        AppRootFixture::verifyNoQmlWarnings();
    }

    // A source can fail by returning false or by throwing. Both rows must end in the same toast
    // and a usable button.
    void aStartThatFailsLeavesTheButtonUsable_data() {
        QTest::addColumn<int>("start");
        QTest::newRow("false") << int(FakeWebTransferSource::Start::fails);
        QTest::newRow("throws") << int(FakeWebTransferSource::Start::throws);
    }
    void aStartThatFailsLeavesTheButtonUsable() {
        QFETCH(int, start);
        m_source.startResult = FakeWebTransferSource::Start(start);
        PageStage stage(*m_app.root, QStringLiteral("DesktopWebTransferPage {}"), QSizeF(900, 1000));
        QVERIFY(stage.click(QStringLiteral("startButton")));
        QTRY_VERIFY(!model().starting());
        // The starts count proves that an attempt really ran; starting() being false would not be
        // enough, as it also holds when nothing was started.
        QCOMPARE(m_source.starts, 1);
        QCOMPARE(m_app.root->toasts().text(), t("webTransferStartFailed"));
        QVERIFY(stage.find(QStringLiteral("startButton"))->isVisible());
        QVERIFY(stage.find(QStringLiteral("startButton"))->property("actionable").toBool());
        // The second click shows that the button does more than look enabled: the source has to be
        // asked again, taking the count from 1 to 2.
        QVERIFY(stage.click(QStringLiteral("startButton")));
        QTRY_COMPARE(m_source.starts, 2);
    }

    // Walks through the two QR calls of a session in order. The first stays open while the spinner
    // is checked, then gets its picture; the second is the save request and stays open while
    // saving() is checked.
    void theQrSpinsUntilItsAnswerAndThenCanBeSaved() {
        PageStage stage(*m_app.root, QStringLiteral("DesktopWebTransferPage {}"), QSizeF(900, 1000));
        stage.renderAll(QStringLiteral("web-transfer-idle"));
        QVERIFY(stage.click(QStringLiteral("startButton")));
        QTRY_VERIFY(model().active());
        QVERIFY(waitForCalls(1));
        QCOMPARE(m_qrCalls[0].first, m_source.nextUrl);
        QVERIFY(stage.find(QStringLiteral("qrSpinner"))->isVisible());
        // Saving needs a picture, so the button must be inert until the first call is answered.
        QVERIFY(!stage.find(QStringLiteral("saveQrButton"))->property("actionable").toBool());
        QCOMPARE(stage.find(QStringLiteral("shortCode"))->property("text").toString(), QStringLiteral("ABC123"));
        answerPng(*m_qrCalls[0].second, pngOf(210, Qt::white));
        QTRY_VERIFY(!model().qrPending());
        QVERIFY(!stage.find(QStringLiteral("qrSpinner"))->isVisible());
        QVERIFY(stage.find(QStringLiteral("saveQrButton"))->property("actionable").toBool());
        QVERIFY(stage.click(QStringLiteral("saveQrButton")));
        QVERIFY(waitForCalls(2));
        // The suggested file name carries the short code shown on the page, here ABC123. It is a
        // file name because this call is not generatePng.
        QCOMPARE(m_qrCalls[1].first, QStringLiteral("Parlio-web-ABC123.png"));
        QVERIFY(model().saving());
        // The host answers a save with the path it wrote to. That answer is what ends saving() and
        // brings up the toast.
        m_qrCalls[1].second->success(EncodableValue("/home/u/Downloads/Parlio/Parlio-web-ABC123.png"));
        QTRY_COMPARE(m_app.root->toasts().text(), t("webTransferQrCodeSaved"));
        QVERIFY(!model().saving());
    }

    void withoutAQrChannelTheCodeStaysUnavailable() {
        serveQr(false);
        // The sizes sit at the edges: 0 bytes, and 3LL << 30 = 3221225472, which needs the 64-bit
        // literal because it does not fit in 32 bits.
        m_source.shared = {{QStringLiteral("s1"), QStringLiteral("empty.txt"), 0, QStringLiteral("/tmp/a.txt")},
                           {QStringLiteral("s2"), QStringLiteral("big.bin"), 3LL << 30, QStringLiteral("/tmp/b.bin")}};
        m_source.received = {
            {QStringLiteral("r1"), QStringLiteral("photo.jpg"), 1048575, QStringLiteral("/tmp/photo.jpg"), 0}};
        PageStage stage(*m_app.root, QStringLiteral("DesktopWebTransferPage {}"), QSizeF(900, 1400));
        QVERIFY(stage.click(QStringLiteral("startButton")));
        // With no handler the request fails by itself, so pending ends without an answer from the
        // test, and the page must show the unavailable notice instead of a lasting spinner.
        QTRY_VERIFY(!model().qrPending());
        QVERIFY(stage.find(QStringLiteral("qrUnavailable"))->isVisible());
        QVERIFY(!stage.find(QStringLiteral("saveQrButton"))->property("actionable").toBool());
        // Another build of the same session asks no second time.
        model().refresh();
        // Read at once, with no waiting: a repeated request would have set pending again during
        // refresh().
        QVERIFY(!model().qrPending());
        QVERIFY(stage.find(QStringLiteral("qrUnavailable"))->isVisible());
        const QList<QQuickItem*> shared = stage.findAll(QStringLiteral("sharedRow"));
        QCOMPARE(shared.size(), 2);
        // Shared files come from this device, so their rows hide the open button; the received row
        // below shows it.
        QVERIFY(!PageStage::findIn<QQuickItem>(shared[0], QStringLiteral("openUpload"))->isVisible());
        const QList<QQuickItem*> received = stage.findAll(QStringLiteral("receivedRow"));
        QCOMPARE(received.size(), 1);
        QVERIFY(PageStage::findIn<QQuickItem>(received[0], QStringLiteral("openUpload"))->isVisible());
        stage.renderAll(QStringLiteral("web-transfer-session"));
    }

    // The unit is chosen from the byte count before rounding. 1048575 / 1024 = 1023.999 is still
    // below one MiB, so it stays in KB and rounds to 1024.0, while one byte more gives 1.0 MB. MB
    // is the largest unit reached here: 3 GiB reads 3072.0 MB.
    void fileSizes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << "0.0 KB";
        QTest::newRow("just below a MiB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("3 GiB") << (qint64(3) << 30) << "3072.0 MB";
    }
    void fileSizes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(WebTransferScreenModel::fileSizeText(bytes), text);
    }

    // The address changes while its first QR request is still open. The late answer must not end
    // the wait or supply the picture, since it encodes an address that is no longer valid.
    void anAnswerForAnOlderAddressIsDropped() {
        m_source.active = true;
        m_source.url = QStringLiteral("http://10.0.0.1:1/s/AAAAAA");
        model().refresh();
        QVERIFY(waitForCalls(1));
        // Only host and port differ and the code AAAAAA stays the same, so comparing short codes
        // would not be enough to spot the stale answer.
        m_source.url = QStringLiteral("http://10.0.0.2:2/s/AAAAAA");
        model().refresh();
        QVERIFY(waitForCalls(2));
        answerPng(*m_qrCalls[0].second, pngOf(100, Qt::red));
        // Gives the stale answer time to be delivered. Without the wait the two checks below could
        // pass merely because nothing had arrived yet.
        QTest::qWait(50);
        QVERIFY(model().qrPending());
        QVERIFY(model().qrPicture().isEmpty());
        answerPng(*m_qrCalls[1].second, pngOf(100, Qt::blue));
        QTRY_VERIFY(!model().qrPending());
        // Red would mean that the first answer was kept. The pixel lies in the middle of the 100
        // px square, away from its edges.
        QCOMPARE(QImage::fromData(model().qrPicture()).pixelColor(50, 50), QColor(Qt::blue));
    }

    void aQuietZoneOfFourModulesSurroundsTheCode() {
        // A 21-module code at 10 px: the finder's first row is 70 dark pixels.
        QImage code(210, 210, QImage::Format_RGB32);
        code.fill(Qt::white);
        // The dark run gives the module size: a finder pattern is 7 modules wide, so 70 px / 7 =
        // 10 px per module. Four modules are then 40 px on each side, and 210 + 2 * 40 = 290.
        for (int x = 0; x < 70; ++x)
            code.setPixel(x, 0, qRgb(0, 0, 0));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        code.save(&buffer, "PNG");
        const QImage padded = QImage::fromData(WebTransferScreenModel::withQuietZone(png));
        QCOMPARE(padded.size(), QSize(290, 290));
        // Column 39 is the last one of the margin and column 40 the first of the code, so this
        // pair of pixels pins the offset exactly.
        QCOMPARE(padded.pixelColor(39, 40), QColor(Qt::white));
        QCOMPARE(padded.pixelColor(40, 40), QColor(Qt::black));
        // Not a code: left as it came.
        const QByteArray blank = pngOf(50, Qt::white);
        // An all-white picture has no dark run to measure, so the very same bytes must come back,
        // not a picture encoded anew.
        QCOMPARE(WebTransferScreenModel::withQuietZone(blank), blank);
    }

    // The toast column is a small notation: two parts joined by a bar stand for a label followed
    // by a place, a single part for the plain failure text. An empty path that the source still
    // reports as shown keeps the label, with the cannot-open text in place of the path.
    void uploadsOpenAndShowTheirPlace_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("toast");
        QTest::newRow("shown") << "/tmp/up/photo.jpg" << true << "viewLocation|/tmp/up/photo.jpg";
        QTest::newRow("empty path") << "" << true << "viewLocation|cannotOpenFile";
        QTest::newRow("not shown") << "/tmp/up/photo.jpg" << false << "cannotOpenFile";
    }
    void uploadsOpenAndShowTheirPlace() {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        QFETCH(QString, toast);
        // Puts the fake straight into a running session without the start button; the model learns
        // of it at refresh().
        m_source.active = true;
        m_source.url = m_source.nextUrl;
        m_source.revealResult = shown;
        m_source.received = {{QStringLiteral("r1"), QStringLiteral("photo.jpg"), 10, path, 0}};
        model().refresh();
        // Runs the event loop until the coroutine has finished, so the toast and the revealed list
        // are final afterwards.
        QCoro::waitFor(model().revealReceivedAsync(0));
        const QStringList parts = toast.split(QLatin1Char('|'));
        // The separator between label and place is one non-ASCII character, written as UTF-8 bytes
        // so that it does not depend on the encoding of the source file.
        const QString expected =
            parts.size() == 2 ? t("viewLocation") + QString::fromUtf8("\xEF\xBC\x9A") +
                                    (parts[1] == QLatin1String("cannotOpenFile") ? t("cannotOpenFile") : parts[1])
                              : t("cannotOpenFile");
        QCOMPARE(m_app.root->toasts().text(), expected);
        // The source is asked exactly once in all three rows, with the path as it came, even when
        // that path is empty.
        QCOMPARE(m_source.revealed, QStringList{path});
    }

    void stopFallsBackToTheStartButton() {
        PageStage stage(*m_app.root, QStringLiteral("DesktopWebTransferPage {}"), QSizeF(900, 1000));
        QVERIFY(stage.click(QStringLiteral("startButton")));
        QTRY_VERIFY(model().active());
        stage.click(QStringLiteral("copyAddressButton"));
        // Compared straight after the click with no retry, so copying has to be done by the time
        // click() returns.
        QCOMPARE(QGuiApplication::clipboard()->text(), m_source.nextUrl);
        QVERIFY(stage.click(QStringLiteral("stopButton")));
        QTRY_VERIFY(!model().active());
        QCOMPARE(m_source.stops, 1);
        QVERIFY(stage.find(QStringLiteral("startButton"))->isVisible());
        // No QR call is answered in this test, so the session also ends without ever having had a
        // picture.
        QVERIFY(model().qrPicture().isEmpty());
    }
};

// Creates the application object before the test object; the pages and the clipboard need it. The
// moc output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WebTransferScreenTest)
#include "tst_web_transfer_screen.moc"
