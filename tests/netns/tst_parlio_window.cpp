#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/lan_sandbox.h"
#include "support/parlio_on_screen.h"

using ParlioScreen::differingShare;
using ParlioScreen::findParlioWindow;
using ParlioScreen::grab;
using ParlioScreen::shotPath;
using ParlioScreen::windowSize;

// Starts the real program under a virtual X server, as a host of a throw-away LAN so that nothing
// it may start on the network reaches this machine's interfaces.
class ParlioWindowTest final : public QObject {
    Q_OBJECT

private slots:
    void opensOneWindowOfTheRightSize() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        if (xvfb.isEmpty() || xwininfo.isEmpty())
            QSKIP("needs Xvfb and xwininfo");
        const QString program = qEnvironmentVariable("PARLIO_BINARY");
        QVERIFY2(QFileInfo::exists(program), "PARLIO_BINARY names the built program");

        LanSandbox lan(1);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir home;
        const QString display = QStringLiteral(":%1").arg(100 + QCoreApplication::applicationPid() % 800);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
        env.insert(QStringLiteral("USERPROFILE"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        // The virtual X server has no GPU; the software scene graph draws into the window itself.
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));

        QProcess* server =
            lan.start(1, xvfb,
                      {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                      env);
        QVERIFY(server->state() != QProcess::NotRunning);
        auto tree = [&]() {
            QProcess info;
            info.setProcessEnvironment(env);
            info.start(xwininfo,
                       {QStringLiteral("-root"), QStringLiteral("-tree"), QStringLiteral("-display"), display});
            info.waitForFinished(5000);
            return QString::fromUtf8(info.readAllStandardOutput());
        };
        QTRY_VERIFY_WITH_TIMEOUT(tree().contains(QStringLiteral("root window")), 10000);

        QProcess* parlio = lan.start(1, program, {}, env);
        QVERIFY(parlio->state() != QProcess::NotRunning);
        static const QRegularExpression window(QStringLiteral("\"Parlio\": \\(.*\\)\\s+1280x720\\+"));
        QTRY_VERIFY_WITH_TIMEOUT(window.match(tree()).hasMatch(), 20000);
        QCOMPARE(parlio->state(), QProcess::Running);

        // The splash first, then the desktop shell; narrower windows switch to the rail and the
        // narrow layout.
        Display* x = XOpenDisplay(display.toLatin1().constData());
        QVERIFY(x);
        const auto closeDisplay = qScopeGuard([x]() { XCloseDisplay(x); });
        ::Window shown = 0;
        QTRY_VERIFY_WITH_TIMEOUT((shown = findParlioWindow(x)) != 0, 10000);
        const QImage splash = grab(x, shown);
        QVERIFY(!splash.isNull());
        QVERIFY(splash.save(shotPath(QStringLiteral("window-splash.png"))));
        // The shell replaces the splash after its 700 ms and the 360 ms fade.
        QImage shell;
        QTRY_VERIFY_WITH_TIMEOUT(differingShare(splash, (shell = grab(x, shown))) > 0.2, 10000);
        QTest::qWait(500); // the fade's last frames
        QVERIFY(grab(x, shown).save(shotPath(QStringLiteral("window-shell-1280.png"))));

        for (const int width : {1000, 800}) {
            XResizeWindow(x, shown, width, 720);
            XSync(x, 0);
            QTRY_COMPARE_WITH_TIMEOUT(windowSize(x, shown).width(), width, 5000);
            QTest::qWait(800); // the sidebar's animation and a few frames
            const QImage picture = grab(x, shown);
            QVERIFY(picture.save(shotPath(QStringLiteral("window-shell-%1.png").arg(width))));
            QVERIFY(!picture.isNull());
        }
        QCOMPARE(parlio->state(), QProcess::Running);
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioWindowTest)
#include "tst_parlio_window.moc"
