/*
 * Drives the desktop and phone composers against a recording port that can hold a send, and
 * compares the sends it saw and the toast that is left. One window serves all tests: each places
 * its own page in it, gives it a history with one conversation, and starts a pick, a drop or a
 * clipboard send through the composer's model. Picks go through the file selection channel, whose
 * handler answers with `m_pickAnswer`, so that list must be filled before the send. The port's
 * settings also outlast a test, and each test sets those it relies on.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QtTest>

#include "app/desktop/desktop_composer_model.h"
#include "app/desktop/desktop_shell_model.h"
#include "desktop_page_fixture.h"
#include "engine/method_channel.h"
#include "support/recording_composer_port.h"
#include "state/contacts/contacts_data.h"
#include "utils/clock.h"

namespace {

const QString kPeer = QStringLiteral("peer-ada");

// A single received text is enough for setHistory() to make a conversation with kPeer, the one the
// desktop page then shows.
TransferMessage greeting() {
    TransferMessage m;
    m.id = QStringLiteral("t1");
    m.contactId = kPeer;
    m.kind = TransferKind::text;
    m.direction = TransferDirection::incoming;
    m.status = TransferStatus::received;
    m.text = QStringLiteral("hello");
    m.timestamp = DateTime::nowLocal(Clock::system());
    return m;
}

// A trailing slash marks a folder: "photos/" becomes the name "photos" with the path
// "/dropped/photos" and 0 bytes, while "a.txt" keeps its name and gets 10 bytes.
SelectedTransferFile dropped(const QString& name) {
    SelectedTransferFile file;
    const bool folder = name.endsWith(QLatin1Char('/'));
    file.name = folder ? name.chopped(1) : name;
    file.path = QStringLiteral("/dropped/") + file.name;
    file.bytes = folder ? 0 : 10;
    file.isDirectory = folder;
    return file;
}

// One file as the host's selection channel describes it. The keys and value types must match what
// the app reads from that answer.
EncodableValue pickedEntry(const QString& name) {
    EncodableMap entry;
    entry[EncodableValue("path")] = EncodableValue((QStringLiteral("/picked/") + name).toStdString());
    entry[EncodableValue("name")] = EncodableValue(name.toStdString());
    entry[EncodableValue("bytes")] = EncodableValue(std::int64_t(7));
    entry[EncodableValue("isDirectory")] = EncodableValue(false);
    return EncodableValue(std::move(entry));
}

} // namespace

// Several picked or dropped files keep going when the conversation view closes while the first
// is on its way: the narrow desktop's back to the list, the phone chat closed. Only the messages
// about them belong to the view.
class ComposerSendsTest final : public QObject {
    Q_OBJECT

    DesktopPageFixture m_app;
    RecordingComposerPort m_port;
    QList<EncodableValue> m_pickAnswer;

    QQuickItem* item(const QString& name) { return DesktopPageFixture::findItem(m_app.page, name); }

private slots:
    void initTestCase() {
        QVERIFY(m_app.start());
        m_app.root->setComposerPort(&m_port);
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_selection")
            .setMethodCallHandler([this](const StandardCodec::MethodCall&, std::unique_ptr<MethodResultSink> result) {
                // The list is read when the call comes in, so a test can change the answer without
                // registering a new handler.
                result->success(EncodableValue(EncodableList(m_pickAnswer.begin(), m_pickAnswer.end())));
            });
    }
    // The root was given a pointer to `m_port`, and `m_port` is destroyed before `m_app`, being
    // declared after it. Stopping here takes the root down while the port still exists.
    void cleanupTestCase() { m_app.stop(); }
    // Lets go of a send that a failed test left held, so that it does not stay pending into the
    // next one.
    void cleanup() {
        m_port.hold = false;
        m_port.release();
        AppRootFixture::verifyNoQmlWarnings();
    }

    void everyFileGoesWhenTheViewCloses_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("sends");
        const QString to = QStringLiteral("file ") + kPeer + QLatin1Char(' ');
        QTest::newRow("desktop narrow pick")
            << "desktop" << true << QStringList{"a.pdf", "b.pdf", "c.pdf"}
            << QStringList{to + "a.pdf file", to + "b.pdf file", to + "c.pdf file"};
        // The two pictures travel as one group, ahead of the rest, so four dropped files make
        // three sends; the others follow in the order of the drop.
        QTest::newRow("desktop narrow drop")
            << "desktop" << false << QStringList{"a.jpg", "doc.pdf", "b.png", "notes.txt"}
            << QStringList{"group " + kPeer + " a.jpg,b.png", to + "doc.pdf file", to + "notes.txt file"};
        QTest::newRow("phone pick") << "phone" << true << QStringList{"a.pdf", "b.pdf", "c.pdf"}
                                    << QStringList{to + "a.pdf file", to + "b.pdf file", to + "c.pdf file"};
        // The folder is sent as "folderZip" under its name without the slash, and the files after
        // it go one by one.
        QTest::newRow("drop with a folder")
            << "desktop" << false << QStringList{"photos/", "a.txt", "b.txt"}
            << QStringList{to + "photos folderZip", to + "a.txt file", to + "b.txt file"};
    }
    void everyFileGoesWhenTheViewCloses() {
        QFETCH(QString, view);
        QFETCH(bool, picked);
        QFETCH(QStringList, files);
        QFETCH(QStringList, sends);
        m_port.calls.clear();
        m_port.hold = true;
        m_app.setLanguage(QStringLiteral("en"));
        // Drops the selection an earlier row left behind, so the page starts from the new history
        // alone.
        const_cast<ContactsData&>(m_app.root->state().contactsData()).selectedContactId.reset();
        m_app.setHistory({greeting()});

        const bool phone = view == QLatin1String("phone");
        if (phone) {
            QVERIFY(m_app.placeSource(QStringLiteral("ChatScreen { contactId: \"%1\" }").arg(kPeer), QSize(390, 844)));
        } else {
            QQuickItem* page = m_app.place(QStringLiteral("DesktopChatsPage"), 700, 760);
            QVERIFY(page);
            // The page stands without its shell here, so the test sets the density and the active
            // flag itself.
            page->setProperty("density", int(DesktopShellModel::Narrow));
            page->setProperty("active", true);
            m_app.settle();
            // No step above opens the conversation. The visible back button shows that the page
            // did so on its own, and it is the button clicked later to close the view.
            QVERIFY(item(QStringLiteral("conversationBack")) && item(QStringLiteral("conversationBack"))->isVisible());
        }
        QQuickItem* composer = item(phone ? QStringLiteral("phoneComposer") : QStringLiteral("desktopComposer"));
        QVERIFY(composer);
        // A QPointer turns null when the model is deleted, which is how the test later knows that
        // the view has really gone.
        const QPointer<DesktopComposerModel> model = composer->property("model").value<DesktopComposerModel*>();
        QVERIFY(model);
        QCOMPARE(model->contactId(), kPeer);

        if (picked) {
            m_pickAnswer.clear();
            for (const QString& name : files)
                m_pickAnswer << pickedEntry(name);
            model->sendPicked(QStringLiteral("file"), QStringLiteral("file"));
        } else {
            QList<SelectedTransferFile> drop;
            for (const QString& name : files)
                drop << dropped(name);
            model->onFileDropEvent(FileDropEvent::drop(drop));
        }
        // The port holds the first send, so a count of one also shows that the files go in turn
        // and not all at once.
        QTRY_COMPARE(m_port.calls.size(), 1);
        const bool folderFirst = files.first().endsWith(QLatin1Char('/'));
        if (folderFirst)
            QCOMPARE(m_app.toastText(), m_app.root->texts().t(QStringLiteral("folderPreparing")));

        // The view closes while the first send is under way.
        if (phone) {
            QVERIFY(m_app.placeSource(QStringLiteral("Item {}"), QSize(390, 844)));
        } else {
            m_app.click(item(QStringLiteral("conversationBack")));
            QVERIFY(!item(QStringLiteral("desktopConversation")));
        }
        // Views let go of their items by deleteLater(), and passes of processEvents() may leave
        // those deletions queued, so they are delivered explicitly.
        m_app.settle(QEvent::DeferredDelete);
        QTRY_VERIFY(model.isNull());
        // The model is gone and the first send still held, so nothing more may have been sent yet.
        QCOMPARE(m_port.calls.size(), 1);

        // Holding ends before the release, so that the sends started by the first one's end are
        // not held in their turn.
        m_port.hold = false;
        m_port.release();
        // Compares the whole list in order: the remaining files went out although the model that
        // started them no longer exists.
        QTRY_COMPARE(m_port.calls, sends);
        // The folder's message went with its send; nothing is said for a view that is gone.
        QTRY_COMPARE(m_app.toastText(), QString());
    }

    // What the phone's attachment panel says when a send ends: of the clipboard only that it is
    // empty (a clipboard send's outcome is not reported), of a file only that it failed (a pause or
    // the user's cancel is none). The desktop says "failed" for the clipboard.
    void whatThePhoneSaysOfASend_data() {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("clipboard"); // what the clipboard holds, else a file is picked
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("fileOutcome");
        QTest::addColumn<QString>("said");
        // Stands for "no file send" and, being negative, cannot be mistaken for an outcome; the
        // test picks a file when the value is 0 or more and uses the clipboard otherwise.
        const int none = -1;
        QTest::newRow("phone clipboard not sent") << true << "copied" << false << none << "";
        QTest::newRow("phone clipboard sent") << true << "copied" << true << none << "";
        // Text made of spaces alone counts as empty.
        QTest::newRow("phone clipboard empty") << true << "  " << true << none << "clipboardEmpty";
        QTest::newRow("phone file paused or cancelled")
            << true << "" << true << int(FileSendOutcome::stopped) << "";
        QTest::newRow("phone file failed") << true << "" << true << int(FileSendOutcome::failed) << "fileSendFailed";
        QTest::newRow("desktop clipboard not sent") << false << "copied" << false << none << "failed";
    }
    void whatThePhoneSaysOfASend() {
        QFETCH(bool, phone);
        QFETCH(QString, clipboard);
        QFETCH(bool, accepted);
        QFETCH(int, fileOutcome);
        QFETCH(QString, said);
        m_port.calls.clear();
        m_port.answer = accepted;
        // Removes the outcome a previous row may have set, as the clipboard rows set none.
        m_port.fileOutcome.reset();
        if (fileOutcome >= 0) {
            m_port.fileOutcome = FileSendOutcome(fileOutcome);
        }
        m_app.setLanguage(QStringLiteral("en"));
        // The result is judged by the toast visible at the end, so one left from the previous row
        // has to go first.
        m_app.root->toasts().hideCurrent();
        m_app.setHistory({greeting()});
        const QString composer = phone ? QStringLiteral("PhoneComposer") : QStringLiteral("DesktopComposer");
        QVERIFY(m_app.placeSource(
            QStringLiteral("Item { %1 { objectName: \"composer\"; width: parent.width; contactId: \"%2\"; online: true } }")
                .arg(composer, kPeer),
            QSize(390, 844)));
        QQuickItem* placed = item(QStringLiteral("composer"));
        QVERIFY(placed);
        // The phone's and the desktop's composers share this model type, so one test can drive
        // both.
        auto* model = placed->property("model").value<DesktopComposerModel*>();
        QVERIFY(model);
        QCOMPARE(model->online(), true);
        if (fileOutcome >= 0) {
            m_pickAnswer = {pickedEntry(QStringLiteral("big.bin"))};
            model->sendPicked(QStringLiteral("file"), QStringLiteral("file"));
        } else {
            QGuiApplication::clipboard()->setText(clipboard);
            model->sendClipboard();
        }
        // An empty clipboard must be noticed before the port is reached, so that row expects no
        // call and the others one.
        const bool sends = said != QLatin1String("clipboardEmpty");
        QTRY_COMPARE(m_port.calls.size(), sends ? 1 : 0);
        // Gives a late toast time to appear; rows that expect silence would otherwise pass too
        // early.
        m_app.settle();
        QString expected;
        // This text carries the file's name and so has its own method; the other texts are looked
        // up by key, and an empty `said` expects no visible toast.
        if (said == QLatin1String("fileSendFailed")) {
            expected = m_app.root->texts().fileSendFailed(QStringLiteral("big.bin"));
        } else if (!said.isEmpty()) {
            expected = m_app.root->texts().t(said);
        }
        QCOMPARE(m_app.toastText(), expected);
    }
};

QTEST_MAIN(ComposerSendsTest)
#include "tst_composer_sends.moc"
