#include <QBuffer>
#include <QtTest>

#include "app/chats/conversation_list_model.h"
#include "app/chats/conversation_messages_model.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/views/confirmation_dialog.h"
#include "desktop_page_fixture.h"
#include "state/contacts/contacts_data.h"
#include "utils/clock.h"

namespace {

const QString kAda = QStringLiteral("peer-ada");
const QString kBob = QStringLiteral("peer-bob");
constexpr std::int64_t kMinute = 60LL * 1000 * 1000;

TransferMessage item(const QString& id, const QString& contact, TransferKind kind, TransferDirection direction,
                     TransferStatus status, std::int64_t minutesAgo = 5) {
    TransferMessage m;
    m.id = id;
    m.contactId = contact;
    m.kind = kind;
    m.direction = direction;
    m.status = status;
    m.timestamp = DateTime::fromMicros(DateTime::nowLocal(Clock::system()).micros - minutesAgo * kMinute);
    return m;
}

TransferMessage text(const QString& id, const QString& contact, const QString& body,
                     TransferDirection direction = TransferDirection::incoming, std::int64_t minutesAgo = 5) {
    TransferMessage m =
        item(id, contact, TransferKind::text, direction,
             direction == TransferDirection::incoming ? TransferStatus::received : TransferStatus::sent, minutesAgo);
    m.text = body;
    return m;
}

TransferMessage file(const QString& id, const QString& contact, TransferKind kind, TransferDirection direction,
                     TransferStatus status, const QString& name, std::int64_t bytes,
                     std::optional<std::int64_t> done = std::nullopt) {
    TransferMessage m = item(id, contact, kind, direction, status, 3);
    m.fileName = name;
    m.bytes = bytes;
    m.transferredBytes = done;
    return m;
}

// A small PNG as base64, so image bubbles have something to draw.
QString pictureBase64(QColor color) {
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// One conversation with every kind of bubble and the states that change how it looks.
QList<TransferMessage> everyBubble() {
    using K = TransferKind;
    using D = TransferDirection;
    using S = TransferStatus;
    QList<TransferMessage> all;
    all << text("t1", kAda, "Morning! The photos from Saturday are coming your way.", D::incoming, 30);
    all << text("t2", kAda, "Great, send them over.", D::outgoing, 29);
    TransferMessage failedText = text("t3", kAda, "Did this reach you?", D::outgoing, 28);
    failedText.status = S::failed;
    all << failedText;
    TransferMessage clip = item("c1", kAda, K::clipboard, D::incoming, S::received, 27);
    clip.text = QStringLiteral("https://example.org/booking/4411");
    all << clip;
    TransferMessage photo = file("i1", kAda, K::image, D::incoming, S::received, "harbour.png", 4096);
    photo.payloadBase64 = pictureBase64(QColor(0x4A, 0x90, 0xD9));
    all << photo;
    TransferMessage group = file("i2", kAda, K::image, D::outgoing, S::sent, "", 0);
    group.fileName.reset();
    group.bytes.reset();
    const QColor colors[] = {QColor(0xE5, 0x73, 0x73), QColor(0x81, 0xC7, 0x84), QColor(0xFF, 0xB7, 0x4D),
                             QColor(0x64, 0xB5, 0xF6), QColor(0xBA, 0x68, 0xC8)};
    for (int i = 0; i < 5; ++i) {
        group.attachments.append(
            TransferAttachment{QStringLiteral("p%1.png").arg(i), 4096, pictureBase64(colors[i]), {}});
    }
    all << group;
    all << file("v1", kAda, K::video, D::incoming, S::received, "regatta.mp4", 52'428'800);
    all << file("f1", kAda, K::file, D::outgoing, S::sending, "budget-2026.xlsx", 2'000'000, 250'000);
    all << file("f2", kAda, K::file, D::outgoing, S::paused, "slides.pdf", 8'000'000, 1'000'000);
    all << file("f3", kAda, K::file, D::outgoing, S::failed, "backup.zip", 80'000'000, 10'000'000);
    all << file("a1", kAda, K::audio, D::incoming, S::pending, "voice-memo.m4a", 1'200'000);
    TransferMessage folder = file("z1", kAda, K::folderZip, D::incoming, S::receiving, "Holiday", 9'000'000, 4'500'000);
    folder.folderFiles = {TransferFileRecord{"Holiday\\beach.jpg", 3'000'000, TransferFileStatus::completed},
                          TransferFileRecord{"Holiday\\notes.txt", 1280, TransferFileStatus::transferring},
                          TransferFileRecord{"Holiday\\clip.mov", 6'000'000, TransferFileStatus::pending}};
    all << folder;
    all << file("f4", kAda, K::file, D::outgoing, S::rejected, "contract.docx", 90'000);
    return all;
}

} // namespace

// The desktop chats page in a real window: the narrow switch, the row tap and menu, the viewing
// report and unread counts, scrolling on new messages only, the bubble's controls, the details
// sheet; and its pictures.
class DesktopChatsPageTest final : public QObject {
    Q_OBJECT

    DesktopPageFixture m_app;

    AppState& state() { return m_app.root->state(); }
    ConversationListModel* list() { return m_app.find<ConversationListModel>("conversationListModel"); }
    QQuickItem* conversation() { return DesktopPageFixture::findItem(m_app.page, "desktopConversation"); }
    QQuickItem* item(const QString& name) { return DesktopPageFixture::findItem(m_app.page, name); }

    QQuickItem* placePage(int width, int density, bool active = true) {
        QQuickItem* page = m_app.place(QStringLiteral("DesktopChatsPage"), width, 760);
        if (page) {
            page->setProperty("density", density);
            page->setProperty("active", active);
            m_app.settle();
        }
        return page;
    }

    // These records as the history's conversations, nothing picked.
    void setConversations(const QList<TransferMessage>& records) {
        const_cast<ContactsData&>(state().contactsData()).selectedContactId.reset();
        setHistory(records);
    }
    void setHistory(const QList<TransferMessage>& records) { m_app.setHistory(records); }

    // A text arriving over the link, as a peer sends it.
    void receiveText(const QString& id, const QString& body) {
        PeerLinkEvent event;
        event.peerId = kAda;
        event.state = PeerLinkState::connected;
        TransferMessage m = text(id, kAda, body, TransferDirection::incoming, 0);
        event.message = m;
        m_app.fakes->link->events().emitEvent(event);
        m_app.settle();
    }

    // Animations advance as frames are drawn: draw until the list is at its end.
    bool reachesEnd(QQuickItem* view) {
        for (int i = 0; i < 100 && !view->property("atYEnd").toBool(); ++i) {
            m_app.settle();
        }
        return view->property("atYEnd").toBool();
    }

private slots:
    void initTestCase() { QVERIFY(m_app.start()); }
    void cleanupTestCase() { m_app.stop(); }
    void init() {
        auto& data = const_cast<ContactsData&>(state().contactsData());
        data.unreadCounts.clear();
        data.selectedContactId.reset();
        state().setLanguage(QStringLiteral("en"));
        state().setThemeMode(ThemeMode::light);
    }
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    void nothingYet() {
        setConversations({});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QVERIFY(item("conversationListEmpty")->isVisible());
        QVERIFY(item("conversationEmpty")->isVisible());
        QVERIFY(!item("conversationHeader")->isVisible());
        QVERIFY(!item("desktopComposer")->isVisible());
    }

    // Narrow: conversation first, back to the list, a row opens it again; widening shows both and
    // makes the next narrowing show the conversation.
    void narrowWindowSwitchesBetweenListAndConversation() {
        setConversations({text("t1", kAda, "hello")});
        QQuickItem* page = placePage(700, DesktopShellModel::Narrow);
        QVERIFY(page);
        QVERIFY(conversation());
        QVERIFY(!item("chatConversationList")->isVisible());
        QVERIFY(item("conversationBack")->isVisible());

        m_app.click(item("conversationBack"));
        QVERIFY(!conversation());
        QVERIFY(item("chatConversationList")->isVisible());

        m_app.click(item("chatRow_" + kAda));
        QVERIFY(conversation());
        QVERIFY(!item("chatConversationList")->isVisible());

        m_app.click(item("conversationBack"));
        page->setProperty("density", int(DesktopShellModel::Rail));
        m_app.settle();
        QVERIFY(conversation());
        QVERIFY(item("chatConversationList")->isVisible());
        QCOMPARE(item("chatConversationList")->width(), 260.0);
        QVERIFY(!item("conversationBack")->isVisible());
        page->setProperty("density", int(DesktopShellModel::Expanded));
        m_app.settle();
        QCOMPARE(item("chatConversationList")->width(), 320.0);
        page->setProperty("density", int(DesktopShellModel::Narrow));
        m_app.settle();
        QVERIFY(conversation());
        QVERIFY(!item("chatConversationList")->isVisible());
    }

    // In front the shown conversation stays read; behind another page it counts again.
    void unreadStaysZeroWhileInFront() {
        setConversations({text("t1", kAda, "hello")});
        QQuickItem* page = placePage(1100, DesktopShellModel::Expanded);
        QVERIFY(page);
        QCOMPARE(list()->shownContactId(), kAda);
        receiveText("in-1", "are you there?");
        QTRY_VERIFY(state().history().messageFor(kAda, "in-1"));
        QCOMPARE(state().unreadCountFor(kAda), 0);

        page->setProperty("active", false);
        m_app.settle();
        receiveText("in-2", "still there?");
        QTRY_COMPARE(state().unreadCountFor(kAda), 1);

        page->setProperty("active", true);
        m_app.settle();
        QTRY_COMPARE(state().unreadCountFor(kAda), 0);
    }

    // The list runs to the end for a new message, but stays where it is for a deletion.
    void onlyNewMessagesScroll() {
        QList<TransferMessage> many;
        for (int i = 0; i < 60; ++i) {
            many << text(QStringLiteral("m%1").arg(i), kAda, QStringLiteral("line %1").arg(i),
                         i % 2 ? TransferDirection::outgoing : TransferDirection::incoming, 100 - i);
        }
        setConversations(many);
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        auto* view = item("conversationMessageList");
        QVERIFY(view);
        QVERIFY(reachesEnd(view));
        QTest::qWait(400); // the second run to the end (160 ms) has ended too
        view->setProperty("contentY", view->property("originY").toReal());
        m_app.settle();
        const qreal top = view->property("contentY").toReal();

        QList<TransferMessage> fewer = many;
        fewer.removeAt(30);
        setHistory(fewer);
        for (int i = 0; i < 20; ++i) {
            m_app.settle(); // frames enough for both runs to the end, were there any
        }
        QVERIFY(qAbs(view->property("contentY").toReal() - top) < 2); // re-estimated heights only
        QVERIFY(!view->property("atYEnd").toBool());

        receiveText("late", "one more");
        QVERIFY(reachesEnd(view));
    }

    // The row menu offers the trust word by the contact and deletes only on "delete".
    void rowMenuAndDeletion() {
        setConversations({text("a", kAda, "one", TransferDirection::incoming, 10),
                          text("b", kBob, "two", TransferDirection::incoming, 5)});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QCOMPARE(list()->shownContactId(), kBob);
        list()->deleteConversation(kBob);
        QVERIFY(m_app.root->confirmation().isOpen());
        m_app.root->confirmation().answer(true);
        QTRY_COMPARE(list()->count(), 1);
        m_app.settle();
        QCOMPARE(list()->shownContactId(), kAda); // the next most recent one
    }

    // Bubble controls: pause and resume never together, the percent, the menu on a right click.
    void bubbleControls() {
        const TransferMessage sendingFile = everyBubble()[7];
        QCOMPARE(sendingFile.id, QStringLiteral("f1"));
        setConversations({sendingFile});
        QVERIFY(placePage(1200, DesktopShellModel::Expanded));
        QTRY_VERIFY(item("bubble_f1"));
        QQuickItem* sending = item("bubble_f1");
        QVERIFY(DesktopPageFixture::findItem(sending, "pauseButton")->isVisible());
        QVERIFY(!DesktopPageFixture::findItem(sending, "resumeButton")->isVisible());
        QCOMPARE(DesktopPageFixture::findItem(sending, "progressPercent")->property("text").toString(), "13%");

        // The details sheet, and its diagnostics button with the switch.
        m_app.click(DesktopPageFixture::findItem(sending, "detailsButton"));
        QObject* sheet = m_app.page->findChild<QObject*>("transferDetailsSheet");
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        auto* summary = m_app.page->findChild<QQuickItem*>("sheetSummary");
        QCOMPARE(summary->property("text").toString(), "0 done · 0 failed · 1 file");
        auto* diagnostics = m_app.page->findChild<QQuickItem*>("sheetDiagnostics");
        QVERIFY(!diagnostics->isVisible());
        state().setTransferDiagnosticsEnabled(true);
        QTRY_VERIFY(diagnostics->isVisible());
        m_app.savePng(QStringLiteral("desktop-chats-details-light-en.png"));
        state().setTransferDiagnosticsEnabled(false);
        QTRY_VERIFY(!diagnostics->isVisible());
        // Escape closes it; the button opens it again.
        QTest::keyClick(m_app.root.get(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("visible").toBool());
        m_app.click(DesktopPageFixture::findItem(sending, "detailsButton"));
        QTRY_VERIFY(sheet->property("opened").toBool());

        // The shown transfer ends while the sheet is open: it follows; deleted: it closes.
        TransferMessage done = sendingFile;
        done.status = TransferStatus::sent;
        done.transferredBytes = done.bytes;
        setHistory({done});
        QTRY_COMPARE(summary->property("text").toString(), "1 done · 0 failed · 1 file");
        setHistory({});
        QTRY_VERIFY(!sheet->property("visible").toBool());
    }

    void rightClickOpensTheAllowedEntries() {
        setConversations({text("t1", kAda, "copy me", TransferDirection::incoming, 1)});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QTRY_VERIFY(item("bubble_t1"));
        QQuickItem* bubble = item("bubble_t1");
        const QPointF corner = bubble->mapToScene(QPointF(6, 6));
        QTest::mouseClick(m_app.root.get(), Qt::RightButton, {}, corner.toPoint());
        m_app.settle();
        QObject* menu = m_app.page->findChild<QObject*>("messageMenu");
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(conversation()->property("menuEntries").toStringList(), (QStringList{"copy", "delete"}));
        QMetaObject::invokeMethod(menu, "close");
        m_app.settle();
    }

    // Pictures for a person to look at: every bubble, light and dark, English and Chinese.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        for (const char* language : {"en", "zh-Hans"}) {
            QTest::addRow("%s light", language) << language << int(ThemeMode::light);
            QTest::addRow("%s dark", language) << language << int(ThemeMode::dark);
        }
    }

    void renders() {
        QFETCH(QString, language);
        QFETCH(int, theme);
        state().setLanguage(language);
        state().setThemeMode(ThemeMode(theme));
        setConversations(everyBubble());
        m_app.root->resize(1280, 2000);
        QQuickItem* page = placePage(1280, DesktopShellModel::Expanded);
        QVERIFY(page);
        page->setHeight(2000);
        m_app.settle();
        QTest::qWait(300);
        m_app.settle();
        auto* view = item("conversationMessageList");
        view->setProperty("contentY", view->property("originY").toReal());
        QTest::qWait(100);
        m_app.settle();
        const QString suffix = language + (theme == int(ThemeMode::dark) ? "-dark" : "-light");
        m_app.savePng(QStringLiteral("desktop-chats-") + suffix + QStringLiteral(".png"));
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        QTest::qWait(100);
        m_app.settle();
        m_app.savePng(QStringLiteral("desktop-chats-end-") + suffix + QStringLiteral(".png"));
        m_app.root->resize(1280, 800);
        m_app.settle();
    }
};

QTEST_MAIN(DesktopChatsPageTest)
#include "tst_desktop_chats_page.moc"
