/*
 * Runs the real host window with the app view embedded in it and checks it from both ends: what
 * the window shows, and what comes back over the appearance and link channels. Each test builds
 * its own in-process messenger and hands it to HostWindow::create; requests go in at the
 * messenger's app side and are answered by the handlers the window put on it. The messenger is
 * declared before the window, so it outlives it. Data folder and network services are replaced
 * once, in initTestCase, before a window exists. Much of the work finishes on the event loop, so
 * results are often polled for instead of read at once.
 */
#include <QtTest>

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QTemporaryDir>

#include "app/desktop/desktop_shell_model.h"
#include "app/nimbra_app.h"
#include "app/page_models.h"
#include "app/profile/profile_page_model.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host_channels.h"
#include "host_window.h"
#include "state/app_state.h"
#include "state/history/message_history.h"
#include "support/fake_lan_services.h"
#include "support/recording_composer_port.h"
#include "support/test_metatypes.h"
#include "utils/clock.h"

// Takes the links the host would hand to the desktop's opener, and answers as told.
struct LinkCatcher {
    QStringList links;
    bool answer = true;
    // The returned function keeps a pointer to this catcher, so the catcher must outlive the
    // window that holds the function. externalLinks declares it before the window for that reason.
    DesktopOpener::Open opener() {
        // The link is recorded at once, but done runs on a later turn of the loop, as a real
        // opener answers after the call has returned. The answer is copied when the link arrives,
        // so changing the field afterwards does not alter a reply under way.
        return [this](const QString& link, DesktopOpener::Done done) {
            links.append(link);
            QTimer::singleShot(0, [done, answer = answer]() { done(answer); });
        };
    }
};

// Searches depth first through childItems(), the visual tree, and returns the first item with this
// object name, the start item included. A null start or no match gives null, so callers can poll
// with it while a page is still being built.
QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Drags these files onto the window and drops them at `where`, as the platform does.
void dropOn(QWindow* window, const QStringList& paths, QPoint where) {
    // The events hold only a pointer to this object. sendEvent delivers before it returns, so a
    // local is enough; posted events would outlive it.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    // Enter, move and drop go in the order a platform sends them, at the same point, so that the
    // item under that point can take the drag before the drop arrives.
    QDragEnterEvent enter(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(QPointF(where), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// Gives the centre in scene coordinates, which for the root of a QQuickWindow are the window's
// own, as mouseClick and dropOn expect. The item must not be null, and an item still being
// animated gives the place of that moment.
QPoint centreOf(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

class HostWindowTest final : public QObject {
    Q_OBJECT

private:
    // The window's app state must neither touch the machine's data folder nor its network.
    QTemporaryDir m_appData;
    FakeLanServices m_fakes;

    // Sends one call as the app would and runs the event loop until the reply is there. The loop
    // has to turn here, because some replies, such as LinkCatcher's, come from a zero timer.
    static MethodResult call(InProcessMessenger& messenger, const char* channel, const std::string& method,
                             const EncodableValue& arguments) {
        return QCoro::waitFor(MethodChannel(messenger.appSide(), channel).invoke(method, arguments));
    }

    static EncodableValue map(const std::string& key, EncodableValue value) {
        EncodableMap m;
        m[EncodableValue(key)] = std::move(value);
        return EncodableValue(m);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_appData.isValid());
        // This must be set before the first window is created, because creating the window also
        // creates the app state.
        qputenv("APPDATA", m_appData.path().toUtf8());
        NimbraApp::setServicesFactory([this]() { return m_fakes.services(); });
    }

    void windowHasTitlePositionAndSizes() {
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {QStringLiteral("--ignored")});
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Parlio"));
        QCOMPARE(window->geometry(), QRect(10, 10, 1280, 720));
        QCOMPARE(window->minimumSize(), QSize(720, 500));
        QVERIFY(window->centralWidget() != nullptr);
        QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("engineView"));
        QCOMPARE(window->appView().objectName(), QStringLiteral("NimbraApp"));
        // Not seen until the app's first frame is drawn.
        QCOMPARE(window->windowOpacity(), 0.0);
        window->show();
        // 100 x 100 lies below the minimum of 720 x 500 in both directions, so the two checks that
        // follow see whether the minimum holds.
        window->resize(100, 100);
        QVERIFY(window->width() >= 720);
        QVERIFY(window->height() >= 500);
        // The embedded view's first frame reports the brightness once.
        QTRY_VERIFY(window->appView().firstFrameSeen());
        QCOMPARE(window->windowOpacity(), 1.0);
        QTRY_COMPARE(window->titleBar().applyCount(), 1);
    }

    void setBrightnessArguments_data() {
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << map("brightness", EncodableValue("dark")) << true;
        QTest::newRow("light") << map("brightness", EncodableValue("light")) << false;
        // The value is compared exactly: only the lower-case text "dark" gives a dark title bar.
        // Another spelling, another type, a missing key or no arguments at all count as light and
        // still succeed.
        QTest::newRow("capital Dark") << map("brightness", EncodableValue("Dark")) << false;
        QTest::newRow("number") << map("brightness", EncodableValue(std::int32_t(1))) << false;
        QTest::newRow("no key") << map("other", EncodableValue("dark")) << false;
        QTest::newRow("no arguments") << EncodableValue() << false;
    }
    void setBrightnessArguments() {
        QFETCH(EncodableValue, arguments);
        QFETCH(bool, dark);
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {});
        QVERIFY(window);
        // The count is taken relative to this value, so the test does not depend on whether
        // creating the window has already applied a brightness.
        const int before = window->titleBar().applyCount();
        const MethodResult result = call(messenger, "ondalix/appearance", "setBrightness", arguments);
        QVERIFY(result.isSuccess());
        QVERIFY(result.value.isNull());
        QCOMPARE(window->titleBar().applyCount(), before + 1);
        // Comparing with a filled optional also fails when no brightness was ever set, which a
        // plain bool could not tell from light.
        QCOMPARE(window->titleBar().isDark(), std::optional<bool>(dark));
    }

    void unknownAppearanceMethodIsNotImplemented() {
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {});
        QVERIFY(window);
        QVERIFY(call(messenger, "ondalix/appearance", "setTheme", {}).isNotImplemented());
        QVERIFY(call(messenger, "ondalix/external_links", "close", {}).isNotImplemented());
    }

    void externalLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<bool>("openerAnswer");
        QTest::newRow("https") << "https://parlio.app/privacy.html" << true << true;
        QTest::newRow("http") << "http://parlio.app/" << true << true;
        QTest::newRow("mail") << "mailto:feedback@parlio.app?subject=Parlio%20Feedback" << true << true;
        // The one row where the link is handed over and the answer is still false: the opener's
        // failure has to travel back to the caller.
        QTest::newRow("the opener fails") << "https://parlio.app/" << true << false;
        QTest::newRow("file") << "file:///etc/passwd" << false << true;
        QTest::newRow("custom scheme") << "ms-settings:privacy" << false << true;
        QTest::newRow("no host") << "https://" << false << true;
        QTest::newRow("empty") << "" << false << true;
    }
    void externalLinks() {
        QFETCH(QString, url);
        QFETCH(bool, handedOver);
        QFETCH(bool, openerAnswer);
        LinkCatcher catcher;
        catcher.answer = openerAnswer;
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {}, catcher.opener());
        QVERIFY(window);
        const MethodResult result =
            call(messenger, "ondalix/external_links", "open", map("url", EncodableValue(url.toStdString())));
        QVERIFY(result.isSuccess());
        QCOMPARE(result.value.as<bool>(), handedOver && openerAnswer);
        QCOMPARE(catcher.links, handedOver ? QStringList{url} : QStringList());
    }

    // Files dropped while a dialog is open never go to the conversation behind it: a picture on
    // the avatar dialog's pick area becomes its picked avatar, a drop beside it goes nowhere.
    // With the dialog closed the same drop reaches the composer.
    void aDropWhileADialogIsOpenIsNotSent() {
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("photo.png"));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(picture));
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {});
        QVERIFY(window);
        NimbraApp& app = window->appView();
        RecordingComposerPort port;
        app.setComposerPort(&port);
        AppState& state = app.state();
        // The spy is set up before show(), so that a startup finishing early is not missed. wait()
        // sees only later emissions, hence the check for an empty spy before it.
        QSignalSpy started(&state, &AppState::startupFinished);
        window->show();
        QTRY_VERIFY(app.firstFrameSeen());
        QVERIFY(!started.isEmpty() || started.wait(5000));

        TransferMessage hello;
        hello.id = QStringLiteral("t1");
        hello.contactId = QStringLiteral("peer-ada");
        hello.kind = TransferKind::text;
        hello.direction = TransferDirection::incoming;
        hello.status = TransferStatus::received;
        hello.text = QStringLiteral("hello");
        hello.timestamp = DateTime::nowLocal(Clock::system());
        // The message is written straight into the history's data, so changed() has to be emitted
        // by hand afterwards to tell its listeners.
        HistoryData& data = state.history().data();
        data.messages[hello.contactId].append(hello);
        data.conversationIds.append(hello.contactId);
        emit state.history().changed();
        app.shell().selectPage(DesktopShellModel::Chats);
        // Pages can be torn down while the loop runs, so the items are held by QPointer, which
        // turns null instead of dangling.
        QPointer<QQuickItem> composer;
        QTRY_VERIFY((composer = findItem(app.contentItem(), QStringLiteral("desktopComposer"))) &&
                    composer->isVisible());

        // The avatar dialog, opened as the profile page's button opens it.
        app.shell().selectPage(DesktopShellModel::Me);
        QPointer<QQuickItem> button;
        QTRY_VERIFY((button = findItem(app.contentItem(), QStringLiteral("changeAvatarButton"))) &&
                    button->isVisible());
        QTest::qWait(400); // the page's change is animated
        QTest::mouseClick(&app, Qt::LeftButton, {}, centreOf(button));
        // The dialog is looked up as a QObject, since findItem sees only visual items. It has to
        // report itself opened before the drops begin, or they could land on the page behind it.
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = app.contentItem()->findChild<QObject*>(QStringLiteral("avatarDialog"))) &&
                    dialog->property("opened").toBool());
        QQuickItem* pickArea = findItem(app.contentItem(), QStringLiteral("avatarPickArea"));
        QVERIFY(pickArea);

        dropOn(&app, {picture}, centreOf(pickArea));
        QTRY_VERIFY(!app.pages().profile().pickedAvatar().isEmpty());
        dropOn(&app, {picture}, QPoint(8, 8));
        // That nothing was sent cannot be polled for, so the loop gets 100 ms in which a wrong
        // send would show up in the port's calls.
        QTest::qWait(100);
        QVERIFY2(port.calls.isEmpty(), qPrintable(port.calls.join(QLatin1Char('|'))));

        QMetaObject::invokeMethod(dialog, "close");
        // A dialog deleted on closing leaves the QPointer null, which counts as closed too.
        QTRY_VERIFY(!dialog || !dialog->property("opened").toBool());
        // (640, 360) is the middle of the 1280 x 720 window. The comparison wants exactly one
        // call, so a late send from either earlier drop would fail it as well.
        dropOn(&app, {picture}, QPoint(640, 360));
        QTRY_COMPARE(port.calls, QStringList{QStringLiteral("file peer-ada photo.png image")});
    }

    void closingTheWindowEndsTheLoopWithZero() {
        InProcessMessenger messenger;
        auto window = HostWindow::create(messenger, {});
        QVERIFY(window);
        window->show();
        // The zero timer fires once exec() is running, so the close happens inside the loop and
        // must be what ends it; otherwise exec() would not return.
        QTimer::singleShot(0, window.get(), &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
    }
};

QTEST_MAIN(HostWindowTest)
#include "tst_host_window.moc"
