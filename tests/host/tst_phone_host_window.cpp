/*
 * Checks that the host window and its file pickers fit a phone's screen when the session is a
 * phone shell's. The surroundings are prepared in initMain, which QTEST_MAIN runs before it
 * creates the application: a screen description for Qt's offscreen platform and the variables that
 * name the session. initTestCase then confirms that the screen really has that size, since the
 * later checks mean nothing on another one. The tests maximize real widgets and compare their
 * frames with the screen's available area, and save pictures of them for viewing.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "app/nimbra_app.h"
#include "engine/binary_messenger.h"
#include "file_selection_channel.h"
#include "host_window.h"
#include "picker_start_folder.h"
#include "support/fake_lan_services.h"
#include "support/quick_test_support.h"

namespace {

// These two numbers feed both the screen description and the limits the tests check against, so a
// change here moves both together.
constexpr int kScreenWidth = 390;
constexpr int kScreenHeight = 844;

// The folder of the screen's description; it lives as long as the program.
QTemporaryDir& platformFolder() {
    // Built at the first call, from initMain, when neither the application nor the test object
    // exists yet. Being static, it keeps the folder and the description in it until the program
    // ends.
    static QTemporaryDir folder;
    return folder;
}

// A rectangle lies inside another (a window's frame in its screen).
QString outside(const QRect& shown, const QRect& screen) {
    // An empty result means it fits; otherwise the text says what stuck out. A frame of 400 x 844
    // at (0,0) on the 390 x 844 screen gives "(0,0 400x844) is not inside (0,0 390x844)". Edges
    // that touch count as inside.
    return screen.contains(shown) ? QString()
                                  : QStringLiteral("(%1,%2 %3x%4) is not inside (%5,%6 %7x%8)")
                                        .arg(shown.x())
                                        .arg(shown.y())
                                        .arg(shown.width())
                                        .arg(shown.height())
                                        .arg(screen.x())
                                        .arg(screen.y())
                                        .arg(screen.width())
                                        .arg(screen.height());
}

} // namespace

// The host in a phone shell's session, on a phone's 390 x 844 screen: its window and its pickers
// fit the screen.
class PhoneHostWindowTest final : public QObject {
    Q_OBJECT

public:
    // Before the application: one offscreen screen of a phone's size, and a phone shell's session.
    static void initMain() {
        const QString config = platformFolder().filePath(QStringLiteral("phone-screen.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            // With 96 for both dpi values and a ratio of 1, nothing is scaled, so sizes in the
            // tests are the screen's own pixels.
            file.write(QStringLiteral("{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"phone\", \"x\": 0, "
                                      "\"y\": 0, \"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                                      "\"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                           .arg(kScreenWidth)
                           .arg(kScreenHeight)
                           .toUtf8());
        }
        // Qt picks its platform plugin while the application is being constructed, so setting this
        // any later would have no effect.
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "Phosh");
        // A value inherited from the shell that starts the tests could otherwise decide the matter
        // in place of the session name.
        qunsetenv("QT_QUICK_CONTROLS_MOBILE");
    }

private:
    QTemporaryDir m_appData;
    QTemporaryDir m_home;
    FakeLanServices m_fakes;

    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void initTestCase() {
        QVERIFY(m_appData.isValid() && m_home.isValid());
        qputenv("APPDATA", m_appData.path().toUtf8());
        qputenv("HOME", m_home.path().toUtf8());
        NimbraApp::setServicesFactory([this]() { return m_fakes.services(); });
        // Proves that the description was written and read. If the file could not be opened in
        // initMain, this is where it shows.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
    }

    void windowTakesTheScreen() {
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {});
        QVERIFY(window);
        QVERIFY(window->phoneSession());
        // No desktop minimum: a shell that honours it could not fit the window.
        QVERIFY2(window->minimumWidth() <= kScreenWidth && window->minimumHeight() <= kScreenHeight,
                 qPrintable(QStringLiteral("%1x%2").arg(window->minimumWidth()).arg(window->minimumHeight())));
        window->show();
        // Maximizing and the first frame both come through the event loop, so they are waited for
        // before the geometry is read.
        QTRY_VERIFY(window->isMaximized());
        QTRY_VERIFY(window->appView().firstFrameSeen());
        QVERIFY2(outside(window->frameGeometry(), screenArea()).isEmpty(),
                 qPrintable(outside(window->frameGeometry(), screenArea())));
        // Maximized, it is as wide as the screen leaves it, and the app's view fills it.
        QVERIFY2(window->width() >= kScreenWidth - 8, qPrintable(QString::number(window->width())));
        // The view is compared with the window's whole size, so a margin, menu or status bar that
        // took room from the app would fail here.
        QWidget* view = window->centralWidget();
        QVERIFY(view);
        QTRY_COMPARE(view->size(), window->size());
        QVERIFY(window->appView().width() <= kScreenWidth);
        QVERIFY(window->appView().height() <= kScreenHeight);
        // A later attempt to make it a desktop window's size is not held at a desktop minimum.
        window->showNormal();
        // 360 is only reachable without the desktop minimum width of 720; with it, the window
        // would stay wider and the comparison would time out.
        window->resize(360, 640);
        QTRY_COMPARE(window->size(), QSize(360, 640));
        window->grab().save(renderPath(QStringLiteral("host-phone-window.png")));
    }

    // Each picker the host opens with no portal to answer fits the screen, its Open and Cancel
    // buttons included.
    void pickerFitsTheScreen_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("filterName");
        QTest::newRow("files") << false << QString();
        QTest::newRow("pictures") << false << QStringLiteral("Images");
        QTest::newRow("folder") << true << QString();
    }
    void pickerFitsTheScreen() {
        QFETCH(bool, folder);
        QFETCH(QString, filterName);
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {});
        QVERIFY(window);
        window->show();
        QTRY_VERIFY(window->isMaximized());

        // The row's data choose the kind: a folder row asks for "directory", an empty filter name
        // for "file", and "Images" for "image". The next check makes sure the request really
        // carries that filter name.
        FileSelectionChannel::Request request =
            FileSelectionChannel::requestForKind(folder ? "directory" : (filterName.isEmpty() ? "file" : "image"));
        QCOMPARE(request.filterName, filterName);
        bool answered = false;
        const FileSelectionChannel::Dialog dialog =
            FileSelectionChannel::widgetDialog(window.get(), std::make_shared<PickerStartFolder>());
        // The callback writes to a local by reference, so the test has to see the picker answered
        // before it returns; the reject() at the end and the wait after it do that.
        QVERIFY(dialog(request, [&answered](std::optional<QStringList>) { answered = true; }));
        QFileDialog* shown = nullptr;
        // The dialog function does not hand out the widget it opens, so the picker is found among
        // the visible top-level widgets.
        const auto findShown = [&shown]() {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* picker = qobject_cast<QFileDialog*>(widget); picker && picker->isVisible()) {
                    shown = picker;
                }
            }
            return shown != nullptr;
        };
        QTRY_VERIFY(findShown());
        QTRY_VERIFY(shown->isMaximized());
        // A layout is not squeezed below its minimum size hint, so a wider hint would push the
        // picker past the screen even when maximized.
        QVERIFY2(shown->minimumSizeHint().width() <= kScreenWidth,
                 qPrintable(QString::number(shown->minimumSizeHint().width())));
        QVERIFY2(outside(shown->frameGeometry(), screenArea()).isEmpty(),
                 qPrintable(outside(shown->frameGeometry(), screenArea())));
        QVERIFY(shown->width() >= kScreenWidth - 8);

        // Every button and field of it lies on the screen.
        auto* buttons = shown->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        const QList<QPushButton*> pushes = buttons->findChildren<QPushButton*>();
        QVERIFY(pushes.size() >= 2);
        int checked = 0;
        for (QWidget* part : shown->findChildren<QWidget*>()) {
            // Passes over what the user cannot see in the picker: hidden parts, parts inside a
            // hidden parent, those without width, and popups that are windows of their own.
            if (!part->isVisibleTo(shown) || part->isWindow() || part->width() <= 0 ||
                !qobject_cast<QWidget*>(part->parent()) || !part->parentWidget()->isVisibleTo(shown)) {
                continue;
            }
            // Of the rest only push buttons and the named fields and views count. Scrolled
            // contents and other inner widgets may rightly be larger than what is shown of them.
            if (!qobject_cast<QPushButton*>(part) && part->objectName() != QLatin1String("fileNameEdit") &&
                part->objectName() != QLatin1String("lookInCombo") && part->objectName() != QLatin1String("listView") &&
                part->objectName() != QLatin1String("treeView") &&
                part->objectName() != QLatin1String("fileTypeCombo")) {
                continue;
            }
            ++checked;
            // The part's corner is mapped to global coordinates, the ones screenArea() uses, so
            // the two rectangles can be compared directly.
            const QRect global(part->mapToGlobal(QPoint(0, 0)), part->size());
            QVERIFY2(outside(global, screenArea()).isEmpty(),
                     qPrintable(part->objectName() + QLatin1Char(' ') + outside(global, screenArea())));
        }
        // Without a least count the loop would pass even if it had skipped everything, for
        // instance after an object name changed.
        QVERIFY2(checked >= 4, qPrintable(QString::number(checked))); // the buttons, the name field, the list
        shown->grab().save(
            renderPath(QStringLiteral("host-phone-picker-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()))));
        // Cancelling must still answer the request; a caller waiting for the picker would
        // otherwise wait for good.
        shown->reject();
        QTRY_VERIFY(answered);
    }
};

QTEST_MAIN(PhoneHostWindowTest)
#include "tst_phone_host_window.moc"
