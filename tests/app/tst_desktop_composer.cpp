/*
 * Drives the DesktopComposer QML component in a shown app window with simulated keys, clicks,
 * drops and picks, then checks which sends it asks for, what text stays and which toast shows. The
 * app root, its window, the recording port and the fake picker handler are shared by the whole
 * run, while each test builds its own composer with makeComposer and reaches its model through
 * model(). init puts the port and picker back to defaults before each test or data row, and
 * cleanup lets held sends go, destroys the composer and checks for QML warnings. Much of the work
 * finishes later on the event loop, so those results are awaited with the QTRY_ macros, while
 * plain QCOMPARE marks what must already be true.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include "app/app_entry.h"
#include "app/desktop/composer_drop_plan.h"
#include "app/desktop/composer_send_port.h"
#include "app/desktop/desktop_composer_model.h"
#include "app/localization/app_texts.h"
#include "app/nimbra_app.h"
#include "app/theme/app_theme.h"
#include "app/views/toast_host.h"
#include "support/recording_composer_port.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/app_root_fixture.h"
#include "support/fake_lan_services.h"
#include "support/quick_test_support.h"
#include "support/test_metatypes.h"

namespace {

// A dropped item as the model receives it: a folder has size 0 and the directory flag, a file a
// fixed 10 bytes. The sends recorded by the port show the name, not the path.
SelectedTransferFile fileNamed(const QString& name, bool isDirectory = false) {
    SelectedTransferFile file;
    file.path = QStringLiteral("/drop/") + name;
    file.name = name;
    file.bytes = isDirectory ? 0 : 10;
    file.isDirectory = isDirectory;
    return file;
}

// The same kind of item in the form the host's picker replies with: a map with string keys and
// UTF-8 strings. The cast gives the size one 64-bit integer type for files and folders alike.
EncodableValue entryOf(const QString& name, bool isDirectory = false) {
    EncodableMap entry;
    entry[EncodableValue("path")] = EncodableValue((QStringLiteral("/picked/") + name).toStdString());
    entry[EncodableValue("name")] = EncodableValue(name.toStdString());
    entry[EncodableValue("bytes")] = EncodableValue(std::int64_t(isDirectory ? 0 : 7));
    entry[EncodableValue("isDirectory")] = EncodableValue(isDirectory);
    return EncodableValue(std::move(entry));
}

} // namespace

// The desktop composer drawn in the frame's window, its sends recorded instead of made.
class DesktopComposerTest final : public QObject {
    Q_OBJECT

private:
    // Declared before the composer, so that it is destroyed after it: the composer is made by this
    // root's engine and sits in its window.
    AppRootFixture m_app;
    RecordingComposerPort m_port;
    // Sole owner of the created item. setParentItem gives it only a visual parent, so the window
    // does not delete it.
    std::unique_ptr<QQuickItem> m_composer;
    // What the host's picker answers next, and the kinds it was asked for.
    EncodableValue m_pickAnswer;
    bool m_pickFails = false;
    // Counts as well as names the requests: a test that expects one pick would also see a second
    // one here.
    QStringList m_picks;
    // The toast at the moment the picker was asked, kept because it may be gone once the answer
    // has been handled. init does not clear it, so it means something only after a pick in the
    // same test.
    QString m_toastWhilePicking;

    // Read from the QML property on each call, so it follows the current composer. Valid only
    // between makeComposer and cleanup.
    DesktopComposerModel* model() const { return m_composer->property("model").value<DesktopComposerModel*>(); }
    // Items by name, also those a Repeater made (they are no QObject children).
    static QQuickItem* findItem(QQuickItem* from, const QString& name) {
        if (from->objectName() == name)
            return from;
        // Depth-first over the visual tree: when a name occurs twice, the first one met in child
        // order wins.
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = findItem(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return findItem(m_composer.get(), QString::fromLatin1(name)); }
    // A hidden toast counts as no toast, even if its last text is still stored. Comparing with an
    // empty QString therefore means that nothing is on screen.
    QString toast() const { return m_app.root->toasts().isVisible() ? m_app.root->toasts().text() : QString(); }
    // Expected wording is looked up in the language now set, so the tests name text keys and not
    // sentences.
    QString text(const char* key) const { return m_app.root->texts().t(QString::fromLatin1(key)); }

    // Builds a fresh composer for contact "peer-1", the id that opens the arguments of the
    // expected sends. Call it before model() or item().
    void makeComposer(bool online, int width = 760) {
        m_composer.reset();
        QQmlComponent component(m_app.root->engine());
        component.setData("import QtQuick\nimport Parlio\nDesktopComposer { contactId: \"peer-1\" }", QUrl());
        m_composer.reset(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(m_composer, qPrintable(component.errorString()));
        m_composer->setProperty("online", online);
        // Only a visual parent makes the item part of the window's scene, where it can be drawn,
        // clicked and given focus.
        m_composer->setParentItem(m_app.root->contentItem());
        // Puts the composer above the root's own content, so that clicks and window grabs reach it
        // and not what lies beneath.
        m_composer->setZ(100);
        m_composer->setWidth(width);
        // Taken once, after the width is set, and not bound: a later change of implicitHeight does
        // not resize the item.
        m_composer->setHeight(m_composer->implicitHeight());
        // Toasts belong to the root and outlive a composer, so one left by the previous test would
        // be read as this test's result.
        m_app.root->toasts().hideCurrent();
    }

    // Builds the key events by hand, which lets the autoRepeat flag be set. sendEvent delivers
    // them before it returns, so handlers for the press and the release have run by then.
    void pressKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false) {
        // Only the two Enter keys carry text. Any other key arrives without a character, which is
        // why the Key_A row in keys_data still expects "hello" unchanged.
        const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
        QGuiApplication::sendEvent(m_app.root.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
        QGuiApplication::sendEvent(m_app.root.get(), &release);
    }

    void click(const char* name) {
        QQuickItem* target = item(name);
        QVERIFY2(target, name);
        // The centre is worked out in the item's own coordinates, then mapped to the scene, which
        // the window's mouse position uses. An item of 40 by 20 is hit at its local point (20,
        // 10).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_app.root.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_app.install());
        QVERIFY(m_app.create());
        // Has to come before any composer sends, since from here on sends end in m_port.
        m_app.root->setComposerPort(&m_port);
        QVERIFY(m_app.show(800, 400));
        m_app.root->requestActivate();
        // Items get active focus only in an active window, and the keyboard tests wait for that
        // focus.
        QVERIFY(QTest::qWaitForWindowActive(m_app.root.get()));
        // The channel object is a temporary, but the handler stays registered for the run. It
        // captures this, so one handler serves all tests through the m_pick fields.
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_selection")
            .setMethodCallHandler(
                [this](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result) {
                    // A missing kind, or one that is no string, is recorded as an empty string and
                    // then fails the comparison of m_picks.
                    const auto* kind = call.arguments["kind"].getIf<std::string>();
                    m_picks << QString::fromStdString(kind ? *kind : std::string());
                    // Must be read before the reply is given, because the reply is what lets the
                    // composer move on and close the toast.
                    m_toastWhilePicking = toast();
                    if (m_pickFails) {
                        result->error("file_selection_failed", "Unable to open file picker.");
                    } else {
                        result->success(m_pickAnswer);
                    }
                });
    }
    void cleanupTestCase() {
        // The composer goes first, as it depends on the root's engine and window. The root goes
        // next, while the port it was given still exists.
        m_composer.reset();
        m_app.root.reset();
    }
    // Runs before each data row too, so a row that sets a failing answer, a held send or a pick
    // reply does not affect the next.
    void init() {
        m_port.calls.clear();
        m_port.answer = true;
        m_port.fileOutcome.reset();
        m_port.hold = false;
        m_picks.clear();
        m_pickFails = false;
        // A null value stands for a cancelled picker; the "cancelled" row of picking relies on
        // this default.
        m_pickAnswer = EncodableValue();
    }
    void cleanup() {
        // A test that stops early may leave a send held. It is let go here, before the composer is
        // destroyed.
        m_port.release();
        m_composer.reset();
        // Checked after the composer is gone, so warnings raised while it is torn down count too.
        AppRootFixture::verifyNoQmlWarnings();
    }

    // "left" is the text that must remain in both field and model. "toastKey" is a text key, where
    // empty means that no toast may show.
    void keys_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QStringList>("sends");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("toastKey");
        QTest::newRow("Enter sends") << "hello" << int(Qt::Key_Return) << 0 << false << QStringList{"text peer-1 hello"}
                                     << ""
                                     << "";
        QTest::newRow("Shift+Enter breaks the line")
            << "hello" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << QStringList() << "hello\n"
            << "";
        // Only the main Return key sends. The keypad's Enter is left to the text field, which
        // breaks the line.
        QTest::newRow("keypad Enter goes to the field")
            << "hello" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << QStringList() << "hello\n"
            << "";
        // Holding Return down must not send again and again, so a repeated press is treated as
        // plain typing.
        QTest::newRow("a repeat goes to the field")
            << "hello" << int(Qt::Key_Return) << 0 << true << QStringList() << "hello\n"
            << "";
        // Blank text is refused with a toast, yet the three spaces stay in the field as typed.
        QTest::newRow("only spaces send nothing")
            << "   " << int(Qt::Key_Return) << 0 << false << QStringList() << "   "
            << "noContentSelected";
        QTest::newRow("other keys type") << "hello" << int(Qt::Key_A) << 0 << false << QStringList() << "hello"
                                         << "";
    }
    void keys() {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(QStringList, sends);
        QFETCH(QString, left);
        QFETCH(QString, toastKey);
        makeComposer(true);
        QQuickItem* field = item("composerField");
        QVERIFY(field);
        model()->setText(typed);
        field->forceActiveFocus();
        // Puts the cursor at the end, so a line break gives "hello\n"; at position 0 it would give
        // "\nhello".
        field->setProperty("cursorPosition", typed.size());
        QTRY_VERIFY(field->hasActiveFocus());
        pressKey(key, Qt::KeyboardModifiers(modifiers), autoRepeat);
        QTRY_COMPARE(m_port.calls, sends);
        QTRY_COMPARE(field->property("text").toString(), left);
        // The text was set on the model and changed in the field, so comparing both checks the
        // link in each direction.
        QCOMPARE(model()->text(), left);
        QCOMPARE(toast(), toastKey.isEmpty() ? QString() : text(qPrintable(toastKey)));
    }

    void shiftEnterReplacesTheSelection() {
        makeComposer(true);
        QQuickItem* field = item("composerField");
        model()->setText(QStringLiteral("one two"));
        field->forceActiveFocus();
        // Selects positions 3 to 4, the single space in "one two". The break replaces it, giving
        // "one\ntwo" with the cursor at 4, just after the break.
        QMetaObject::invokeMethod(field, "select", Q_ARG(int, 3), Q_ARG(int, 4));
        pressKey(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(model()->text(), QStringLiteral("one\ntwo"));
        QCOMPARE(field->property("cursorPosition").toInt(), 4);
    }

    void aFailedTextSendKeepsTheTextAndASecondSendWaits() {
        makeComposer(true);
        m_port.answer = false;
        // Keeps the first send under way until release, so that the state in between can be
        // checked.
        m_port.hold = true;
        model()->setText(QStringLiteral("hi"));
        model()->sendText();
        QVERIFY(model()->sendingText());
        QVERIFY(!item("sendArea")->property("enabled").toBool());
        model()->sendText(); // the button is off meanwhile; Enter is ignored too
        QCOMPARE(m_port.calls.size(), 1);
        m_port.release();
        QTRY_VERIFY(!model()->sendingText());
        // The text is given up only after a successful send; here the answer is false, so the user
        // can try again.
        QCOMPARE(model()->text(), QStringLiteral("hi"));
        QCOMPARE(toast(), text("peerOfflineCannotSendMessage"));
    }

    // Two or more images become one group and a single image goes alone, in both cases ahead of
    // the rest, which keep their drop order. With a.jpg, doc.pdf, b.png and c.jpeg, the group is
    // a, b, c and doc.pdf follows. A trailing slash in a row's name marks a folder.
    void dropSorting_data() {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("sends");
        QTest::newRow("three images and a pdf: group then file")
            << QStringList{"a.jpg", "doc.pdf", "b.png", "c.jpeg"}
            << QStringList{"group peer-1 a.jpg,b.png,c.jpeg", "file peer-1 doc.pdf file"};
        QTest::newRow("one image and a pdf: the image first")
            << QStringList{"doc.pdf", "a.jpg"} << QStringList{"file peer-1 a.jpg image", "file peer-1 doc.pdf file"};
        QTest::newRow("upper-case JPG is an image")
            << QStringList{"IMG_1.JPG"} << QStringList{"file peer-1 IMG_1.JPG image"};
        QTest::newRow("no extension is a file") << QStringList{"README"} << QStringList{"file peer-1 README file"};
        QTest::newRow("video and audio keep their kinds")
            << QStringList{"clip.mkv", "song.flac"}
            << QStringList{"file peer-1 clip.mkv video", "file peer-1 song.flac audio"};
        QTest::newRow("a folder") << QStringList{"photos/"} << QStringList{"file peer-1 photos folderZip"};
    }
    void dropSorting() {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, sends);
        makeComposer(true);
        QList<SelectedTransferFile> files;
        for (const QString& name : dropped) {
            // "photos/" becomes a folder named "photos"; the slash is only this table's marker and
            // is not part of the name.
            files << (name.endsWith(QLatin1Char('/')) ? fileNamed(name.chopped(1), true) : fileNamed(name));
        }
        // The spy must exist before the drop, as the signal is emitted during onFileDropEvent and
        // is counted right after it.
        QSignalSpy arrived(model(), &DesktopComposerModel::dropArrived);
        model()->onFileDropEvent(FileDropEvent::drop(files));
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first().first().toString(), QStringLiteral("peer-1"));
        QTRY_COMPARE(m_port.calls, sends);
        // The calls are recorded before the sends are over, so this waits for the model to finish
        // before cleanup destroys it.
        QTRY_VERIFY(!model()->sendingDrop());
    }

    void aDroppedFolderShowsPreparingWhileItIsSent() {
        makeComposer(true);
        m_port.hold = true;
        model()->onFileDropEvent(FileDropEvent::drop({fileNamed(QStringLiteral("photos"), true)}));
        QTRY_COMPARE(m_port.calls.size(), 1);
        QCOMPARE(toast(), text("folderPreparing"));
        // A second drop meanwhile waits for the first, for the conversation it was dropped on.
        model()->onFileDropEvent(FileDropEvent::drop({fileNamed(QStringLiteral("b.txt"))}));
        // Switching the conversation while b.txt waits must not redirect it: the expected call
        // below still names peer-1.
        m_composer->setProperty("contactId", QStringLiteral("peer-2"));
        QCOMPARE(m_port.calls.size(), 1);
        // Ends only the folder's send. The second drop then starts and is held in its turn, hence
        // the second release further down.
        m_port.release();
        QTRY_COMPARE(m_port.calls, QStringList({"file peer-1 photos folderZip", "file peer-1 b.txt file"}));
        QTRY_COMPARE(toast(), QString());
        m_port.release();
        QTRY_VERIFY(!model()->sendingDrop());
    }

    void dragEventsLightTheBox() {
        makeComposer(true);
        model()->onFileDropEvent(FileDropEvent::enter());
        QVERIFY(model()->dragging());
        QVERIFY(item("dropOverlay")->isVisible());
        // The border is a grouped QML property, reached as an object of its own; its width is 2
        // while a drag is over the box.
        QCOMPARE(item("composerBox")->property("border").value<QObject*>()->property("width").toInt(), 2);
        QCOMPARE(item("composerField")->property("placeholderText").toString(), text("dropFilesHint"));
        // The overlay says it; the field's hint is not drawn under it a second time.
        QCOMPARE(item("composerField")->property("placeholderTextColor").value<QColor>().alpha(), 0);
        // Saves a picture to look at, with no comparison made. Rounding the height up keeps a
        // fractional last row of pixels.
        m_app.root->grabWindow()
            .copy(0, 0, 760, qCeil(m_composer->height()))
            .save(renderPath("composer-dragging-light.png"));
        model()->onFileDropEvent(FileDropEvent::exit());
        QVERIFY(!model()->dragging());
        QVERIFY(!item("dropOverlay")->isVisible());
        QVERIFY(item("composerField")->property("placeholderTextColor").value<QColor>().alpha() > 0);
    }

    // "asked" is the kind the picker must be asked for, and "answer" holds the entries it returns.
    // An empty answer means the user cancelled.
    void picking_data() {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QList<EncodableValue>>("answer");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("sends");
        QTest::addColumn<QString>("toastKey");
        QTest::newRow("two images make one group")
            << "attach_album" << true << QList<EncodableValue>{entryOf("a.jpg"), entryOf("b.jpg")} << "image"
            << QStringList{"group peer-1 a.jpg,b.jpg"} << "";
        QTest::newRow("one image goes alone") << "attach_album" << true << QList<EncodableValue>{entryOf("a.jpg")}
                                              << "image" << QStringList{"file peer-1 a.jpg image"} << "";
        // Unlike a drop, where the extension decides, a pick keeps the kind of the icon used:
        // clip.txt picked as a video is sent as a video.
        QTest::newRow("the picked kind counts, not the extension")
            << "attach_video" << true << QList<EncodableValue>{entryOf("clip.txt")} << "video"
            << QStringList{"file peer-1 clip.txt video"} << "";
        // Being offline does not stop files: both still reach the port, and the toast says they
        // are queued.
        QTest::newRow("offline files are queued")
            << "attach_file" << false << QList<EncodableValue>{entryOf("a.pdf"), entryOf("b.pdf")} << "file"
            << QStringList{"file peer-1 a.pdf file", "file peer-1 b.pdf file"} << "fileQueuedForLanDelivery";
        QTest::newRow("a folder") << "attach_folder" << true << QList<EncodableValue>{entryOf("photos", true)}
                                  << "directory" << QStringList{"file peer-1 photos folderZip"} << "";
        QTest::newRow("cancelled") << "attach_audio" << true << QList<EncodableValue>{} << "audio" << QStringList()
                                   << "noContentSelected";
    }
    void picking() {
        QFETCH(QString, icon);
        QFETCH(bool, online);
        QFETCH(QList<EncodableValue>, answer);
        QFETCH(QString, asked);
        QFETCH(QStringList, sends);
        QFETCH(QString, toastKey);
        makeComposer(online);
        if (answer.size() == 1 && asked == QLatin1String("directory")) {
            m_pickAnswer = answer.first(); // a folder comes as one map
        } else if (!answer.isEmpty()) {
            // Other picks come as a list, even for one entry. With no entries neither branch runs,
            // and the null set by init remains as the reply.
            m_pickAnswer = EncodableValue(EncodableList(answer.begin(), answer.end()));
        }
        click(qPrintable(icon));
        QTRY_COMPARE(m_picks, QStringList{asked});
        QTRY_COMPARE(m_port.calls, sends);
        // Only a folder shows the preparing toast, and it must be up before the picker is asked.
        // The handler stores it in the same call that fills m_picks, so it is ready here.
        QCOMPARE(m_toastWhilePicking, asked == QLatin1String("directory") ? text("folderPreparing") : QString());
        // For the folder row this also proves that the preparing toast has closed again by the
        // end.
        QTRY_COMPARE(toast(), toastKey.isEmpty() ? QString() : text(qPrintable(toastKey)));
    }

    void aPickerThatFailsClosesPreparing() {
        makeComposer(true);
        m_pickFails = true;
        // The first argument is the kind to send as, the second the kind the picker is asked for.
        // They differ for folders, while plain files use "file" for both.
        model()->sendPicked(QStringLiteral("folderZip"), QStringLiteral("directory"));
        QTRY_COMPARE(m_picks.size(), 1);
        QCOMPARE(m_toastWhilePicking, text("folderPreparing"));
        // A picker error ends quietly: the preparing toast goes away, no other takes its place and
        // nothing is sent.
        QTRY_COMPARE(toast(), QString());
        QVERIFY(m_port.calls.isEmpty());
    }

    void aFailedFileSendNamesTheFile() {
        makeComposer(true);
        m_port.answer = false;
        // Two images travel as one group, so there is one failure to report, and it names the
        // first file, a.jpg.
        model()->sendDroppedFiles({fileNamed(QStringLiteral("a.jpg")), fileNamed(QStringLiteral("b.jpg"))});
        QTRY_COMPARE(toast(), m_app.root->texts().fileSendFailed(QStringLiteral("a.jpg")));
    }

    // A send paused or cancelled on its way is no failure: only a failed one says so.
    void onlyAFailedSendSaysNotSent_data() {
        // Makes eight rows, four for dropped and four for picked files. The outcome travels as an
        // int and is cast back to the enum in the test.
        QTest::addColumn<bool>("picked");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("saysFailed");
        for (const bool picked : {false, true}) {
            const char* how = picked ? "picked" : "dropped";
            QTest::addRow("%s, paused or cancelled", how) << picked << true << int(FileSendOutcome::stopped) << false;
            // Offline, a stopped send must not show the queued toast either, as the row expects no
            // toast at all.
            QTest::addRow("%s, stopped while offline", how)
                << picked << false << int(FileSendOutcome::stopped) << false;
            QTest::addRow("%s, failed", how) << picked << true << int(FileSendOutcome::failed) << true;
            QTest::addRow("%s, accepted", how) << picked << true << int(FileSendOutcome::accepted) << false;
        }
    }
    void onlyAFailedSendSaysNotSent() {
        QFETCH(bool, picked);
        QFETCH(bool, online);
        QFETCH(int, outcome);
        QFETCH(bool, saysFailed);
        makeComposer(online);
        m_port.fileOutcome = FileSendOutcome(outcome);
        if (picked) {
            m_pickAnswer = EncodableValue(EncodableList{entryOf(QStringLiteral("b.pdf"))});
            model()->sendPicked(QStringLiteral("file"), QStringLiteral("file"));
        } else {
            model()->sendDroppedFiles({fileNamed(QStringLiteral("b.pdf"))});
        }
        QTRY_COMPARE(m_port.calls.size(), 1);
        QTRY_VERIFY(!model()->sendingDrop());
        // Where no toast is expected, the check would pass before a late one appeared, so the
        // event loop gets another 20 ms.
        QTest::qWait(20);
        QCOMPARE(toast(), saysFailed ? m_app.root->texts().fileSendFailed(QStringLiteral("b.pdf")) : QString());
    }

    // Offline, the field, the clipboard and the kind menu's choices are refused, while the attach
    // icons stay usable because files can be queued.
    void offlineMatrix() {
        makeComposer(false);
        QVERIFY(item("offlineHint")->isVisible());
        QVERIFY(!item("composerField")->isEnabled());
        QVERIFY(!item("attach_clipboard")->isEnabled());
        for (const char* name : {"attach_album", "attach_video", "attach_audio", "attach_file", "attach_folder"}) {
            QVERIFY2(item(name)->isEnabled(), name);
        }
        for (const QString& kind : DesktopComposerModel::kindNames()) {
            // Clears the previous round's toast. The message is the same for each kind, so an old
            // one would hide a kind that shows nothing.
            m_app.root->toasts().hideCurrent();
            // chooseKind refuses the file kinds too, although their icons remain enabled; the
            // checks below confirm that no picker opened and nothing was sent.
            model()->chooseKind(kind);
            QCOMPARE(toast(), text("peerOfflineCannotSendMessage"));
        }
        model()->sendClipboard();
        QCOMPARE(toast(), text("peerOfflineCannotSendMessage"));
        QVERIFY(m_picks.isEmpty());
        QVERIFY(m_port.calls.isEmpty());
        // Leftover text from before: the send is tried, answered false, and the text stays.
        m_port.answer = false;
        model()->setText(QStringLiteral("later"));
        m_app.root->toasts().hideCurrent();
        click("sendArea");
        QTRY_COMPARE(toast(), text("peerOfflineCannotSendMessage"));
        QCOMPARE(m_port.calls, QStringList{"text peer-1 later"});
        QCOMPARE(model()->text(), QStringLiteral("later"));
        // Dropped files are queued.
        m_port.answer = true;
        model()->sendDroppedFiles({fileNamed(QStringLiteral("a.pdf"))});
        QTRY_COMPARE(toast(), text("fileQueuedForLanDelivery"));
    }

    // Clipboard text is trimmed before it is sent, so "  copied  " goes out as "copied", and text
    // of spaces alone counts as empty. A refused send has its own message, "failed", unlike typed
    // text.
    void clipboard() {
        makeComposer(true);
        QGuiApplication::clipboard()->setText(QStringLiteral("  copied  "));
        model()->sendClipboard();
        QTRY_COMPARE(m_port.calls, QStringList{"clipboard peer-1 copied"});
        QGuiApplication::clipboard()->setText(QStringLiteral("   "));
        model()->sendClipboard();
        QCOMPARE(toast(), text("clipboardEmpty"));
        m_port.answer = false;
        QGuiApplication::clipboard()->setText(QStringLiteral("x"));
        model()->sendClipboard();
        QTRY_COMPARE(toast(), text("failed"));
    }

    void theArrowOpensTheKindMenu() {
        makeComposer(true);
        // Found through the QObject tree, because item() walks visual items only and the menu is
        // handled here as a plain QObject.
        auto* menu = m_composer->findChild<QObject*>(QStringLiteral("kindMenu"));
        QVERIFY(menu);
        click("kindMenuButton");
        QTRY_VERIFY(menu->property("visible").toBool());
        QCOMPARE(menu->property("count").toInt(), 7);
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
        model()->setText(QStringLiteral("by menu"));
        // Choosing "text" acts at once: it sends what is in the field and does not merely select a
        // kind for later.
        model()->chooseKind(QStringLiteral("text"));
        QTRY_COMPARE(m_port.calls, QStringList{"text peer-1 by menu"});
        QCOMPARE(model()->kindLabel(QStringLiteral("folderZip")), text("kindFolderZip"));
    }

    // The limit itself belongs to the wide layout: 500 hides the send label and uses a margin of
    // 12, while exactly 520 shows it with a margin of 22. Widening the live item also checks that
    // the layout follows a resize.
    void compactBelow520() {
        makeComposer(true, 500);
        QVERIFY(!item("sendText")->isVisible());
        QCOMPARE(item("composerBox")->x(), 12.0);
        m_composer->setWidth(520);
        QVERIFY(item("sendText")->isVisible());
        QCOMPARE(item("composerBox")->x(), 22.0);
    }

    // The row names become file names, so "light" is saved as composer-light.png and each must be
    // unique. The 480 row falls under the 520 limit and draws the compact layout.
    void renders_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("language");
        QTest::newRow("light") << false << true << 760 << "zh-Hans";
        QTest::newRow("dark") << true << true << 760 << "zh-Hans";
        QTest::newRow("light-offline") << false << false << 760 << "zh-Hans";
        QTest::newRow("dark-compact") << true << true << 480 << "zh-Hans";
        QTest::newRow("en-light") << false << true << 760 << "en";
        QTest::newRow("en-dark-offline") << true << false << 760 << "en";
    }
    void renders() {
        QFETCH(bool, dark);
        QFETCH(bool, online);
        QFETCH(int, width);
        QFETCH(QString, language);
        // Language and theme belong to the shared root and are set before the composer is made.
        // They are put back at the end, since other tests do not set them.
        m_app.root->texts().setLanguageCode(language);
        m_app.root->theme().setBrightness(dark ? ThemeBrightness::dark : ThemeBrightness::light);
        makeComposer(online, width);
        model()->setText(QStringLiteral("Hello there"));
        const QImage image = m_app.root->grabWindow().copy(0, 0, width, qCeil(m_composer->height()));
        // The only check on the picture is that the grab produced one; how it looks is left to the
        // eye.
        QVERIFY(!image.isNull());
        image.save(renderPath(QStringLiteral("composer-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()))));
        m_app.root->theme().setBrightness(ThemeBrightness::light);
        m_app.root->texts().setLanguageCode(QStringLiteral("zh-Hans"));
    }
};

// Runs the private slots in the order they are declared. The .moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(DesktopComposerTest)
#include "tst_desktop_composer.moc"
