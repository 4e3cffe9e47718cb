#include <QtTest>

#include <QApplication>

#include <QTemporaryDir>

#include "app/nimbra_app.h"
#include "engine/binary_messenger.h"
#include "host_window.h"
#include "support/fake_lan_services.h"

class HostWindowTest final : public QObject {
    Q_OBJECT

private:
    // The window's app state must neither touch the machine's data folder nor its network.
    QTemporaryDir m_appData;
    FakeLanServices m_fakes;

private slots:
    void initTestCase() {
        QVERIFY(m_appData.isValid());
        qputenv("APPDATA", m_appData.path().toUtf8());
        NimbraApp::setServicesFactory([this]() { return m_fakes.services(); });
    }

    void windowHasTitlePositionAndSizes() {
        InProcessMessenger messenger;
        HostWindow window(messenger, {QStringLiteral("--ignored")});
        QCOMPARE(window.windowTitle(), QStringLiteral("Parlio"));
        QCOMPARE(window.geometry(), QRect(10, 10, 1280, 720));
        QCOMPARE(window.minimumSize(), QSize(720, 500));
        QVERIFY(window.centralWidget() != nullptr);
        QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("NimbraApp"));
        window.show();
        window.resize(100, 100);
        QVERIFY(window.width() >= 720);
        QVERIFY(window.height() >= 500);
    }

    void closingTheWindowEndsTheLoopWithZero() {
        InProcessMessenger messenger;
        HostWindow window(messenger, {});
        window.show();
        QTimer::singleShot(0, &window, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
    }
};

QTEST_MAIN(HostWindowTest)
#include "tst_host_window.moc"
