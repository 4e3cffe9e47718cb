/*
 * Places the phone frame in a test window at 390 x 844 and checks what a user would see and touch:
 * tabs, badges, the chat list, bubbles, menus and dialogs. Most tests write records straight into
 * the shared state through setConversations(), announce the change, place the frame with shell()
 * or chat(), then drive it by clicks and named calls and read properties back from the item tree.
 * Data-driven tests check the pure placement and formatting functions with worked numbers and need
 * no frame. One fixture, and so one window and one application state, serves the whole run, which
 * is why tests put back the language, theme, unread counts and open chat they changed.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

#include "app/chats/bubble_texts.h"
#include "app/phone/phone_format.h"
#include "app/phone/phone_geometry.h"
#include "app/phone/phone_shell_model.h"
#include "app/theme/app_theme.h"
#include "app/views/confirmation_dialog.h"
#include "desktop_page_fixture.h"
#include "state/changes/change_bus.h"
#include "state/contacts/contact_book.h"
#include "app/shared_format.h"

namespace {

// The phone screens are drawn at the size of a common phone.
constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;
// Serves as both contact id and prefix of message ids, so the bubble of its record 1 is looked up
// as "bubble-" + kPeer + "-m1".
const QString kPeer = QStringLiteral("od-windows-peer0001");

// Builds one record whose id and time both come from n: contact "peer-a" with n = 1 gives the id
// "peer-a-m1", stamped one second after n = 0. Within a contact n has to be unique, and a higher n
// is a newer message; the tests rely on both when they look up bubbles and expect an order.
TransferMessage message(const QString& contact, int n, TransferKind kind, TransferDirection direction,
                        TransferStatus status) {
    TransferMessage m;
    m.id = QStringLiteral("%1-m%2").arg(contact).arg(n);
    m.contactId = contact;
    m.kind = kind;
    m.direction = direction;
    m.status = status;
    m.timestamp = DateTime::fromMicros(1'700'000'000'000'000 + qint64(n) * 1'000'000);
    // A clipboard record gets neither text nor file name nor size, which is what lets the status
    // line test expect no size for it.
    if (kind == TransferKind::text) {
        m.text = QStringLiteral("Message number %1").arg(n);
    } else if (kind != TransferKind::clipboard) {
        m.fileName = QStringLiteral("file-%1.bin").arg(n);
        // 2.5 x 1024 x 1024 bytes, so the size reads "2.5 MB" in the status line test.
        m.bytes = 2'621'440;
    }
    return m;
}

// Numbers the records 0 to count - 1, oldest first, with even ones outgoing and odd ones incoming.
// A count of 50 gives m0 to m49, with m49 the newest; a count of 0 gives an empty list.
QList<TransferMessage> texts(const QString& contact, int count) {
    QList<TransferMessage> out;
    for (int i = 0; i < count; ++i) {
        out.append(message(contact, i, TransferKind::text,
                           i % 2 ? TransferDirection::incoming : TransferDirection::outgoing, TransferStatus::sent));
    }
    return out;
}

} // namespace

// The phone frame: its tab bar, badge and pill, the pages it keeps alive, and the placement rules
// of its floating pieces.
namespace {

// Tells the views what a test changed behind the state's back, and waits until it is announced.
void announceCounts(AppState& state) {
    // The spy has to exist before the change is marked. wait() counts only signals that arrive
    // while it runs, so this relies on the bus announcing from the event loop and not inside
    // mark(). A timeout marks the running test as failed, but QVERIFY leaves only this helper, and
    // the caller goes on.
    QSignalSpy announced(&state.changeBus(), &ChangeBus::changes);
    state.changeBus().mark(StateChange::counts | StateChange::contacts | StateChange::messages);
    emit state.changed();
    QVERIFY(announced.wait(2000));
}

} // namespace

// Holds the tests and the helpers they share. The helpers work on whatever item the fixture placed
// last, so a test calls shell() or chat() before it looks anything up with item().
class PhoneShellTest final : public QObject {
    Q_OBJECT

private:
    DesktopPageFixture m_fixture;

    // Places a new frame and gives the window the same size, so that positions in the frame and in
    // the window agree. Returns null when the frame could not be placed, which callers check
    // before going on.
    QQuickItem* shell() {
        QQuickItem* shell = m_fixture.place(QStringLiteral("MobileShell"), kPhoneWidth, kPhoneHeight);
        if (shell) {
            m_fixture.resize(kPhoneWidth, kPhoneHeight);
        }
        return shell;
    }
    // Searches by object name below the placed page and gives null when nothing matches, so a test
    // can also use it to show that an item is gone. The result is a plain pointer into the scene,
    // valid only as long as that item lives.
    QQuickItem* item(const char* name) const {
        return DesktopPageFixture::findItem(m_fixture.page, QString::fromLatin1(name));
    }
    QQuickItem* item(const QString& name) const { return DesktopPageFixture::findItem(m_fixture.page, name); }
    // The frame with the chat of `contact` open over it.
    QQuickItem* chat(const QString& contact) {
        // Opening goes through the frame's own openChat, called by name with the QVariant that an
        // untyped QML parameter takes. The result is null if either the frame or the chat screen
        // is missing, so a QVERIFY on it covers both.
        if (!shell()) {
            return nullptr;
        }
        QMetaObject::invokeMethod(m_fixture.page, "openChat", Q_ARG(QVariant, contact));
        m_fixture.settle();
        m_fixture.settle();
        return item("chatScreen");
    }
    // Light and dark, English and Chinese, of the window as it stands.
    void renderAll(const QString& base) {
        // Saves four pictures, for example "phone-chat-list-zh-Hans-dark.png" for the base
        // "phone-chat-list". Each change is settled before the picture is taken, so that the
        // window has caught up with the new language and theme.
        AppState& state = m_fixture.root->state();
        for (const char* code : {"en", "zh-Hans"}) {
            for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
                state.setLanguage(QString::fromLatin1(code));
                state.setThemeMode(theme);
                m_fixture.settle();
                m_fixture.savePng(
                    QStringLiteral("%1-%2-%3.png")
                        .arg(base, QString::fromLatin1(code),
                             theme == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
        }
        // Back to English and light, because the tests go on with the same state and compare
        // against texts looked up in the current language.
        state.setLanguage(QStringLiteral("en"));
        state.setThemeMode(ThemeMode::light);
        m_fixture.settle();
    }
    // Looks the expected wording up in the same catalogue the views use, so a test checks which
    // text is shown and does not break when its wording changes.
    QString text(const QString& key) const { return m_fixture.root->texts().t(key); }
    // The records as conversations of the history, each contact one.
    void setConversations(const QList<TransferMessage>& records) {
        // Replaces the whole history: an empty list clears it, and records from an earlier call
        // are not kept. Conversation ids follow the first appearance of each contact, once each,
        // so three records of kPeer followed by one of "peer-b" give two ids in that order.
        HistoryData& data = m_fixture.root->state().history().data();
        data.conversationIds.clear();
        for (const TransferMessage& m : records) {
            if (!data.conversationIds.contains(m.contactId)) {
                data.conversationIds.append(m.contactId);
            }
        }
        // The ids and the records are both in place before the change is announced, so that views
        // reading on the announcement find a conversation together with its messages.
        m_fixture.setHistory(records);
        announceCounts(m_fixture.root->state());
        m_fixture.settle();
    }

private slots:
    void initTestCase() {
        // The frame is placed by hand here, never chosen by the machine's own session.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("QT_QUICK_CONTROLS_MOBILE");
        // Started only after the variables are cleared, so that nothing read during start-up can
        // still see them.
        QVERIFY(m_fixture.start());
        // The model is looked up below the root, which exists only once the fixture has started;
        // without it this would call through a null pointer. No test sets the time scale again, so
        // the value holds for the whole run.
        m_fixture.root->findChild<PhoneShellModel*>()->setTimeScale(0);
        m_fixture.setLanguage(QStringLiteral("en"));
    }
    // Each test begins without conversations, whatever the one before it left. Unread counts are
    // not touched here, so the tests that raise them mark the contact read themselves.
    void init() { setConversations({}); }
    void cleanupTestCase() { m_fixture.stop(); }
    // A test whose own checks pass still fails here if QML warnings were collected while it ran,
    // such as a binding error in a screen it merely opened.
    void cleanup() { QCOMPARE(QmlWarnings::take(), QStringList()); }

    // The rows cover the placement rule step by step. The bar is 78 px per action plus 8 wide and
    // 64 high, centred on the press, with its lower edge 12 px above the finger. It then flips
    // below the finger or is pushed back from the edges and insets where it would not fit.
    void menuPlacement_data() {
        QTest::addColumn<int>("actions");
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<double>("topInset");
        QTest::addColumn<double>("bottomInset");
        QTest::addColumn<QRectF>("expected");
        const QSizeF phone(390, 844);
        // Width 78 + 8 = 86, so the left edge is 200 - 43 = 157; the top is 400 - 12 - 64 = 324.
        QTest::newRow("one action above the finger")
            << 1 << QPointF(200, 400) << phone << 47.0 << 34.0 << QRectF(157, 324, 86, 64);
        QTest::newRow("three actions, 78n + 8")
            << 3 << QPointF(195, 400) << phone << 47.0 << 34.0 << QRectF(74, 324, 242, 64);
        // Above the finger the top would be 67 - 76 = -9, over the inset of 47, so the bar goes 12
        // px below the press instead: 67 + 12 = 79.
        QTest::newRow("20 px below the top inset goes below the finger")
            << 2 << QPointF(195, 67) << phone << 47.0 << 34.0 << QRectF(113, 79, 164, 64);
        // Centred, the left edge would be 385 - 121 = 264 and the bar would run off the screen;
        // the limit is 390 - 12 - 242 = 136.
        QTest::newRow("near the right edge keeps 12 px")
            << 3 << QPointF(385, 400) << phone << 0.0 << 0.0 << QRectF(136, 324, 242, 64);
        // Centred, the left edge would be 3 - 82 = -79, so it is held at 12.
        QTest::newRow("near the left edge keeps 12 px")
            << 2 << QPointF(3, 400) << phone << 0.0 << 0.0 << QRectF(12, 324, 164, 64);
        // There is no room above (70 - 76 = -6), and below the finger the top would be 82. The
        // lowest top allowed is 150 - 10 - 8 - 64 = 68, so the bar moves up to it, even though it
        // then covers the press.
        QTest::newRow("near the bottom sits 8 px above the inset")
            << 1 << QPointF(200, 70) << QSizeF(390, 150) << 20.0 << 10.0 << QRectF(157, 68, 86, 64);
        // Here the two limits conflict: the bottom one asks for 90 - 10 - 8 - 64 = 8, the top one
        // for 20 + 8 = 28. The top limit wins, so it has to be applied last.
        QTest::newRow("a short screen never rises over the top inset")
            << 1 << QPointF(200, 30) << QSizeF(390, 90) << 20.0 << 10.0 << QRectF(157, 28, 86, 64);
    }
    void menuPlacement() {
        QFETCH(int, actions);
        QFETCH(QPointF, press);
        QFETCH(QSizeF, screen);
        QFETCH(double, topInset);
        QFETCH(double, bottomInset);
        QFETCH(QRectF, expected);
        QCOMPARE(PhoneGeometry::menuRect(actions, press, screen, topInset, bottomInset), expected);
    }

    // A bar of 354 px, the width it has on a 390 px screen, keeps 8 px free at each end and splits
    // the remaining 338 into four slots of 84.5. The left edge is 8 + index x 84.5, so index 1
    // starts at 92.5 and index 3 at 261.5.
    void tabPill_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("barWidth");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("first") << 0 << 354.0 << QRectF(8, 8, 84.5, 52);
        QTest::newRow("chats") << 1 << 354.0 << QRectF(92.5, 8, 84.5, 52);
        QTest::newRow("last") << 3 << 354.0 << QRectF(261.5, 8, 84.5, 52);
        // An index past the end is held at 3, which gives the same rectangle as the row before.
        QTest::newRow("out of range stays on the last") << 7 << 354.0 << QRectF(261.5, 8, 84.5, 52);
    }
    void tabPill() {
        QFETCH(int, index);
        QFETCH(double, barWidth);
        QFETCH(QRectF, expected);
        QCOMPARE(PhoneGeometry::tabPillRect(index, 4, barWidth), expected);
    }

    // The rows sit on both sides of each change: 0 gives an empty text, 99 is the last number
    // written out, and from 100 on the text stays "99+".
    void badgeText_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("1") << 1 << QStringLiteral("1");
        QTest::newRow("99") << 99 << QStringLiteral("99");
        QTest::newRow("100") << 100 << QStringLiteral("99+");
        QTest::newRow("250") << 250 << QStringLiteral("99+");
    }
    void badgeText() {
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(PhoneFormat::badgeText(count), expected);
    }

    // Looks for the frames by presence, not by visibility: whichever layout is not chosen must be
    // missing from the item tree. The switch is tried on the live home shell, so the swap has to
    // work without a restart.
    void homeShellShowsThePhoneFrameOnlyWhenAsked() {
        QQuickItem* home = m_fixture.root->rootObject()->findChild<QQuickItem*>(QStringLiteral("homeShell"));
        QVERIFY(home);
        QCOMPARE(home->property("phoneLayout").toBool(), false);
        QVERIFY(DesktopPageFixture::findItem(home, QStringLiteral("desktopShell")));
        QVERIFY(!DesktopPageFixture::findItem(home, QStringLiteral("mobileShell")));
        home->setProperty("phoneLayout", true);
        m_fixture.settle();
        QVERIFY(DesktopPageFixture::findItem(home, QStringLiteral("mobileShell")));
        QVERIFY(!DesktopPageFixture::findItem(home, QStringLiteral("desktopShell")));
        // The home shell belongs to the window shared by the tests, so it goes back to the desktop
        // layout for those that follow.
        home->setProperty("phoneLayout", false);
        m_fixture.settle();
    }

    // Both pages must exist from the start with only the current one visible. Their pointers are
    // kept and compared after switching away and back, which would fail if a tab rebuilt its page.
    void tabsSwitchPagesAndKeepThemAlive() {
        QVERIFY(shell());
        QQuickItem* discovery = item("discovery-tab");
        QQuickItem* chats = item("chat-list-tab");
        QVERIFY(discovery && chats);
        QVERIFY(discovery->isVisible());
        QVERIFY(!chats->isVisible());

        QQuickItem* bar = item("phoneTabBar");
        QVERIFY(bar);
        // The bar leaves 36 px of the width, so it is 354 wide, and ends 10 px above the foot:
        // bottom at 834, top at 766.
        QCOMPARE(bar->height(), 68.0);
        QCOMPARE(bar->width(), kPhoneWidth - 36.0);
        QCOMPARE(bar->y() + bar->height(), kPhoneHeight - 10.0);

        m_fixture.click(item("phoneTab-chat-list-tab"));
        QVERIFY(chats->isVisible());
        QVERIFY(!discovery->isVisible());
        QCOMPARE(m_fixture.page->property("currentIndex").toInt(), 1);
        // For a 354 px bar this is 92.5. The expected value comes from the same function tabPill()
        // checks with fixed numbers, so this line only tests that the QML pill uses it with the
        // right index and width.
        QCOMPARE(item("phoneTabPill")->x(), PhoneGeometry::tabPillRect(1, 4, bar->width()).x());

        // Tapping the selected tab again changes nothing; the pages are the same objects.
        m_fixture.click(item("phoneTab-chat-list-tab"));
        QCOMPARE(m_fixture.page->property("currentIndex").toInt(), 1);
        m_fixture.click(item("phoneTab-discovery-tab"));
        QCOMPARE(item("discovery-tab"), discovery);
        QCOMPARE(item("chat-list-tab"), chats);
        QVERIFY(discovery->isVisible());
        m_fixture.savePng(QStringLiteral("phone-shell-en-light.png"));
    }

    // The tab pages' own navigation lands in the frame: a discovered device's chat opens over
    // the tabs, the profile tab's pages open on the frame's page stack over the tab bar, and a
    // bubble's details open the transfer details sheet.
    void tabPagesNavigateThroughTheFrame() {
        setConversations({message(QStringLiteral("peer-a"), 1, TransferKind::file, TransferDirection::outgoing,
                                  TransferStatus::sending)});
        QVERIFY(shell());
        // Called with a QString here, while the frame's own openChat is called with a QVariant.
        // The argument type has to match the declared parameter, otherwise the call is not found
        // and returns false.
        QVERIFY(QMetaObject::invokeMethod(item("discovery-tab"), "openChat", Q_ARG(QString, QStringLiteral("peer-a"))));
        m_fixture.settle();
        QCOMPARE(m_fixture.page->property("chatContactId").toString(), QStringLiteral("peer-a"));
        QQuickItem* chatScreen = item("chatScreen");
        QVERIFY(chatScreen);

        QVERIFY(QMetaObject::invokeMethod(chatScreen, "showDetails", Q_ARG(QVariant, QStringLiteral("peer-a-m1"))));
        m_fixture.settle();
        // Searched as a plain QObject, because item() can return only a QQuickItem. The check
        // after it also accepts a sheet that is visible but has not finished opening.
        QObject* sheet = chatScreen->findChild<QObject*>(QStringLiteral("transferDetailsSheet"));
        QVERIFY(sheet);
        QVERIFY(sheet->property("opened").toBool() || sheet->property("visible").toBool());
        QObject* details = sheet->property("details").value<QObject*>();
        QVERIFY(details);
        QCOMPARE(details->property("messageId").toString(), QStringLiteral("peer-a-m1"));
        // The sheet has to be gone before the chat is closed, and the chat before the page stack
        // is checked, since both lie over the frame. Closing may take a moment, hence the retrying
        // check.
        QTest::keyClick(m_fixture.root.get(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QMetaObject::invokeMethod(m_fixture.page, "closeChat");
        m_fixture.settle();

        QQuickItem* stack = item("phonePageStack");
        QVERIFY(stack);
        QVERIFY(!stack->isVisible());
        // The profile tab holds a reference to the frame's stack instead of one of its own; that
        // is how a page opened from the tab can cover the tab bar.
        QCOMPARE(item("profile-tab")->property("stackView").value<QObject*>(), stack);
        // Created in the engine of the placed page so that the new page shares its context. A
        // component from a qrc address loads at once, so isReady() can be checked straight away.
        // It lives until the end of the test, past the moment openPage() uses it.
        QQmlComponent settings(qmlEngine(m_fixture.page),
                               QUrl(QStringLiteral("qrc:/qt/qml/Parlio/PhoneSettingsScreen.qml")));
        QVERIFY2(settings.isReady(), qPrintable(settings.errorString()));
        QVERIFY(QMetaObject::invokeMethod(item("profile-tab"), "openPage",
                                          Q_ARG(QVariant, QVariant::fromValue(static_cast<QObject*>(&settings)))));
        m_fixture.settle();
        QVERIFY(stack->isVisible());
        QCOMPARE(stack->property("depth").toInt(), 2); // over the stack's empty base
        QVERIFY(stack->z() > item("phoneTabBar")->z());
    }

    // Every page the me tab opens closes again by its back chevron (and the editor by "done"),
    // after which the tab bar is reachable and every tab switches.
    void pagesOfTheMeTabClose_data() {
        // Each row names three objects: what is clicked on the profile tab, the screen that must
        // appear, and the button on that screen that closes it. The editor has two rows because it
        // has two ways out.
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("closer");
        QTest::newRow("settings, back") << "settingsButtonArea" << "phoneSettingsScreen" << "backButton";
        QTest::newRow("history, back") << "entryHistory" << "phoneHistoryScreen" << "backButton";
        QTest::newRow("community, back") << "entryCommunity" << "communityScreen" << "backButton";
        QTest::newRow("profile editor, back") << "profileName" << "phoneProfileEditScreen" << "backButton";
        QTest::newRow("profile editor, done") << "profileName" << "phoneProfileEditScreen" << "doneButton";
    }
    void pagesOfTheMeTabClose() {
        QFETCH(QString, opener);
        QFETCH(QString, page);
        QFETCH(QString, closer);
        QVERIFY(shell());
        m_fixture.click(item("phoneTab-profile-tab"));
        QCOMPARE(m_fixture.page->property("currentIndex").toInt(), 3);
        QQuickItem* stack = item("phonePageStack");
        QVERIFY(!stack->isVisible());
        m_fixture.click(item(opener));
        QTRY_VERIFY(stack->isVisible());
        QQuickItem* shown = nullptr;
        // The lookup is part of the retried condition, so it runs again until the page both exists
        // and is visible; shown then holds the item found last.
        QTRY_VERIFY((shown = item(page)) && shown->isVisible());
        // Waits for the push transition to end, so that the button is at its final place when it
        // is clicked.
        QTRY_VERIFY(!stack->property("busy").toBool());
        // Searched inside the shown page, since several screens use the name "backButton" and a
        // search from the frame could find another one.
        QQuickItem* close = DesktopPageFixture::findItem(shown, closer);
        QVERIFY(close && close->isVisible());
        m_fixture.click(close);
        QTRY_VERIFY(!stack->isVisible());
        // Depth 1 is the stack's empty base, so the page has been removed and not merely hidden.
        QCOMPARE(stack->property("depth").toInt(), 1);
        // The tabs answer again, each in turn, and each shows its own page.
        const QStringList keys{"discovery-tab", "chat-list-tab", "web-transfer-tab", "profile-tab"};
        // The keys are in tab order, so the position in the list is also the expected
        // currentIndex, from 0 for discovery to 3 for the profile. The stack is checked on each
        // round, because a page coming back would cover the bar.
        for (int i = 0; i < keys.size(); ++i) {
            m_fixture.click(item(QStringLiteral("phoneTab-") + keys[i]));
            QCOMPARE(m_fixture.page->property("currentIndex").toInt(), i);
            QVERIFY2(item(keys[i])->isVisible(), qPrintable(keys[i]));
            QVERIFY(!stack->isVisible());
        }
    }

    // A transient message floats above the tab bar, and at the window's foot once a page covers
    // the bar.
    void toastsFloatAboveTheTabBar() {
        // The toast is looked up from the window's root and not in the frame, so positions are
        // compared in scene coordinates. With the bar's top at 766, the toast has to end at 758 or
        // higher.
        QVERIFY(shell());
        m_fixture.root->toasts().show(QStringLiteral("Copied"));
        m_fixture.settle();
        QQuickItem* toast = m_fixture.root->rootObject()->findChild<QQuickItem*>(QStringLiteral("toast"));
        QVERIFY(toast && toast->isVisible());
        QQuickItem* bar = item("phoneTabBar");
        const qreal toastBottom = toast->mapToScene(QPointF(0, toast->height())).y();
        QVERIFY2(toastBottom <= bar->mapToScene(QPointF(0, 0)).y() - 8, qPrintable(QString::number(toastBottom)));
        m_fixture.savePng(QStringLiteral("phone-shell-toast-en-light.png"));
        m_fixture.click(item("phoneTab-profile-tab"));
        m_fixture.click(item("settingsButtonArea"));
        QTRY_VERIFY(item("phonePageStack")->isVisible());
        QTRY_VERIFY(!item("phonePageStack")->property("busy").toBool());
        // With the bar covered, the toast ends 24 px above the window's foot, at 820. The position
        // is read only after the stack is no longer busy.
        QCOMPARE(toast->mapToScene(QPointF(0, toast->height())).y(), kPhoneHeight - 24.0);
        m_fixture.click(DesktopPageFixture::findItem(item("phoneSettingsScreen"), QStringLiteral("backButton")));
        QTRY_VERIFY(!item("phonePageStack")->isVisible());
        // The toast belongs to the window and would outlive the frame; another test expects no
        // toast text at all.
        m_fixture.root->toasts().hideCurrent();
    }

    void chatsBadgeFollowsTheUnreadCount() {
        QVERIFY(shell());
        QQuickItem* chatsTab = item("phoneTab-chat-list-tab");
        QVERIFY(chatsTab);
        QQuickItem* badge = DesktopPageFixture::findItem(chatsTab, QStringLiteral("phoneTabBadge"));
        QVERIFY(badge);
        QVERIFY(!badge->isVisible());
        AppState& state = m_fixture.root->state();
        // One hundred items is the first count shown as "99+". They are counted directly in the
        // contact book, which is why the change has to be announced before the badge can be
        // expected to follow.
        for (int i = 0; i < 100; ++i) {
            state.contacts().countIncomingItem(QStringLiteral("peer-a"));
        }
        announceCounts(state);
        m_fixture.settle();
        QVERIFY(badge->isVisible());
        QCOMPARE(DesktopPageFixture::findItem(badge, QStringLiteral("phoneTabBadgeText"))->property("text").toString(),
                 QStringLiteral("99+"));
        m_fixture.savePng(QStringLiteral("phone-shell-badge.png"));
        // Checks that the badge goes away at zero and also leaves no unread items in the shared
        // state.
        state.contacts().markContactRead(QStringLiteral("peer-a"));
        announceCounts(state);
        m_fixture.settle();
        QVERIFY(!badge->isVisible());
    }

    // Units step at 1024 and stop at megabytes, so 3 GiB reads "3072.0 MB". The unit is chosen
    // before rounding: 1048575 bytes are still below one megabyte, and 1023.999 KB then rounds to
    // "1024.0 KB".
    void sizesAndStatusLines_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1023 B") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("1 KB") << qint64(1024) << QStringLiteral("1.0 KB");
        QTest::newRow("just under 1 MB") << qint64(1048575) << QStringLiteral("1024.0 KB");
        QTest::newRow("1 MB") << qint64(1048576) << QStringLiteral("1.0 MB");
        QTest::newRow("3 GiB stay in MB") << qint64(3) * 1024 * 1024 * 1024 << QStringLiteral("3072.0 MB");
    }
    void sizesAndStatusLines() {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(SharedFormat::formatBytes(bytes, SharedFormat::SizeUnit::megabytes), expected);
    }

    // Calls the text functions directly with records that are never put in the history, so neither
    // a frame nor a conversation is needed. The status line joins kind, size and status with " · "
    // and leaves out a part that does not apply.
    void bubbleTitlesAndStatus() {
        const AppTexts& t = m_fixture.root->texts();
        TransferMessage audio =
            message(kPeer, 1, TransferKind::audio, TransferDirection::incoming, TransferStatus::received);
        QCOMPARE(BubbleTexts::statusLine(t, audio, BubbleTexts::Size::shown),
                 text("kindAudio") + " · 2.5 MB · " + text("received"));
        TransferMessage clip =
            message(kPeer, 2, TransferKind::clipboard, TransferDirection::outgoing, TransferStatus::rejected);
        QCOMPARE(BubbleTexts::statusLine(t, clip, BubbleTexts::Size::shown),
                 text("kindClipboard") + " · " + text("rejectedByPeer"));
        QCOMPARE(BubbleTexts::title(t, clip), text("clipboardContent"));
        // A text that was sent has an empty status line; the same record marked failed shows the
        // status alone, without kind or size.
        TransferMessage sent = message(kPeer, 3, TransferKind::text, TransferDirection::outgoing, TransferStatus::sent);
        QCOMPARE(BubbleTexts::statusLine(t, sent, BubbleTexts::Size::shown), QString());
        sent.status = TransferStatus::failed;
        QCOMPARE(BubbleTexts::statusLine(t, sent, BubbleTexts::Size::shown), text("failed"));
        TransferMessage group =
            message(kPeer, 4, TransferKind::image, TransferDirection::incoming, TransferStatus::received);
        // Two attachments make the record a group, and its title then comes from their number, not
        // from the file name message() gave it.
        group.attachments = {TransferAttachment{QStringLiteral("a.png"), 5, {}, {}},
                             TransferAttachment{QStringLiteral("b.png"), 5, {}, {}}};
        QCOMPARE(BubbleTexts::title(t, group), SharedFormat::imageGroupTitle(t, 2));
        // Both have to go to reach the fallback: without attachments the title would otherwise
        // have the name "file-4.bin" to use.
        group.attachments.clear();
        group.fileName.reset();
        QCOMPARE(BubbleTexts::title(t, group), text("unnamed"));
    }

    void chatListRowsFadedWhenOffline() {
        // The contact exists only through this record and is never connected, so its row has to be
        // shown as offline. The clip is outgoing, which is why the preview expected below starts
        // with the "me" prefix.
        TransferMessage clip = message(QStringLiteral("peer-b"), 5, TransferKind::clipboard,
                                       TransferDirection::outgoing, TransferStatus::sent);
        setConversations(texts(kPeer, 3) << clip);
        QVERIFY(shell());
        m_fixture.click(item("phoneTab-chat-list-tab"));
        QQuickItem* row = item(QStringLiteral("contactRow-peer-b"));
        QVERIFY(row);
        QCOMPARE(row->opacity(), 0.62);
        QCOMPARE(DesktopPageFixture::findItem(row, QStringLiteral("contactPreview"))->property("text").toString(),
                 text("mePrefix") + text("clipboard"));
        QQuickItem* avatar = DesktopPageFixture::findItem(row, QStringLiteral("contactAvatar"));
        QCOMPARE(avatar->width(), 64.0);
        QVERIFY(DesktopPageFixture::findItem(row, QStringLiteral("contactMenuDots")));
        // Whether a scan is running is left open, so the expected text is chosen from the state at
        // this moment.
        QCOMPARE(item("scanStatusText")->property("text").toString(),
                 text(m_fixture.root->state().isScanning() ? "scanningNearby" : "scanningPaused"));
        renderAll(QStringLiteral("phone-chat-list"));

        // Faded, yet a tap opens the chat (and asks for a link).
        m_fixture.click(row);
        QTRY_VERIFY(item("chatScreen"));
        QCOMPARE(item("chatTitle")->property("text").toString(), QStringLiteral("peer-b"));
        // Once closed, the chat screen has to disappear from the item tree, which the last check
        // of this test relies on.
        QMetaObject::invokeMethod(m_fixture.page, "closeChat");
        m_fixture.settle();
        QVERIFY(!item("chatScreen"));
    }

    void unreadRowBadge() {
        // The hundred items are counted before the frame is placed, so the row has to show "99+"
        // when it is first built, not only after a later change. Marking the contact read at the
        // end clears the shared count again.
        setConversations(texts(kPeer, 2));
        AppState& state = m_fixture.root->state();
        for (int i = 0; i < 100; ++i) {
            state.contacts().countIncomingItem(kPeer);
        }
        announceCounts(state);
        QVERIFY(shell());
        m_fixture.click(item("phoneTab-chat-list-tab"));
        QVERIFY(item("contactUnreadText"));
        QCOMPARE(item("contactUnreadText")->property("text").toString(), QStringLiteral("99+"));
        state.contacts().markContactRead(kPeer);
        announceCounts(state);
        m_fixture.settle();
    }

    void chatListKeepsItsScrollAcrossTabs() {
        // Thirty contacts with one message each make the list long enough to hold an offset of
        // 400, where a short list would not. The ids "peer-0" to "peer-29" differ, so each becomes
        // a row of its own.
        QList<TransferMessage> many;
        for (int i = 0; i < 30; ++i) {
            many.append(message(QStringLiteral("peer-%1").arg(i), i, TransferKind::text, TransferDirection::incoming,
                                TransferStatus::received));
        }
        setConversations(many);
        QVERIFY(shell());
        m_fixture.click(item("phoneTab-chat-list-tab"));
        QQuickItem* list = item("chatList");
        QVERIFY(list);
        list->setProperty("contentY", 400);
        m_fixture.settle();
        m_fixture.click(item("phoneTab-discovery-tab"));
        m_fixture.click(item("phoneTab-chat-list-tab"));
        // The same list object has to come back with its offset unchanged; a page rebuilt on each
        // switch would start at the top again.
        QCOMPARE(item("chatList"), list);
        QCOMPARE(list->property("contentY").toReal(), 400.0);
    }

    void chatListIsReversedAndFollowsNewMessages() {
        // Kept as a local list because the test later adds record 50 and sets the whole history
        // again, as setConversations() replaces and does not append.
        QList<TransferMessage> history = texts(kPeer, 50);
        setConversations(history);
        QQuickItem* screen = chat(kPeer);
        QVERIFY(screen);
        QQuickItem* list = item("messageList");
        QCOMPARE(list->property("count").toInt(), 50);
        // The newest sits at the bottom of the list, the oldest is out of sight above.
        QQuickItem* newest = item("bubble-" + kPeer + "-m49");
        QVERIFY(newest);
        // Any of three outcomes will do: the view has not created the oldest bubble, it is hidden,
        // or it lies above the list's upper edge. The null check comes first, so the later parts
        // run only on an existing item.
        QVERIFY(!item("bubble-" + kPeer + "-m0") || !item("bubble-" + kPeer + "-m0")->isVisible() ||
                item("bubble-" + kPeer + "-m0")->mapToItem(list, QPointF(0, 0)).y() < 0);
        // Distance from the bubble's lower edge to the list's lower edge, in list coordinates: a
        // bubble ending at 590 in a list 600 high gives 10. A negative gap means it is cut off
        // below, and more than 24 that the list is not at its newest end.
        const auto bottomGap = [&](QQuickItem* bubble) {
            return list->height() - bubble->mapToItem(list, QPointF(0, bubble->height())).y();
        };
        QVERIFY2(bottomGap(newest) >= 0 && bottomGap(newest) <= 24, qPrintable(QString::number(bottomGap(newest))));
        // Viewed: what arrives now counts as read.
        m_fixture.root->state().contacts().countIncomingItem(kPeer);
        QCOMPARE(m_fixture.root->state().unreadCountFor(kPeer), 0);

        // Scrolled away, a new message brings the list back to the newest end.
        list->setProperty("contentY", list->property("contentY").toReal() - 600);
        // Settled while scrolled away, so that the move takes effect before the new message
        // arrives; otherwise the list might never have left its end and the check would prove
        // nothing.
        m_fixture.settle();
        history.append(message(kPeer, 50, TransferKind::text, TransferDirection::incoming, TransferStatus::received));
        setConversations(history);
        // A fixed pause gives the list time to follow the new message before the position of its
        // bubble is measured.
        QTest::qWait(150);
        m_fixture.settle();
        QQuickItem* arrived = item("bubble-" + kPeer + "-m50");
        QVERIFY(arrived);
        QVERIFY2(bottomGap(arrived) >= 0 && bottomGap(arrived) <= 24, qPrintable(QString::number(bottomGap(arrived))));
        renderAll(QStringLiteral("phone-chat-texts"));
    }

    void offlineComposerAndPanelKeys() {
        // The contact is known only from the history, so the chat opens offline: the field and the
        // send button are disabled, yet the panel can still be opened.
        setConversations(texts(kPeer, 2));
        QVERIFY(chat(kPeer));
        QVERIFY(item("offlineBanner")->isVisible());
        QVERIFY(!item("phoneComposerField")->isEnabled());
        QVERIFY(!item("phoneSendButton")->isEnabled());
        QCOMPARE(item("chatSubtitle")->property("text").toString(), text("offlineCannotSend"));
        QVERIFY(!item("phoneTransferPanel")->isVisible());
        m_fixture.click(item("transferPanelButton"));
        QVERIFY(item("phoneTransferPanel")->isVisible());

        const QStringList keys{"album", "video", "audio", "file", "clipboard", "folder"};
        QList<QQuickItem*> entries;
        // Collected in the order of the keys, so that the next loop can compare each entry with
        // the one before it.
        for (const QString& key : keys) {
            QQuickItem* entry = item(QStringLiteral("transferAction-") + key);
            QVERIFY2(entry, qPrintable(key));
            entries.append(entry);
        }
        // Four columns, in this order; only the clipboard waits for the contact to come online.
        for (int i = 1; i < entries.size(); ++i) {
            // Entry 4, the clipboard, starts the second row and only has to lie lower than entry
            // 3. The others must lie to the right of their predecessor at the same height, as the
            // folder does next to the clipboard.
            const QPointF a = entries[i - 1]->mapToScene(QPointF(0, 0));
            const QPointF b = entries[i]->mapToScene(QPointF(0, 0));
            QVERIFY2(i % 4 == 0 ? b.y() > a.y() : (b.x() > a.x() && b.y() == a.y()), qPrintable(keys[i]));
        }
        for (int i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i]->isEnabled(), keys[i] != QLatin1String("clipboard"));
        }
        renderAll(QStringLiteral("phone-chat-panel"));
        // The same button closes the panel again. It is clicked after the pictures are taken, so
        // that they show the panel open.
        m_fixture.click(item("transferPanelButton"));
        QVERIFY(!item("phoneTransferPanel")->isVisible());
    }

    void bubblesShowTheirPieces() {
        // Four records, each there for one piece: a resend button on the failed file, a saved
        // location and confirm row on the pending one, a hidden count on the picture group, and a
        // limited width on the text.
        TransferMessage failed =
            message(kPeer, 1, TransferKind::file, TransferDirection::outgoing, TransferStatus::failed);
        // Names a file in the fixture's home that this test never creates, so the resend further
        // down finds no source.
        failed.localPath = m_fixture.home.filePath(QStringLiteral("gone.bin"));
        TransferMessage pending =
            message(kPeer, 2, TransferKind::audio, TransferDirection::incoming, TransferStatus::pending);
        TransferMessage group =
            message(kPeer, 3, TransferKind::image, TransferDirection::incoming, TransferStatus::received);
        // Four pictures are one more than the group shows, hence the "+1" expected below.
        for (int i = 0; i < 4; ++i) {
            group.attachments.append(TransferAttachment{QStringLiteral("p%1.png").arg(i), 5, {}, {}});
        }
        TransferMessage sent = message(kPeer, 4, TransferKind::text, TransferDirection::outgoing, TransferStatus::sent);
        setConversations({failed, pending, group, sent});
        QVERIFY(chat(kPeer));

        renderAll(QStringLiteral("phone-chat-bubbles"));
        QQuickItem* failedBubble = item("bubble-" + kPeer + "-m1");
        QVERIFY(failedBubble);
        QQuickItem* resend = DesktopPageFixture::findItem(failedBubble, QStringLiteral("bubbleResend"));
        QVERIFY(resend && resend->isVisible());
        const QString saved =
            DesktopPageFixture::findItem(item("bubble-" + kPeer + "-m2"), QStringLiteral("bubbleSavedLocation"))
                ->property("text")
                .toString();
        // The bubble must show the label the state works out for the same record, so the test does
        // not depend on the folder of the machine it runs on.
        QCOMPARE(saved, m_fixture.root->state().savedLocationLabelFor(pending));
        QVERIFY(DesktopPageFixture::findItem(item("bubble-" + kPeer + "-m2"), QStringLiteral("bubbleConfirmRow"))
                    ->isVisible());
        QCOMPARE(item("bubbleHiddenCount")->property("text").toString(), QStringLiteral("+1"));
        QQuickItem* sentBubble = item("bubble-" + kPeer + "-m4");
        QVERIFY(DesktopPageFixture::findItem(sentBubble, QStringLiteral("bubbleBody"))->width() <= 300);

        // The file is gone: the resend says so and the message stays.
        m_fixture.click(resend);
        QTRY_COMPARE(m_fixture.toastText(), text("sourceFileMissing"));
        // Still four: a failed resend neither removes the old record nor adds a new one.
        QCOMPARE(m_fixture.root->state().messagesFor(kPeer).size(), 4);
    }

    // A deletion confirmed while the chat is open deletes; confirmed after the chat screen
    // closed, it deletes nothing.
    void deleteConfirmedAfterTheChatClosed_data() {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("chat still open") << false;
        QTest::newRow("chat closed meanwhile") << true;
    }
    // Goes through the menu object directly, without a long press: openMenu() picks the message,
    // choose() starts the deletion, and the dialog's answer decides it. The chat is closed, or
    // not, between the last two steps.
    void deleteConfirmedAfterTheChatClosed() {
        QFETCH(bool, closeFirst);
        TransferMessage sent = message(kPeer, 1, TransferKind::text, TransferDirection::outgoing, TransferStatus::sent);
        setConversations({sent});
        QVERIFY(chat(kPeer));
        auto* actions = item("chatScreen")->findChild<QObject*>(QStringLiteral("phoneMessageActions"));
        QVERIFY(actions);
        QStringList entries;
        // Has to come before choose(), which names only the action and not the message it applies
        // to. The returned entries show that deleting is offered for this record.
        QVERIFY(QMetaObject::invokeMethod(actions, "openMenu", Q_RETURN_ARG(QStringList, entries), Q_ARG(QString, kPeer),
                                          Q_ARG(QString, sent.id)));
        QVERIFY(entries.contains(QStringLiteral("delete")));
        QVERIFY(QMetaObject::invokeMethod(actions, "choose", Q_ARG(QString, QStringLiteral("delete"))));
        m_fixture.settle();
        // The confirmation belongs to the window and not to the chat screen, so it can still be
        // answered after that screen has gone.
        QVERIFY(m_fixture.root->confirmation().isOpen());
        if (closeFirst) {
            QMetaObject::invokeMethod(m_fixture.page, "closeChat");
            m_fixture.settle();
            QVERIFY(!item("chatScreen"));
        }
        m_fixture.root->confirmation().answer(true);
        m_fixture.settle();
        QTRY_COMPARE(m_fixture.root->state().messagesFor(kPeer).size(), closeFirst ? 1 : 0);
        // With the chat closed the expected size of 1 already holds before the answer, so the
        // retrying check passes at once. The pause and the second comparison catch a deletion that
        // happens late.
        QTest::qWait(50);
        QCOMPARE(m_fixture.root->state().messagesFor(kPeer).size(), closeFirst ? 1 : 0);
        QMetaObject::invokeMethod(m_fixture.page, "closeChat");
        m_fixture.settle();
    }

    // The row menu opens at its row (under the menu button), in the theme's surface colour.
    void rowMenuOpensAtItsRowInTheTheme_data() {
        QTest::addColumn<int>("theme");
        QTest::newRow("light") << int(ThemeMode::light);
        QTest::newRow("dark") << int(ThemeMode::dark);
    }
    void rowMenuOpensAtItsRowInTheTheme() {
        QFETCH(int, theme);
        // Set before the frame is placed, so the row and its menu are built in the theme under
        // test. The last lines of the test return to light for those that follow.
        m_fixture.root->state().setThemeMode(ThemeMode(theme));
        setConversations(texts(kPeer, 1) << message(QStringLiteral("peer-b"), 5, TransferKind::text,
                                                     TransferDirection::incoming, TransferStatus::received));
        QVERIFY(shell());
        m_fixture.click(item("phoneTab-chat-list-tab"));
        QQuickItem* row = item(QStringLiteral("contactRow-") + kPeer);
        QVERIFY(row);
        QQuickItem* button = DesktopPageFixture::findItem(row, QStringLiteral("contactMenuButton"));
        m_fixture.click(button);
        // Searched inside this row, since there are two rows and a wider search could return the
        // menu of the other one.
        auto* menu = row->findChild<QObject*>(QStringLiteral("contactMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        auto* surface = menu->property("background").value<QQuickItem*>();
        QVERIFY(surface);
        // The raised surface, opaque (light, it is white at 97 %).
        QColor raised = m_fixture.root->theme().property("elevatedSurface").value<QColor>();
        raised.setAlpha(255);
        QCOMPARE(surface->property("color").value<QColor>(), raised);
        // The three rectangles are taken in scene coordinates, because the menu's surface does not
        // share a parent with the row and their own positions could not be compared.
        const QRectF rowRect(row->mapToScene(QPointF(0, 0)), row->size());
        const QRectF buttonRect(button->mapToScene(QPointF(0, 0)), button->size());
        const QRectF menuRect(surface->mapToScene(QPointF(0, 0)), surface->size());
        // The menu has to start below its button, but no further than 8 px under the row, so that
        // it is clearly tied to the row it acts on.
        QVERIFY2(menuRect.top() >= buttonRect.bottom() && menuRect.top() <= rowRect.bottom() + 8,
                 qPrintable(QStringLiteral("menu at %1, row %2..%3").arg(menuRect.top()).arg(rowRect.top()).arg(rowRect.bottom())));
        // The right edge lies 8 px inside the row's; one pixel either way is allowed for rounding.
        QVERIFY(qAbs(menuRect.right() - (rowRect.right() - 8)) <= 1);
        m_fixture.savePng(QStringLiteral("phone-chat-list-menu-%1.png").arg(theme == int(ThemeMode::dark) ? "dark" : "light"));
        QMetaObject::invokeMethod(menu, "close");
        m_fixture.settle();
        m_fixture.root->state().setThemeMode(ThemeMode::light);
        m_fixture.settle();
    }

    void longPressShowsTheActionBar() {
        TransferMessage sent = message(kPeer, 1, TransferKind::text, TransferDirection::outgoing, TransferStatus::sent);
        setConversations({sent});
        QVERIFY(chat(kPeer));
        QQuickItem* body = DesktopPageFixture::findItem(item("bubble-" + kPeer + "-m1"), QStringLiteral("bubbleBody"));
        QVERIFY(body);
        const QPoint press = body->mapToScene(QPointF(body->width() / 2, body->height() / 2)).toPoint();
        // The button is held down until the menu appears, which is what makes this a long press; a
        // release before that would be a plain tap. The release at the same point must not choose
        // an action.
        QTest::mousePress(m_fixture.root.get(), Qt::LeftButton, {}, press);
        QTRY_VERIFY(item("phoneMessageMenu")->isVisible());
        QTest::mouseRelease(m_fixture.root.get(), Qt::LeftButton, {}, press);
        m_fixture.settle();
        QQuickItem* bar = item("phoneMessageMenuBar");
        // Copy and delete: 78 x 2 + 8, 12 px over the finger.
        QCOMPARE(bar->width(), 164.0);
        // The same rule as in menuPlacement(): 64 px of height and a gap of 12, so a press at 400
        // puts the top at 324.
        QCOMPARE(bar->y(), press.y() - 64 - 12.0);
        QVERIFY(item("phoneMenuItem-copy"));
        QVERIFY(item("phoneMenuItem-delete"));
        m_fixture.savePng(QStringLiteral("phone-chat-menu-en-light.png"));
        // A click on the area around the bar dismisses the menu.
        m_fixture.click(item("phoneMessageMenuBarrier"));
        QVERIFY(!item("phoneMessageMenu")->isVisible());
    }

    // Escape closes the about dialog, the long-press action bar and the picture viewer, each
    // opened as a user opens it; the screen under it stays, and nothing is chosen.
    void escapeClosesWhatLiesOverTheScreen_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("about dialog") << "about";
        QTest::newRow("action bar") << "action bar";
        QTest::newRow("picture viewer") << "viewer";
    }
    void escapeClosesWhatLiesOverTheScreen() {
        QFETCH(QString, what);
        TransferMessage sent = message(kPeer, 1, TransferKind::text, TransferDirection::outgoing, TransferStatus::sent);
        TransferMessage pictures =
            message(kPeer, 2, TransferKind::image, TransferDirection::incoming, TransferStatus::received);
        for (int i = 0; i < 2; ++i) {
            pictures.attachments.append(
                TransferAttachment{QStringLiteral("p%1.png").arg(i), 5, QStringLiteral("aGVsbG8="), {}});
        }
        setConversations({sent, pictures});
        // Each branch sets open to a check of its own overlay and under to the screen beneath it.
        // The steps after the branches can then be the same for the three cases.
        std::function<bool()> open;
        QQuickItem* under = nullptr;
        if (what == QLatin1String("about")) {
            QVERIFY(shell());
            m_fixture.click(item("phoneTab-profile-tab"));
            under = item("profile-tab");
            // The entry is the last of the tab's list.
            QQuickItem* scroll = item("profileScroll");
            // The largest offset is the content height less the visible height. Scrolling there
            // brings the entry into view, as a click needs it to be on screen.
            scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
            m_fixture.settle();
            m_fixture.click(item("entryAbout"));
            QObject* about = under->findChild<QObject*>(QStringLiteral("aboutDialog"));
            QVERIFY(about);
            open = [about]() { return about->property("opened").toBool(); };
        } else {
            under = chat(kPeer);
            QVERIFY(under);
            // The pictures are record 2 and the text is record 1, so the viewer case works on
            // "-m2" and the action bar case on "-m1".
            QQuickItem* bubble = item("bubble-" + kPeer + (what == QLatin1String("viewer") ? "-m2" : "-m1"));
            QQuickItem* body = DesktopPageFixture::findItem(bubble, QStringLiteral("bubbleBody"));
            QVERIFY(body);
            // On the pictures of the one, the text of the other: clear of their buttons.
            const QPoint at = body->mapToScene(QPointF(body->width() / 2, 20)).toPoint();
            if (what == QLatin1String("viewer")) {
                QTest::mouseClick(m_fixture.root.get(), Qt::LeftButton, {}, at);
                QQuickItem* viewer = item("imageViewerLoader");
                // Watches the loader instead of the viewer it loads: the loader stays in the chat
                // screen, while the loaded item goes away when active turns false.
                open = [viewer]() { return viewer->property("active").toBool(); };
            } else {
                QTest::mousePress(m_fixture.root.get(), Qt::LeftButton, {}, at);
                QTRY_VERIFY(item("phoneMessageMenu")->isVisible());
                QTest::mouseRelease(m_fixture.root.get(), Qt::LeftButton, {}, at);
                QQuickItem* menu = item("phoneMessageMenu");
                open = [menu]() { return menu->isVisible(); };
            }
        }
        // Makes sure the overlay is really up before Escape is sent; otherwise the check that it
        // closed would pass without testing anything.
        QTRY_VERIFY(open());
        m_fixture.settle();
        QTest::keyClick(m_fixture.root.get(), Qt::Key_Escape);
        m_fixture.settle();
        QVERIFY(!open());
        QVERIFY(under->isVisible());
        // Closing must not act as a choice: no deletion is waiting for an answer, no toast reports
        // an action, and both records are still there.
        QVERIFY(!m_fixture.root->confirmation().isOpen());
        QCOMPARE(m_fixture.toastText(), QString());
        QCOMPARE(m_fixture.root->state().messagesFor(kPeer).size(), 2);
        // Only the bubble cases opened a chat, so only they have one to close.
        if (what != QLatin1String("about")) {
            QMetaObject::invokeMethod(m_fixture.page, "closeChat");
            m_fixture.settle();
        }
    }
};

// The test class is declared in a source file, so the code moc generates for Q_OBJECT has to be
// included here, after the class, for the program to link.
QTEST_MAIN(PhoneShellTest)
#include "tst_phone_shell.moc"
