/*
 * Runs the desktop chats page in a real window and checks both what it shows and what it writes
 * back to the application state. A test puts records in as history, places the page, then clicks,
 * scrolls or swaps the records and looks items up again by object name. The fixture starts once
 * and is shared, so history, window size and installed channel handlers outlive a test; init()
 * resets only unread counts, selection, language and theme. Changes reach the page over several
 * frames, so checks follow settle() or poll with QTRY macros. After each test, cleanup() also
 * checks for QML warnings.
 */
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include "app/chats/conversation_list_model.h"
#include "app/chats/conversation_messages_model.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/views/confirmation_dialog.h"
#include "desktop_page_fixture.h"
#include "engine/method_channel.h"
#include "state/contacts/contacts_data.h"
#include "utils/clock.h"

namespace {

// Nearly all records belong to the first id; the second appears only in rowMenuAndDeletion(),
// which needs two conversations.
const QString kAda = QStringLiteral("peer-ada");
const QString kBob = QStringLiteral("peer-bob");
// In microseconds, to match DateTime::fromMicros. It is 64 bits wide because 100 minutes already
// make 6,000,000,000, more than a 32-bit int holds.
constexpr std::int64_t kMinute = 60LL * 1000 * 1000;

// The common base of text() and file(). Body, file name, sizes and path keep their defaults until
// the caller sets them.
TransferMessage item(const QString& id, const QString& contact, TransferKind kind, TransferDirection direction,
                     TransferStatus status, std::int64_t minutesAgo = 5) {
    TransferMessage m;
    m.id = id;
    m.contactId = contact;
    m.kind = kind;
    m.direction = direction;
    m.status = status;
    // Counted back from now, so a larger minutesAgo means an older message. Records made with the
    // same minutesAgo differ only by the instant of the call.
    m.timestamp = DateTime::fromMicros(DateTime::nowLocal(Clock::system()).micros - minutesAgo * kMinute);
    return m;
}

// The status follows from the direction: incoming is received, outgoing is sent. A test that wants
// another one overwrites it afterwards, as everyBubble() does for t3.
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
    // Three minutes ago for every file record. Tests that need lines after a file give them two
    // minutes, and those that need the file last give the lines more than three.
    TransferMessage m = item(id, contact, kind, direction, status, 3);
    m.fileName = name;
    m.bytes = bytes;
    // Without a value the record carries no progress at all, which is not the same as zero bytes
    // transferred.
    m.transferredBytes = done;
    return m;
}

// A small PNG as base64, so image bubbles have something to draw.
QString pictureBase64(QColor color) {
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // QImage::save() needs an open device; the buffer writes the PNG straight into `bytes`, so no
    // file is involved.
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
    // The order is part of the contract: bubbleControls() takes entry 7 and expects f1 there, so a
    // record added before it would break that test. The texts are 30 to 27 minutes old, the file
    // records 3.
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
    // The picture travels inside the record. No localPath is set, so the bubble has no file on
    // disk to draw from.
    photo.payloadBase64 = pictureBase64(QColor(0x4A, 0x90, 0xD9));
    all << photo;
    TransferMessage group = file("i2", kAda, K::image, D::outgoing, S::sent, "", 0);
    // file() has filled in an empty name and a size of 0. Both are cleared again so the group has
    // no name or size of its own; those belong to the attachments.
    group.fileName.reset();
    group.bytes.reset();
    // The loop below reads entries 0 to 4, so this array and the loop bound must change together.
    const QColor colors[] = {QColor(0xE5, 0x73, 0x73), QColor(0x81, 0xC7, 0x84), QColor(0xFF, 0xB7, 0x4D),
                             QColor(0x64, 0xB5, 0xF6), QColor(0xBA, 0x68, 0xC8)};
    for (int i = 0; i < 5; ++i) {
        group.attachments.append(
            TransferAttachment{QStringLiteral("p%1.png").arg(i), 4096, pictureBase64(colors[i]), {}});
    }
    all << group;
    all << file("v1", kAda, K::video, D::incoming, S::received, "regatta.mp4", 52'428'800);
    // 250,000 of 2,000,000 bytes is 12.5 percent, which bubbleControls() expects to read as 13%.
    all << file("f1", kAda, K::file, D::outgoing, S::sending, "budget-2026.xlsx", 2'000'000, 250'000);
    all << file("f2", kAda, K::file, D::outgoing, S::paused, "slides.pdf", 8'000'000, 1'000'000);
    all << file("f3", kAda, K::file, D::outgoing, S::failed, "backup.zip", 80'000'000, 10'000'000);
    all << file("a1", kAda, K::audio, D::incoming, S::pending, "voice-memo.m4a", 1'200'000);
    TransferMessage folder = file("z1", kAda, K::folderZip, D::incoming, S::receiving, "Holiday", 9'000'000, 4'500'000);
    // One file in each of three states, inside a folder that is half way: 4,500,000 of 9,000,000
    // bytes. The paths hold a single backslash, escaped here.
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

    // Usable only after initTestCase() has started the fixture, because it goes through
    // m_app.root.
    AppState& state() { return m_app.root->state(); }
    ConversationListModel* list() { return m_app.find<ConversationListModel>("conversationListModel"); }
    // Null when the page has no conversation built. The narrow test reads that as "the list is
    // showing"; callers that dereference the result need the conversation to be on show.
    QQuickItem* conversation() { return DesktopPageFixture::findItem(m_app.page, "desktopConversation"); }
    // Inside the class this hides the free item() that builds records, so tests make their records
    // through text() and file().
    QQuickItem* item(const QString& name) { return DesktopPageFixture::findItem(m_app.page, name); }

    // Width and density are given separately and not derived from each other, so a test chooses a
    // pair that belongs together, such as 700 with Narrow or 1100 with Expanded. Returns null when
    // the page could not be placed, which is why callers wrap the call in QVERIFY.
    QQuickItem* placePage(int width, int density, bool active = true) {
        QQuickItem* page = m_app.place(QStringLiteral("DesktopChatsPage"), width, 760);
        if (page) {
            page->setProperty("density", density);
            page->setProperty("active", active);
            // Density and activity are set after the page exists, so it needs another round of
            // frames before its layout can be checked.
            m_app.settle();
        }
        return page;
    }

    // These records as the history's conversations, nothing picked.
    void setConversations(const QList<TransferMessage>& records) {
        // The state hands its data out as const, so clearing the selection from here needs the
        // cast. It comes before the new records, which then arrive with nothing picked.
        const_cast<ContactsData&>(state().contactsData()).selectedContactId.reset();
        setHistory(records);
    }
    // Replaces the records but leaves the selection alone. Tests use it while the page is shown,
    // to change a message (same id, other values) or to delete one (left out of the list).
    void setHistory(const QList<TransferMessage>& records) { m_app.setHistory(records); }

    // A text arriving over the link, as a peer sends it.
    void receiveText(const QString& id, const QString& body) {
        PeerLinkEvent event;
        event.peerId = kAda;
        event.state = PeerLinkState::connected;
        // Zero minutes old, so it is newer than the records the tests set up and belongs at the
        // end of the conversation.
        TransferMessage m = text(id, kAda, body, TransferDirection::incoming, 0);
        event.message = m;
        // Sent through the fake link and not through setHistory(), so the application treats it as
        // an arrival. That is what the tests on unread counts and scrolling to new messages depend
        // on.
        m_app.fakes->link->events().emitEvent(event);
        m_app.settle();
    }

    // The bubble of a message as the list shows it now: the delegate at the message's row.
    QQuickItem* bubbleAt(const QString& id) {
        auto* model = DesktopPageFixture::findItem(m_app.page, "desktopConversation")
                          ->findChild<ConversationMessagesModel*>("conversationMessages");
        // A ListView keeps delegates only for rows in or near its visible area. A message scrolled
        // far away still has a row but no delegate, and the result is then null, so scroll to it
        // first.
        QQuickItem* view = item("conversationMessageList");
        if (!model || !view)
            return nullptr;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->data(model->index(row), ConversationMessagesModel::MessageIdRole).toString() != id)
                continue;
            // ListView offers itemAtIndex to QML but has no public C++ class, hence the call by
            // name. Starting from null makes a failed call look like a row without a delegate.
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, row));
            // The search stays inside this one delegate, so a bubble belonging to another row
            // cannot be returned by mistake.
            return entry ? DesktopPageFixture::findItem(entry, "bubble_" + id) : nullptr;
        }
        return nullptr;
    }
    int rowOf(const QString& id) {
        // Asks the model for the row and does not count in the test's own records, so the answer
        // fits what the view numbers. An unknown id, or a conversation without the model, gives
        // -1.
        auto* model = conversation()->findChild<ConversationMessagesModel*>("conversationMessages");
        for (int row = 0; model && row < model->rowCount(); ++row) {
            if (model->data(model->index(row), ConversationMessagesModel::MessageIdRole).toString() == id)
                return row;
        }
        return -1;
    }
    // What the bubble offers: "open", "reveal", "decision", each when shown with room to click.
    QStringList offered(const QString& id) {
        QQuickItem* bubble = bubbleAt(id);
        // A missing bubble gives a list of its own and not an empty one, because an empty list is
        // the expected answer for bubbles without actions.
        if (!bubble)
            return {QStringLiteral("no bubble")};
        QStringList out;
        const auto shows = [&](const char* name) {
            QQuickItem* part = DesktopPageFixture::findItem(bubble, QString::fromLatin1(name));
            // isVisible() takes hidden parents into account, but an item squeezed to zero width or
            // height still counts as visible, so the size is checked as well.
            return part && part->isVisible() && part->width() > 0 && part->height() > 0;
        };
        // The order open, reveal, decision is fixed, because the results are compared as lists
        // with the expected ones in the test data.
        if (shows("openButton"))
            out << QStringLiteral("open");
        if (shows("revealButton"))
            out << QStringLiteral("reveal");
        if (shows("decisionRow"))
            out << QStringLiteral("decision");
        return out;
    }
    void scrollTo(const QString& id) {
        QQuickItem* view = item("conversationMessageList");
        // Centring a row also brings its neighbours into view, which lets a test check x1 and x2
        // after one call. The settle that follows gives the view time to create their delegates
        // before bubbleAt() asks for them.
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, rowOf(id)), Q_ARG(int, 1 /* Center */));
        m_app.settle();
    }
    // Jumps at once, unlike the page's own animated run that reachesEnd() waits for. Tests use it
    // to push bubbles out of view so their delegates can serve other rows.
    void scrollToEnd() {
        QMetaObject::invokeMethod(item("conversationMessageList"), "positionViewAtEnd");
        m_app.settle();
    }
    // The host's file actions: every open and reveal answers `opened`.
    void serveFileActions(bool opened, QStringList* asked) {
        // The channel object is a temporary, yet the handler has to stay in place after it is
        // gone; it is removed later through another channel of the same name. Until then the
        // handler writes through `asked`, so that list must outlive it.
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_actions")
            .setMethodCallHandler([opened, asked](const StandardCodec::MethodCall& call,
                                                  std::unique_ptr<MethodResultSink> result) {
                // Noted before the answer goes out, so a test can first wait for the request and
                // then look at what the page made of the reply.
                asked->append(QString::fromStdString(call.method));
                result->success(EncodableValue(opened));
            });
    }

    // Animations advance as frames are drawn: draw until the list is at its end.
    bool reachesEnd(QQuickItem* view) {
        // Gives up after 100 rounds, so a list that does not move fails the test instead of
        // hanging it. A list already at its end returns at once, even if another run is still to
        // come; some callers therefore wait 400 ms more.
        for (int i = 0; i < 100 && !view->property("atYEnd").toBool(); ++i) {
            m_app.settle();
        }
        return view->property("atYEnd").toBool();
    }

private slots:
    // If the start fails, Qt Test runs none of the test functions, so they can rely on m_app.root
    // being there.
    void initTestCase() { QVERIFY(m_app.start()); }
    void cleanupTestCase() { m_app.stop(); }
    // Runs before each test function and each of its data rows. History is not cleared here, so a
    // test has to set its own records before it places the page.
    void init() {
        auto& data = const_cast<ContactsData&>(state().contactsData());
        data.unreadCounts.clear();
        data.selectedContactId.reset();
        state().setLanguage(QStringLiteral("en"));
        state().setThemeMode(ThemeMode::light);
    }
    // Runs after each data row too, so a warning is reported for the row that caused it.
    // everyBubbleLoadsWithoutAWarning() rests mainly on this check.
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    // The header and composer are dereferenced, so they must exist and merely be hidden while
    // there is no conversation; both empty notes show at the same time.
    void nothingYet() {
        setConversations({});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QVERIFY(item("conversationListEmpty")->isVisible());
        QVERIFY(item("conversationEmpty")->isVisible());
        QVERIFY(!item("conversationHeader")->isVisible());
        QVERIFY(!item("desktopComposer")->isVisible());
    }

    // A row's name never gets less room than its time and link word, in the narrow list too.
    void theNameKeepsTheRoomOfTheTimeColumn_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("density");
        for (const char* language : {"en", "de", "ru"}) {
            // The list's width comes from the density, 260 for Rail and 320 for Expanded, as the
            // narrow window test verifies. The enum is cast because the column is declared as int.
            QTest::addRow("%s, list 260", language) << language << 928 << int(DesktopShellModel::Rail);
            QTest::addRow("%s, list 320", language) << language << 1032 << int(DesktopShellModel::Expanded);
        }
    }
    void theNameKeepsTheRoomOfTheTimeColumn() {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(int, density);
        m_app.setLanguage(language);
        setConversations({text("t1", kAda, "hello", TransferDirection::incoming, 31)});
        QVERIFY(placePage(width, density));
        QQuickItem* name = item("chatRowName");
        QQuickItem* linkWord = item("chatRowLinkWord");
        QVERIFY(name && linkWord);
        // The parent of the link word is the right column that also holds the time, so this is the
        // room the name has to match.
        const qreal side = linkWord->parentItem()->width();
        // A column without width would let the next comparison pass for any name.
        QVERIFY2(side > 0, qPrintable(QString::number(side)));
        QVERIFY2(name->width() + 0.5 >= side, qPrintable(QStringLiteral("%1 < %2").arg(name->width()).arg(side)));
        // Each line runs up to its own word of the right column, 8 px before it: the name is not
        // cut for the link word below the time.
        const auto gapBefore = [](QQuickItem* text, QQuickItem* word) {
            // Measured in scene coordinates because the two items need not share a parent. A text
            // item whose right edge lies at 200 and a word that starts at 208 give 8. It is the
            // edge of the item that counts, not of the drawn letters.
            return word->mapToScene(QPointF(0, 0)).x() - text->mapToScene(QPointF(text->width(), 0)).x();
        };
        QQuickItem* time = item("chatRowTime");
        QQuickItem* preview = item("chatRowPreview");
        QVERIFY(time && preview);
        QCOMPARE(qRound(gapBefore(name, time)), 8);
        QCOMPARE(qRound(gapBefore(preview, linkWord)), 8);
    }

    // Narrow: conversation first, back to the list, a row opens it again; widening shows both and
    // makes the next narrowing show the conversation.
    void narrowWindowSwitchesBetweenListAndConversation() {
        setConversations({text("t1", kAda, "hello")});
        QQuickItem* page = placePage(700, DesktopShellModel::Narrow);
        QVERIFY(page);
        // The two halves disappear in different ways: the list stays and turns invisible, while
        // the conversation is gone from the page. So one is tested with isVisible() and the other
        // for null.
        QVERIFY(conversation());
        QVERIFY(!item("chatConversationList")->isVisible());
        QVERIFY(item("conversationBack")->isVisible());

        m_app.click(item("conversationBack"));
        QVERIFY(!conversation());
        QVERIFY(item("chatConversationList")->isVisible());

        m_app.click(item("chatRow_" + kAda));
        QVERIFY(conversation());
        QVERIFY(!item("chatConversationList")->isVisible());

        // Goes back to the list before widening. Otherwise the conversation would already be the
        // narrow choice, and the last narrowing could not show that widening had changed it.
        m_app.click(item("conversationBack"));
        page->setProperty("density", int(DesktopShellModel::Rail));
        m_app.settle();
        QVERIFY(conversation());
        QVERIFY(item("chatConversationList")->isVisible());
        // The expected widths are written as doubles because width() returns qreal and QCOMPARE
        // wants both sides of one type.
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
        // The shown conversation must be the one that receives the texts, or the counts below
        // would say nothing about reading in front.
        QCOMPARE(list()->shownContactId(), kAda);
        receiveText("in-1", "are you there?");
        // Waits for the message itself first. The count is zero before the arrival too, so
        // checking it at once would pass without testing anything.
        QTRY_VERIFY(state().history().messageFor(kAda, "in-1"));
        QCOMPARE(state().unreadCountFor(kAda), 0);

        page->setProperty("active", false);
        m_app.settle();
        receiveText("in-2", "still there?");
        // Exactly 1: in-2 counts, and in-1, which arrived while the page was in front, was not
        // added later.
        QTRY_COMPARE(state().unreadCountFor(kAda), 1);

        // Coming back to the front is enough to clear the count; the row is not clicked.
        page->setProperty("active", true);
        m_app.settle();
        QTRY_COMPARE(state().unreadCountFor(kAda), 0);
    }

    // The list runs to the end for a new message, but stays where it is for a deletion.
    void onlyNewMessagesScroll() {
        QList<TransferMessage> many;
        // Sixty lines, from 100 down to 41 minutes old, are far more than a page 760 high can
        // show. In a short list the top would also be the end, and the checks below could not tell
        // staying from scrolling.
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
        // The top of a ListView is originY and not 0, because the origin can shift while the
        // heights of rows not yet built are estimated.
        view->setProperty("contentY", view->property("originY").toReal());
        m_app.settle();
        const qreal top = view->property("contentY").toReal();

        QList<TransferMessage> fewer = many;
        // Takes m30 out of the middle, well below the rows on show at the top, so the visible part
        // has no reason of its own to move.
        fewer.removeAt(30);
        setHistory(fewer);
        for (int i = 0; i < 20; ++i) {
            m_app.settle(); // frames enough for both runs to the end, were there any
        }
        QVERIFY(qAbs(view->property("contentY").toReal() - top) < 2); // re-estimated heights only
        QVERIFY(!view->property("atYEnd").toBool());

        // Starts from the top, where the deletion left the list, so reaching the end proves that
        // the arrival caused the run.
        receiveText("late", "one more");
        QVERIFY(reachesEnd(view));
    }

    // The row menu offers the trust word by the contact and deletes only on "delete".
    void rowMenuAndDeletion() {
        setConversations({text("a", kAda, "one", TransferDirection::incoming, 10),
                          text("b", kBob, "two", TransferDirection::incoming, 5)});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        // With nothing picked, the most recent conversation is shown: the second peer's message is
        // 5 minutes old, the first one's 10.
        QCOMPARE(list()->shownContactId(), kBob);
        // Called on the model directly. The dialog must already be open when the call returns,
        // since QVERIFY does not wait; the row leaves after the answer, which is why the count is
        // polled.
        list()->deleteConversation(kBob);
        QVERIFY(m_app.root->confirmation().isOpen());
        m_app.root->confirmation().answer(true);
        QTRY_COMPARE(list()->count(), 1);
        m_app.settle();
        QCOMPARE(list()->shownContactId(), kAda); // the next most recent one
    }

    // A row's menu opens clear of the window's edges, also from a row that reaches the edge.
    void theRowMenuKeepsClearOfTheWindowsEdges() {
        setConversations({text("a", kAda, "one", TransferDirection::incoming, 10)});
        QVERIFY(placePage(700, DesktopShellModel::Narrow));
        // The bounds check below is worked out from a window of exactly 700 by 760.
        m_app.resize(700, 760);
        // A narrow page starts on the conversation, so the list with its row has to be brought up
        // first.
        QQuickItem* back = item("conversationBack");
        if (back && back->isVisible()) {
            m_app.click(back);
        }
        QQuickItem* face = item("chatRowMenuFace");
        QVERIFY(face && face->isVisible());
        m_app.click(face);
        // A popup is not part of the visual item tree under its parent, so it is looked up as a
        // QObject child.
        QObject* menu = face->findChild<QObject*>("chatRowMenu");
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        // The popup's x and y are relative to the item that holds it, so they are mapped to the
        // scene before being compared with the window.
        const QRectF shown(face->mapToScene(QPointF(menu->property("x").toReal(), menu->property("y").toReal())),
                           QSizeF(menu->property("width").toReal(), menu->property("height").toReal()));
        // The menu has to lie whole within the window less 12 px on each side: 12 to 688 across
        // and 12 to 748 down, with half a pixel of slack for rounding.
        QVERIFY2(QRectF(12, 12, 700 - 24, 760 - 24).adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown),
                 qPrintable(QStringLiteral("menu at %1,%2 %3x%4")
                                .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        QMetaObject::invokeMethod(menu, "close");
        m_app.settle();
    }

    // Bubble controls: pause and resume never together, the percent, the menu on a right click.
    void bubbleControls() {
        const TransferMessage sendingFile = everyBubble()[7];
        QCOMPARE(sendingFile.id, QStringLiteral("f1"));
        // The only record in the history, so its bubble is on show without any scrolling.
        setConversations({sendingFile});
        QVERIFY(placePage(1200, DesktopShellModel::Expanded));
        QTRY_VERIFY(item("bubble_f1"));
        QQuickItem* sending = item("bubble_f1");
        QVERIFY(DesktopPageFixture::findItem(sending, "pauseButton")->isVisible());
        QVERIFY(!DesktopPageFixture::findItem(sending, "resumeButton")->isVisible());
        // 250,000 / 2,000,000 = 12.5 percent, rounded up to 13.
        QCOMPARE(DesktopPageFixture::findItem(sending, "progressPercent")->property("text").toString(), "13%");

        // The details sheet, and its diagnostics button with the switch.
        m_app.click(DesktopPageFixture::findItem(sending, "detailsButton"));
        QObject* sheet = m_app.page->findChild<QObject*>("transferDetailsSheet");
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        // This pointer and the sheet's are kept through closing and reopening, so the sheet has to
        // be hidden and shown again, not destroyed and rebuilt.
        auto* summary = m_app.page->findChild<QQuickItem*>("sheetSummary");
        // A file still being sent is neither done nor failed, so only the total counts it.
        QCOMPARE(summary->property("text").toString(), "0 done · 0 failed · 1 file");
        auto* diagnostics = m_app.page->findChild<QQuickItem*>("sheetDiagnostics");
        QVERIFY(!diagnostics->isVisible());
        state().setTransferDiagnosticsEnabled(true);
        QTRY_VERIFY(diagnostics->isVisible());
        m_app.savePng(QStringLiteral("desktop-chats-details-light-en.png"));
        // Put back by hand, because init() does not reset this switch and the setting would carry
        // over into later tests.
        state().setTransferDiagnosticsEnabled(false);
        QTRY_VERIFY(!diagnostics->isVisible());
        // Escape closes it; the button opens it again.
        QTest::keyClick(m_app.root.get(), Qt::Key_Escape);
        // `opened` and `visible` are polled for different ends: `opened` turns true once the popup
        // is fully open, `visible` turns false once it is fully gone.
        QTRY_VERIFY(!sheet->property("visible").toBool());
        m_app.click(DesktopPageFixture::findItem(sending, "detailsButton"));
        QTRY_VERIFY(sheet->property("opened").toBool());

        // The shown transfer ends while the sheet is open: it follows; deleted: it closes.
        TransferMessage done = sendingFile;
        // The id stays f1, so for the page this is the same transfer with new values, and the open
        // sheet should go from 0 done to 1 done without being reopened.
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
        // Six pixels in from the bubble's corner lies in its padding and not on the text, so the
        // text's own selection menu is not involved.
        const QPointF corner = bubble->mapToScene(QPointF(6, 6));
        QTest::mouseClick(m_app.root.get(), Qt::RightButton, {}, corner.toPoint());
        m_app.settle();
        QObject* menu = m_app.page->findChild<QObject*>("messageMenu");
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        // The order of the entries is checked too. The extra parentheses keep the comma inside the
        // braces from splitting the macro's arguments.
        QCOMPARE(conversation()->property("menuEntries").toStringList(), (QStringList{"copy", "delete"}));
        QMetaObject::invokeMethod(menu, "close");
        m_app.settle();
    }

    // A selection in a text bubble has the text's own menu at a right click: copy the selection,
    // select the whole text; without a selection the message's menu opens as before.
    void textSelectionMenu_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        // An empty value means that the expected word is taken from the application's own texts
        // when the test runs.
        QTest::addColumn<QString>("copyText");
        QTest::addColumn<QString>("selectAllText");
        QTest::newRow("en light") << "en" << int(ThemeMode::light) << "Copy" << "Select All";
        QTest::newRow("en dark") << "en" << int(ThemeMode::dark) << "Copy" << "Select All";
        // The toolkit's own words in the interface language, where its translations are installed.
        QTest::newRow("de dark") << "de" << int(ThemeMode::dark) << "" << "Alles auswählen";
    }

    void textSelectionMenu() {
        QFETCH(QString, language);
        QFETCH(int, theme);
        QFETCH(QString, copyText);
        QFETCH(QString, selectAllText);
        state().setLanguage(language);
        state().setThemeMode(ThemeMode(theme));
        const QString body = QStringLiteral("Meet at the harbour at nine, bring the charts");
        setConversations({text("s1", kAda, body, TransferDirection::incoming, 2),
                          text("s2", kAda, QStringLiteral("See you there"), TransferDirection::outgoing, 1)});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QTRY_VERIFY(bubbleAt(QStringLiteral("s1")));
        QQuickItem* title = DesktopPageFixture::findItem(bubbleAt(QStringLiteral("s1")), "bubbleTitle");
        QVERIFY(title);
        // Both menus are looked up before either has been opened, so they must exist from the
        // start; the checks below can then read `visible` on the one that should stay shut.
        auto* selectionMenu = m_app.page->findChild<QObject*>("selectionMenu");
        auto* messageMenu = m_app.page->findChild<QObject*>("messageMenu");
        QVERIFY(selectionMenu && messageMenu);
        const auto entry = [&](const char* name) { return m_app.page->findChild<QQuickItem*>(name); };
        const auto rightClickTitle = [&]() {
            m_app.click(title, Qt::RightButton);
            m_app.settle();
        };
        // Closes both without asking which one is open, then waits until neither is visible,
        // because the next step asserts that the wrong menu is not showing.
        const auto closeMenus = [&]() {
            QMetaObject::invokeMethod(selectionMenu, "close");
            QMetaObject::invokeMethod(messageMenu, "close");
            QTRY_VERIFY(!selectionMenu->property("visible").toBool());
            QTRY_VERIFY(!messageMenu->property("visible").toBool());
        };

        // Nothing selected: the message's own menu.
        rightClickTitle();
        QTRY_VERIFY(messageMenu->property("opened").toBool());
        QVERIFY(!selectionMenu->property("visible").toBool());
        closeMenus();

        // A word selected: the selection menu with both entries, copy takes the word.
        QMetaObject::invokeMethod(title, "select", Q_ARG(int, 8), Q_ARG(int, 11));
        // Counted from 0, "Meet at " fills positions 0 to 7, so the range from 8 up to but not
        // including 11 is "the".
        QCOMPARE(title->property("selectedText").toString(), QStringLiteral("the"));
        rightClickTitle();
        QTRY_VERIFY(selectionMenu->property("opened").toBool());
        QVERIFY(!messageMenu->property("visible").toBool());
        QVERIFY(entry("selectionMenu_copy")->isEnabled());
        QVERIFY(entry("selectionMenu_selectAll")->isEnabled());
        QCOMPARE(entry("selectionMenu_copy")->property("text").toString(),
                 copyText.isEmpty() ? m_app.root->texts().t(QStringLiteral("copy")) : copyText);
        QCOMPARE(entry("selectionMenu_selectAll")->property("text").toString(), selectAllText);
        m_app.savePng(QStringLiteral("desktop-chats-selection-menu-%1-%2.png")
                          .arg(theme == int(ThemeMode::dark) ? "dark" : "light", language));
        // Emptied first, so the word found below can only have come from this click on copy.
        QGuiApplication::clipboard()->clear();
        m_app.click(entry("selectionMenu_copy"));
        QTRY_VERIFY(!selectionMenu->property("visible").toBool());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the"));

        // Select all takes the whole text; opened again, only copy is left to do.
        rightClickTitle();
        // The selection menu opens here because "the" is still selected: copying has to leave the
        // selection in place.
        QTRY_VERIFY(selectionMenu->property("opened").toBool());
        m_app.click(entry("selectionMenu_selectAll"));
        QTRY_VERIFY(!selectionMenu->property("visible").toBool());
        QCOMPARE(title->property("selectedText").toString(), body);
        rightClickTitle();
        QTRY_VERIFY(selectionMenu->property("opened").toBool());
        QVERIFY(entry("selectionMenu_copy")->isEnabled());
        // With the whole text selected, select all has nothing left to add and is disabled, while
        // copy stays usable.
        QVERIFY(!entry("selectionMenu_selectAll")->isEnabled());
        closeMenus();

        // Outside the text the bubble's right click still opens the message's menu.
        QQuickItem* bubble = bubbleAt(QStringLiteral("s1"));
        // The whole text is still selected at this point, so it is the place of the click that
        // decides which menu opens, not merely whether a selection exists.
        const QPointF corner = bubble->mapToScene(QPointF(6, 6));
        QTest::mouseClick(m_app.root.get(), Qt::RightButton, {}, corner.toPoint());
        m_app.settle();
        QTRY_VERIFY(messageMenu->property("opened").toBool());
        QVERIFY(!selectionMenu->property("visible").toBool());
        closeMenus();
    }

    // Every bubble kind shows the open and view-location buttons where a finished file can be
    // opened, the receive row while it waits, in every status; still after a language switch and
    // after being scrolled away (its delegate reused for other rows) and back.
    void actionsRowOnEveryBubble_data() {
        // The enums travel as int, which Qt Test can stream and print without their being
        // registered as metatypes; the test casts them back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QStringList>("actions");
        using K = TransferKind;
        using D = TransferDirection;
        using S = TransferStatus;
        // Listed in the order in which offered() appends its names, since the comparison is by
        // position.
        const QStringList openable{"open", "reveal"};
        const QStringList none;
        const QStringList decision{"decision"};
        struct Case {
            const char* name;
            K kind;
            D direction;
            S status;
            bool saved;
            QStringList actions;
        };
        // Incoming items can be opened once received, given a saved path or, for a group, its
        // inline attachments; while pending they offer the decision instead, saved or not.
        // Outgoing items can be opened unless they are sending, paused or pending, so even a
        // rejected, failed or cancelled one still can. Text and clipboard entries offer nothing. A
        // new status needs a row for both directions.
        const QList<Case> cases{
            {"received file", K::file, D::incoming, S::received, true, openable},
            {"received file, nothing saved", K::file, D::incoming, S::received, false, none},
            {"received image", K::image, D::incoming, S::received, true, openable},
            {"received image group", K::image, D::incoming, S::received, false, openable},
            {"received video", K::video, D::incoming, S::received, true, openable},
            {"received audio", K::audio, D::incoming, S::received, true, openable},
            {"received folder", K::folderZip, D::incoming, S::received, true, openable},
            {"incoming file waiting", K::file, D::incoming, S::pending, true, decision},
            {"incoming folder waiting", K::folderZip, D::incoming, S::pending, false, decision},
            {"incoming file arriving", K::file, D::incoming, S::receiving, true, none},
            {"incoming file failed", K::file, D::incoming, S::failed, true, none},
            {"incoming file rejected", K::file, D::incoming, S::rejected, true, none},
            {"incoming file cancelled", K::file, D::incoming, S::cancelled, true, none},
            {"sent file", K::file, D::outgoing, S::sent, true, openable},
            {"sent image", K::image, D::outgoing, S::sent, true, openable},
            {"sent image group", K::image, D::outgoing, S::sent, false, openable},
            {"sent video", K::video, D::outgoing, S::sent, true, openable},
            {"sent folder", K::folderZip, D::outgoing, S::sent, true, openable},
            {"sent file, rejected", K::file, D::outgoing, S::rejected, true, openable},
            {"sent file, cancelled", K::file, D::outgoing, S::cancelled, true, openable},
            {"sent file, failed", K::file, D::outgoing, S::failed, true, openable},
            {"file sending", K::file, D::outgoing, S::sending, true, none},
            {"file paused", K::file, D::outgoing, S::paused, true, none},
            {"file waiting for the peer", K::file, D::outgoing, S::pending, true, none},
            {"file queued", K::file, D::outgoing, S::queued, true, openable},
            {"text", K::text, D::incoming, S::received, false, none},
            {"clipboard", K::clipboard, D::outgoing, S::sent, false, none},
        };
        for (const Case& c : cases) {
            QTest::newRow(c.name) << int(c.kind) << int(c.direction) << int(c.status) << c.saved << c.actions;
        }
    }

    void actionsRowOnEveryBubble() {
        QFETCH(int, kind);
        QFETCH(int, direction);
        QFETCH(int, status);
        QFETCH(bool, saved);
        QFETCH(QStringList, actions);
        // A received item has all of its 4096 bytes; the other statuses get 1024, a quarter of the
        // file.
        TransferMessage shown =
            file("x1", kAda, TransferKind(kind), TransferDirection(direction), TransferStatus(status), "report.pdf",
                 4096, TransferStatus(status) == TransferStatus::received ? std::optional<std::int64_t>(4096)
                                                                           : std::optional<std::int64_t>(1024));
        if (shown.kind == TransferKind::text || shown.kind == TransferKind::clipboard) {
            shown.text = QStringLiteral("a line");
            shown.fileName.reset();
        }
        // Only the path is set on the record; this test writes no file there.
        if (saved)
            shown.localPath = m_app.home.filePath(QStringLiteral("Downloads/Parlio/report.pdf"));
        // Two inline attachments turn an unsaved image into a group. That is how the two group
        // rows get something to open without a path.
        if (!saved && shown.kind == TransferKind::image) {
            for (int i = 0; i < 2; ++i) {
                shown.attachments.append(TransferAttachment{QStringLiteral("p%1.png").arg(i), 4096,
                                                            pictureBase64(QColor(0x40, 0x80, 0xC0)), {}});
            }
        }
        // Another bubble just like it and many lines after them, so the list scrolls and reuses
        // its delegates for other rows.
        TransferMessage twin = shown;
        // A copy except for the id. The ids must differ because bubbleAt() finds the row by id.
        twin.id = QStringLiteral("x2");
        QList<TransferMessage> records{shown, twin};
        for (int i = 0; i < 40; ++i) {
            // Two minutes old against three for the files, so these lines come after x1 and x2 and
            // push them out of view when the list is at its end.
            records << text(QStringLiteral("after%1").arg(i), kAda, QStringLiteral("line %1").arg(i),
                            i % 2 ? TransferDirection::outgoing : TransferDirection::incoming, 2);
        }
        setConversations(records);
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QTRY_VERIFY(conversation());
        // The page's own run to the end must be over before the test scrolls. A run still going
        // would pull the list away from x1 while its bubble is being checked.
        QVERIFY(reachesEnd(item("conversationMessageList")));
        QTest::qWait(400); // the second run to the end (160 ms) has ended too
        m_app.settle();

        scrollTo(QStringLiteral("x1"));
        QCOMPARE(offered(QStringLiteral("x1")), actions);
        QCOMPARE(offered(QStringLiteral("x2")), actions);
        // Switched while both bubbles are on show, so these same delegates have to take the new
        // texts and keep their buttons.
        m_app.setLanguage(QStringLiteral("de"));
        QCOMPARE(offered(QStringLiteral("x1")), actions);
        // Going to the end and back gives the delegates to other rows in between. x2 is checked
        // first this time, then its neighbour.
        scrollToEnd();
        scrollTo(QStringLiteral("x2"));
        QCOMPARE(offered(QStringLiteral("x2")), actions);
        QCOMPARE(offered(QStringLiteral("x1")), actions);
        m_app.setLanguage(QStringLiteral("en"));
        scrollToEnd();
        scrollTo(QStringLiteral("x1"));
        QCOMPARE(offered(QStringLiteral("x1")), actions);
    }

    // Open and view location report a failure of the desktop, and nothing when it worked.
    void openAndRevealTellAFailure_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("opened");
        // An empty value means that no message may appear. Both failures share one text.
        QTest::addColumn<QString>("toast");
        QTest::newRow("open works") << "openButton" << true << "";
        QTest::newRow("open fails") << "openButton" << false << "Cannot open this file";
        QTest::newRow("view location works") << "revealButton" << true << "";
        QTest::newRow("view location fails") << "revealButton" << false << "Cannot open this file";
    }
    void openAndRevealTellAFailure() {
        QFETCH(QString, button);
        QFETCH(bool, opened);
        QFETCH(QString, toast);
        const QString path = m_app.home.filePath(QStringLiteral("Downloads/Parlio/report.pdf"));
        // This test does write the file, three bytes long, to agree with the size and progress of
        // 3 in the record below.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::WriteOnly));
        saved.write("pdf");
        saved.close();
        TransferMessage received =
            file("r1", kAda, TransferKind::file, TransferDirection::incoming, TransferStatus::received, "report.pdf",
                 3, 3);
        received.localPath = path;
        setConversations({received});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QTRY_VERIFY(bubbleAt(QStringLiteral("r1")));
        // Toasts belong to the shared application, so one left from an earlier row would be taken
        // for the result of this click.
        m_app.root->toasts().hideCurrent();
        QStringList asked;
        serveFileActions(opened, &asked);
        m_app.click(DesktopPageFixture::findItem(bubbleAt(QStringLiteral("r1")), button));
        // The request has to arrive first. Where no toast is expected, the next comparison would
        // already be true before the click had any effect.
        QTRY_VERIFY(!asked.isEmpty());
        QTRY_COMPARE(m_app.toastText(), toast);
        // An expected empty toast matches at once, so the second look after 50 ms is what catches
        // one that comes late.
        QTest::qWait(50);
        QCOMPARE(m_app.toastText(), toast);
        QVERIFY(asked.contains(button == QStringLiteral("openButton") ? QStringLiteral("open")
                                                                      : QStringLiteral("reveal")));
        // The handler holds a pointer to the local `asked`, so it has to be removed before this
        // function returns.
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_actions").setMethodCallHandler({});
    }

    // A file queued for an offline contact is cancelled from its bubble, after the confirmation.
    void aQueuedItemIsCancelledFromItsBubble() {
        TransferMessage queued = file("q1", kAda, TransferKind::file, TransferDirection::outgoing,
                                      TransferStatus::queued, "later.pdf", 5000);
        setConversations({queued});
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QTRY_VERIFY(bubbleAt(QStringLiteral("q1")));
        QQuickItem* cancel = DesktopPageFixture::findItem(bubbleAt(QStringLiteral("q1")), "cancelButton");
        QVERIFY(cancel && cancel->isVisible());
        // A queued item has not begun to move, so there is nothing to pause, although it can be
        // cancelled.
        QVERIFY(!DesktopPageFixture::findItem(bubbleAt(QStringLiteral("q1")), "pauseButton")->isVisible());
        m_app.click(cancel);
        QTRY_VERIFY(m_app.root->confirmation().isOpen());
        m_app.root->confirmation().answer(true);
        // The record stays in the history with a new status; cancelling does not delete it.
        QTRY_COMPARE(state().history().messageFor(kAda, QStringLiteral("q1"))->status, TransferStatus::cancelled);
        m_app.settle();
        QVERIFY(!DesktopPageFixture::findItem(bubbleAt(QStringLiteral("q1")), "progressPanel")->isVisible());
    }

    // A bubble at the end that grows (its progress panel appears) is scrolled into view.
    void aGrowingBubbleAtTheEndStaysInView() {
        QList<TransferMessage> records;
        for (int i = 0; i < 30; ++i) {
            records << text(QStringLiteral("m%1").arg(i), kAda, QStringLiteral("line %1").arg(i),
                            i % 2 ? TransferDirection::outgoing : TransferDirection::incoming, 100 - i);
        }
        // Three minutes old against 71 or more for the lines above, so this bubble is the last in
        // the list, where growth would push its lower edge out of view.
        TransferMessage waiting = file("g1", kAda, TransferKind::file, TransferDirection::incoming,
                                       TransferStatus::pending, "big.iso", 900'000'000);
        records << waiting;
        setConversations(records);
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        auto* view = item("conversationMessageList");
        QVERIFY(reachesEnd(view));
        QTest::qWait(400);
        m_app.settle();
        // Being at the end beforehand is the condition for following the growth; the second half
        // of the test shows the opposite case.
        QVERIFY(view->property("atYEnd").toBool());
        const qreal before = bubbleAt(QStringLiteral("g1"))->height();

        TransferMessage arriving = waiting;
        arriving.status = TransferStatus::receiving;
        arriving.transferredBytes = 90'000'000;
        // Same id and same place, so the page sees a changed row and not a new message. Only the
        // growth of the bubble can move the list.
        records.last() = arriving;
        setHistory(records);
        for (int i = 0; i < 5; ++i)
            m_app.settle();
        // Confirms that the bubble really grew, since otherwise being at the end would prove
        // nothing.
        QVERIFY(bubbleAt(QStringLiteral("g1"))->height() > before);
        QVERIFY(DesktopPageFixture::findItem(bubbleAt(QStringLiteral("g1")), "progressPanel")->isVisible());
        QVERIFY(view->property("atYEnd").toBool());

        // Scrolled away by the user, the list stays where it is.
        view->setProperty("contentY", view->property("originY").toReal());
        // From here the last bubble is far below the visible part, and its change to failed must
        // not draw the list down to it.
        m_app.settle();
        const qreal top = view->property("contentY").toReal();
        arriving.transferredBytes = 95'000'000;
        TransferMessage failed = arriving;
        failed.status = TransferStatus::failed;
        records.last() = failed;
        setHistory(records);
        for (int i = 0; i < 5; ++i)
            m_app.settle();
        QVERIFY(qAbs(view->property("contentY").toReal() - top) < 2);
    }

    // Shown again after its bubbles changed behind another page (a language switch), the list
    // runs to its end and never past it: no blank band under the last bubble on the way.
    void returningRunsToTheEndNotPastIt_data() {
        // Longer texts move the end further down while the page is hidden. Shorter ones move it
        // up, so the position kept from before can lie past the new end.
        QTest::addColumn<QString>("hiddenLanguage");
        QTest::newRow("longer texts") << "ru";
        QTest::newRow("shorter texts") << "zh-Hans";
    }
    void returningRunsToTheEndNotPastIt() {
        QFETCH(QString, hiddenLanguage);
        setConversations(everyBubble());
        QQuickItem* page = placePage(1100, DesktopShellModel::Expanded);
        QVERIFY(page);
        auto* view = item("conversationMessageList");
        QVERIFY(reachesEnd(view));
        QTest::qWait(400); // the second run to the end (160 ms) has ended too
        m_app.settle();

        // Inactive and invisible together, as for a page behind another one. The language changes
        // only after that, so the bubbles get new heights while nothing is drawn.
        page->setProperty("active", false);
        page->setVisible(false);
        m_app.settle();
        m_app.setLanguage(hiddenLanguage);

        // Each settle draws a frame: what it shows is measured against the list's real end.
        qreal pastEnd = 0;
        // The overshoot starts at 0 and only grows, so frames still short of the end, which give
        // negative values, do not count.
        page->setVisible(true);
        page->setProperty("active", true);
        for (int i = 0; i < 40; ++i) {
            m_app.settle();
            // The largest valid contentY. With an origin of 0, a content height of 3000 and a view
            // 600 high it is 2400, and a contentY of 2412 would be 12 px past the end.
            const qreal end = view->property("originY").toReal() + view->property("contentHeight").toReal() -
                              view->height();
            pastEnd = qMax(pastEnd, view->property("contentY").toReal() - end);
        }
        // Not overshooting is only half of it: within the 40 rounds the list must also have
        // arrived.
        QVERIFY(view->property("atYEnd").toBool());
        QVERIFY2(pastEnd < 1, qPrintable(QStringLiteral("%1 px past the end").arg(pastEnd)));
    }

    // Every bubble kind in every status and direction loads without a QML warning, whatever its
    // file: a picture, none saved, a file that is gone (a recalled item's) or that no reader
    // understands, a video whose thumbnail the host cannot make, and a file deleted while shown.
    void everyBubbleLoadsWithoutAWarning_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shape"); // "picture", "none", "gone", "garbage", "goneWhileShown"
        using K = TransferKind;
        // Seven kinds with five shapes make 35 rows; the image group added at the end is the 36th,
        // as it is a matter of attachments and not of the single file.
        for (const K kind : {K::image, K::video, K::file, K::audio, K::folderZip, K::text, K::clipboard}) {
            for (const char* state : {"picture", "none", "gone", "garbage", "goneWhileShown"}) {
                QTest::addRow("%s, %s", qPrintable(transferKindName(kind)), state) << int(kind) << state;
            }
        }
        QTest::newRow("image group, attachments gone") << int(K::image) << "groupGone";
    }

    void everyBubbleLoadsWithoutAWarning() {
        QFETCH(int, kind);
        QFETCH(QString, shape);
        const QString folder = m_app.home.filePath(QStringLiteral("Downloads/Parlio"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/shown-%1.bin").arg(kind);
        // The path depends on the kind alone, so the previous shape may have left a file here.
        // Without this, the rows that need a missing file would find one.
        QFile::remove(path);
        if (shape == QLatin1String("picture") || shape == QLatin1String("goneWhileShown")) {
            QImage picture(48, 32, QImage::Format_RGB32);
            picture.fill(QColor(0x30, 0x90, 0x60));
            // The format is named because the suffix .bin tells QImage nothing about it.
            QVERIFY(picture.save(path, "PNG"));
        } else if (shape == QLatin1String("garbage")) {
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("not a picture of any kind");
        }
        // The host makes no thumbnail: it answers false, or writes bytes that are no picture.
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_actions")
            .setMethodCallHandler([shape](const StandardCodec::MethodCall& call,
                                         std::unique_ptr<MethodResultSink> result) {
                // Null when the call has no such argument or it is not a string, so the handler
                // can take the other file actions as well. `shape` is captured by value because
                // the handler is kept beyond this statement.
                const std::string* output = call.arguments[std::string("outputPath")].getIf<std::string>();
                if (call.method == "generateVideoThumbnail" && shape == QLatin1String("garbage") && output) {
                    QFile out(QString::fromStdString(*output));
                    if (out.open(QIODevice::WriteOnly))
                        out.write("no jpeg");
                    result->success(EncodableValue(true));
                    return;
                }
                result->success(EncodableValue(false));
            });
        QList<TransferMessage> records;
        int n = 0;
        // Two records for each status, incoming then outgoing. `n` runs on across both loops, so
        // the ids w0, w1 and so on stay unique.
        for (const TransferStatus status : kTransferStatusValues) {
            for (const TransferDirection direction : {TransferDirection::incoming, TransferDirection::outgoing}) {
                TransferMessage m = file(QStringLiteral("w%1").arg(n++), kAda, TransferKind(kind), direction,
                                               status, QStringLiteral("shown.png"), 4096, 1024);
                if (m.kind == TransferKind::text || m.kind == TransferKind::clipboard) {
                    m.text = QStringLiteral("a line");
                    m.fileName.reset();
                }
                // For "gone" the path is set although nothing was written there; only "none"
                // leaves the record without a path.
                if (shape != QLatin1String("none"))
                    m.localPath = path;
                if (shape == QLatin1String("groupGone")) {
                    // These attachments carry a path and no inline picture, and the files are not
                    // created, so the bubble has nothing to draw.
                    for (int i = 0; i < 4; ++i) {
                        m.attachments.append(TransferAttachment{QStringLiteral("g%1.png").arg(i), 4096, {},
                                                                folder + QStringLiteral("/gone-%1.png").arg(i)});
                    }
                }
                records << m;
            }
        }
        setConversations(records);
        QVERIFY(placePage(1100, DesktopShellModel::Expanded));
        QTRY_VERIFY(conversation());
        QQuickItem* view = item("conversationMessageList");
        const auto showAll = [&]() {
            // Through the whole list, so every bubble is made and loads its pictures.
            for (int row = 0; row < records.size(); row += 3) {
                // A step of three counts on the rows beside the centred one being built along with
                // it, which keeps the number of frames down.
                QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1 /* Center */));
                m_app.settle();
            }
            QTest::qWait(150); // pictures decode off the event loop
            m_app.settle();
        };
        showAll();
        if (shape == QLatin1String("goneWhileShown")) {
            // The file leaves (a recall removes it) and the rows change while the bubbles stay.
            QVERIFY(QFile::remove(path));
            // Going from 1024 to 2048 makes each record differ from the one shown, so the existing
            // rows are updated and look for the removed file again.
            for (TransferMessage& m : records)
                m.transferredBytes = 2048;
            setHistory(records);
            showAll();
            // The list is emptied while `records` keeps its size, so the last pass asks for rows
            // that no longer exist; that must not warn either.
            setHistory({});
            showAll();
        }
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_actions").setMethodCallHandler({});
    }

    // Pictures for a person to look at: every bubble, light and dark, in four languages.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        for (const char* language : {"en", "zh-Hans", "de", "ru"}) {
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
        // A tall window gets many bubbles into one picture. placePage() works with a height of
        // 760, so the page's own height is raised after it and not before.
        m_app.root->resize(1280, 2000);
        QQuickItem* page = placePage(1280, DesktopShellModel::Expanded);
        QVERIFY(page);
        page->setHeight(2000);
        m_app.settle();
        QTest::qWait(300);
        m_app.settle();
        auto* view = item("conversationMessageList");
        // The page has run to its end by itself, so it is taken back to the top for the first
        // picture; the second one shows the end.
        view->setProperty("contentY", view->property("originY").toReal());
        QTest::qWait(100);
        m_app.settle();
        const QString suffix = language + (theme == int(ThemeMode::dark) ? "-dark" : "-light");
        m_app.savePng(QStringLiteral("desktop-chats-") + suffix + QStringLiteral(".png"));
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        QTest::qWait(100);
        m_app.settle();
        m_app.savePng(QStringLiteral("desktop-chats-end-") + suffix + QStringLiteral(".png"));
        // The window is shared, so the tall size would otherwise carry over into whatever test
        // runs next.
        m_app.root->resize(1280, 800);
        m_app.settle();
    }
};

// The class with Q_OBJECT is defined in this source and not in a header, so the code moc generates
// for it has to be included here, after the definition.
QTEST_MAIN(DesktopChatsPageTest)
#include "tst_desktop_chats_page.moc"
