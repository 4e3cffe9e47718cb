#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QtTest>

#include <qcoro/qcorosignal.h>

#include "app/discovery/discovery_page_model.h"
#include "app/discovery/discovery_page_source.h"
#include "app/page_models.h"
#include "app/phone/phone_history_model.h"
#include "app/phone/phone_radar_geometry.h"
#include "app/phone/phone_screens_model.h"
#include "app/views/confirmation_dialog.h"
#include "state/settings/profile_store.h"
#include "desktop_page_fixture.h"
#include "phone_places.h"
#include "support/test_messages.h"
#include "support/test_zone.h"
#include "utils/clock.h"

namespace {

constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;

// Holds connection attempts until the test ends them.
class AttemptGate final : public QObject {
    Q_OBJECT

signals:
    // One emission resumes every attempt waiting at that moment and hands each of them the same
    // result, so two taps on one device end together.
    void ended(bool linked);
};

// Nearby devices and the operations the discovery screen calls, recorded. With `holdAttempts`
// an attempt runs until `gate` ends it; without `marksConnecting` the device does not read as
// connecting meanwhile (as while an automatic reconnect runs).
class PhoneDiscoverySource final : public DiscoveryPageSource {
public:
    bool scanning = false;
    QList<Contact> devices;
    // An id without an entry reads as disconnected, so a test lists only the devices that are in
    // another state.
    QHash<QString, PeerLinkState> states;
    // Keeps every call, repeated ones too, so that the tests can tell a second tap that joined
    // from one that was ignored.
    QStringList connects;
    QStringList selected;
    bool holdAttempts = false;
    bool marksConnecting = true;
    AttemptGate gate;

    bool isScanning() const override { return scanning; }
    // Nearby devices exist only while scanning, whatever the list holds; stopping the scan
    // therefore empties the radar without the list being touched.
    QList<Contact> discoverableContacts() const override { return scanning ? devices : QList<Contact>(); }
    PeerLinkState connectionStateFor(const QString& id) const override {
        return states.value(id, PeerLinkState::disconnected);
    }
    void setScanning(bool on) override { scanning = on; }
    // The id is taken by value because the coroutine may be suspended: a reference could refer to
    // a string that is gone by the time the gate ends the attempt. Without holdAttempts it never
    // suspends, and the device is connected when the call returns.
    QCoro::Task<bool> connectToPeer(QString id) override {
        connects.append(id);
        if (holdAttempts) {
            if (marksConnecting) {
                states[id] = PeerLinkState::connecting;
            }
            // Awaiting the signal yields its argument. Until then nothing has been written but the
            // optional connecting state; the final state is set once the attempt ends, also when
            // the attempt was not shown as connecting.
            const bool linked = co_await qCoro(&gate, &AttemptGate::ended);
            states[id] = linked ? PeerLinkState::connected : PeerLinkState::failed;
            co_return linked;
        }
        states[id] = PeerLinkState::connected;
        co_return true;
    }
    void selectContact(const QString& id) override { selected.append(id); }
};

// Local time in the fixed year 2026 and on the full hour, so the instant depends on the zone set
// in initTestCase.
DateTime localAt(int month, int day, int hour) {
    return DateTime::fromQDateTime(QDateTime(QDate(2026, month, day), QTime(hour, 0), Qt::LocalTime));
}

} // namespace

// The phone screens standalone in a 390 x 844 window: discovery, profile, community, history,
// settings, profile editor and the phone layout of the browser-transfer screen; their behaviours
// that matter, and their pictures in both themes and two languages without a QML warning.
class PhoneScreensTest final : public QObject {
    Q_OBJECT

    DesktopPageFixture m_app;
    // Shared by all tests and given to the discovery model once. It sends no notice when its
    // fields change, so a test that alters them has to call refresh() on the model before it looks
    // at the screen.
    PhoneDiscoverySource m_discovery;
    ManualClock m_clock;

    // Places any QML item (with the controls imported) as the page.
    QQuickItem* placeSource(const QString& body) { return m_app.placeSource(body, {kPhoneWidth, kPhoneHeight}); }
    QQuickItem* phonePage(const QString& type) {
        // The window gets the phone's size before the page is made, so the page is laid out for it
        // from the start.
        m_app.root->resize(kPhoneWidth, kPhoneHeight);
        return m_app.place(type, kPhoneWidth, kPhoneHeight);
    }
    QQuickItem* item(const char* name) { return DesktopPageFixture::findItem(m_app.page, QString::fromLatin1(name)); }
    QString textOf(const char* name) {
        QQuickItem* found = item(name);
        // A missing item gives a text that names it, so the comparison fails with a readable
        // message instead of a crash on a null pointer.
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // The day headers the shown list or grid draws, top to bottom.
    QStringList dayHeaders() {
        QList<QQuickItem*> headers;
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
            for (QQuickItem* child : at->childItems()) {
                if (child->objectName() == QLatin1String("dayHeader") && child->isVisible()) {
                    headers.append(child);
                }
                collect(child);
            }
        };
        collect(m_app.page);
        // A view's child items come in no promised visual order, as delegates may be reused or
        // made late, so the headers are ordered by their height in the scene.
        std::sort(headers.begin(), headers.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        QStringList out;
        for (QQuickItem* header : headers) {
            if (header->isVisible() && header->parentItem()->isVisible()) {
                out.append(header->property("text").toString());
            }
        }
        return out;
    }
    // The first item of that name that is shown (the frame's hidden home holds names of its own).
    static QQuickItem* shownItem(QQuickItem* under, const QString& name) {
        // A hidden item ends the search of its whole branch, which is what keeps namesakes on
        // hidden pages from being found first.
        if (!under || !under->isVisible()) {
            return nullptr;
        }
        if (under->objectName() == name) {
            return under;
        }
        for (QQuickItem* child : under->childItems()) {
            if (QQuickItem* found = shownItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // Scrolls the list that holds an item so that the item is on screen, and clicks it.
    void clickInView(QQuickItem* target) {
        for (QQuickItem* at = target->parentItem(); at; at = at->parentItem()) {
            if (at->inherits("QQuickFlickable")) {
                // The target's place is measured in the content's own coordinates, which do not
                // change with scrolling, and then put in the middle of the view as far as the ends
                // allow. With the item at 900, a view 600 high and content 1200 high, contentY
                // becomes 900 - 300 = 600, just the most there is.
                auto* content = at->property("contentItem").value<QQuickItem*>();
                const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
                const qreal most = qMax(0.0, at->property("contentHeight").toReal() - at->height());
                at->setProperty("contentY", qBound(0.0, top - at->height() / 2, most));
                // The layout has to settle before the click, which goes to where the item is after
                // the scroll. Only the nearest flickable is moved; without one the item is clicked
                // where it stands.
                m_app.settle();
                break;
            }
        }
        m_app.click(target);
    }
    // The popups made under an item (views' delegates have no QObject parent: the visual tree
    // reaches them).
    static void closePopups(QQuickItem* under) {
        // A popup is a QObject and not an item, so it shows up among children() but not among
        // childItems(); both trees have to be walked.
        for (QObject* child : under->children()) {
            if (child->inherits("QQuickPopup") && child->property("visible").toBool()) {
                QMetaObject::invokeMethod(child, "close");
            }
        }
        for (QQuickItem* child : under->childItems()) {
            closePopups(child);
        }
    }
    void verifyNoWarnings() {
        // take() also empties the list, so a warning is reported once. A failure leaves only this
        // helper, not the test that called it, which is why it is called last.
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

private slots:
    void initTestCase() {
        // The zone comes first, so that nothing in the application works with local time before it
        // is set.
        useTestTimeZone();
        QVERIFY(m_app.start());
        m_app.root->pages().discovery().setSource(m_discovery);
        m_app.setLanguage(QStringLiteral("en"));
    }
    void cleanupTestCase() { m_app.stop(); }
    // Drops warnings left from the start or from the previous test's cleanup, so that a test
    // answers only for its own.
    void init() { QmlWarnings::take(); }
    // Qt Test runs this after a failed test too, so one failure does not leave a dark theme or
    // another language to the tests that follow.
    void cleanup() {
        m_app.root->state().setThemeMode(ThemeMode::light);
        m_app.setLanguage(QStringLiteral("en"));
        m_app.root->toasts().hideCurrent();
    }

    void discoveryFollowsScanning() {
        m_discovery.scanning = false;
        m_discovery.devices = {device(1, true), device(2, false), device(3, true), device(4, true)};
        m_app.root->pages().discovery().refresh();
        QVERIFY(phonePage(QStringLiteral("DiscoveryScreen")));
        QCOMPARE(textOf("scanPillText"), QStringLiteral("Scan stopped"));
        QCOMPARE(item("scanButton")->property("destructive").toBool(), false);
        // The list holds four devices, but the source offers none while it is not scanning.
        QVERIFY(!item("radarMarker_od-windows-phone1"));

        m_app.click(item("scanButton"));
        // The click has changed the source; the model learns of the devices now on offer only by
        // being refreshed.
        m_app.root->pages().discovery().refresh();
        m_app.settle();
        QCOMPARE(m_discovery.scanning, true);
        QCOMPARE(item("scanButton")->property("destructive").toBool(), true);
        QCOMPARE(textOf("scanPillText"), m_app.root->texts().t(QStringLiteral("discoveringDevices")));
        // Four devices: three markers, the third a little faded.
        QVERIFY(item("radarMarker_od-windows-phone1"));
        QVERIFY(item("radarMarker_od-windows-phone3"));
        QVERIFY(!item("radarMarker_od-windows-phone4"));
        QCOMPARE(item("radarMarker_od-windows-phone3")->property("cardOpacity").toDouble(), 0.86);
        // 0.36 x 390 = 140.4, capped at 106; the radar takes the phone's own side rule.
        QCOMPARE(item("radarMarker_od-windows-phone1")->width(), 106.0);
        QQuickItem* radar = item("phoneRadar");
        // The expected size is worked out from the area the radar really got, so the check holds
        // whatever height the title and button around it take up.
        const QSizeF area = radar->parentItem()->size();
        QCOMPARE(radar->size(), PhoneRadarGeometry::box(area.width(), area.height()));
        QCOMPARE(radar->property("side").toDouble(), PhoneRadarGeometry::side(area.width(), area.height()));
        QVERIFY(item("phoneRadarPainter"));
        verifyNoWarnings();
    }

    void discoveryMarkerOpensTheChat() {
        m_discovery.scanning = true;
        m_discovery.devices = {device(1, true), device(2, false)};
        // Only the first device has a state, so the second one reads as disconnected and has to be
        // connected before its chat can open.
        m_discovery.states = {{device(1, true).id, PeerLinkState::connected}};
        m_discovery.connects.clear();
        m_discovery.selected.clear();
        m_app.root->pages().discovery().refresh();
        QVERIFY(phonePage(QStringLiteral("DiscoveryScreen")));
        // openChat is looked up by its signature at run time, because the page is held as a plain
        // QQuickItem, which has no such member in C++.
        QSignalSpy opened(m_app.page, SIGNAL(openChat(QString)));
        m_app.click(item("radarMarker_od-windows-phone1"));
        QCOMPARE(m_discovery.connects, QStringList());
        QCOMPARE(m_discovery.selected, QStringList{device(1, true).id});
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), device(1, true).id);
        // A device not yet connected is connected first.
        m_app.click(item("radarMarker_od-windows-phone2"));
        // Attempts are not held in this test, so the link is made within the click and the second
        // chat is already open when the count is read.
        QCOMPARE(m_discovery.connects, QStringList{device(2, false).id});
        QCOMPARE(opened.count(), 2);
        verifyNoWarnings();
    }

    // A tap on a device that is connecting joins its attempt, and its chat opens when it links,
    // only while the screen is still shown; a failed attempt opens nothing. The card shows the
    // link being made, and once tapped that the tap waits for it (also while an attempt runs that
    // the state does not show), until the attempt ends.
    void discoveryTapOnAConnectingDeviceJoinsIt_data() {
        QTest::addColumn<bool>("shownConnecting");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("shownAtTheEnd");
        QTest::addColumn<bool>("opens");
        // A chat opens only when the attempt links and the screen is still shown at that moment;
        // either one missing leaves it closed.
        QTest::newRow("links while shown") << true << true << true << true;
        QTest::newRow("links after the tab was left") << true << true << false << false;
        QTest::newRow("fails") << true << false << true << false;
        QTest::newRow("joins an attempt not shown, links") << false << true << true << true;
        QTest::newRow("joins an attempt not shown, fails") << false << false << true << false;
    }
    void discoveryTapOnAConnectingDeviceJoinsIt() {
        QFETCH(bool, shownConnecting);
        QFETCH(bool, linked);
        QFETCH(bool, shownAtTheEnd);
        QFETCH(bool, opens);
        const QString id = device(1, true).id;
        m_discovery.scanning = true;
        m_discovery.devices = {device(1, true)};
        m_discovery.states.clear();
        // Without this entry the device reads as disconnected although its attempt will be held,
        // which is the case of an attempt that the state does not show.
        if (shownConnecting) {
            m_discovery.states[id] = PeerLinkState::connecting;
        }
        m_discovery.connects.clear();
        m_discovery.selected.clear();
        m_discovery.holdAttempts = true;
        m_discovery.marksConnecting = shownConnecting;
        m_app.root->pages().discovery().refresh();
        QVERIFY(phonePage(QStringLiteral("DiscoveryScreen")));
        // The radar makes its cards anew when what they show changes.
        const auto marker = [this]() { return item("radarMarker_od-windows-phone1"); };
        QVERIFY(marker());
        const auto visibleIn = [&marker](const char* name) {
            QQuickItem* part = DesktopPageFixture::findItem(marker(), QString::fromLatin1(name));
            return part && part->isVisible();
        };
        QCOMPARE(visibleIn("markerConnecting"), shownConnecting);
        QVERIFY(!visibleIn("markerJoinRing"));
        QSignalSpy opened(m_app.page, SIGNAL(openChat(QString)));
        m_app.click(marker());
        QVERIFY(visibleIn("markerConnecting"));
        QVERIFY(visibleIn("markerJoinRing"));
        QVERIFY(!visibleIn("markerDot"));
        m_app.savePng(QStringLiteral("phone-discovery-joining-%1.png").arg(shownConnecting ? "shown" : "unshown"));
        m_app.click(marker()); // a second tap waits for the same link
        // Both taps reach the source and both wait at the gate. Neither has opened a chat, since
        // no attempt has ended yet.
        QCOMPARE(m_discovery.connects, (QStringList{id, id}));
        QCOMPARE(opened.count(), 0);
        // The page is hidden or left shown before the attempts end, because the screen has to
        // judge at that very moment whether it may still open the chat.
        m_app.page->setVisible(shownAtTheEnd);
        emit m_discovery.gate.ended(linked);
        m_app.settle();
        // The source is shared, so both switches go back to their defaults; the other tests count
        // on attempts that link at once.
        m_discovery.holdAttempts = false;
        m_discovery.marksConnecting = true;
        // An item inside a hidden page never reads as visible, so the page has to be shown again
        // before the card's parts are checked. It also proves that a chat held back while hidden
        // does not open on return.
        m_app.page->setVisible(true);
        m_app.settle();
        QVERIFY(!visibleIn("markerJoinRing"));
        QVERIFY(!visibleIn("markerConnecting"));
        QVERIFY(visibleIn("markerDot"));
        // Two taps waited for the link, so the number of openings is left open; what matters is
        // whether there was one at all.
        QCOMPARE(opened.count() > 0, opens);
        if (opens) {
            QCOMPARE(opened.at(0).at(0).toString(), id);
        }
        // The contact is selected whenever the link is made, even with the page hidden. Only the
        // opening of the chat depends on the page being shown.
        QCOMPARE(m_discovery.selected.isEmpty(), !linked);
        verifyNoWarnings();
    }

    void discoveryTitleAccentsItsLastTwoSigns() {
        QVERIFY(phonePage(QStringLiteral("DiscoveryScreen")));
        const QString title = textOf("discoveryTitle");
        QVERIFY2(title.endsWith(QStringLiteral("<font color=\"#2f7dff\">es</font>")), qPrintable(title));
        m_app.setLanguage(QStringLiteral("hi"));
        const QString hindi = textOf("discoveryTitle");
        const QString plain = m_app.root->texts().t(QStringLiteral("discoverDevices"));
        // The accented part is made of whole syllables, never starts with a lone vowel sign.
        const QString accented = hindi.section(QStringLiteral("\">"), -1).section(QStringLiteral("</font>"), 0, 0);
        QVERIFY2(plain.endsWith(accented) && !accented.isEmpty(), qPrintable(hindi));
        // A vowel sign is a combining mark, so starting with one would mean that a syllable had
        // been split between the two colours.
        QVERIFY(!accented.at(0).isMark());
        verifyNoWarnings();
    }

    void profileShowsTheVersionAndCopiesTheLinkId() {
        // The screen gets a real StackView because a tap on the name pushes the editor onto it.
        // The stack is itself the page here, so its depth tells whether anything was pushed.
        QVERIFY(placeSource(QStringLiteral(
            "StackView { id: stack; objectName: \"phoneStack\"; initialItem: ProfileScreen { stackView: stack } }")));
        QCOMPARE(textOf("profileVersion"), QStringLiteral("Parlio v1.0.4"));
        const QString linkId = m_app.root->state().profile().linkId;
        QCOMPARE(textOf("linkIdLine"), QStringLiteral("Link ID: ") + linkId);
        auto* stack = qobject_cast<QQuickItem*>(m_app.page);
        m_app.click(item("copyLinkId"));
        QCOMPARE(QGuiApplication::clipboard()->text(), linkId);
        QCOMPARE(m_app.toastText(), m_app.root->texts().t(QStringLiteral("linkIdCopied")));
        QCOMPARE(stack->property("depth").toInt(), 1); // the copy icon does not open the editor
        m_app.click(item("profileName"));
        // Polled, to leave time for the push and its transition.
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTRY_VERIFY(item("phoneProfileEditScreen"));
        verifyNoWarnings();
    }

    void profilePreferencesChangeOneFieldEach() {
        QVERIFY(phonePage(QStringLiteral("ProfileScreen")));
        UserProfile start = m_app.root->state().profile();
        // All three switches start out on, whatever earlier tests left behind. A save that wrote
        // back defaults or mixed up two fields would then show as a second one turned off.
        start.requireReceiveConfirmation = true;
        start.autoImportImages = true;
        start.autoImportVideos = true;
        m_app.root->state().updateProfile(start);
        m_app.settle();
        m_app.click(item("prefAutoImportPhotos_switch"));
        const UserProfile after = m_app.root->state().profile();
        QCOMPARE(after.autoImportImages, false);
        QCOMPARE(after.requireReceiveConfirmation, true);
        QCOMPARE(after.autoImportVideos, true);
        // The switch has to follow the stored profile, not only its own click.
        QCOMPARE(item("prefAutoImportPhotos_switch")->property("checked").toBool(), false);
        verifyNoWarnings();
    }

    void communityGroupsAskFirst() {
        QVERIFY(phonePage(QStringLiteral("CommunityScreen")));
        m_app.click(item("communityTelegram"));
        QVERIFY(m_app.root->confirmation().isOpen());
        QCOMPARE(m_app.root->confirmation().actionLabel(), m_app.root->texts().t(QStringLiteral("joinGroupChat")));
        // Answering no stands for the cancel button. A link that was opened all the same would
        // have failed here and raised a toast.
        m_app.root->confirmation().answer(false);
        m_app.settle();
        QCOMPARE(m_app.toastText(), QString()); // cancelled: nothing opened
        // This entry is the opposite case: it goes straight to the link without asking.
        m_app.click(item("communityReddit"));
        QVERIFY(!m_app.root->confirmation().isOpen());
        // No host serves links here: the row opens at once and says the link is unavailable.
        QTRY_COMPARE(m_app.toastText(), m_app.root->texts().t(QStringLiteral("linkUnavailable")));
        verifyNoWarnings();
    }

    void settingsDiagnosticsRowAndLanguage() {
        m_app.root->state().setTransferDiagnosticsEnabled(false);
        QVERIFY(phonePage(QStringLiteral("PhoneSettingsScreen")));
        QVERIFY(!item("rowDiagnostics")->isVisible());
        QCOMPARE(textOf("settingsVersion"), QStringLiteral("1.0.4"));
        m_app.root->state().setTransferDiagnosticsEnabled(true);
        m_app.settle();
        QVERIFY(item("rowDiagnostics")->isVisible());
        QVERIFY(item("rowDiagnostics")->height() >= 64);
        QVERIFY(item("rowReceiveLocation")->height() >= 82); // a row with a subtitle is 18 px taller
        // Turning the switch off hides the very row it sits in, so the row has to be gone right
        // after the click.
        m_app.click(item("diagnosticsSwitch"));
        QCOMPARE(m_app.root->state().transferDiagnosticsEnabled(), false);
        QVERIFY(!item("rowDiagnostics")->isVisible());

        m_app.click(item("rowLanguage"));
        QObject* sheet = m_app.popup("languageSheet");
        QVERIFY(sheet && sheet->property("opened").toBool());
        // Closing the sheet directly counts as dismissing it, and the language may change only
        // through a choice.
        QMetaObject::invokeMethod(sheet, "close");
        m_app.settle();
        QCOMPARE(m_app.root->state().languageCode(), QStringLiteral("en")); // dismissed: nothing changed
        m_app.click(item("rowLanguage"));
        // A popup's content is shown in the window's overlay, outside the page's item tree, so
        // item() would not reach it and the search starts from the sheet's own content.
        QQuickItem* german = DesktopPageFixture::findItem(sheet->property("contentItem").value<QQuickItem*>(),
                                                          QStringLiteral("language_de"));
        QVERIFY(german);
        m_app.click(german);
        QCOMPARE(m_app.root->state().languageCode(), QStringLiteral("de"));
        // The row shows a language by its own name for itself, not translated into the language in
        // use.
        QCOMPARE(item("rowLanguage")->property("value").toString(), QStringLiteral("Deutsch"));
        verifyNoWarnings();
    }

    void editorTrimsAndNeverEmpties() {
        QVERIFY(phonePage(QStringLiteral("PhoneProfileEditScreen")));
        // The model lives inside the page as a QObject child. Calling it directly tests the saving
        // rules without going through the dialog.
        auto* editor = m_app.page->findChild<PhoneScreensModel*>();
        QVERIFY(editor);
        const QString oldSignature = m_app.root->state().profile().signature;
        editor->saveName(QStringLiteral("  Mira  "));
        m_app.settle();
        QCOMPARE(m_app.root->state().profile().name, QStringLiteral("Mira"));
        QCOMPARE(item("rowNickname")->property("value").toString(), QStringLiteral("Mira"));
        // A name of blanks is empty once trimmed, and an empty signature is empty from the start;
        // both are ignored and the old values stay.
        editor->saveName(QStringLiteral("   "));
        editor->saveSignature(QString());
        m_app.settle();
        QCOMPARE(m_app.root->state().profile().name, QStringLiteral("Mira"));
        QCOMPARE(m_app.root->state().profile().signature, oldSignature);

        // Through the dialog: it opens with the current value and saves the trimmed text.
        m_app.click(item("rowNickname"));
        QObject* dialog = m_app.popup("editDialog");
        QVERIFY(dialog && dialog->property("opened").toBool());
        // Found through QObject ownership, which leads from the page to its dialog's parts
        // although they are drawn outside the page.
        auto* field = m_app.page->findChild<QQuickItem*>(QStringLiteral("editField"));
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("Mira"));
        field->setProperty("text", QStringLiteral(" Mira Lee "));
        m_app.click(m_app.page->findChild<QQuickItem*>(QStringLiteral("editSave")));
        QCOMPARE(m_app.root->state().profile().name, QStringLiteral("Mira Lee"));

        // Only the album button opens the picker; with no picture picked the user is told so.
        editor->avatarSheetClosed(QString());
        m_app.settle();
        QCOMPARE(m_app.toastText(), QString());
        editor->avatarSheetClosed(QString::fromLatin1(PhoneScreensModel::kCustomAvatar));
        QTRY_COMPARE(m_app.toastText(), m_app.root->texts().t(QStringLiteral("noAvatarSelected")));
        verifyNoWarnings();
    }

    // The edited copy holds the name as it was stored and announced (cut to its length, never
    // inside a surrogate pair), and only the nickname's field is limited to that length.
    void editorKeepsTheNameAsItWasStored_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("70 letters") << QString(70, QLatin1Char('n'));
        // After 63 letters the emoji takes the 64th and 65th UTF-16 unit. A cut after 64 units
        // would keep only its first half, which is no valid character.
        QTest::newRow("an emoji across the cut") << QString(63, QLatin1Char('e')) + QString::fromUtf8("😀 more");
        // The row has 69 characters, of which trimming leaves 65, so the trimmed name is still put
        // to the test of the length limit.
        QTest::newRow("blanks around a long name") << "  " + QString(65, QLatin1Char('b')) + "  ";
    }
    void editorKeepsTheNameAsItWasStored() {
        QFETCH(QString, typed);
        QVERIFY(phonePage(QStringLiteral("PhoneProfileEditScreen")));
        auto* editor = m_app.page->findChild<PhoneScreensModel*>();
        QVERIFY(editor);
        editor->saveName(typed);
        m_app.settle();
        const QString stored = m_app.root->state().profile().name;
        QVERIFY(stored.size() <= ProfileStore::kMaxNameLength);
        QVERIFY(!stored.back().isHighSurrogate());
        // The editor has to show the stored name, not the longer one that was typed; otherwise the
        // user would see a name that the peers never get.
        QCOMPARE(editor->editorName(), stored);
        QCOMPARE(item("rowNickname")->property("value").toString(), stored);

        m_app.click(item("rowNickname"));
        QObject* dialog = m_app.popup("editDialog");
        QVERIFY(dialog && dialog->property("opened").toBool());
        auto* field = m_app.page->findChild<QQuickItem*>(QStringLiteral("editField"));
        QCOMPARE(field->property("maximumLength").toInt(), ProfileStore::kMaxNameLength);
        QMetaObject::invokeMethod(dialog, "close");
        m_app.settle();
        m_app.click(item("rowSignature"));
        QVERIFY(dialog->property("opened").toBool());
        // The same dialog and field serve both rows, so the nickname's limit has to be lifted
        // again when the signature is edited. Any large value will do.
        QVERIFY(field->property("maximumLength").toInt() > 1000);
        QMetaObject::invokeMethod(dialog, "close");
        m_app.settle();
        verifyNoWarnings();
    }

    // Every sheet closes by Escape and by a drag down of its top, without a result: the
    // language, theme and receive folders stay, no picture is asked for. A short drag springs back.
    void sheetsCloseByEscapeAndByADragDown_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("drag");
        // Each of the four sheets gets two rows, one per way of closing, and the format puts that
        // way into the row's name.
        for (const bool drag : {false, true}) {
            const char* how = drag ? "drag" : "Escape";
            QTest::addRow("language, %s", how) << "PhoneSettingsScreen" << "rowLanguage" << "languageSheet" << drag;
            QTest::addRow("theme, %s", how) << "PhoneSettingsScreen" << "rowAppearance" << "themeSheet" << drag;
            QTest::addRow("receive location, %s", how)
                << "PhoneSettingsScreen" << "rowReceiveLocation" << "receiveSheet" << drag;
            QTest::addRow("avatar, %s", how) << "PhoneProfileEditScreen" << "rowAvatar" << "avatarSheet" << drag;
        }
    }
    void sheetsCloseByEscapeAndByADragDown() {
        QFETCH(QString, page);
        QFETCH(QString, opener);
        QFETCH(QString, sheet);
        QFETCH(bool, drag);
        QVERIFY(phonePage(page));
        const QString language = m_app.root->state().languageCode();
        const ThemeMode theme = m_app.root->state().themeMode();
        m_app.click(item(qPrintable(opener)));
        QObject* popup = m_app.popup(qPrintable(sheet));
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        if (drag) {
            auto* content = popup->property("contentItem").value<QQuickItem*>();
            QQuickItem* area = DesktopPageFixture::findItem(content, QStringLiteral("sheetDragArea"));
            QVERIFY(area);
            // Taken once while the sheet is at rest. The second drag may start from the same point
            // because the first one has to spring back fully.
            const QPoint start = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
            const auto dragBy = [&](int distance) {
                QTest::mousePress(m_app.root.get(), Qt::LeftButton, {}, start);
                // The way is split into four moves, 10 px each for the short drag and 40 px each
                // for the long one, so the sheet sees a movement and not a single jump.
                for (int step = 1; step <= 4; ++step) {
                    QTest::mouseMove(m_app.root.get(), start + QPoint(0, distance * step / 4));
                }
                QTest::mouseRelease(m_app.root.get(), Qt::LeftButton, {}, start + QPoint(0, distance));
                m_app.settle();
            };
            // 40 px is too little to close it: the sheet stays and its offset returns to 0. The
            // 160 px that follow are enough.
            dragBy(40);
            QVERIFY(popup->property("visible").toBool());
            QCOMPARE(popup->property("dragOffset").toDouble(), 0.0);
            dragBy(160);
        } else {
            QTest::keyClick(m_app.root.get(), Qt::Key_Escape);
            m_app.settle();
        }
        // The sheet stays visible while it slides out, so its end is waited for. Only then are
        // language and theme compared with what they were before.
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(m_app.root->state().languageCode(), language);
        QCOMPARE(m_app.root->state().themeMode(), theme);
        QCOMPARE(m_app.toastText(), QString()); // no picture asked for, none missing
        verifyNoWarnings();
    }

    // Dialogs, menus and sheets hide what lies under them: over black, their card keeps its own
    // colour (the light theme's raised surface lets 3 % through, which made the rows under the
    // about card readable through its text). Sheets take the theme's sheet colour, the surface.
    void dialogsMenusAndSheetsAreOpaque_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("popup");
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<int>("theme");
        for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
            const char* look = theme == ThemeMode::dark ? "dark" : "light";
            const int mode = int(theme);
            QTest::addRow("about, %s", look) << "ProfileScreen" << QStringList{"entryAbout"} << "aboutDialog"
                                             << false << mode;
            // No clicks in this row: the confirmation is not opened from the page but asked for
            // directly in the test.
            QTest::addRow("confirmation, %s", look) << "ProfileScreen" << QStringList() << "confirmDialog" << false
                                                    << mode;
            QTest::addRow("language sheet, %s", look)
                << "PhoneSettingsScreen" << QStringList{"rowLanguage"} << "languageSheet" << true << mode;
            QTest::addRow("nickname dialog, %s", look)
                << "PhoneProfileEditScreen" << QStringList{"rowNickname"} << "editDialog" << false << mode;
            QTest::addRow("history menu, %s", look)
                << "PhoneHistoryScreen" << QStringList{"historyMenuButton"} << "historyMenu" << false << mode;
            QTest::addRow("history help, %s", look) << "PhoneHistoryScreen"
                                                    << QStringList{"historyMenuButton", "historyMenu_help"}
                                                    << "historyHelp" << false << mode;
            QTest::addRow("chat row menu, %s", look)
                << "ChatListScreen" << QStringList{"contactMenuButton"} << "contactMenu" << false << mode;
        }
    }
    void dialogsMenusAndSheetsAreOpaque() {
        QFETCH(QString, page);
        QFETCH(QStringList, clicks);
        QFETCH(QString, popup);
        QFETCH(bool, sheet);
        QFETCH(int, theme);
        // The theme is set before the page is made, so the page and its popup are built in the
        // colours that will be measured.
        m_app.root->state().setThemeMode(ThemeMode(theme));
        m_app.setHistory({record(QStringLiteral("sent"), TransferKind::file, TransferDirection::outgoing,
                                 TransferStatus::sent, localAt(3, 20, 9))});
        QVERIFY(phonePage(page));
        for (const QString& name : clicks) {
            // The search starts at the window's root item, because a later click may go to an
            // entry of the menu that an earlier click opened, and such entries are not inside the
            // page.
            QQuickItem* target = shownItem(m_app.root->contentItem(), name);
            QVERIFY2(target, qPrintable(name));
            clickInView(target);
        }
        if (clicks.isEmpty()) {
            m_app.root->confirmation().ask(QStringLiteral("Delete?"), QStringLiteral("Gone for good."),
                                           QStringLiteral("Delete"), true);
        }
        QObject* shown = AppPlaces::objectIn(m_app.root->contentItem(), popup);
        QVERIFY2(shown, qPrintable(popup));
        QTRY_VERIFY(shown->property("opened").toBool());
        // Black over the whole page, under the window's popups.
        QQmlComponent black(m_app.root->engine());
        black.setData("import QtQuick\nRectangle { color: \"black\"; z: 100000 }", QUrl());
        // The pointer owns the cover. Giving it a parent item below only places it in the scene
        // and does not hand over ownership.
        std::unique_ptr<QQuickItem> cover(qobject_cast<QQuickItem*>(black.create()));
        QVERIFY(cover);
        cover->setParentItem(m_app.page);
        cover->setSize(m_app.page->size());
        m_app.settle();

        auto* card = shown->property("background").value<QQuickItem*>();
        QVERIFY(card);
        const QColor expected = m_app.root->theme().property(sheet ? "surface" : "elevatedSurface").value<QColor>();
        // Inside the card's border, clear of its content: by its left edge, and under its top edge.
        const QImage window = m_app.root->grabWindow();
        // The grabbed image is in device pixels while the scene is in logical ones. At a ratio of
        // 2 the scene point (10, 20) is the image pixel (20, 40).
        const qreal dpr = window.devicePixelRatio();
        for (const QPointF at : {QPointF(3, card->height() / 2), QPointF(card->width() / 2, 3)}) {
            const QPointF scene = card->mapToScene(at);
            const QColor seen = window.pixelColor((scene * dpr).toPoint());
            // One step per channel is allowed for rounding. A card that lets 3 % of the black
            // through would darken a channel of 255 by about 8, which is well outside that.
            const bool same = qAbs(seen.red() - expected.red()) <= 1 && qAbs(seen.green() - expected.green()) <= 1 &&
                              qAbs(seen.blue() - expected.blue()) <= 1;
            QVERIFY2(same, qPrintable(QStringLiteral("%1 at %2,%3: %4, the card is %5")
                                          .arg(popup)
                                          .arg(scene.x())
                                          .arg(scene.y())
                                          .arg(seen.name(QColor::HexArgb), expected.name(QColor::HexArgb))));
        }
        // Taken away before the popup closes, so that the page is uncovered again for what
        // follows.
        cover.reset();
        if (clicks.isEmpty()) {
            m_app.root->confirmation().answer(false);
        }
        QMetaObject::invokeMethod(shown, "close");
        m_app.settle();
        verifyNoWarnings();
    }

    // Small controls keep the size they are drawn at, yet a tap anywhere in a fingertip's square
    // (44 x 44 px) around their centre reaches them: nothing above them takes it, nothing around
    // them cuts it off. A drawn side of 0 is not fixed.
    void smallControlsTakeAFingertip_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("opener");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QSizeF>("drawn");
        QTest::addColumn<QString>("area");
        // The composer is no page of its own, so it is set at the bottom edge of an empty one. The
        // room above it lets its tap areas reach beyond its top edge.
        const QString composer = QStringLiteral(
            "Item { PhoneComposer { y: parent.height - height; width: parent.width; contactId: \"od-windows-peer1\"; "
            "online: true } }");
        QTest::newRow("chat list row menu") << "ChatListScreen {}" << QStringList() << "contactMenuButton"
                                            << QSizeF(24, 24) << "contactMenuArea";
        QTest::newRow("history row details") << "PhoneHistoryScreen {}" << QStringList() << "detailsButton"
                                             << QSizeF(24, 32) << "detailsButtonArea";
        QTest::newRow("history row delete, beside the details") << "PhoneHistoryScreen {}" << QStringList()
                                                                << "deleteButton" << QSizeF(24, 32)
                                                                << "deleteButtonArea";
        QTest::newRow("history chip") << "PhoneHistoryScreen {}" << QStringList()
                                      << QStringLiteral("historyChip_%1").arg(int(PhoneHistoryFilter::images))
                                      << QSizeF(0, 32)
                                      << QStringLiteral("historyChipArea_%1").arg(int(PhoneHistoryFilter::images));
        // A default QSizeF is -1 by -1, so neither of its sides is checked; this is how a row says
        // that the drawn size is not fixed.
        QTest::newRow("history help ok")
            << "PhoneHistoryScreen {}" << QStringList{"historyMenuButton", "historyMenu_help"} << "historyHelpOk"
            << QSizeF() << "historyHelpOkArea";
        QTest::newRow("composer plus") << composer << QStringList() << "transferPanelButtonIcon" << QSizeF(26, 26)
                                       << "transferPanelButtonArea";
        QTest::newRow("composer send") << composer << QStringList() << "phoneSendButton" << QSizeF(40, 40)
                                       << "phoneSendButtonArea";
        QTest::newRow("about close") << "ProfileScreen {}" << QStringList{"entryAbout"} << "aboutClose" << QSizeF()
                                     << "aboutCloseArea";
        QTest::newRow("link id copy") << "ProfileScreen {}" << QStringList() << "copyLinkId" << QSizeF(15, 15)
                                      << "copyLinkIdArea";
        QTest::newRow("preference switch") << "ProfileScreen {}" << QStringList() << "prefAutoImportPhotos_switch"
                                           << QSizeF(51, 31) << "switchArea";
        QTest::newRow("nickname dialog cancel") << "PhoneProfileEditScreen {}" << QStringList{"rowNickname"}
                                                << "editCancel" << QSizeF() << "editCancelArea";
        QTest::newRow("nickname dialog save") << "PhoneProfileEditScreen {}" << QStringList{"rowNickname"}
                                              << "editSave" << QSizeF(0, 36) << "editSaveArea";
    }
    void smallControlsTakeAFingertip() {
        QFETCH(QString, page);
        QFETCH(QStringList, opener);
        QFETCH(QString, control);
        QFETCH(QSizeF, drawn);
        QFETCH(QString, area);
        // A folder received: its history row has both buttons.
        TransferMessage folder = record(QStringLiteral("folder"), TransferKind::folderZip, TransferDirection::incoming,
                                        TransferStatus::received, localAt(3, 20, 9));
        folder.folderFiles = {TransferFileRecord{QStringLiteral("a.txt"), 5, TransferFileStatus::completed}};
        m_app.setHistory({folder});
        QVERIFY(placeSource(page));
        QQuickItem* const scene = m_app.root->contentItem();
        // Goes through the openers in order, each from what the previous one brought up: the menu
        // button first, then the help entry in the open menu.
        const auto open = [&]() {
            for (const QString& name : opener) {
                QQuickItem* target = shownItem(scene, name);
                QVERIFY2(target && target->isVisible(), qPrintable(name));
                clickInView(target);
            }
        };
        // Each tap may open or close something: back to the place as it was before the next.
        const auto restore = [&]() {
            if (m_app.root->confirmation().isOpen()) {
                m_app.root->confirmation().answer(false);
            }
            closePopups(scene);
            m_app.root->toasts().hideCurrent();
            m_app.settle();
            open();
        };
        open();
        // The history's rows are built on a worker.
        QQuickItem* shown = nullptr;
        // The lookup is part of the polled condition, so each try searches afresh and the pointer
        // holds the item that was found last.
        QTRY_VERIFY2((shown = shownItem(scene, control)) && shown->isVisible(), qPrintable(control));
        if (drawn.width() > 0) {
            QCOMPARE(shown->width(), drawn.width());
        }
        if (drawn.height() > 0) {
            QCOMPARE(shown->height(), drawn.height());
        }
        // Measured once for all four taps. This works because restore() brings the page back to
        // the same layout after each of them.
        const QPointF centre = shown->mapToScene(QPointF(shown->width() / 2, shown->height() / 2));
        // 21 px each way stays just inside the 44 px square, whose edges lie 22 px from the
        // centre. The corners are the points most likely to be covered by a neighbour or cut off.
        for (const QPointF corner : {QPointF(-21, -21), QPointF(21, -21), QPointF(-21, 21), QPointF(21, 21)}) {
            // Beside the control or in it (names repeat from row to row).
            shown = shownItem(scene, control);
            QVERIFY(shown);
            // The search starts from the parent because the tap area may lie beside the control or
            // inside it. Starting higher up could find the area of another row.
            QQuickItem* tapArea = DesktopPageFixture::findItem(shown->parentItem(), area);
            QVERIFY2(tapArea, qPrintable(area));
            QSignalSpy tapped(tapArea, SIGNAL(clicked(QQuickMouseEvent*)));
            // The click goes to the window at that point and not to the area itself, so an item
            // lying above it would take the click and the spy would stay empty.
            QTest::mouseClick(m_app.root.get(), Qt::LeftButton, {}, (centre + corner).toPoint());
            QVERIFY2(tapped.count() == 1, qPrintable(QStringLiteral("a tap at %1,%2 from the centre of %3 missed it")
                                                         .arg(corner.x())
                                                         .arg(corner.y())
                                                         .arg(control)));
            restore();
        }
        verifyNoWarnings();
    }

    void historyGroupsChipsAndDelete() {
        m_clock.setWallMicros(localAt(3, 30, 0).micros + 10 * 60'000'000LL); // 00:10 after the spring change
        m_app.setHistory({
            record(QStringLiteral("today-img"), TransferKind::image, TransferDirection::incoming,
                   TransferStatus::received, localAt(3, 30, 0)),
            record(QStringLiteral("yesterday-audio"), TransferKind::audio, TransferDirection::outgoing,
                   TransferStatus::received, localAt(3, 29, 0)),
            record(QStringLiteral("old-text"), TransferKind::text, TransferDirection::outgoing, TransferStatus::sent,
                   localAt(3, 20, 9)),
        });
        QVERIFY(phonePage(QStringLiteral("PhoneHistoryScreen")));
        auto* history = m_app.page->findChild<PhoneHistoryModel*>();
        QVERIFY(history);
        // The model is made together with the page, so the fixed clock can only be given to it
        // afterwards. Without it the groups would depend on the day the test runs.
        history->setClock(&m_clock);
        m_app.settle();
        QCOMPARE(dayHeaders(), (QStringList{"Today", "Yesterday", "Earlier"}));
        const QVariantMap audio = history->rows()->rowMap(1);
        QCOMPARE(audio.value("section").toString(), QStringLiteral("yesterday"));
        // The stored status is received, but the message is outgoing, so the row reads as sent.
        QCOMPARE(audio.value("statusText").toString(), QStringLiteral("Sent"));
        QVERIFY(audio.value("subtitle").toString().contains(QStringLiteral("od-windows-peer1")));

        history->setFilter(int(PhoneHistoryFilter::files));
        QCOMPARE(history->shownCount(), 1); // the text; audio is not a file
        history->setFilter(int(PhoneHistoryFilter::audio));
        QCOMPARE(history->shownCount(), 1);
        QCOMPARE(history->mediaGrid(), false);
        history->setFilter(int(PhoneHistoryFilter::images));
        m_app.settle();
        QVERIFY(item("historyTile_today-img"));
        QCOMPARE(dayHeaders(), QStringList{"Today"});
        history->setFilter(int(PhoneHistoryFilter::all));
        // The blanks and capitals are deliberate: a search text may arrive like this, and with no
        // match the empty text has to speak of matching records, not of an empty history.
        history->setSearchText(QStringLiteral("  NOTHING-LIKE-IT "));
        m_app.settle();
        QCOMPARE(textOf("historyEmpty"), m_app.root->texts().t(QStringLiteral("noMatchingRecords")));
        history->setSearchText(QString());
        m_app.settle();

        // Delete asks first, then removes the record.
        m_app.click(item("historyRow_old-text")->findChild<QQuickItem*>(QStringLiteral("deleteButton")));
        QVERIFY(m_app.root->confirmation().isOpen());
        QCOMPARE(m_app.root->confirmation().message(), m_app.root->texts().t(QStringLiteral("deleteMessageConfirm")));
        m_app.root->confirmation().answer(true);
        // The deletion and the new rows may take a moment, so both the count and the row's item
        // are polled.
        QTRY_COMPARE(history->shownCount(), 2);
        QTRY_VERIFY(!item("historyRow_old-text")); // the list drops the row's item after the model
        m_app.setHistory({});
        QCOMPARE(textOf("historyEmpty"), m_app.root->texts().t(QStringLiteral("noTransferRecords")));
        verifyNoWarnings();
    }

    // A long history is built on the worker: the rows shown stay until the new ones arrive, an
    // answer a newer request overtook is dropped, and the grid's lines follow the day groups.
    void aLongHistoryIsBuiltOnTheWorker() {
        constexpr int kMany = 5000;
        m_clock.setWallMicros(localAt(3, 30, 12).micros);
        m_app.setHistory({record(QStringLiteral("first"), TransferKind::file, TransferDirection::incoming,
                                 TransferStatus::received, localAt(3, 30, 9))});
        QVERIFY(phonePage(QStringLiteral("PhoneHistoryScreen")));
        auto* history = m_app.page->findChild<PhoneHistoryModel*>();
        QVERIFY(history);
        history->setClock(&m_clock);
        m_app.settle();
        HistoryRows* rows = history->rows();
        QCOMPARE(rows->rowCount(), 1);

        // Images on even numbers, over today, yesterday and an earlier day by turns.
        QList<TransferMessage> many;
        // The kind goes by i % 2 and the day by i % 3, so the two are independent and each day
        // gets both files and images.
        for (int i = 0; i < kMany; ++i) {
            many.append(record(QStringLiteral("r%1").arg(i), i % 2 ? TransferKind::file : TransferKind::image,
                               TransferDirection::incoming, TransferStatus::received, localAt(3, 30 - i % 3, 8)));
        }
        QSignalSpy applied(rows, &HistoryRows::recordsApplied);
        // The stored list is changed directly, which tells nobody, so rebuild() has to be called
        // by hand after each change. The reference is used twice and stays good because no other
        // contact is added in between.
        QList<TransferMessage>& stored = m_app.root->state().history().data().messages[many.first().contactId];
        stored = many;
        history->rebuild();
        QVERIFY(rows->building());
        // The old single row stays until the answer is in; an emptied list would flicker on each
        // rebuild.
        QCOMPARE(rows->rowCount(), 1);
        many.prepend(record(QStringLiteral("newest"), TransferKind::image, TransferDirection::incoming,
                            TransferStatus::received, localAt(3, 30, 11)));
        stored = many;
        // Asked for while the first build is still under way, so the answer to the first is out of
        // date when it arrives.
        history->rebuild();
        QTRY_VERIFY(!rows->building());
        // Waiting for building() alone could end the test before the overtaken answer is back.
        // With both watchers gone, the count below proves that it was dropped and not merely late.
        QTRY_VERIFY(rows->findChildren<QFutureWatcherBase*>().isEmpty()); // both answers are back
        QCOMPARE(applied.count(), 1);
        QCOMPARE(rows->rowCount(), kMany + 1);
        QCOMPARE(rows->messageAt(0)->id, QStringLiteral("newest"));
        QCOMPARE(rows->rowMap(0).value("section").toString(), QStringLiteral("today"));
        // The last record stored is r4999, and 4999 % 3 = 1 dates it to yesterday. The last row is
        // nevertheless an earlier one, so the rows go by day and not by their stored order.
        QCOMPARE(rows->rowMap(kMany).value("section").toString(), QStringLiteral("earlier"));

        // 835 images today, 833 yesterday, 833 earlier: each group's grid ends on a short line.
        history->setFilter(int(PhoneHistoryFilter::images));
        // The even numbers up to 4998 are 2500 images. Those divisible by 6 fall on today, 834 of
        // them and the newest one on top; the other two days have 833 each.
        QTRY_COMPARE(rows->rowCount(), 835 + 833 + 833);
        PhoneHistoryTiles* tiles = history->tiles();
        // A line holds three tiles and never spans two days: 835 needs 279 lines with 1 tile on
        // the last, and 833 needs 278 with 2 on the last.
        QCOMPARE(tiles->rowCount(), 279 + 278 + 278);
        QCOMPARE(tiles->countOf(0), 3);
        QCOMPARE(tiles->countOf(278), 1);
        QCOMPARE(tiles->firstRowOf(279), 835);
        QCOMPARE(tiles->data(tiles->index(279), PhoneHistoryTiles::SectionRole).toString(),
                 QStringLiteral("yesterday"));
        QCOMPARE(tiles->countOf(278 + 278), 2);
        m_app.settle();
        QVERIFY(item("historyTile_newest"));
        m_app.setHistory({});
        verifyNoWarnings();
    }

    void webTransferPhoneLayoutKeepsClearOfTheTabBar() {
        QVERIFY(placeSource(QStringLiteral("WebTransferEntryScreen { desktopLayout: false }")));
        auto* scroll = item("webTransferScroll");
        QVERIFY(scroll);
        // The scrolled column is the first child of the flickable's content item; an item placed
        // before it would be measured in its stead.
        auto* column = scroll->property("contentItem").value<QQuickItem*>()->childItems().value(0);
        QVERIFY(column);
        // At least 102 px have to remain below the column, so that its end can be scrolled clear
        // of the bar at the bottom.
        QVERIFY(scroll->property("contentHeight").toDouble() >= column->height() + 102);
        verifyNoWarnings();
    }

};

// Unlike a test of plain rules, this one needs a GUI application, for its window, the clipboard
// and the input events.
QTEST_MAIN(PhoneScreensTest)
#include "tst_phone_screens.moc"
