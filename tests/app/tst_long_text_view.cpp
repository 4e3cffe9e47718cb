/*
 * Follows a message text through the running app, from the history to its bubble, the whole-text
 * view and the clipboard. The body is generated, and either sits in the record itself or is
 * written to the long text store with only its start in the record. In both cases the bubble must
 * stay bounded while the view and "copy" give back the full body. The app fixture is started once
 * and shared, so each test places its own conversation and the language is reset before it.
 */
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QtTest>

#include "app/chats/message_actions.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/views/bounded_text.h"
#include "app/views/long_text_model.h"
#include "desktop_page_fixture.h"
#include "state/contacts/contacts_data.h"
#include "state/history/long_text_store.h"
#include "utils/clock.h"

namespace {

const QString kAda = QStringLiteral("peer-ada");

TransferMessage text(const QString& id, const QString& body) {
    TransferMessage m;
    m.id = id;
    m.contactId = kAda;
    m.kind = TransferKind::text;
    m.direction = TransferDirection::incoming;
    m.status = TransferStatus::received;
    // 60,000,000 microseconds, so the message is one minute old.
    m.timestamp = DateTime::fromMicros(DateTime::nowLocal(Clock::system()).micros - 60'000'000);
    m.text = body;
    return m;
}

// A long text of words and paragraphs, as a peer might paste one.
QString longText(qsizetype chars) {
    QString out;
    int n = 0;
    while (out.size() < chars) {
        // The running number makes each sentence different, so a piece that is lost, repeated or
        // out of order shows up when the text is compared.
        out += QStringLiteral("Paragraph %1: the quick brown fox jumps over the lazy dog. ").arg(++n);
        if (n % 6 == 0) {
            out += QStringLiteral("\n\n");
        }
    }
    // The loop overshoots by up to a sentence and a paragraph break; the cut makes the length
    // exactly what was asked for. The text is plain ASCII, so characters and UTF-8 bytes count the
    // same.
    return out.left(chars);
}

} // namespace

// A text longer than a bubble shows: the bubble lays out its start and offers "show all", which
// opens the whole text in a view that lays it out piece by piece; and their pictures.
class LongTextViewTest final : public QObject {
    Q_OBJECT
    DesktopPageFixture m_app;

    QQuickItem* item(const QString& name) { return DesktopPageFixture::findItem(m_app.page, name); }
    QQuickItem* bubble(const QString& id) { return item(QStringLiteral("bubble_") + id); }
    QQuickItem* child(QQuickItem* in, const QString& name) { return DesktopPageFixture::findItem(in, name); }

    // The history and the selected contact are set before the page is placed, so it opens on this
    // conversation. The result is null if the page could not be placed, which callers must check.
    QQuickItem* placeConversation(const QList<TransferMessage>& records) {
        m_app.setHistory(records);
        m_app.root->state().selectContact(kAda);
        QQuickItem* page = m_app.place(QStringLiteral("DesktopChatsPage"), 1200, 800);
        if (page) {
            page->setProperty("density", DesktopShellModel::Expanded);
            page->setProperty("active", true);
            m_app.settle();
            QTest::qWait(200);
            m_app.settle();
        }
        return page;
    }

private slots:
    void initTestCase() { QVERIFY(m_app.start()); }
    void cleanupTestCase() { m_app.stop(); }
    // The long text rows switch the language, and this keeps that from leaking into the next test.
    void init() { m_app.setLanguage(QStringLiteral("en")); }
    // Runs after each test and each data row, so a QML warning counts against the row that caused
    // it.
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    void aShortTextHasNoShowAll() {
        QVERIFY(placeConversation({text("short", QStringLiteral("Hello there"))}));
        QQuickItem* shown = bubble(QStringLiteral("short"));
        QVERIFY(shown);
        // The item exists in a short bubble too and is merely hidden, so visibility is what tells
        // the cases apart.
        QVERIFY(!child(shown, QStringLiteral("bubbleShowAll"))->isVisible());
    }

    // A text kept in a file of its own holds only its start in the history: the view reads the
    // file, and so does "copy".
    TransferMessage keptApart(const QString& id, const QString& body) {
        const LongTextStore& store = m_app.root->state().longTexts();
        const QString name = QStringLiteral("tview-") + id + QStringLiteral(".txt");
        QDir().mkpath(store.folder());
        QFile file(QDir(store.folder()).filePath(name));
        const QByteArray utf8 = body.toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size()) {
            // An empty record carries no text, so a failed write stops the test at its check of
            // stored.text.
            return {};
        }
        TransferMessage m = text(id, LongTextStore::startOf(body, LongTextStore::kStartChars));
        // The size kept with the name is in UTF-8 bytes as written to the file, not in characters.
        m.textFile = KeptTextFile{name, utf8.size()};
        return m;
    }

    void aLongTextShowsItsStartAndOpensWhole_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("chars");
        QTest::addColumn<bool>("kept"); // in a file of its own
        QTest::newRow("en, 60,000 characters") << "en" << 60'000 << false;
        QTest::newRow("zh-Hans, 2 million characters") << "zh-Hans" << 2'000'000 << false;
        QTest::newRow("en, 600,000 characters in their file") << "en" << 600'000 << true;
    }
    void aLongTextShowsItsStartAndOpensWhole() {
        QFETCH(QString, language);
        QFETCH(int, chars);
        QFETCH(bool, kept);
        m_app.setLanguage(language);
        const QString body = longText(chars);
        const TransferMessage stored = kept ? keptApart(QStringLiteral("long"), body) : text("long", body);
        QVERIFY(stored.text);
        QVERIFY(placeConversation({text("hello", QStringLiteral("Here it comes:")), stored}));
        QQuickItem* shown = bubble(QStringLiteral("long"));
        QVERIFY(shown);
        QQuickItem* title = child(shown, QStringLiteral("bubbleTitle"));
        // The title has the same length whatever the body's size: 60,000 and 2,000,000 characters
        // both give kBubbleChars + 1.
        QCOMPARE(title->property("text").toString().size(), BoundedText::kBubbleChars + 1);
        QQuickItem* showAll = child(shown, QStringLiteral("bubbleShowAll"));
        QVERIFY(showAll && showAll->isVisible());
        QCOMPARE(showAll->property("text").toString(), m_app.root->texts().t(QStringLiteral("showAll")));
        QQuickItem* list = item(QStringLiteral("conversationMessageList"));
        // The long message is the last one, and "show all" has to be on screen for the picture and
        // for the click.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        m_app.settle();
        m_app.savePng(QStringLiteral("desktop-long-text-bubble-") + language + QStringLiteral(".png"));

        // The click opens the whole text; opening lays out only the pieces on screen.
        m_app.click(child(shown, QStringLiteral("bubbleShowAllArea")));
        QObject* whole = m_app.popup("wholeTextView");
        QVERIFY(whole);
        QTRY_VERIFY(whole->property("opened").toBool());
        auto* pieces = whole->property("pieces").value<LongTextModel*>();
        QVERIFY(pieces);
        // For the row kept in a file the record holds only the start, so equality with the whole
        // body shows the file was read. The check is retried because the text may arrive after the
        // view has opened.
        QTRY_COMPARE(pieces->text(), body);
        // Pieces that are all full would give exactly this quotient, rounded down; shorter ones
        // only raise the count.
        QVERIFY(pieces->count() >= chars / LongTextModel::kPieceChars);
        QTest::qWait(300);
        m_app.settle();
        QList<QQuickItem*> drawn;
        // A std::function because the lambda calls itself, which it could not do through an auto
        // variable.
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
            if (at->objectName() == QLatin1String("wholeTextPiece")) {
                drawn.append(at);
            }
            for (QQuickItem* next : at->childItems()) {
                collect(next);
            }
        };
        // The search starts at the window's root, since a popup's items live in the window's
        // overlay and not under the page.
        collect(m_app.root->contentItem()->window()->contentItem());
        QVERIFY(!drawn.isEmpty());
        // The bound is the same for two million characters as for 60,000: the number of drawn
        // pieces must not grow with the text.
        QVERIFY2(drawn.size() < 40, qPrintable(QString::number(drawn.size()))); // only what is near the screen
        m_app.savePng(QStringLiteral("desktop-long-text-whole-") + language + QStringLiteral(".png"));
        QMetaObject::invokeMethod(whole, "close");
        QTRY_VERIFY(!whole->property("visible").toBool());
        m_app.settle();

        // The message's "copy" takes the whole text.
        QGuiApplication::clipboard()->clear();
        auto* actions = m_app.page->findChild<MessageActions*>(QStringLiteral("messageActions"));
        QVERIFY(actions);
        // The menu has to be opened first: it names the contact and message, while choose() is
        // given only the action.
        QVERIFY(actions->openMenu(kAda, QStringLiteral("long")).contains(QStringLiteral("copy")));
        actions->choose(QStringLiteral("copy"));
        // Copying drops white space at the ends, and the cut in longText can leave a space or line
        // breaks there, so the expected text is trimmed too.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), body.trimmed());
    }
};

// The page, its pictures and the clipboard need a full GUI application.
QTEST_MAIN(LongTextViewTest)
#include "tst_long_text_view.moc"
