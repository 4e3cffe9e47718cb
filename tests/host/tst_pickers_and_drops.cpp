/*
 * Tests the two ways files enter the app, the picker channel and the drop channel, mostly by
 * sending channel messages or window events and looking at what comes out. For picks, FakeDialog
 * stands in for the desktop's dialog, so the request built from the arguments and the reply built
 * from the paths can be checked without a window; one test drives the real widget dialog. For
 * drops, DropRig joins a channel on a window to the service the composer uses, and a signal spy
 * collects the events. Replies and events arrive through the event loop, so the tests wait for
 * them, and a listener has to be registered before something is dropped.
 */
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "file_drop_channel.h"
#include "file_selection_channel.h"
#include "picker_start_folder.h"
#include "services/host_channels/file_drop_service.h"
#include "support/test_metatypes.h"

namespace {

// Records what the channel asks the dialog for and answers with prepared paths.
struct FakeDialog {
    // When false the dialog refuses to open: it returns false, records nothing and leaves done
    // uncalled, so the channel has to answer by itself.
    bool opens = true;
    QStringList answer;
    QList<FileSelectionChannel::Request> requests;

    FileSelectionChannel::Dialog dialog() {
        // The function refers to this object, which must outlive the messenger's use of it. It
        // answers with a list in each case; an empty one stands for a pick where nothing was
        // chosen.
        return [this](const FileSelectionChannel::Request& request, std::function<void(QStringList)> done) {
            if (!opens)
                return false;
            // Recorded before the answer is scheduled, so a test can read the request as soon as
            // the reply is in.
            requests.append(request);
            // The answer comes after the dialog has closed, later on the loop.
            QTimer::singleShot(0, [done, chosen = answer]() { done(chosen); });
            return true;
        };
    }
};

EncodableValue textMap(const std::string& key, const std::string& value) {
    EncodableMap map;
    map[EncodableValue(key)] = EncodableValue(value);
    return EncodableValue(std::move(map));
}

// The token goes in as a 64-bit value, whatever integer type the caller wrote.
EncodableValue tokenMap(std::int64_t token) {
    EncodableMap map;
    map[EncodableValue("token")] = EncodableValue(token);
    return EncodableValue(std::move(map));
}

std::string textOf(const EncodableValue& map, const char* key) {
    const auto* text = map[key].getIf<std::string>();
    return text ? *text : std::string("<none>");
}

void createFile(const QString& path, qint64 size = 4) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sets the length without writing any content, so only the size of the file means something to
    // the tests.
    QVERIFY(file.resize(size));
}

// The spy stores each emission as a list of variants, and the event is the first argument.
// Unpacking it needs the type to be known to the meta-type system, see initTestCase.
QList<FileDropEvent> eventsOf(const QSignalSpy& spy) {
    QList<FileDropEvent> events;
    for (const auto& arguments : spy)
        events << arguments.at(0).value<FileDropEvent>();
    return events;
}

// Delivers a drop of these paths at `where` of the window, as the platform does.
void dropOn(QWindow* window, const QStringList& paths, QPointF where) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    // The paths become file URLs, which is how a file manager offers them; the channel has to turn
    // them back into local paths.
    mime.setUrls(urls);
    // No move event is sent between enter and drop, so a full drop gives the listener exactly two
    // events.
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    // An ignored drop would tell the source that nobody took the files, so acceptance is part of
    // what is checked. A failure here leaves only this helper; the test goes on but is marked as
    // failed.
    QVERIFY(drop.isAccepted());
}

// A drop channel on a window and one composer's service listening to it.
struct DropRig {
    // Without a target the channel watches the rig's own window. start() comes last, when the spy
    // is already connected, so that no event can slip by unseen.
    explicit DropRig(QWindow* target = nullptr)
        : channel(messenger.hostSide(), target ? target : &ownWindow), spy(&service, &FileDropService::events) {
        service.start();
    }
    // start() only sends the request to listen, and the channel handles it on a later turn of the
    // loop. A drop made before this returns true could find no listener.
    bool listening() {
        return QTest::qWaitFor([this]() { return channel.isListening(); });
    }

    // The order of these members matters, since they are built from top to bottom: the channel
    // needs the messenger and the window, and the spy needs the service. They are destroyed in
    // reverse, so the messenger and the window go last.
    InProcessMessenger messenger;
    QWindow ownWindow;
    FileDropChannel channel;
    FileDropService service{messenger.appSide()};
    QSignalSpy spy;
};

} // namespace

class PickersAndDropsTest final : public QObject {
    Q_OBJECT

    static MethodResult pick(InProcessMessenger& messenger, const std::string& method,
                             const EncodableValue& arguments) {
        // Runs the event loop until the reply arrives, which FakeDialog needs for its zero timer.
        return QCoro::waitFor(
            MethodChannel(messenger.appSide(), FileSelectionChannel::kChannelName).invoke(method, arguments));
    }

private slots:
    void initTestCase() { qRegisterMetaType<FileDropEvent>(); }

    // The desktop's picker opens in the folder asked for, else where the last pick came from,
    // else in the home folder; never in the working folder.
    void pickerStartsAtHomeThenAtTheLastFolder() {
        QTemporaryDir home;
        // The home folder is looked up through this variable, which belongs to the whole process,
        // so the old value is put back at the end for the tests that follow.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        const QString sub = home.filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(sub));
        QFile picked(sub + QStringLiteral("/a.txt"));
        QVERIFY(picked.open(QIODevice::WriteOnly));
        picked.close();
        // One dialog function with one PickerStartFolder serves the three openings. Making a new
        // pair for each would lose the folder remembered from the first pick.
        const FileSelectionChannel::Dialog dialog =
            FileSelectionChannel::widgetDialog(nullptr, std::make_shared<PickerStartFolder>());
        // Opens a picker and returns its widget, or null if it did not open. The callback runs
        // later and writes to the caller's list, which therefore has to outlive the picker; a
        // cancelled pick, which carries no list, becomes an empty one.
        const auto open = [&](const QString& startFolder, QStringList* chosen) -> QFileDialog* {
            FileSelectionChannel::Request request;
            request.startFolder = startFolder;
            if (!dialog(request, [chosen](std::optional<QStringList> files) { *chosen = files.value_or(QStringList()); }))
                return nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // The first visible picker is taken, so an earlier one must be closed before the
                // next is opened, as the test does each time.
                if (auto* shown = qobject_cast<QFileDialog*>(widget); shown && shown->isVisible())
                    return shown;
            }
            return nullptr;
        };
        QStringList chosen;
        QFileDialog* first = open(QString(), &chosen);
        QVERIFY(first);
        // Both sides are made canonical because the temporary folder may be reached through a
        // symbolic link, and the same folder would then have two spellings.
        QCOMPARE(QDir(first->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
        first->selectFile(picked.fileName());
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(first, "accept");
        // Waiting for the answer also makes sure that the pick is complete before the second
        // picker asks where to start.
        QTRY_COMPARE(chosen, QStringList{picked.fileName()});

        QFileDialog* second = open(QString(), &chosen);
        QVERIFY(second);
        // The picked file was photos/a.txt, so the folder that holds it is expected here, not the
        // home folder.
        QCOMPARE(QDir(second->directory()).canonicalPath(), QDir(sub).canonicalPath());
        second->reject();
        // An explicit folder wins over the remembered one: the last pick still points to photos,
        // yet this picker has to open at home.
        QFileDialog* third = open(home.path(), &chosen);
        QVERIFY(third);
        QCOMPARE(QDir(third->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
        third->reject();
        qputenv("HOME", oldHome);
    }

    void kindFilters_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("filterName");
        QTest::addColumn<QStringList>("patterns");
        // Gives the lower-case patterns first and their upper-case twins after them, so "*.jpg",
        // "*.png" becomes "*.jpg", "*.png", "*.JPG", "*.PNG". The lists are compared with their
        // order, so the channel must build them in the same way.
        const auto both = [](QStringList lower) {
            QStringList all = lower;
            for (const QString& p : lower)
                all << p.toUpper();
            return all;
        };
        QTest::newRow("image") << "image" << false << "Images"
                               << both({"*.jpg", "*.jpeg", "*.png", "*.gif", "*.bmp", "*.webp", "*.heic", "*.heif"});
        QTest::newRow("video") << "video" << false << "Videos"
                               << both({"*.mp4", "*.mov", "*.avi", "*.mkv", "*.webm", "*.wmv", "*.m4v"});
        QTest::newRow("audio") << "audio" << false << "Audio"
                               << both({"*.mp3", "*.wav", "*.aac", "*.m4a", "*.flac", "*.ogg", "*.wma"});
        QTest::newRow("file") << "file" << false << "" << QStringList();
        // Kinds are matched by exact case. A kind that is not known is no error: it falls back to
        // picking files of any type.
        QTest::newRow("capital Image has no filter") << "Image" << false << "" << QStringList();
        QTest::newRow("empty kind") << "" << false << "" << QStringList();
        QTest::newRow("directory") << "directory" << true << "" << QStringList();
    }
    void kindFilters() {
        QFETCH(QString, kind);
        QFETCH(bool, folder);
        QFETCH(QString, filterName);
        QFETCH(QStringList, patterns);
        InProcessMessenger messenger;
        FakeDialog fake;
        FileSelectionChannel::registerOn(messenger.hostSide(), fake.dialog());
        const MethodResult result = pick(messenger, "pick", textMap("kind", kind.toStdString()));
        QVERIFY(result.isSuccess());
        // An empty choice is a success with a null value, so the app can tell it from a picker
        // that failed to open.
        QVERIFY(result.value.isNull()); // nothing chosen
        QCOMPARE(fake.requests.size(), 1);
        const auto& request = fake.requests.first();
        QCOMPARE(request.folder, folder);
        // Several files may be chosen at once, but only a single folder.
        QCOMPARE(request.multiple, !folder);
        QCOMPARE(request.filterName, filterName);
        QCOMPARE(request.filterPatterns, patterns);
        // Checks the table itself: for "*.jpg" the part after the first two characters is "jpg",
        // so "*.JPG" must be in the list too.
        QVERIFY(patterns.isEmpty() || patterns.contains(QStringLiteral("*.") + patterns.first().mid(2).toUpper()));
    }

    void filesAnswerAListInDialogOrderWithSixtyFourBitSizes() {
        QTemporaryDir dir;
        const QString large = dir.filePath(QStringLiteral("large.bin"));
        const QString small = dir.filePath(QStringLiteral("b.txt"));
        // 5 x 1024 x 1024 x 1024 is 5368709120, more than 32 bits can hold, so the first factor is
        // made 64-bit before multiplying. Cut to 32 bits the size would read 1073741824.
        createFile(large, qint64(5) * 1024 * 1024 * 1024); // sparse: no disk space is used
        createFile(small, 3);
        InProcessMessenger messenger;
        FakeDialog fake;
        // The small file comes first although it was created last, so an answer sorted by size,
        // name or age of creation could be told from the dialog's order. The third path does not
        // exist.
        fake.answer = {small, large, dir.filePath(QStringLiteral("gone.txt"))};
        FileSelectionChannel::registerOn(messenger.hostSide(), fake.dialog());
        const MethodResult result = pick(messenger, "pick", textMap("kind", "file"));
        QVERIFY(result.isSuccess());
        const auto* list = result.value.getIf<EncodableList>();
        QVERIFY(list);
        QCOMPARE(list->size(), std::size_t(3));
        QCOMPARE(textOf((*list)[0], "name"), std::string("b.txt"));
        QCOMPARE(textOf((*list)[1], "path"), large.toStdString());
        QCOMPARE(textOf((*list)[1], "originalPath"), large.toStdString());
        const EncodableValue& bytes = (*list)[1]["bytes"];
        // The type is checked as well as the number, since toInt64() alone would not show which
        // integer type was sent.
        QVERIFY(bytes.is<std::int64_t>());
        QCOMPARE(bytes.toInt64(), std::int64_t(5368709120));
        QCOMPARE((*list)[0]["bytes"].toInt64(), std::int64_t(3));
        // A chosen file that is missing keeps its place in the list with size 0. A missing folder,
        // by contrast, turns the whole answer into null, as aFolderPickAnswersOneMap shows.
        QCOMPARE((*list)[2]["bytes"].toInt64(), std::int64_t(0)); // size unreadable
        QVERIFY(!*(*list)[0]["isDirectory"].getIf<bool>());
    }

    void aFolderPickAnswersOneMap() {
        QTemporaryDir dir;
        InProcessMessenger messenger;
        FakeDialog fake;
        fake.answer = {dir.path()};
        FileSelectionChannel::registerOn(messenger.hostSide(), fake.dialog());
        const MethodResult result = pick(messenger, "pick", textMap("kind", "directory"));
        QVERIFY(result.isSuccess());
        // The answer for a folder is the map itself, not a list with one entry, so the app has to
        // read the two kinds of pick differently.
        QVERIFY(result.value.is<EncodableMap>());
        QCOMPARE(*result.value["isDirectory"].getIf<bool>(), true);
        // A folder reports 0 bytes; its contents are not added up.
        QCOMPARE(result.value["bytes"].toInt64(), std::int64_t(0));
        QCOMPARE(textOf(result.value, "name"), QDir(dir.path()).dirName().toStdString());
        // The root of the file system has no name.
        QCOMPARE(textOf(FileSelectionChannel::buildFileEntry(QStringLiteral("/"), true), "name"), std::string());
        // A chosen folder that is gone by the reply counts as nothing.
        fake.answer = {dir.filePath(QStringLiteral("missing"))};
        QVERIFY(pick(messenger, "pick", textMap("kind", "directory")).value.isNull());
    }

    void receiveFolderStartsWhereItCan() {
        QTemporaryDir dir;
        InProcessMessenger messenger;
        FakeDialog fake;
        FileSelectionChannel::registerOn(messenger.hostSide(), fake.dialog());
        QVERIFY(pick(messenger, "pickReceiveDirectory", {}).isSuccess());
        // A start folder that does not exist is dropped from the request instead of failing the
        // call, and the dialog is then free to choose its own starting place.
        QVERIFY(pick(messenger, "pickReceiveDirectory", textMap("initialPath", "/no/such/folder")).isSuccess());
        QVERIFY(pick(messenger, "pickReceiveDirectory", textMap("initialPath", dir.path().toStdString())).isSuccess());
        QCOMPARE(fake.requests.size(), 3);
        for (const auto& request : fake.requests)
            QVERIFY(request.folder && !request.multiple);
        // The requests are in the order of the calls: no arguments, a missing folder, an existing
        // one. Only the last passes its path on.
        QCOMPARE(fake.requests[0].startFolder, QString());
        QCOMPARE(fake.requests[1].startFolder, QString());
        QCOMPARE(fake.requests[2].startFolder, dir.path());
    }

    void aDialogThatCannotOpenAnswersTheError_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("message");
        QTest::newRow("pick") << "pick"
                              << "Unable to open file picker.";
        QTest::newRow("receive folder") << "pickReceiveDirectory"
                                        << "Unable to open folder picker.";
    }
    void aDialogThatCannotOpenAnswersTheError() {
        QFETCH(QString, method);
        QFETCH(QString, message);
        InProcessMessenger messenger;
        FakeDialog fake;
        // Set before the call, because the dialog function looks at this field at the moment it is
        // asked to open.
        fake.opens = false;
        FileSelectionChannel::registerOn(messenger.hostSide(), fake.dialog());
        // Sent without arguments: a missing kind must not hide the error, which shares its code
        // between both methods and differs only in the message.
        const MethodResult result = pick(messenger, method.toStdString(), {});
        QVERIFY(result.isError());
        QCOMPARE(result.errorCode, std::string("file_selection_failed"));
        QCOMPARE(QString::fromStdString(result.errorMessage), message);
        QVERIFY(result.errorDetails.isNull());
        // A method the channel does not know gets its own kind of reply, even while the dialog
        // refuses to open.
        QVERIFY(pick(messenger, "open", {}).isNotImplemented());
    }

    void aDropOfTwoFilesAndAFolderGivesThreeEntries() {
        QTemporaryDir dir;
        createFile(dir.filePath(QStringLiteral("a.jpg")), 10);
        createFile(dir.filePath(QStringLiteral("b.pdf")), 20);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photos")));
        DropRig rig;
        QVERIFY(rig.listening());
        dropOn(&rig.ownWindow, {dir.filePath("a.jpg"), dir.filePath("photos"), dir.filePath("b.pdf")}, QPointF(5, 5));
        // One event for the enter and one for the drop: the three paths arrive together in a
        // single event, not one by one.
        QTRY_COMPARE(rig.spy.size(), 2);
        const auto events = eventsOf(rig.spy);
        QCOMPARE(events[0].type, FileDropEventType::enter);
        QCOMPARE(events[1].type, FileDropEventType::drop);
        const auto& files = events[1].files;
        // The entries keep the order of the dropped URLs, with the folder between the two files.
        // It is marked as a directory and has size 0 like a picked folder.
        QCOMPARE(files.size(), 3);
        QCOMPARE(files[0].name, QStringLiteral("a.jpg"));
        QCOMPARE(files[0].bytes, 10);
        QCOMPARE(files[1].name, QStringLiteral("photos"));
        QVERIFY(files[1].isDirectory);
        QCOMPARE(files[1].bytes, 0);
        QCOMPARE(files[2].path, dir.filePath("b.pdf"));
        QVERIFY(!files[2].isDirectory);
    }

    void aDroppedFileThatIsGoneGivesExit() {
        QTemporaryDir dir;
        DropRig rig;
        QVERIFY(rig.listening());
        // The paths are given straight to the channel, without a drag before them, so the exit is
        // the only event. With no file left to hand over, it replaces the drop that would
        // otherwise have been sent.
        rig.channel.handleDroppedPaths({dir.filePath(QStringLiteral("deleted.txt"))});
        QTRY_COMPARE(rig.spy.size(), 1);
        QCOMPARE(eventsOf(rig.spy)[0].type, FileDropEventType::exit);
    }

    void aDragThatLeavesGivesExit() {
        QTemporaryDir dir;
        createFile(dir.filePath(QStringLiteral("a.txt")));
        DropRig rig;
        QVERIFY(rig.listening());
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir.filePath("a.txt"))});
        QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&rig.ownWindow, &enter);
        QVERIFY(enter.isAccepted());
        // Leaving is reported as an exit, so that whatever the listener began on enter can be
        // ended.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&rig.ownWindow, &leave);
        // A drag of text, not files, is no drop of ours.
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QDragEnterEvent textEnter(QPoint(3, 3), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&rig.ownWindow, &textEnter);
        QTRY_COMPARE(rig.spy.size(), 2);
        // By now the two expected events are in. The extra 20 ms give a wrong third event, from
        // the text drag, time to arrive before the count is checked again.
        QTest::qWait(20);
        const auto events = eventsOf(rig.spy);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].type, FileDropEventType::enter);
        QCOMPARE(events[1].type, FileDropEventType::exit);
    }

    void aDropWhoseDataNeverCameEndsTheDrag() {
        QTemporaryDir dir;
        createFile(dir.filePath(QStringLiteral("a.txt")));
        DropRig rig;
        QVERIFY(rig.listening());
        // Carries the URLs at the enter, so the drag is accepted; the drop further down comes with
        // other, empty data.
        QMimeData announced;
        announced.setUrls({QUrl::fromLocalFile(dir.filePath("a.txt"))});
        QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, &announced, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&rig.ownWindow, &enter);
        QVERIFY(enter.isAccepted());
        // What a drop reads when its source has gone before handing over the URLs.
        QMimeData empty;
        QDropEvent drop(QPointF(3, 3), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&rig.ownWindow, &drop);
        // The listener has already been told that a drag came in, so a drop without files must
        // still end it, here with an exit and not with an empty drop.
        QTRY_COMPARE(rig.spy.size(), 2);
        const auto events = eventsOf(rig.spy);
        QCOMPARE(events[0].type, FileDropEventType::enter);
        QCOMPARE(events[1].type, FileDropEventType::exit);
        // The next drag starts afresh and drops.
        dropOn(&rig.ownWindow, {dir.filePath("a.txt")}, QPointF(5, 5));
        // The count goes on from the first drag: events 0 and 1 belong to it, 2 is the new enter
        // and 3 the new drop.
        QTRY_COMPARE(rig.spy.size(), 4);
        QCOMPARE(eventsOf(rig.spy)[3].type, FileDropEventType::drop);
    }

    void aStaleCancelChangesNothing() {
        InProcessMessenger messenger;
        QWindow window;
        FileDropChannel channel(messenger.hostSide(), &window);
        // Talks to the channel directly, without FileDropService, because the test has to choose
        // the tokens itself.
        const auto send = [&](const char* method, const EncodableValue& arguments) {
            return QCoro::waitFor(
                MethodChannel(messenger.appSide(), FileDropChannel::kChannelName).invoke(method, arguments));
        };
        QVERIFY(send("listen", tokenMap(1)).isSuccess());
        QVERIFY(send("listen", tokenMap(2)).isSuccess());
        // Listener 2 has taken over from listener 1, so a cancel with token 1 comes too late: it
        // is answered with success but leaves listener 2 in place. Only the cancel with token 2
        // ends the listening.
        QVERIFY(send("cancel", tokenMap(1)).isSuccess());
        QVERIFY(channel.isListening());
        QVERIFY(send("cancel", tokenMap(2)).isSuccess());
        QVERIFY(!channel.isListening());
        // Listening works without a token as well, and such a listener can be ended by a cancel
        // that has none.
        QVERIFY(send("listen", {}).isSuccess());
        QVERIFY(send("cancel", {}).isSuccess()); // a cancel without token ends whoever listens
        QVERIFY(!channel.isListening());
    }

    void aReplacedComposerServiceDoesNotSilenceItsSuccessor() {
        QTemporaryDir dir;
        createFile(dir.filePath(QStringLiteral("a.txt")));
        InProcessMessenger messenger;
        QWindow window;
        FileDropChannel channel(messenger.hostSide(), &window);
        // Held by pointer so that it can be disposed of and destroyed in the middle of the test,
        // while the messenger and the channel live on.
        auto old = std::make_unique<FileDropService>(messenger.appSide());
        old->start();
        FileDropService fresh(messenger.appSide());
        QSignalSpy spy(&fresh, &FileDropService::events);
        // The new composer listens before the old one goes away.
        fresh.start();
        // Whatever the old service sends on its way out reaches the channel after the new one's
        // request to listen, the order in which a cancel that ignored tokens would do harm.
        old->dispose();
        old.reset();
        // Gives the messages of both services time to be handled. Checked at once, the channel
        // could still be in the state from before the old one left.
        QTest::qWait(20);
        QVERIFY(channel.isListening());
        channel.handleDroppedPaths({dir.filePath(QStringLiteral("a.txt"))});
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(eventsOf(spy)[0].type, FileDropEventType::drop);
    }

    void aDropOverATextFieldReachesTheChannel() {
        QTemporaryDir dir;
        createFile(dir.filePath(QStringLiteral("a.txt")));
        QQuickView view;
        // Keeps the text area as large as the view, so a drop at (100, 100) lands in the middle of
        // the field.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\n"
                          "TextArea { width: 200; height: 200; focus: true; text: \"\" }",
                          QUrl());
        auto* area = qobject_cast<QQuickItem*>(component.create());
        QVERIFY2(area, qPrintable(component.errorString()));
        view.setContent(QUrl(), &component, area);
        view.resize(200, 200);
        view.show();
        // The view has to be on the screen before it gets events, so that they pass through a live
        // scene with the text area in it.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Declared after the view, so the rig and the channel watching the view are gone before
        // the view is destroyed.
        DropRig rig(&view);
        QVERIFY(rig.listening());
        dropOn(&view, {dir.filePath("a.txt")}, QPointF(100, 100));
        // The channel must see enter and drop although a text field lies under the pointer. The
        // last check makes sure that the path was not also inserted as text.
        QTRY_COMPARE(rig.spy.size(), 2);
        QCOMPARE(eventsOf(rig.spy)[1].type, FileDropEventType::drop);
        QCOMPARE(area->property("text").toString(), QString()); // the field took nothing
    }
};

QTEST_MAIN(PickersAndDropsTest)
#include "tst_pickers_and_drops.moc"
