/*
 * Drives the real application window through Qt Test and checks the splash, the shell's sidebar,
 * top bars, pages, dialogs and tooltips by their sizes, texts and drawn pixels. A test gets a root
 * either still on its splash or with the shell fully loaded, finds items in the scene by object
 * name, sends mouse clicks or changes the model, and then compares the result. One fixture is
 * shared by the tests: it is installed once and renewed before each test row, while the root is a
 * local that dies with its test. Durations are multiplied by one time scale, so waits and lower
 * bounds are written as the unscaled milliseconds times that scale. Fake data reaches the shell
 * through replaceable source functions or straight through the history state, and some tests also
 * save pictures of what was drawn.
 */
#include <cmath>

#include <QBuffer>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/localization/app_texts.h"
#include "app/nimbra_app.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/toast_host.h"
#include "engine/binary_messenger.h"
#include "state/app_state.h"
#include "state/history/message_history.h"
#include "support/app_root_fixture.h"
#include "support/fake_lan_services.h"
#include "support/picture_avatar.h"
#include "support/quick_test_support.h"
#include "utils/clock.h"

namespace {

// Splash and shell animations run at this fraction of their time.
constexpr qreal kTimeScale = 0.2;

// The number gives both the identity and the age: message 3 is "m3", "file-3.bin", and lies three
// seconds before the fixed base time, so a higher number is an older message. The fixed base keeps
// the order the same on each run. The product is computed as an int, so n has to stay below 2148.
TransferMessage historyMessage(int n, TransferStatus status, TransferDirection direction) {
    TransferMessage m;
    m.id = QStringLiteral("m%1").arg(n);
    m.contactId = QStringLiteral("peer");
    m.kind = TransferKind::file;
    m.direction = direction;
    m.status = status;
    m.fileName = QStringLiteral("file-%1.bin").arg(n);
    m.bytes = 10;
    m.timestamp = DateTime::fromMicros(1'700'000'000'000'000 - n * 1'000'000);
    return m;
}

// Stands in for an asynchronous source that already knows its result. A QCoro task starts running
// when it is called, so the value is ready when the task is returned.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// One conversation for the pictures: texts, a picture group and files in the states that change
// how a bubble and a history row look.
QList<TransferMessage> pictureConversation() {
    // Read once, so the messages keep exact one-minute steps between them however long it takes to
    // make them.
    const std::int64_t now = DateTime::nowLocal(Clock::system()).micros;
    int n = 0;
    // Holds the counter by reference and raises it with each call, so the order of the calls below
    // is also the order of the ids and of the times. Reordering two calls reorders the
    // conversation.
    const auto make = [&](TransferKind kind, TransferDirection direction, TransferStatus status, const QString& name) {
        TransferMessage m;
        m.id = QStringLiteral("p%1").arg(++n);
        m.contactId = QStringLiteral("od-windows-pictures01");
        m.kind = kind;
        m.direction = direction;
        m.status = status;
        // Texts, the clipboard entry and the picture group pass an empty name and so keep the
        // default file name and size; the named ones get 2.4 MB.
        if (!name.isEmpty()) {
            m.fileName = name;
            m.bytes = 2'400'000;
        }
        // The counter was already raised for the id, so the first message is 39 minutes old and
        // the ninth, the last one, 31 minutes. The long literal keeps the product in 64 bits.
        m.timestamp = DateTime::fromMicros(now - (40 - n) * 60'000'000LL);
        return m;
    };
    using K = TransferKind;
    using D = TransferDirection;
    using S = TransferStatus;
    QList<TransferMessage> all;
    TransferMessage hello = make(K::text, D::incoming, S::received, {});
    hello.text = QStringLiteral("Morning! The photos from Saturday are coming your way.");
    all << hello;
    TransferMessage reply = make(K::text, D::outgoing, S::sent, {});
    reply.text = QStringLiteral("Great, send them over.");
    all << reply;
    TransferMessage clip = make(K::clipboard, D::incoming, S::received, {});
    clip.text = QStringLiteral("https://example.org/booking/4411");
    all << clip;
    TransferMessage group = make(K::image, D::incoming, S::received, {});
    // Four small pictures are painted in memory with hues 0, 70, 140 and 210, so they can be told
    // apart in the group and no image file is needed.
    for (int i = 0; i < 4; ++i) {
        QImage image(64, 40, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 70, 140, 220));
        QByteArray bytes;
        // The buffer writes into the byte array beside it, so the encoded PNG is in that array
        // once the save returns and can be turned into base64 below.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        group.attachments.append(
            TransferAttachment{QStringLiteral("saturday-%1.png").arg(i), 4096, QString::fromLatin1(bytes.toBase64()), {}});
    }
    all << group;
    all << make(K::file, D::incoming, S::received, QStringLiteral("quarterly-report-final-version.pdf"));
    TransferMessage sending = make(K::file, D::outgoing, S::sending, QStringLiteral("budget-2026.xlsx"));
    // 600,000 of the 2,400,000 bytes set by the helper, so the transfer is drawn a quarter done.
    sending.transferredBytes = 600'000;
    all << sending;
    all << make(K::folderZip, D::outgoing, S::sent, QStringLiteral("Holiday"));
    all << make(K::file, D::outgoing, S::rejected, QStringLiteral("contract.docx"));
    all << make(K::audio, D::incoming, S::pending, QStringLiteral("voice-memo.m4a"));
    return all;
}

} // namespace

// The splash, the desktop shell's frame and its sidebar, top bar and dialogs, drawn for real.
class DesktopShellTest final : public QObject {
    Q_OBJECT

private:
    // Outlives the roots, which are locals of the tests. Behaviour of its fakes that matters at
    // start-up has to be set before a root is made from it.
    AppRootFixture m_app;

    // Gives a root that is on screen but may still show its splash. Failure is returned as null,
    // because the QVERIFY macros return without a value and cannot be used in a function with a
    // result; the caller verifies the pointer.
    std::unique_ptr<NimbraApp> shownRoot(int width = 1280, int height = 760) {
        std::unique_ptr<NimbraApp> root = m_app.newRoot();
        if (!root) {
            return nullptr;
        }
        // Set before the window is shown, because the splash's minimum starts counting with the
        // first frame.
        root->shell().setTimeScale(kTimeScale);
        if (!AppRootFixture::show(*root, width, height, true)) {
            return nullptr;
        }
        return root;
    }

    // The shown root with the splash over and the services started.
    std::unique_ptr<NimbraApp> shellRoot(int width = 1280, int height = 760) {
        auto root = shownRoot(width, height);
        // Generous: a sanitized build on a loaded machine takes seconds to build the shell.
        constexpr int kLoadMs = 30000;
        // The conditions run in this order and stop at the first failure, so a null root is never
        // used. First the splash item must be gone and the shell present, then the services must
        // have left their starting state, and last the pages must be built. A failed start also
        // leaves the starting state, which lets tests of failing services use this helper.
        if (!root ||
            !QTest::qWaitFor([&]() { return !item(*root, "splashView") && item(*root, "desktopShell"); }, kLoadMs) ||
            !QTest::qWaitFor([&]() { return root->state().lanServicesState() != LanServicesState::starting; },
                             kLoadMs) ||
            !AppRootFixture::waitUntilBuilt(*root, kLoadMs)) {
            return nullptr;
        }
        // Lets the first layout and short animations finish, so a test can measure sizes straight
        // away.
        settle(*root);
        return root;
    }

    // Every item of the scene by name: repeated items and popups are found through the item tree.
    static QList<QQuickItem*> named(NimbraApp& root, const QString& name) {
        // Walks the visual tree breadth first, from a queue: a node is taken from the front and
        // its children go to the back. Matches therefore come with the shallowest first, hidden
        // items are included, and the list is empty when nothing has the name.
        QList<QQuickItem*> found;
        QList<QQuickItem*> open{root.contentItem()};
        while (!open.isEmpty()) {
            QQuickItem* next = open.takeFirst();
            if (next->objectName() == name) {
                found.append(next);
            }
            open.append(next->childItems());
        }
        return found;
    }

    // The first match whether it is visible or not, or null. This answers whether an item exists
    // at all, as when checking that the splash has been removed.
    static QQuickItem* item(NimbraApp& root, const QString& name) {
        const QList<QQuickItem*> all = named(root, name);
        return all.isEmpty() ? nullptr : all.first();
    }

    // The first match that is really visible; Qt reports an item inside a hidden parent as not
    // visible. Pages that are kept alive may hold items of the same name, so this picks the one on
    // the current page. Null means absent or hidden.
    static QQuickItem* shown(NimbraApp& root, const QString& name) {
        for (QQuickItem* i : named(root, name)) {
            if (i->isVisible()) {
                return i;
            }
        }
        return nullptr;
    }

    // The item of a tooltip shown anywhere in the window (its QObject parent is the ToolTip).
    static QQuickItem* shownToolTip(NimbraApp& root) {
        // The same walk as the search by name, but it ends at the first hit. The tooltip is
        // recognised by its class name at run time, which needs no private Qt header.
        QList<QQuickItem*> open{root.contentItem()};
        while (!open.isEmpty()) {
            QQuickItem* next = open.takeFirst();
            if (next->isVisible() && next->parent() && next->parent()->inherits("QQuickToolTip")) {
                return next;
            }
            open.append(next->childItems());
        }
        return nullptr;
    }

    // Delivers pending events, waits 200 ms at the test's scale plus 20 ms, that is 60 ms, and
    // then grabs the window. The grab is thrown away; it is made because it forces a frame, which
    // brings the layout and positions up to date.
    static void settle(NimbraApp& root) {
        QCoreApplication::processEvents();
        QTest::qWait(qRound(200 * kTimeScale) + 20);
        root.grabWindow();
    }

    // Clicks the middle of the item through the window, so the usual hit testing decides who
    // receives it and an item lying on top would take the click. The target must not be null.
    // Events posted by the handler are processed before the return; animations and dialogs may
    // need a further wait.
    static void click(NimbraApp& root, QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&root, Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }

    // One view made by QML in the root's engine, placed in its window at a width.
    static QQuickItem* make(NimbraApp& root, const QByteArray& qml, qreal width) {
        // The source is given as data, with the imports put in front, so callers write just the
        // element itself. If it does not compile or is not a visual item, the errors are printed
        // and null is returned.
        QQmlComponent component(root.engine());
        component.setData("import QtQuick\nimport Parlio\nimport Parlio.Core\n" + qml, QUrl());
        auto* made = qobject_cast<QQuickItem*>(component.create());
        if (!made) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        // This sets the visual parent, not the owner, so the caller holds the item in a unique
        // pointer declared after the root. It is then deleted while the window and its engine
        // still exist.
        made->setParentItem(root.contentItem());
        // Keeps the item above the shell that fills the same window.
        made->setZ(100);
        // A negative width leaves the item at its own implicit width, which the badge test needs
        // because the width is what it measures.
        if (width >= 0) {
            made->setWidth(width);
        }
        return made;
    }

private slots:
    // Qt Test runs this once before the first test, and a failure here stops the whole run.
    void initTestCase() { QVERIFY(m_app.install()); }

    // Runs before each test function and again before each of its data rows, so rows do not depend
    // on one another.
    void init() { m_app.renew(); }

    // Runs after each row, when the test's local root has already been destroyed, so messages from
    // its teardown come before this check too.
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    void splashShowsItsMinimumThenFadesToTheShellOnce() {
        QElapsedTimer clock;
        // Started before the root is made, so the elapsed time covers the whole splash and the
        // lower bounds below hold however slow the load is.
        clock.start();
        std::unique_ptr<NimbraApp> root = m_app.newRoot();
        QVERIFY(root);
        // The root is made with the splash alone: the shell and the dialog load behind it.
        QVERIFY(item(*root, "splashView"));
        QVERIFY(!item(*root, "desktopShell"));
        QVERIFY(!item(*root, "homeShell"));
        QCOMPARE(root->rootObject()->findChild<QObject*>(QStringLiteral("confirmDialog")), nullptr);
        // Connected before the window is shown, so no emission can be missed and the count of one
        // at the end is exact.
        QSignalSpy homeDrawn(root.get(), &NimbraApp::homeDrawn);
        root->shell().setTimeScale(kTimeScale);
        // The minimum counts from the first frame, not from the root's making.
        QTest::qWait(qRound(700 * kTimeScale) + 50);
        // The hidden window has waited 190 ms by now, more than the scaled minimum of 140 ms. A
        // minimum counted from the making of the root would already be over.
        QVERIFY(!root->frame().splashMinimumOver());
        QVERIFY(AppRootFixture::show(*root, 1280, 760, true));
        QVERIFY(item(*root, "signalRings"));
        QVERIFY(!shown(*root, "desktopShell"));
        QCOMPARE(homeDrawn.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(shown(*root, "desktopShell"), 30000);
        QVERIFY(clock.elapsed() >= qint64(700 * kTimeScale));
        // The signal may have come before this line or be about to come; waiting alone would time
        // out in the first case.
        QVERIFY(homeDrawn.count() == 1 || homeDrawn.wait(2000));
        QTRY_VERIFY_WITH_TIMEOUT(!item(*root, "splashView"), 5000);
        // 700 ms and the 360 ms fade, scaled.
        QVERIFY(clock.elapsed() >= qint64(1060 * kTimeScale));
        // Kept to compare addresses later: an equal pointer shows that the shell was not built a
        // second time.
        QQuickItem* shell = item(*root, "desktopShell");
        QCOMPARE(item(*root, "splashNext")->opacity(), 1.0);

        // Language and theme changes touch nearly the whole interface, so they are used to show
        // that neither brings the splash back nor rebuilds the shell.
        root->state().setLanguage(QStringLiteral("en"));
        root->state().setThemeMode(ThemeMode::dark);
        settle(*root);
        // 212 ms, the length of a full splash with its fade, so a second run would have had time
        // to begin and to emit its signal again.
        QTest::qWait(qRound(1060 * kTimeScale));
        QVERIFY(!item(*root, "splashView"));
        QCOMPARE(item(*root, "desktopShell"), shell);
        QCOMPARE(homeDrawn.count(), 1);
    }

    // A window closed while the shell still loads behind the splash goes without a trace, at
    // any point of the load.
    void aRootClosedWhileTheShellLoadsGoesCleanly_data() {
        // Minus one stands for a root that is destroyed without ever being shown.
        QTest::addColumn<int>("afterMs");
        QTest::newRow("before it is shown") << -1;
        QTest::newRow("at once") << 0;
        QTest::newRow("after 20 ms") << 20;
        QTest::newRow("after 80 ms") << 80;
    }
    void aRootClosedWhileTheShellLoadsGoesCleanly() {
        QFETCH(int, afterMs);
        std::unique_ptr<NimbraApp> root = m_app.newRoot();
        QVERIFY(root);
        if (afterMs >= 0) {
            root->resize(1280, 760);
            root->show();
            QTest::qWait(afterMs);
        }
        // Checks that the shell is indeed not on screen yet, since otherwise the row would test an
        // ordinary close.
        QVERIFY(!shown(*root, "desktopShell"));
        root.reset();
        // Events still queued from the load are delivered with the root gone, so a leftover
        // callback that uses it would fail inside this test and not in a later one.
        QCoreApplication::processEvents();
    }

    // A question asked while the dialog still loads behind the splash is shown once it is there.
    void aQuestionAskedBeforeTheDialogLoadedIsShown() {
        std::unique_ptr<NimbraApp> root = m_app.newRoot();
        QVERIFY(root);
        // Starts as true, the opposite of what is answered below, so the final check can pass only
        // if the answer really arrived.
        bool answer = true;
        bool answered = false;
        // The coroutine uses the captures of this lambda after it is resumed, so the lambda needs
        // a name that lives until the answer has come. Calling a temporary one would leave those
        // captures dangling.
        auto asking = [&]() -> QCoro::Task<> {
            answer = co_await root->confirmation().ask(QStringLiteral("Title"), QStringLiteral("Message"),
                                                       QStringLiteral("Go"));
            answered = true;
        };
        // Runs up to the first wait inside ask and returns, so the question is pending before the
        // window is shown and before the dialog exists.
        asking();
        root->shell().setTimeScale(kTimeScale);
        QVERIFY(AppRootFixture::show(*root, 1280, 760, true));
        QObject* popup = nullptr;
        // The assignment inside the condition keeps the object found by the last try, so the lines
        // below need not search again.
        QTRY_VERIFY_WITH_TIMEOUT((popup = root->rootObject()->findChild<QObject*>(QStringLiteral("confirmDialog"))), 10000);
        QTRY_VERIFY(popup->property("opened").toBool());
        // Answers through the same object that was asked, not by a click; this resumes the waiting
        // coroutine, and the dialog then has to close by itself.
        root->confirmation().answer(false);
        QTRY_VERIFY(answered);
        QVERIFY(!answer);
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    // Uses the root that is still on its splash, because the helper for the shell returns only
    // after these items are gone. The least width works out as 2 × (112 + 1.6) = 227.2 px.
    void theRingsHaveRoomBeyondTheMark() {
        auto root = shownRoot();
        QVERIFY(root);
        QQuickItem* rings = item(*root, "signalRings");
        QQuickItem* mark = item(*root, "splashMark");
        QVERIFY(rings && mark);
        // The widest ring (112 px radius and its stroke) fits the painter's own square.
        QVERIFY(rings->width() >= 2 * (112 + 1.6));
        QVERIFY(rings->width() > mark->width());
    }

    // The rows lie on both sides of each threshold: 1100 is still expanded and 1099 is a rail, 860
    // is still a rail and 859 is narrow. Rail and narrow share the 72 px sidebar, so the width
    // alone does not tell them apart.
    void densityFollowsTheWindowWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("density");
        QTest::addColumn<int>("sidebar");
        QTest::newRow("1100") << 1100 << int(DesktopShellModel::Expanded) << 248;
        QTest::newRow("1099") << 1099 << int(DesktopShellModel::Rail) << 72;
        QTest::newRow("860") << 860 << int(DesktopShellModel::Rail) << 72;
        QTest::newRow("859") << 859 << int(DesktopShellModel::Narrow) << 72;
    }
    void densityFollowsTheWindowWidth() {
        QFETCH(int, width);
        QFETCH(int, density);
        QFETCH(int, sidebar);
        // The rule is first checked as a plain function and then through a real window, so a
        // failure shows whether the rule or its binding to the window is wrong.
        QCOMPARE(DesktopShellModel::densityForWidth(width), density);
        auto root = shellRoot(width);
        QVERIFY(root);
        QQuickItem* shell = item(*root, "desktopShell");
        QCOMPARE(shell->property("density").toInt(), density);
        QTRY_COMPARE(item(*root, "desktopSidebar")->width(), qreal(sidebar));
        QCOMPARE(item(*root, "desktopChatsPage")->property("density").toInt(), density);
        // A picture avatar keeps the header's corners of 12, wide (48 px) and compact (40 px).
        UserProfileChanges changes;
        changes.avatarImageBase64 = pictureAvatar(QColor(0xE0, 0x7A, 0x2F));
        root->state().updateProfile(root->state().profile().copyWith(changes));
        settle(*root);
        // The expanded and the compact sidebar use different avatar items, so the name to look for
        // follows the density.
        QQuickItem* avatar = shown(*root, density == DesktopShellModel::Expanded ? "sidebarAvatar" : "sidebarAvatarCompact");
        QVERIFY(avatar);
        QCOMPARE(avatar->width(), density == DesktopShellModel::Expanded ? 48.0 : 40.0);
        const QRect box = avatar->mapRectToScene(QRectF(0, 0, avatar->width(), avatar->height())).toRect();
        // The radius is measured on the drawn picture, as a property would not show whether the
        // image itself is clipped.
        const double radius = shownCornerRadius(root->grabWindow(), box);
        // The range leaves room for smoothed edges around 12. It still rejects square corners, and
        // also a full circle, which would measure 24 at 48 px and 20 at 40 px.
        QVERIFY2(radius > 8 && radius < 16, qPrintable(QString::number(radius)));
    }

    // Going from 1200 to 1000 crosses the limit at 1100, so the sidebar has to travel from 248 to
    // 72 px.
    void sidebarAnimatesWhenTheWindowCrossesTheThreshold() {
        auto root = shellRoot(1200);
        QVERIFY(root);
        QQuickItem* sidebar = item(*root, "desktopSidebar");
        QCOMPARE(sidebar->width(), 248.0);
        root->resize(1000, 760);
        QCoreApplication::processEvents();
        // Read after a single round of events: a width that was simply assigned would already be
        // 72 here.
        QVERIFY(sidebar->width() > 72); // animated, not switched
        QTRY_COMPARE(sidebar->width(), 72.0);
    }

    // One digit fits in a circle, while two digits or "99+" stretch the badge into a pill. 99 and
    // 100 are the two sides of the cap.
    void badgeShowsTheCountUpTo99_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("circle");
        QTest::newRow("7") << 7 << "7" << true;
        QTest::newRow("99") << 99 << "99" << false;
        QTest::newRow("100") << 100 << "99+" << false;
    }
    void badgeShowsTheCountUpTo99() {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(bool, circle);
        auto root = shellRoot();
        QVERIFY(root);
        for (const bool compact : {false, true}) {
            // The badge of one round is deleted before the next is made, and the last one before
            // the root.
            std::unique_ptr<QQuickItem> badge(make(*root,
                                                   QStringLiteral("UnreadBadge { count: %1; compact: %2 }")
                                                       .arg(count)
                                                       .arg(compact ? "true" : "false")
                                                       .toUtf8(),
                                                   -1));
            QVERIFY(badge);
            QCOMPARE(badge->findChild<QQuickItem*>(QStringLiteral("unreadBadgeText"))->property("text").toString(),
                     text);
            QCOMPARE(badge->height(), compact ? 16.0 : 22.0);
            // A circle is recognised by equal sides, and the comparison with the expected flag
            // also requires the longer texts to make it wider than tall.
            QCOMPARE(badge->width() == badge->height(), circle);
            QVERIFY(badge->width() >= badge->height());
        }
    }

    void noUnreadMessagesShowNoBadge() {
        auto root = shellRoot();
        QVERIFY(root);
        QCOMPARE(root->state().totalUnreadCount(), 0);
        // The lookup gives null for a hidden badge as well as for one that was not created, so
        // either way of showing nothing passes.
        QVERIFY(!shown(*root, QStringLiteral("sidebarBadge")));
        QVERIFY(!shown(*root, QStringLiteral("sidebarBadgeCompact")));
    }

    // Filters take a second line below 760 px, which raises the bar from 64 to 112 px; without
    // filters it stays at 64. The icons depend on the width alone and go below 560 px.
    void topBarHeightsAndIcons_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("filters");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("icons");
        QTest::newRow("759 filters") << 759 << true << 112 << true;
        QTest::newRow("760 filters") << 760 << true << 64 << true;
        QTest::newRow("759 no filters") << 759 << false << 64 << true;
        QTest::newRow("560") << 560 << false << 64 << true;
        QTest::newRow("559") << 559 << true << 112 << false;
    }
    void topBarHeightsAndIcons() {
        QFETCH(int, width);
        QFETCH(bool, filters);
        QFETCH(int, height);
        QFETCH(bool, icons);
        auto root = shellRoot();
        QVERIFY(root);
        const QByteArray qml = filters
                                   ? "DesktopTopBar { filters: [{label: 'All', value: 0}, {label: 'Files', value: 1}]; "
                                     "selectedFilter: 0 }"
                                   : "DesktopTopBar {}";
        // The window stays 1280 px wide and just the bar gets the row's width, so the test shows
        // that the bar's own width decides.
        std::unique_ptr<QQuickItem> bar(make(*root, qml, width));
        QVERIFY(bar);
        root->grabWindow();
        QCOMPARE(bar->height(), qreal(height));
        bool anyIcons = false;
        for (QQuickItem* row : named(*root, QStringLiteral("statusIcons"))) {
            // The shell beneath has status icons of the same name, so a row counts only if it is
            // visible and lies inside this bar.
            anyIcons = anyIcons || (row->isVisible() && bar->isAncestorOf(row));
        }
        QCOMPARE(anyIcons, icons);
    }

    // Each page heads with the shell's top bar: its title or its search box, the status icons,
    // and the history page's chips on a second line when the bar is narrower than 760 px.
    void everyPageHeadsWithItsTopBar_data() {
        // The title is a text key that is looked up in the current language; an empty one means
        // that the page shows the search box in its place.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("chips");
        QTest::newRow("discovery") << int(DesktopShellModel::Discovery) << "" << false;
        QTest::newRow("chats") << int(DesktopShellModel::Chats) << "" << false;
        QTest::newRow("web transfer") << int(DesktopShellModel::WebTransfer) << "webTransfer" << false;
        QTest::newRow("history") << int(DesktopShellModel::History) << "" << true;
        QTest::newRow("me") << int(DesktopShellModel::Me) << "editProfile" << false;
        QTest::newRow("settings") << int(DesktopShellModel::Settings) << "settings" << false;
    }
    void everyPageHeadsWithItsTopBar() {
        QFETCH(int, page);
        QFETCH(QString, title);
        QFETCH(bool, chips);
        auto root = shellRoot(1280, 720);
        QVERIFY(root);
        for (const QString language : {QStringLiteral("en"), QStringLiteral("de")}) {
            // One width with the expanded sidebar and one with the compact sidebar.
            for (const int width : {1280, 800}) {
                root->resize(width, 720);
                root->state().setLanguage(language);
                root->shell().selectPage(page);
                settle(*root);
                QQuickItem* bar = nullptr;
                // The bar keeps its own name on the discovery and chats pages.
                for (const char* name : {"desktopTopBar", "discoveryTopBar", "desktopChatsPageTopBar"}) {
                    // Pages that are not current stay in the tree, so a name can match hidden bars
                    // too. The first visible one is kept.
                    for (QQuickItem* candidate : named(*root, QString::fromLatin1(name))) {
                        if (candidate->isVisible())
                            bar = bar ? bar : candidate;
                    }
                }
                QVERIFY2(bar, "one top bar shown");
                QList<QQuickItem*> titles;
                for (QQuickItem* shownTitle : named(*root, QStringLiteral("topBarTitle"))) {
                    if (shownTitle->isVisible() && bar->isAncestorOf(shownTitle))
                        titles.append(shownTitle);
                }
                QList<QQuickItem*> boxes;
                for (QQuickItem* box : named(*root, QStringLiteral("desktopSearchBox"))) {
                    if (box->isVisible() && bar->isAncestorOf(box))
                        boxes.append(box);
                }
                if (title.isEmpty()) {
                    QVERIFY(titles.isEmpty());
                    QCOMPARE(boxes.size(), 1);
                    QCOMPARE(boxes.first()->findChild<QObject*>(QStringLiteral("desktopSearchField"))->property("placeholderText").toString(),
                             root->texts().t(QStringLiteral("searchFilesOrDevices")));
                } else {
                    QVERIFY(boxes.isEmpty());
                    QCOMPARE(titles.size(), 1);
                    QCOMPARE(titles.first()->property("text").toString(), root->texts().t(title));
                }
                // Searched afresh on each try below, because the icons may appear later than the
                // bar itself.
                const auto iconsShown = [&]() {
                    for (QQuickItem* row : named(*root, QStringLiteral("statusIcons"))) {
                        if (row->isVisible() && bar->isAncestorOf(row))
                            return true;
                    }
                    return false;
                };
                QTRY_VERIFY_WITH_TIMEOUT(iconsShown(), 10000);
                // The page's width is the window's less the compact sidebar and the divider.
                QCOMPARE(bar->height(), qreal(chips && width < 760 + 73 ? 112 : 64));
            }
        }
        root->state().setLanguage(QStringLiteral("en"));
    }

    // The tight places of the interface in all ten languages: no label leaves its button, the
    // empty list's hint is not cut at the narrow list's width, and a cut sidebar label ends with
    // an ellipsis (its full text shows on hover).
    void tightTextsFitInEveryLanguage_data() {
        QTest::addColumn<QString>("language");
        for (const char* code : {"zh-Hans", "en", "de", "es", "fr", "hi", "ja", "ko", "pt", "ru"})
            QTest::newRow(code) << code;
    }
    void tightTextsFitInEveryLanguage() {
        QFETCH(QString, language);
        auto root = shellRoot(1280, 720);
        QVERIFY(root);
        root->state().setLanguage(language);
        // 1280 gives the expanded layout and 1000 the rail. The hint has to fit in both.
        for (const int width : {1280, 1000}) {
            root->resize(width, 720);
            root->shell().selectPage(DesktopShellModel::Chats);
            settle(*root);
            QQuickItem* hint = shown(*root, QStringLiteral("conversationListEmpty"));
            QVERIFY(hint);
            QVERIFY2(!hint->property("truncated").toBool(), qPrintable(QString::number(width)));
        }
        root->resize(1280, 720);
        root->shell().selectPage(DesktopShellModel::Me);
        settle(*root);
        for (const char* name : {"changeAvatarButton", "editProfileButton"}) {
            QQuickItem* button = shown(*root, QString::fromLatin1(name));
            QVERIFY2(button, name);
            // The implicit width is the room the button asks for with its current label. Half a
            // pixel is allowed for fractional layout sizes.
            QVERIFY2(button->implicitWidth() <= button->width() + 0.5, name);
        }
        // Being cut is accepted for these labels as long as the end is elided, so labels that fit
        // are skipped.
        for (QQuickItem* label : named(*root, QStringLiteral("sidebarLabel"))) {
            if (label->isVisible() && label->property("truncated").toBool())
                QCOMPARE(label->property("elide").toInt(), int(Qt::ElideRight));
        }
        root->state().setLanguage(QStringLiteral("en"));
    }

    void scanButtonShowsDiscoveryButTheToggleStaysOnThePage() {
        auto root = shellRoot();
        QVERIFY(root);
        AppState& state = root->state();
        DesktopShellModel& shell = root->shell();
        // Leaves the discovery page first, since otherwise the jump back to it by the scan button
        // could not be seen.
        click(*root, item(*root, "sidebarItem_chats"));
        QCOMPARE(shell.page(), int(DesktopShellModel::Chats));
        QVERIFY(!state.isScanning());

        click(*root, item(*root, "sidebarScanButton"));
        QVERIFY(state.isScanning());
        QCOMPARE(shell.page(), int(DesktopShellModel::Discovery));

        click(*root, item(*root, "sidebarItem_chats"));
        settle(*root);
        QQuickItem* toggle = shown(*root, QStringLiteral("scanToggle"));
        QVERIFY(toggle);
        // While scanning the tooltip names what a click does.
        QCOMPARE(toggle->property("tooltip").toString(), root->texts().t(QStringLiteral("stopCurrentScan")));
        // This click stops the running scan and the next one starts it again. The page is checked
        // after both, because starting a scan is what moves the sidebar button to discovery.
        click(*root, toggle);
        QVERIFY(!state.isScanning());
        QCOMPARE(shell.page(), int(DesktopShellModel::Chats));
        QCOMPARE(toggle->property("tooltip").toString(), root->texts().t(QStringLiteral("discoverDevices")));
        click(*root, toggle);
        QVERIFY(state.isScanning());
        QCOMPARE(shell.page(), int(DesktopShellModel::Chats));
    }

    // A page of the shell's stack is built once and kept: at once when it is opened before the
    // shell shows, behind the shell once it shows (never at once, so no frame waits for it), and a
    // page opened while it is built behind shows once it is built.
    void shellPagesAreBuiltOnceAndKept_data() {
        // The first column starts the building before the page is selected, and the second selects
        // it in the middle of that. Opening while built has no meaning without the first, so there
        // is no such row.
        QTest::addColumn<bool>("behindFirst");
        QTest::addColumn<bool>("openedWhileBuilt");
        QTest::newRow("opened before the shell shows") << false << false;
        QTest::newRow("built behind the shell") << true << false;
        QTest::newRow("opened while built behind") << true << true;
    }
    void shellPagesAreBuiltOnceAndKept() {
        QFETCH(bool, behindFirst);
        QFETCH(bool, openedWhileBuilt);
        auto root = shellRoot();
        QVERIFY(root);
        // Makes another page current, so the history page made below has no reason to build yet.
        root->shell().selectPage(DesktopShellModel::Discovery);
        std::unique_ptr<QQuickItem> page(make(*root,
                                              "ShellPage { page: Shell.History; sourceComponent: Column { "
                                              "Repeater { model: 50; Rectangle { width: 4; height: 4 } } } }",
                                              100));
        QVERIFY(page);
        const auto built = [&page]() { return page->property("status").toInt() == 1; }; // Loader.Ready
        QVERIFY(!built());
        if (behindFirst) {
            // The check right after it runs without a return to the event loop, so a synchronous
            // build would be caught there.
            page->setProperty("buildBehind", true);
            QVERIFY(!built()); // asynchronous: the next slices of the loop build it
            if (openedWhileBuilt) {
                root->shell().selectPage(DesktopShellModel::History);
                QVERIFY(!built());
                QVERIFY(!page->isVisible()); // not half built
            }
            QTRY_VERIFY(built());
        }
        root->shell().selectPage(DesktopShellModel::History);
        // When nothing was built before, this line follows the selection with no event processing
        // between, so it proves that the page was built inside that call.
        QVERIFY(built());
        QVERIFY(page->isVisible());
        QQuickItem* made = page->property("item").value<QQuickItem*>();
        root->shell().selectPage(DesktopShellModel::Discovery);
        QVERIFY(!page->isVisible());
        // Asking for a build behind again, now that the page exists, must not replace it; the
        // pointer compared below would then differ.
        page->setProperty("buildBehind", true);
        root->shell().selectPage(DesktopShellModel::History);
        QCOMPARE(page->property("item").value<QQuickItem*>(), made); // the same page, kept
    }

    void pagesStayAliveAcrossSwitches() {
        auto root = shellRoot();
        QVERIFY(root);
        // The position in this list is used as the page number below, so the order has to match
        // the shell's page values.
        const QStringList names{"desktopDiscoveryPage", "desktopChatsPage",         "desktopWebTransferPage",
                                "desktopHistoryPage",   "desktopProfileEditorPage", "desktopSettingsPage"};
        QList<QQuickItem*> pages;
        // The pages have to exist before they are selected, as the loaded root is returned only
        // once they are built.
        for (const QString& name : names) {
            pages.append(item(*root, name));
            QVERIFY2(pages.last(), qPrintable(name));
        }
        QQuickItem* chats = pages[1];
        QVERIFY(!chats->property("active").toBool());
        for (int page = 0; page < names.size(); ++page) {
            root->shell().selectPage(page);
            QCoreApplication::processEvents();
            for (int i = 0; i < names.size(); ++i) {
                // The lookup is repeated after each switch, so a page that was destroyed and made
                // anew shows up as a different pointer.
                QCOMPARE(item(*root, names[i]), pages[i]);
                QCOMPARE(pages[i]->isVisible(), i == page);
            }
            // The chats page has to know whether it is current, since being kept alive does not
            // mean it is being looked at.
            QCOMPARE(chats->property("active").toBool(), page == DesktopShellModel::Chats);
        }
    }

    // Running services alone are not enough for the green dot: with the scan off the text says it
    // is stopped. Green needs both, as in the second row.
    void statusDotFollowsTheServices_data() {
        QTest::addColumn<bool>("failing");
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("key");
        QTest::newRow("running, scan off") << false << false << false << "scanStopped";
        QTest::newRow("running, scanning") << false << true << true << "connected";
        QTest::newRow("start failed") << true << false << false << "connectionFailedRescan";
    }
    void statusDotFollowsTheServices() {
        QFETCH(bool, failing);
        QFETCH(bool, scanning);
        QFETCH(bool, ok);
        QFETCH(QString, key);
        // Set before the root is made, because the services start while the shell loads.
        m_app.fakes->linkBehaviour.throwOnStart = failing;
        auto root = shellRoot();
        QVERIFY(root);
        if (scanning) {
            root->state().setScanning(true);
            QTRY_VERIFY(root->state().lanServicesState() == LanServicesState::running);
        }
        settle(*root);
        QCOMPARE(item(*root, "sidebarStatusText")->property("text").toString(), root->texts().t(key));
        const QColor dot = item(*root, "sidebarStatusDot")->property("color").value<QColor>();
        // Compares two truth values, so the rows that are not in order also fail if the dot is
        // green.
        QCOMPARE(dot == QColor(0x25, 0xC0, 0x60), ok);
    }

    void sevenNotificationsGiveSixRowsAndPendingOnesReceive() {
        auto root = shellRoot();
        QVERIFY(root);
        QList<TransferMessage> messages;
        // Even numbers are pending incoming files and odd ones failed outgoing files: 0, 2, 4 and
        // 6 wait for an answer, and 1, 3 and 5 have failed. Together they are the seven
        // notifications.
        for (int n = 0; n < 7; ++n) {
            messages.append(historyMessage(n, n % 2 ? TransferStatus::failed : TransferStatus::pending,
                                           n % 2 ? TransferDirection::outgoing : TransferDirection::incoming));
        }
        // A message that was received normally. It must not be counted, so the bell below says 7
        // and not 8.
        messages.append(historyMessage(7, TransferStatus::received, TransferDirection::incoming));
        QStringList accepted;
        DesktopShellModel::Sources sources;
        // Reads the list by reference when it is called, so later changes to the local list are
        // seen through the same source.
        sources.historyMessages = [&]() { return messages; };
        sources.acceptIncomingMessage = [&](TransferMessage m) {
            accepted.append(m.id);
            // Reports that the message was not accepted, which makes the closing of the dialog
            // below independent of success.
            return answer(false);
        };
        root->shell().setSources(sources);
        settle(*root);

        QQuickItem* bell = shown(*root, QStringLiteral("notificationsButton"));
        QVERIFY(bell);
        QCOMPARE(bell->property("tooltip").toString(), root->texts().t(QStringLiteral("pendingConfirm")) + ": 7");
        // Each language punctuates the count its own way.
        root->state().setLanguage(QStringLiteral("fr"));
        settle(*root);
        // French has a no-break space before the colon. It is written as an escape because it
        // looks like an ordinary space, which would not compare equal.
        QCOMPARE(bell->property("tooltip").toString(), QStringLiteral("En attente de confirmation\u00a0: 7"));
        root->state().setLanguage(QStringLiteral("ja"));
        settle(*root);
        QCOMPARE(bell->property("tooltip").toString(), QStringLiteral("確認待ち：7"));
        QVERIFY(shown(*root, QStringLiteral("notificationsDot")));
        click(*root, bell);
        QQuickItem* rows = nullptr;
        QTRY_VERIFY((rows = shown(*root, QStringLiteral("notificationRows"))));
        // A later change does not reach the open dialog.
        messages.clear();
        // The source now gives an empty list, while the rows checked below have to be those from
        // the moment the dialog opened.
        root->shell().setSources(sources);
        settle(*root);
        QList<QQuickItem*> listed;
        for (QQuickItem* row : rows->childItems()) {
            if (row->objectName() == QLatin1String("notificationRow")) {
                listed.append(row);
            }
        }
        // Seven are counted on the bell, but the dialog lists six at most.
        QCOMPARE(listed.size(), 6);
        int receiveButtons = 0;
        QQuickItem* firstReceive = nullptr;
        for (QQuickItem* row : listed) {
            for (QQuickItem* button : row->childItems()) {
                if (button->objectName() == QLatin1String("notificationReceive") && button->isVisible()) {
                    ++receiveButtons;
                    // Keeps the button of the topmost pending row. That row belongs to the newest
                    // message, m0, which is the id expected at the end.
                    firstReceive = firstReceive ? firstReceive : button;
                }
            }
        }
        QCOMPARE(receiveButtons, 3); // rows 0, 2, 4 are pending; the failed ones have none
        QVERIFY(root->grabWindow().save(renderPath(QStringLiteral("desktop-notifications.png"))));
        // The receive click ends with the dialog closed, whatever the answer. The messages are
        // the snapshot's, so give them back for the lookup.
        for (int n = 0; n < 7; ++n) {
            messages.append(historyMessage(n, n % 2 ? TransferStatus::failed : TransferStatus::pending,
                                           TransferDirection::incoming));
        }
        click(*root, firstReceive);
        QTRY_VERIFY(!shown(*root, QStringLiteral("notificationRows")));
        // Exactly one call with the clicked message: neither the other pending ones nor a second
        // call for the same one.
        QCOMPARE(accepted, QStringList{QStringLiteral("m0")});
    }

    // Help stands among the sidebar's items but opens a dialog, so the current page has to stay as
    // it was.
    void helpDialogTitleInEnglish() {
        auto root = shellRoot();
        QVERIFY(root);
        root->state().setLanguage(QStringLiteral("en"));
        settle(*root);
        click(*root, item(*root, "sidebarItem_help"));
        QTRY_VERIFY(shown(*root, QStringLiteral("helpTitle")));
        QCOMPARE(item(*root, "helpTitle")->property("text").toString(), QStringLiteral("Parlio Help"));
        QVERIFY(item(*root, "helpBody")->property("text").toString().contains(QLatin1Char('\n')));
        QCOMPARE(root->shell().page(), int(DesktopShellModel::Discovery));
        click(*root, item(*root, "helpOk"));
        QTRY_VERIFY(!shown(*root, QStringLiteral("helpTitle")));
    }

    void searchMatchesAnyFieldIgnoringCase_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("match");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("name") << "ANNA" << true;
        QTest::newRow("device") << "thinkpad" << true;
        QTest::newRow("address") << "192.168.1" << true;
        QTest::newRow("spaces around") << "  anna " << true;
        QTest::newRow("nothing") << "zed" << false;
    }
    void searchMatchesAnyFieldIgnoringCase() {
        QFETCH(QString, search);
        QFETCH(bool, match);
        const QStringList fields{QStringLiteral("Anna"), QStringLiteral("ThinkPad X1"), QStringLiteral("192.168.1.20")};
        // Called as a static function with plain strings, so no window is needed.
        QCOMPARE(DesktopShellModel::matchesSearch(search, fields), match);
    }

    void storageThatDoesNotOpenSaysSo() {
        auto root = shellRoot();
        QVERIFY(root);
        DesktopShellModel::Sources sources;
        // 2048 bytes divided by 1024 give the "2.0 KB" expected in the tooltip.
        sources.storageUsedBytes = []() { return qint64(2048); };
        // False means that the location could not be opened, and this is the result that has to
        // raise the toast.
        sources.openStorageLocation = []() { return answer(false); };
        root->shell().setSources(sources);
        root->state().setLanguage(QStringLiteral("en"));
        settle(*root);
        QQuickItem* storage = shown(*root, QStringLiteral("storageButton"));
        QVERIFY(storage);
        QCOMPARE(storage->property("tooltip").toString(), QStringLiteral("Receive location · Used 2.0 KB"));
        click(*root, storage);
        QTRY_COMPARE(root->toasts().text(), QStringLiteral("Cannot open this file"));
    }

    // A tooltip is drawn in its own card beside its control, and its text goes when it closes.
    void aTooltipShowsItsTextInItsCardBesideItsControl() {
        auto root = shellRoot(1280);
        QVERIFY(root);
        root->state().setLanguage(QStringLiteral("en"));
        settle(*root);
        QQuickItem* bell = shown(*root, QStringLiteral("notificationsButton"));
        QVERIFY(bell);
        const QRectF control = bell->mapRectToScene(QRectF(0, 0, bell->width(), bell->height()));
        // Moves the pointer without a click. The tooltip may open after a delay, so the next check
        // polls for it.
        QTest::mouseMove(root.get(), control.center().toPoint());
        QQuickItem* popup = nullptr;
        QTRY_VERIFY((popup = shownToolTip(*root)));
        QObject* tip = popup->parent();
        // The label and the card are read as properties by name, because the tooltip is known here
        // only as a plain object.
        auto* label = tip->property("contentItem").value<QQuickItem*>();
        auto* card = tip->property("background").value<QQuickItem*>();
        QVERIFY(label && card);
        QCOMPARE(label->property("text").toString(), bell->property("tooltip").toString());
        // Both have to be inside the popup that is on screen; parts left in another place would
        // still have the right text.
        QVERIFY(popup->isAncestorOf(label) && popup->isAncestorOf(card));
        const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QVERIFY(box.contains(label->mapRectToScene(QRectF(0, 0, label->width(), label->height()))));
        // Beside is meant loosely, so the tooltip may open on either side: the centres may differ
        // by less than the card's width across, and by less than both heights together up or down.
        QVERIFY2(std::abs(box.center().x() - control.center().x()) < box.width() &&
                     std::abs(box.center().y() - control.center().y()) < box.height() + control.height(),
                 qPrintable(QStringLiteral("card at %1,%2").arg(box.x()).arg(box.y())));
        root->grabWindow().save(renderPath(QStringLiteral("desktop-tooltip.png")));
        // A point in the middle of the window, away from the bell, so that hovering ends.
        QTest::mouseMove(root.get(), QPoint(640, 400));
        QTRY_VERIFY(!shownToolTip(*root));
        QVERIFY(!label->isVisible());
    }

    // Every page in light and dark, in four languages, at three window widths.
    void shellPictures_data() {
        QTest::addColumn<int>("width");
        for (const int width : {1280, 1000, 800})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }
    // One width gives four languages times two themes times six pages, 48 pictures, and 16 more of
    // the two dialogs. Beyond the checks that things open, close and can be saved, the pictures
    // are there to be looked at.
    void shellPictures() {
        QFETCH(int, width);
        auto root = shellRoot(width, 720);
        QVERIFY(root);
        // A conversation with bubbles on the chats page, and its records on the history page.
        const QList<TransferMessage> records = pictureConversation();
        HistoryData& data = root->state().history().data();
        data.messages[records.first().contactId] = records;
        data.conversationIds = {records.first().contactId};
        // The data was written directly into the history, so the change has to be announced by
        // hand for the views to take it up.
        emit root->state().history().changed();
        root->state().selectContact(records.first().contactId);
        const QStringList pages{"discovery", "chats", "webtransfer", "history", "me", "settings"};
        for (const QString language :
             {QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("de"), QStringLiteral("ru")}) {
            for (const bool dark : {false, true}) {
                root->state().setLanguage(language);
                root->state().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
                for (int page = 0; page < pages.size(); ++page) {
                    root->shell().selectPage(page);
                    settle(*root);
                    // Another 80 ms after settling, so that slower transitions are over before the
                    // picture is taken.
                    QTest::qWait(qRound(400 * kTimeScale));
                    const QImage picture = root->grabWindow();
                    QVERIFY(!picture.isNull());
                    // Gives names such as desktop-shell-chats-800-de-dark.png, so no two
                    // combinations write to the same file.
                    const QString file = QStringLiteral("desktop-shell-%1-%2-%3-%4.png")
                                             .arg(pages[page])
                                             .arg(width)
                                             .arg(language, dark ? "dark" : "light");
                    QVERIFY(picture.save(renderPath(file)));
                }
                // The dialogs of the frame over the settings page: help and notifications.
                const QString tail = QStringLiteral("%1-%2-%3.png").arg(width).arg(language, dark ? "dark" : "light");
                // The loop above ended on the settings page, so that is what lies behind both
                // dialogs.
                click(*root, item(*root, "sidebarItem_help"));
                QTRY_VERIFY(shown(*root, QStringLiteral("helpTitle")));
                QTest::qWait(qRound(400 * kTimeScale));
                QVERIFY(root->grabWindow().save(renderPath(QStringLiteral("desktop-shell-help-") + tail)));
                click(*root, item(*root, "helpOk"));
                // The first dialog has to be gone before the second is opened, or it could still
                // be in the next picture.
                QTRY_VERIFY(!shown(*root, QStringLiteral("helpTitle")));
                // Looks for the visible button, because pages kept alive in the background can
                // have one of the same name.
                click(*root, shown(*root, QStringLiteral("notificationsButton")));
                QTRY_VERIFY(shown(*root, QStringLiteral("notificationRows")));
                QTest::qWait(qRound(400 * kTimeScale));
                QVERIFY(root->grabWindow().save(renderPath(QStringLiteral("desktop-shell-notifications-") + tail)));
                click(*root, shown(*root, QStringLiteral("notificationsClose")));
                QTRY_VERIFY(!shown(*root, QStringLiteral("notificationRows")));
            }
        }
        root->state().setLanguage(QStringLiteral("en"));
        root->state().setThemeMode(ThemeMode::light);
    }

    void splashPicture() {
        std::unique_ptr<NimbraApp> root = m_app.newRoot();
        QVERIFY(root);
        // Stretches the time where the other tests shorten it: the 700 ms minimum becomes 35
        // seconds, far longer than the short wait before the picture.
        root->shell().setTimeScale(50); // the splash stays while it is drawn
        QVERIFY(AppRootFixture::show(*root, 900, 640));
        QTest::qWait(100);
        QVERIFY(item(*root, "splashView"));
        QVERIFY(root->grabWindow().save(renderPath(QStringLiteral("splash.png"))));
    }
};

// Creates the main function with the application object and runs the private slots as tests. The
// class with its meta-object is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(DesktopShellTest)
#include "tst_desktop_shell.moc"
