/*
 * Runs the app root and the QR channel in one process, joined by an InProcessMessenger, and checks
 * the drawn code from the outside. A fake source supplies the address, a click on the start button
 * makes the screen request its code, and the part of the window around the image is saved as a
 * picture. The external zbarimg program then decodes that picture, and its text must equal the
 * address that was put in.
 */
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/page_models.h"
#include "app/web_transfer/web_transfer_screen_model.h"
#include "engine/binary_messenger.h"
#include "qr_code_channel.h"
#include "support/fake_lan_services.h"
#include "support/fake_web_transfer_source.h"
#include "support/page_stage.h"

// The QR code the browser-transfer screen shows, drawn by the host's channel, read back from the
// screen by a standard decoder.
class WebTransferQrTest final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_appData;
    FakeLanServices m_fakes;

private slots:
    void initTestCase() {
        QVERIFY(m_appData.isValid());
        qputenv("APPDATA", m_appData.path().toUtf8());
        QmlWarnings::install();
        NimbraApp::setServicesFactory([this]() { return m_fakes.services(); });
    }

    void theShownCodeReadsAsTheSessionAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("short") << "http://10.20.0.2:41234/s/ABC123";
        QTest::newRow("long address") << "http://192.168.178.254:65000/s/Z9Y8X7";
    }
    void theShownCodeReadsAsTheSessionAddress() {
        QFETCH(QString, url);
        const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (zbar.isEmpty()) {
            QSKIP("zbarimg (zbar-tools) is not installed; scripts/deps.sh installs it");
        }
        // Made before the root, so it outlives the screen that reads it.
        FakeWebTransferSource source;
        source.nextUrl = url;
        InProcessMessenger messenger;
        QrCodeChannel::registerOn(messenger.hostSide());
        std::unique_ptr<NimbraApp> root(createAppRoot(messenger.appSide(), {}));
        root->resize(900, 1000);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        WebTransferScreenModel& model = root->pages().webTransfer();
        model.setSource(source);
        PageStage stage(*root, QStringLiteral("DesktopWebTransferPage {}"), QSizeF(900, 1000));
        QVERIFY(stage.click(QStringLiteral("startButton")));
        QTRY_VERIFY(!model.qrSource().isEmpty());
        auto* image = stage.find(QStringLiteral("qrImage"));
        // A non-empty source only says that a picture was assigned; the grab must wait until the
        // image has loaded it.
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        QCoreApplication::processEvents();
        const QRectF box = image->mapRectToScene(QRectF(0, 0, image->width(), image->height()));
        QCOMPARE(box.size(), QSizeF(220, 220));
        const QString shot =
            renderPath(QStringLiteral("web-transfer-qr-%1.png").arg(QTest::currentDataTag()).replace(' ', '-'));
        // The 20 extra pixels on each side keep a margin around the symbol, which QR readers need
        // to find its edges.
        QVERIFY(root->grabWindow().copy(box.toRect().adjusted(-20, -20, 20, 20)).save(shot));
        QProcess decoder;
        // With --raw the output has no symbol type prefix, and -q drops the statistics, so only
        // the line end is left for trimmed() to remove.
        decoder.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), shot});
        QVERIFY(decoder.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(decoder.readAllStandardOutput()).trimmed(), url);
    }
};

QTEST_MAIN(WebTransferQrTest)
#include "tst_web_transfer_qr.moc"
