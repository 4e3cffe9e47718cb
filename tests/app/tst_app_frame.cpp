/*
 * Runs the app's root window against fake services and checks what the frame sends to the host and
 * shows to the user. Most tests get their window from shownRoot(), change the state or call the
 * frame, let settle() pass replies and a frame through, and then compare items, toasts or recorded
 * calls. A test that counts brightness calls must run serveAppearance() before shownRoot(),
 * because the first call is sent while the window is being shown. init() renews the fixture before
 * each test and data row, so roots are not shared between them.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "app/app_entry.h"
#include "app/app_frame.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/appearance_service.h"
#include "app/localization/app_texts.h"
#include "app/nimbra_app.h"
#include "app/theme/app_theme.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/toast_host.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "services/host_channels/host_channel_error.h"
#include "state/app_state.h"
#include "support/app_root_fixture.h"
#include "support/fake_lan_services.h"
#include "support/quick_test_support.h"

namespace {
// A QCoro task starts running when it is called, so callers may drop the returned task and watch
// `out` instead. `out` must stay alive until the awaited task has ended.
QCoro::Task<> storeAnswer(QCoro::Task<bool> task, std::optional<bool>* out) {
    *out = co_await std::move(task);
}
// The code of the host error the task ends with ("" when it ends without one).
QCoro::Task<> storeError(QCoro::Task<bool> task, QString* code, bool* done) {
    // Either way out of the try block sets `done`, so a caller can tell "ended without a host
    // error" (done, empty code) from "still running". An exception of another type skips that line
    // and leaves `done` false.
    try {
        co_await std::move(task);
    } catch (const HostChannelError& error) {
        *code = error.code();
    }
    *done = true;
}
} // namespace

// The app frame as the host sees it: the Quick window, the brightness it reports, the texts and
// theme that follow the state, and its one toast and one dialog.
class AppFrameTest final : public QObject {
    Q_OBJECT

private:
    AppRootFixture m_app;
    // Calls in order of arrival, as "method:brightness", for example "setBrightness:dark".
    QStringList m_brightnessCalls;

    // Plays the host's end of the appearance channel. The channel object is a temporary, but its
    // handler stays registered with the messenger and goes on receiving calls.
    void serveAppearance() {
        MethodChannel(m_app.messenger->hostSide(), "ondalix/appearance")
            .setMethodCallHandler([this](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> r) {
                m_brightnessCalls.append(QString::fromStdString(call.method) + QLatin1Char(':') +
                                         QString::fromStdString(call.arguments["brightness"].as<std::string>()));
                r->success();
            });
    }

    // Returns null when the root cannot be made or shown, so callers check the result before using
    // it.
    std::unique_ptr<NimbraApp> shownRoot() {
        std::unique_ptr<NimbraApp> root = m_app.newRoot();
        if (!root) {
            return nullptr;
        }
        // The frame's own placeholder home in place of the splash, so the frame is seen alone.
        auto* home = new QQmlComponent(root->engine(), root.get());
        home->setData("import Parlio\nFrameHome {}", QUrl());
        // The home is replaced before the window is shown; after that the splash would already be
        // up. The component has the root as its parent and is deleted with it.
        root->rootObject()->setProperty("home", QVariant::fromValue(home));
        if (!AppRootFixture::show(*root, 1280, 720, true)) {
            return nullptr;
        }
        return root;
    }

    static QQuickItem* item(NimbraApp& root, const char* name) {
        return root.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    // Lets queued replies and the next frame through.
    static void settle(NimbraApp& root) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
        // Grabbing the window renders a frame before it returns, so bindings and layout changes
        // have reached the items by then.
        root.grabWindow();
    }

private slots:
    void initTestCase() {
        // The sessions of the tests' own machine play no part.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("QT_QUICK_CONTROLS_MOBILE");
        QVERIFY(m_app.install());
    }

    // The appearance service is reset by a static call, apart from any root. Without it, state
    // kept from an earlier test could change how many brightness calls the next one sees.
    void init() {
        m_app.renew();
        m_brightnessCalls.clear();
        AppearanceService::resetForTesting();
    }

    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    void firstShowSendsExactlyOneBrightness() {
        serveAppearance();
        auto root = shownRoot();
        QVERIFY(root);
        QVERIFY(item(*root, "frameHomePage"));
        settle(*root);
        QCOMPARE(m_brightnessCalls.size(), 1);
        // Only the method is compared: a new state is in system mode, so the brightness depends on
        // the machine that runs the test.
        QVERIFY(m_brightnessCalls.first().startsWith(QLatin1String("setBrightness:")));
    }

    void themeChangesSendTheirBrightnessAndLanguageChangesNothing() {
        serveAppearance();
        auto root = shownRoot();
        QVERIFY(root);
        AppState& state = root->state();
        // Starts from a known light theme and then forgets the calls made so far, so that the
        // switch to dark below is a real change whatever the platform prefers.
        state.setThemeMode(ThemeMode::light);
        settle(*root);
        m_brightnessCalls.clear();

        QQuickItem* background = item(*root, "frameBackground");
        QVERIFY(background);
        state.setThemeMode(ThemeMode::dark);
        settle(*root);
        QVERIFY(root->theme().isDark());
        // Updated in place: the same items, new colours.
        QCOMPARE(item(*root, "frameBackground"), background);
        // The language changes between the two theme changes, so a brightness call caused by it
        // would appear as an extra entry between "dark" and "light" and fail the comparison.
        state.setLanguage(QStringLiteral("en"));
        settle(*root);
        state.setThemeMode(ThemeMode::light);
        settle(*root);
        QCOMPARE(m_brightnessCalls, QStringList({"setBrightness:dark", "setBrightness:light"}));
        QCOMPARE(root->texts().languageCode(), QStringLiteral("en"));
    }

    void systemModeFollowsThePlatform() {
        serveAppearance();
        auto root = shownRoot();
        QVERIFY(root);
        QCOMPARE(root->state().themeMode(), ThemeMode::system);
        // Replaces the source of the platform's brightness while the window is up. The last call
        // is compared, not the first, since the call made on showing came from the real platform.
        root->frame().setPlatformBrightness([]() { return ThemeBrightness::dark; });
        settle(*root);
        QVERIFY(root->theme().isDark());
        QCOMPARE(m_brightnessCalls.last(), QStringLiteral("setBrightness:dark"));
    }

    void withoutAnyHostHandlerTheFrameStillRuns() {
        auto root = shownRoot();
        QVERIFY(root);
        root->state().setThemeMode(ThemeMode::dark);
        settle(*root);
        QVERIFY(item(*root, "frameHomePage"));
        // Showing the window also starts the services; the recorded discovery start proves that
        // the unanswered appearance call did not hold this up.
        QTRY_VERIFY(m_app.fakes->log.calls.contains(QStringLiteral("discovery.start")));
    }

    // With no host handler nothing opens; the view that asked may go while the host is asked.
    void aLinkOrMailThatDoesNotOpenSaysSoWhileItsViewIsShown_data() {
        QTest::addColumn<bool>("mail");
        QTest::addColumn<QString>("viewAfterAsking"); // shown, hidden, parentHidden, removed, destroyed
        QTest::addColumn<QString>("toast");
        // Gives ten rows: link and mail, each with the view shown and with the four ways it can
        // go. An empty `toast` means that no toast may be visible.
        for (const bool mail : {false, true}) {
            const QString toast =
                mail ? QStringLiteral("Unable to open the email app") : QStringLiteral("Unable to open the link");
            const char* what = mail ? "mail" : "link";
            QTest::addRow("%s, view shown", what) << mail << "shown" << toast;
            for (const char* gone : {"hidden", "parentHidden", "removed", "destroyed"}) {
                QTest::addRow("%s, view %s", what, gone) << mail << gone << QString();
            }
        }
    }
    void aLinkOrMailThatDoesNotOpenSaysSoWhileItsViewIsShown() {
        QFETCH(bool, mail);
        QFETCH(QString, viewAfterAsking);
        QFETCH(QString, toast);
        auto root = shownRoot();
        QVERIFY(root);
        root->state().setLanguage(QStringLiteral("en"));
        // The view sits in a holder of its own, so that the parent can be hidden without touching
        // the window's content item.
        auto* holder = new QQuickItem(root->contentItem());
        auto* view = new QQuickItem(holder);
        QCoro::Task<bool> asking =
            mail ? root->frame().openFeedbackMailAsync(view)
                 : root->frame().openExternalLinkAsync(QStringLiteral("https://example.org/"), view);
        // No event loop runs between the request above and waitFor() below, so the view changes
        // before any queued reply is handled.
        if (viewAfterAsking == QLatin1String("hidden")) {
            view->setVisible(false);
        } else if (viewAfterAsking == QLatin1String("parentHidden")) {
            // The view's own flag stays set here; it stops being visible through its parent, so a
            // check of that flag alone would miss this case.
            holder->setVisible(false);
        } else if (viewAfterAsking == QLatin1String("removed")) {
            // Takes the view out of the window while the object lives on, still owned by `holder`
            // as its QObject parent.
            view->setParentItem(nullptr);
        } else if (viewAfterAsking == QLatin1String("destroyed")) {
            delete view;
            view = nullptr;
        }
        // The caller gets false in every row, even with the view destroyed; only the toast depends
        // on the view.
        QVERIFY(!QCoro::waitFor(std::move(asking)));
        QCOMPARE(root->toasts().isVisible(), !toast.isEmpty());
        if (!toast.isEmpty()) {
            QCOMPARE(root->toasts().text(), toast);
            settle(*root);
            QCOMPARE(item(*root, "toast")->isVisible(), true);
        }
        // The view goes first: deleting it takes it off the holder's list of children, whereas the
        // holder would delete it too and leave this pointer dangling. In the destroyed row the
        // pointer is null and delete does nothing.
        delete view;
        delete holder;
    }

    // An error the host answers is no "not opened": it goes on to the caller, and no toast says
    // the link or the mail could not be opened.
    void aHostErrorGoesOnToTheCallerWithoutAToast_data() {
        QTest::addColumn<bool>("mail");
        QTest::newRow("link") << false;
        QTest::newRow("mail") << true;
    }
    void aHostErrorGoesOnToTheCallerWithoutAToast() {
        QFETCH(bool, mail);
        auto root = shownRoot();
        QVERIFY(root);
        root->state().setLanguage(QStringLiteral("en"));
        const MethodChannel links(m_app.messenger->hostSide(), "ondalix/external_links");
        links.setMethodCallHandler([](const StandardCodec::MethodCall&, std::unique_ptr<MethodResultSink> sink) {
            sink->error("open_failed", "the opener broke");
        });
        auto* view = new QQuickItem(root->contentItem());
        QCoro::Task<bool> asking = mail ? root->frame().openFeedbackMailAsync(view)
                                        : root->frame().openExternalLinkAsync(QStringLiteral("https://example.org/"), view);
        QString code;
        bool done = false;
        // The error would be thrown to whoever awaits the task, so storeError() catches it and
        // keeps the code. A plain "not opened" would end with an empty code and fail the
        // comparison below.
        storeError(std::move(asking), &code, &done);
        QTRY_VERIFY(done);
        links.setMethodCallHandler({});
        QCOMPARE(code, QStringLiteral("open_failed"));
        QVERIFY(!root->toasts().isVisible());
        delete view;
    }

    void copiedDiagnosticsStayUntilDismissed() {
        auto root = shownRoot();
        QVERIFY(root);
        root->state().setLanguage(QStringLiteral("en"));
        TransferMessage message;
        message.id = QStringLiteral("local-1");
        message.contactId = QStringLiteral("od-windows-peer");
        message.fileName = QStringLiteral("a.bin");
        // The message is built here and never enters the history, so the copied text has to come
        // from the argument itself.
        root->frame().copyTransferDiagnostics(message);
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("local-1")));
        QCOMPARE(root->toasts().actionLabel(), QStringLiteral("OK"));
        QTest::qWait(50);
        QVERIFY(root->toasts().isVisible());
        // Triggering the toast's action is what takes it down, the same path as pressing its OK
        // label.
        root->toasts().triggerAction();
        QVERIFY(!root->toasts().isVisible());
    }

    void sevenQuickTapsOnTheVersionLineToggleDiagnostics() {
        auto root = shownRoot();
        QVERIFY(root);
        root->state().setLanguage(QStringLiteral("en"));
        settle(*root);
        QQuickItem* line = item(*root, "versionLine");
        QVERIFY(line);
        // The centre is taken in scene coordinates, which mouseClick() expects for a window, and
        // after settle(), when the line has its final place.
        const QPoint centre = line->mapToScene(QPointF(line->width() / 2, line->height() / 2)).toPoint();
        // The taps follow each other without a settle between them, as they must be quick to count
        // together.
        for (int i = 0; i < 7; ++i) {
            QTest::mouseClick(root.get(), Qt::LeftButton, {}, centre);
        }
        QVERIFY(root->state().transferDiagnosticsEnabled());
        QCOMPARE(root->toasts().text(),
                 QStringLiteral("Diagnostics enabled. Failed transfers now show Copy diagnostics"));
        // The count has to begin again after a toggle: tap 7 turns diagnostics on and tap 14 turns
        // them off.
        for (int i = 0; i < 7; ++i) {
            QTest::mouseClick(root.get(), Qt::LeftButton, {}, centre);
        }
        QVERIFY(!root->state().transferDiagnosticsEnabled());
        QCOMPARE(root->toasts().text(), QStringLiteral("Diagnostics disabled"));
    }

    void theConfirmationDialogAnswersByItsButtons() {
        auto root = shownRoot();
        QVERIFY(root);
        std::optional<bool> answer;
        auto ask = [&]() {
            // Clearing the optional first keeps the answer of the previous round from satisfying
            // the next wait; "no answer yet" and "false" stay apart.
            answer.reset();
            storeAnswer(root->confirmation().ask(QStringLiteral("Delete"), QStringLiteral("Sure?"),
                                                 QStringLiteral("Delete"), true),
                        &answer);
        };
        auto click = [&](const char* name) {
            settle(*root);
            // Searches from the window's content item, not from the root object as item() does,
            // because a popup's items lie in the window's overlay.
            auto* button =
                root->rootObject()->window()->contentItem()->findChild<QQuickItem*>(QString::fromLatin1(name));
            QVERIFY(button);
            const QPoint p = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
            QTest::mouseClick(root.get(), Qt::LeftButton, {}, p);
        };
        ask();
        click("confirmAction");
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, true);
        ask();
        click("confirmCancel");
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, false);
        ask();
        settle(*root);
        // Escape must end the question as a refusal. If it just closed the dialog, the awaiting
        // task would never finish and the wait below would time out.
        QTest::keyClick(root.get(), Qt::Key_Escape);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, false);
        QVERIFY(!root->confirmation().isOpen());
    }

    // The home shell picks the phone frame in a phone shell's session, read from the environment
    // the program starts in, and the desktop layout everywhere else.
    void homeShellFollowsThePhoneSession_data() {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<QByteArray>("mobile");
        QTest::addColumn<bool>("phone");
        // A null byte array stands for a variable that is not set at all, which differs from one
        // set to an empty value.
        QTest::newRow("no session names") << QByteArray() << QByteArray() << false;
        QTest::newRow("GNOME") << QByteArray("GNOME") << QByteArray() << false;
        // The variable is a colon-separated list, so one phone entry among others is enough.
        QTest::newRow("Phosh in the list") << QByteArray("Phosh:GNOME") << QByteArray() << true;
        QTest::newRow("Plasma Mobile") << QByteArray("KDE:Plasma Mobile") << QByteArray() << true;
        QTest::newRow("mobile controls") << QByteArray("KDE") << QByteArray("1") << true;
    }
    void homeShellFollowsThePhoneSession() {
        QFETCH(QByteArray, desktop);
        QFETCH(QByteArray, mobile);
        QFETCH(bool, phone);
        const auto setOrUnset = [](const char* name, const QByteArray& value) {
            if (value.isNull()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        };
        setOrUnset("XDG_CURRENT_DESKTOP", desktop);
        setOrUnset("QT_QUICK_CONTROLS_MOBILE", mobile);
        std::unique_ptr<NimbraApp> root = m_app.newRoot();
        // The variables are needed while the root is made, and are removed before the first check
        // that could end the test, so a failure here cannot turn a later test into a phone
        // session.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("QT_QUICK_CONTROLS_MOBILE");
        QVERIFY(root);
        root->shell().setTimeScale(0); // no splash wait
        // The window has a phone's size in the desktop rows as well, which shows that the session
        // decides the shell and not the width.
        QVERIFY(AppRootFixture::show(*root, 390, 844));
        // Walks the visual tree, so items whose QObject parent lies elsewhere are found too. A
        // std::function is needed because the lambda calls itself through the captured reference.
        const std::function<QQuickItem*(QQuickItem*, const QString&)> find = [&find](QQuickItem* at,
                                                                                   const QString& name) {
            if (!at || at->objectName() == name) {
                return at;
            }
            for (QQuickItem* child : at->childItems()) {
                if (QQuickItem* found = find(child, name)) {
                    return found;
                }
            }
            // The cast gives this return the same type as the others; a bare nullptr would make
            // the lambda's deduced return type ambiguous.
            return static_cast<QQuickItem*>(nullptr);
        };
        QQuickItem* content = root->contentItem();
        QTRY_VERIFY(find(content, QStringLiteral("homeShell")));
        QTRY_VERIFY(find(content, phone ? QStringLiteral("mobileShell") : QStringLiteral("desktopShell")));
        // Checked after the expected shell has appeared; earlier, the absence of the other one
        // would prove nothing.
        QVERIFY(!find(content, phone ? QStringLiteral("desktopShell") : QStringLiteral("mobileShell")));
        if (phone) {
            settle(*root);
            // The phone rows all write to this one name, so the picture of the last one run
            // remains.
            QVERIFY(root->grabWindow().save(renderPath(QStringLiteral("home-shell-phone-session.png"))));
        }
    }

    void framePicturesInBothThemesAndTwoLanguages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::newRow("en-light") << "en" << false;
        QTest::newRow("en-dark") << "en" << true;
        QTest::newRow("zh-light") << "zh-Hans" << false;
        QTest::newRow("zh-dark") << "zh-Hans" << true;
    }
    void framePicturesInBothThemesAndTwoLanguages() {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        auto root = shownRoot();
        QVERIFY(root);
        root->state().setLanguage(language);
        root->state().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        settle(*root);
        const QImage picture = root->grabWindow();
        // This is the size shownRoot() asks for, in image pixels, so it holds at a device pixel
        // ratio of 1.
        QCOMPARE(picture.size(), QSize(1280, 720));
        const QString path = renderPath(QStringLiteral("frame-%1-%2.png").arg(language, dark ? "dark" : "light"));
        QVERIFY(picture.save(path));
        // The background's own gradient at the bottom edge, far from any glow.
        const QColor corner = picture.pixelColor(4, 715);
        // Lightness runs from 0 to 255, and the wide limits leave room for changes to the
        // gradient. On failure the message gives the colour found.
        QVERIFY2(dark ? corner.lightness() < 60 : corner.lightness() > 220, qPrintable(corner.name()));
        auto* tagline = item(*root, "frameTagline");
        QVERIFY(tagline);
        // Compared with the text table and not a literal, so the check covers the language switch
        // and survives a new wording.
        QCOMPARE(tagline->property("text").toString(), AppTexts::lookup(language, QStringLiteral("defaultSignature")));
    }
};

QTEST_MAIN(AppFrameTest)
#include "tst_app_frame.moc"
