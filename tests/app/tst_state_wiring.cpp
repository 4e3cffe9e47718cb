/*
 * Runs the real application root in one process, with fake LAN services behind its state, and
 * checks that requests made through the pages' ports arrive in AppState and that its values come
 * back the same way. initTestCase installs the services factory first, then creates the root and
 * waits for the state's startup to finish. The tests share that one root, state and data folder,
 * so a message queued or a file written by one is still there for the next.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/desktop/composer_send_port.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/desktop/desktop_state_access.h"
#include "app/nimbra_app.h"
#include "app/page_models.h"
#include "app/web_transfer/web_transfer_screen_model.h"
#include "engine/binary_messenger.h"
#include "state/app_state.h"
#include "support/fake_lan_services.h"
#include "support/quick_test_support.h"

namespace {

// A browser-transfer session that starts at once and records what it was asked.
class StartingSession final : public WebTransferPort {
public:
    int starts = 0;
    int stops = 0;
    bool running = false;

    // Nothing in this class emits on m_events, so a subscriber hears no notice and has to work
    // from return values and getters.
    Subscription subscribeEvents(std::function<void(const WebTransferNotice&)> listener) override {
        return m_events.subscribe(std::move(listener));
    }
    // Ends the session without adding to stops, which counts explicit stop() calls.
    void dispose() override { running = false; }
    bool start(const QString&) override {
        ++starts;
        running = true;
        return true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    // Token, address and phase are all derived from running, so they appear at start() and vanish
    // at stop() or dispose() together.
    std::optional<QString> token() const override {
        return running ? std::optional<QString>(QStringLiteral("K7Q2")) : std::nullopt;
    }
    std::optional<QString> sessionUrl() const override {
        return running ? std::optional<QString>(QStringLiteral("http://127.0.0.1:1/K7Q2")) : std::nullopt;
    }
    WebTransferSessionPhase phase() const override {
        return running ? WebTransferSessionPhase::pendingAuth : WebTransferSessionPhase::inactive;
    }

private:
    FakeStream<WebTransferNotice> m_events;
};

} // namespace

// The desktop pages' ports over the one real AppState (on fake LAN services): what a page asks
// reaches the state, and what the state holds reaches the page.
class StateWiringTest final : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the folder declared first outlives the fakes, the
    // messenger and the root.
    QTemporaryDir m_appData;
    FakeLanServices m_fakes;
    // Borrowed: the unique_ptr handed out by the factory owns the session. Null until
    // makeWebTransfer has run.
    StartingSession* m_session = nullptr;
    std::unique_ptr<InProcessMessenger> m_messenger;
    std::unique_ptr<NimbraApp> m_root;

    AppState& state() { return m_root->state(); }
    QString dataFolder() { return m_appData.filePath(QStringLiteral("Parlio")); }

private slots:
    void initTestCase() {
        QVERIFY(m_appData.isValid());
        // Set before the root exists, so that the state's files go below the temporary folder,
        // where dataFolder() looks for them.
        qputenv("APPDATA", m_appData.path().toUtf8());
        QmlWarnings::install();
        NimbraApp::setServicesFactory([this]() {
            AppStateServices services = m_fakes.services();
            services.makeWebTransfer = [this]() -> std::unique_ptr<WebTransferPort> {
                auto session = std::make_unique<StartingSession>();
                // The raw pointer is taken before ownership leaves with the return.
                m_session = session.get();
                return session;
            };
            return services;
        });
        m_messenger = std::make_unique<InProcessMessenger>();
        m_root.reset(createAppRoot(m_messenger->appSide(), {}));
        QVERIFY(m_root);
        QSignalSpy started(&state(), &AppState::startupFinished);
        m_root->resize(1000, 800);
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        // Startup may already have finished while the window was being exposed. The count is
        // looked at first, because wait() accepts just a new emission and would run into its
        // timeout.
        QVERIFY(started.count() > 0 || started.wait(5000));
    }
    void cleanupTestCase() { m_root.reset(); }

    // A file sent to a device that is not reachable is queued in its conversation by the state.
    void theComposerSendsThroughTheState() {
        const QString path = m_appData.filePath(QStringLiteral("notes.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("twelve bytes"), qint64(12));
        file.close();
        const QString peer = QStringLiteral("od-windows-away");
        SelectedTransferFile selection{.path = path, .name = QStringLiteral("notes.txt"), .bytes = 12};
        bool done = false;
        FileSendOutcome sent = FileSendOutcome::failed;
        // The coroutine reaches its captures through the lambda object, so send is a named local
        // that still exists when the coroutine resumes; a temporary would leave them dangling.
        auto send = [&]() -> QCoro::Task<void> {
            auto task = m_root->composerPort().sendFile(peer, selection, TransferKind::file);
            sent = co_await task;
            done = true;
        };
        send();
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        // Accepted means that the state took the file, not that it was delivered: the message
        // below is still queued.
        QCOMPARE(sent, FileSendOutcome::accepted);
        const MessageList messages = state().messagesFor(peer);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().status, TransferStatus::queued);
        QCOMPARE(messages.first().fileName, QStringLiteral("notes.txt"));
    }

    // The browser-transfer screen starts and stops the state's own session and shows its figures.
    void theBrowserTransferScreenDrivesTheStateSession() {
        QVERIFY(m_session);
        WebTransferScreenModel& screen = m_root->pages().webTransfer();
        QVERIFY(!screen.active());
        screen.start();
        QTRY_VERIFY(!screen.starting());
        QCOMPARE(m_session->starts, 1);
        QVERIFY(screen.active());
        QCOMPARE(screen.shortCode(), QStringLiteral("K7Q2"));
        QCOMPARE(screen.url(), QStringLiteral("http://127.0.0.1:1/K7Q2"));
        screen.stop();
        QTRY_VERIFY(!screen.stopping());
        QCOMPARE(m_session->stops, 1);
        QVERIFY(!screen.active());
    }

    // The shell's storage figure and the pages' storage and saved-location lines are the state's.
    void theShellAndPagesReadTheStateStorage() {
        // The file is written behind the state's back, so the figure has to be refreshed before it
        // counts. The check is for at least 4096 bytes because the folder may hold other files
        // too.
        QFile big(QDir(dataFolder()).filePath(QStringLiteral("filler.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(QByteArray(4096, 'x')), qint64(4096));
        big.close();
        bool done = false;
        auto refresh = [&]() -> QCoro::Task<void> {
            auto task = state().refreshStorageStats();
            co_await task;
            done = true;
        };
        refresh();
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        const qint64 used = state().storageSnapshot().usedBytes;
        QVERIFY(used >= 4096);
        QCOMPARE(m_root->shell().storageUsedBytes(), used);

        const DesktopStateAccess access = DesktopStateAccess::forState(state());
        QCOMPARE(access.storageSnapshot(), state().storageSnapshot());
        TransferMessage received;
        received.id = QStringLiteral("m1");
        received.kind = TransferKind::file;
        received.direction = TransferDirection::incoming;
        received.status = TransferStatus::received;
        received.fileName = QStringLiteral("a.pdf");
        received.localPath = m_appData.filePath(QStringLiteral("a.pdf"));
        // Checked first, so that the comparison below cannot pass on two empty labels.
        QVERIFY(!state().savedLocationLabelFor(received).isEmpty());
        QCOMPARE(access.savedLocationLabelFor(received), state().savedLocationLabelFor(received));
    }
};

QTEST_MAIN(StateWiringTest)
#include "tst_state_wiring.moc"
