/*
 * Takes the application state object through its life, from construction over start-up to
 * disposal, with fakes in place of the network services. Most tests put files into a temporary
 * data folder, build a state from options(), call firstFrameDrawn and wait for startupFinished or
 * servicesStarted. The fakes write their calls into one shared log, so the order of steps is read
 * from positions in it. Gates and held workers stop the start-up at a chosen point, which lets a
 * dispose or a change fall right into it. A state must be gone before the fakes it was built with
 * are replaced.
 */
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "localization/app_localizations.h"
#include "state/app_state.h"
#include "state/changes/message_counts.h"
#include "state/contacts/contact_book.h"
#include "state/files/managed_folders.h"
#include "state/history/message_history.h"
#include "state/identity/app_data_folder.h"
#include "state/identity/identity_store.h"
#include "support/fake_lan_services.h"
#include "support/test_files.h"
#include "support/workers_held.h"
#include "utils/clock.h"
#include "utils/json_file.h"
#include "utils/transfer_debug_log.h"

namespace {

constexpr int kShortDelayMs = 20; // stands in for the 1200 ms storage delay
// An upper limit only: the waits end as soon as their condition holds, so the full time passes
// just when a test fails.
constexpr int kWaitMs = 5000;

// Counts its start before it waits, so a test can tell a load standing at the gate from one that
// was never begun. The counter is a plain pointer and has to live at least until that first step.
QCoro::Task<void> slowHistory(QPointer<Gate> gate, int* started) {
    ++*started;
    auto wait = waitFor(gate);
    co_await wait;
}

QCoro::Task<void> failingHistory() {
    throw std::runtime_error("messages.json unreadable");
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the call itself instead of being carried by the task.
    co_return;
}

} // namespace

class AppStateTest final : public QObject {
    Q_OBJECT

private:
    // Gives fresh options on each call, which a test may change before it moves them into a state.
    // The data folder lies one level below the temporary folder, so a home or a former data folder
    // can stand beside it. The clock and the refresh callback point into this test object, which
    // therefore has to outlive the state.
    AppState::Options options() {
        AppState::Options result;
        result.dataFolder = m_dir->filePath(QStringLiteral("Parlio"));
        result.services = m_fakes->services();
        result.clock = &m_clock;
        result.storageRefreshDelayMs = kShortDelayMs;
        // A fixed label makes the default profile predictable: its name is this text and its
        // initials are WI.
        result.deviceLabel = []() { return QStringLiteral("Windows-00000042"); };
        // Only counts, so a test can see whether the delayed refresh came and how often.
        result.refreshStorageStats = [this]() { ++m_storageRefreshes; };
        // With this off, the lifecycle test hands in the states itself through
        // handleLifecycleState.
        result.observeApplicationState = false;
        return result;
    }
    // An empty name gives the data folder itself, which is how the copies kept aside are listed.
    QString dataFile(const QString& name) const { return m_dir->filePath(QStringLiteral("Parlio/") + name); }
    // Refers to the log of the present fakes. Replacing m_fakes starts an empty log, and a
    // reference taken earlier must not be used after that.
    const QStringList& calls() const { return m_fakes->log.calls; }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeLanServices> m_fakes;
    ManualClock m_clock;
    int m_storageRefreshes = 0;

private slots:
    // Runs before every test and every data row. The diagnostics switch belongs to the whole
    // process and a settings row turns it on, so it is reset here along with the folder, the fakes
    // and the counter. The clock is not reset.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_fakes = std::make_unique<FakeLanServices>();
        m_storageRefreshes = 0;
        TransferDebugLog::resetForTesting();
    }

    void constructionMakesServicesWithTheIdsAndTouchesNoNetwork() {
        AppState state(options());
        // Made in order, none started.
        QCOMPARE(calls(), QStringList({"web.make", "link.make", "discovery.make"}));
        QVERIFY(state.localPeerId().startsWith(QStringLiteral("od-windows-")));
        QVERIFY(state.localStableDeviceId().startsWith(QStringLiteral("sd-windows-")));
        // Both services are given the ids when they are made, so the ids must exist before the
        // first service does.
        QCOMPARE(m_fakes->link->identity().peerId, state.localPeerId());
        QCOMPARE(m_fakes->discovery->identity().stableDeviceId, state.localStableDeviceId());
        QCOMPARE(m_fakes->link->identity().name, QStringLiteral("Windows-00000042"));
        QCOMPARE(m_fakes->link->identity().avatarAsset, QStringLiteral("avatar.desktop"));
        // The identity file is written before the first frame.
        const auto identity = readJsonFile(dataFile(QStringLiteral("identity.json")));
        QVERIFY(identity);
        QCOMPARE(fromStd((*identity)["peerId"].get<std::string>()), state.localPeerId());
        // Default profile.
        QCOMPARE(state.profile().avatarInitials, QStringLiteral("WI"));
        // The link id is not random: it is computed from the peer id.
        QCOMPARE(state.profile().linkId, AppState::linkIdForPeerId(state.localPeerId()));
        QVERIFY(state.profile().requireReceiveConfirmation);
        QCOMPARE(state.languageCode(), QStringLiteral("zh-Hans"));
        QVERIFY(!state.isScanning());
        QVERIFY(!state.autoConnectTimerRunning());
        // The link server has not been started, and until it is bound the port told to discovery
        // is 0.
        QCOMPARE(m_fakes->discovery->currentLinkPort(), 0);
    }

    // The two states share only the data folder, so equal ids can only have come from the identity
    // file.
    void secondStartKeepsTheIdentity() {
        QString peer;
        QString device;
        {
            AppState first(options());
            peer = first.localPeerId();
            device = first.localStableDeviceId();
        }
        // Replaced only after the first state has left its scope, since that state still worked
        // with the old services.
        m_fakes = std::make_unique<FakeLanServices>();
        AppState second(options());
        QCOMPARE(second.localPeerId(), peer);
        QCOMPARE(second.localStableDeviceId(), device);
    }

    void linkIdAndInitials_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("isLinkId");
        // With no characters the hash stays 0, which is padded to five digits.
        QTest::newRow("link id of empty id") << ""
                                             << "OD-00000" << true;
        // The code of "a" is 97, and a hash starting at 0 gives 0 * 31 + 97 = 97.
        QTest::newRow("link id of one unit") << "a"
                                             << "OD-00097" << true;
        // h = 97*31 + 98 = 3105
        QTest::newRow("link id of two units") << "ab"
                                              << "OD-03105" << true;
        // The hyphen and the digits are skipped; with a single run of letters the first two of it
        // are taken, in upper case.
        QTest::newRow("initials device label") << "Windows-123"
                                               << "WI" << false;
        QTest::newRow("initials one run") << "Ab"
                                          << "AB" << false;
        QTest::newRow("initials one letter") << "x"
                                             << "X" << false;
        // With two runs the first letter of each is used, so "anna berg" gives A and B and not AN.
        QTest::newRow("initials two runs") << "anna berg"
                                           << "AB" << false;
        // Without a letter to take, the fixed text OD is the result.
        QTest::newRow("initials no letters") << "1234"
                                             << "OD" << false;
    }
    void linkIdAndInitials() {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QFETCH(bool, isLinkId);
        // One table serves two static functions; the flag picks which of them the text is given
        // to.
        QCOMPARE(isLinkId ? AppState::linkIdForPeerId(text) : AppState::initialsForName(text), result);
    }

    void linkIdKeepsLowBitsOfLongIds() {
        // Long ids overflow 31 bits many times; the result is still five digits from the low bits.
        const QString id = QStringLiteral("od-windows-abcdefghijkl");
        // Computes the expected hash independently of the code under test.
        std::uint64_t h = 0;
        for (const QChar c : id) {
            // Masking in every round keeps h below 2^31, so h * 31 plus one code unit stays below
            // 2^36 and cannot overflow 64 bits.
            h = (h * 31 + c.unicode()) & 0x7fffffffULL;
        }
        // The last five decimal digits are kept and padded with zeros, as in 3105 giving OD-03105.
        QCOMPARE(AppState::linkIdForPeerId(id), QStringLiteral("OD-%1").arg(h % 100000, 5, 10, QLatin1Char('0')));
    }

    // The link server and discovery come up while the history still loads; the timers, which walk
    // the conversations, once it is in.
    void startupRunsInOrderAfterTheFirstFrame() {
        // The gate and the counter are declared before the state, so they are destroyed after it;
        // the load callback holds references to both.
        Gate gate;
        int historyStarted = 0;
        auto opts = options();
        opts.loadMessages = [&gate, &historyStarted]() { return slowHistory(QPointer<Gate>(&gate), &historyStarted); };
        // Starts as true so that the check at the end also fails when onStart was never run.
        bool timersRunningAtLinkStart = true;
        AppState* observed = nullptr;
        // Reads the timers at the very moment the link server starts. The pointer is still null
        // while the state is constructed, so this relies on the constructor not starting the link
        // server.
        m_fakes->linkBehaviour.onStart = [&]() {
            timersRunningAtLinkStart = observed->autoConnectTimerRunning() || observed->keepaliveTimerRunning();
        };
        AppState state(std::move(opts));
        observed = &state;
        QSignalSpy started(&state, &AppState::servicesStarted);
        QSignalSpy finished(&state, &AppState::startupFinished);
        QVERIFY(!calls().contains(QStringLiteral("link.start")));
        state.firstFrameDrawn();
        // The count is looked at first because wait only sees signals that come after it is
        // called; one already emitted would otherwise be waited for until the timeout.
        QVERIFY(started.count() == 1 || started.wait(kWaitMs));
        QCOMPARE(historyStarted, 1);
        QCOMPARE(finished.count(), 0); // the history is still loading
        // The services are up by now, so it is the history alone that keeps the timers from
        // running.
        QVERIFY(!state.autoConnectTimerRunning());
        QVERIFY(!state.keepaliveTimerRunning());
        gate.open();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QVERIFY(state.autoConnectTimerRunning());
        QVERIFY(state.keepaliveTimerRunning());
        state.firstFrameDrawn(); // runs once only

        // indexOf gives -1 for a missing entry. Only this first position needs its own check: the
        // later ones are each required to be greater than the one before, so none of them can be
        // -1.
        const int scanningOff = calls().indexOf(QStringLiteral("discovery.activeScanning:off"));
        const int linkStart = calls().indexOf(QStringLiteral("link.start"));
        const int linkStarted = calls().indexOf(QStringLiteral("link.started"));
        const int discoveryStart = calls().indexOf(QStringLiteral("discovery.start"));
        QVERIFY(scanningOff >= 0);
        QVERIFY(scanningOff < linkStart);
        QVERIFY(linkStart < linkStarted);
        QVERIFY(linkStarted < discoveryStart);
        // Still one start, in spite of the second firstFrameDrawn above.
        QCOMPARE(calls().count(QStringLiteral("link.start")), 1);
        QVERIFY(!timersRunningAtLinkStart);
        // Discovery learns the bound port through its provider.
        QCOMPARE(m_fakes->discovery->linkPortSeenAtStart(), 45322);
        // The refresh comes after the storage delay, 20 ms here, so it has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(m_storageRefreshes, 1, kWaitMs);
    }

    // However the link server's start ends, discovery starts after it and the timers run.
    void linkServerOutcomeStillStartsDiscovery_data() {
        QTest::addColumn<int>("bindPort");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("servicesStarted");
        QTest::newRow("bound on the preferred port") << 45322 << false << true;
        QTest::newRow("bound on another port") << 50123 << false << true;
        // Port 0 means that no server is bound. That is still an orderly end of the start, so
        // servicesStarted is expected.
        QTest::newRow("no server") << 0 << false << true;
        // The port is 0 here as well, but an exception is a different outcome: the signal stays
        // away and scanning is shown as off.
        QTest::newRow("start fails") << 0 << true << false;
    }
    void linkServerOutcomeStillStartsDiscovery() {
        QFETCH(int, bindPort);
        QFETCH(bool, throws);
        QFETCH(bool, servicesStarted);
        m_fakes->linkBehaviour.bindPort = bindPort;
        m_fakes->linkBehaviour.throwOnStart = throws;
        AppState state(options());
        state.setScanning(true); // shown as off when starting the services fails
        QSignalSpy finished(&state, &AppState::startupFinished);
        QSignalSpy started(&state, &AppState::servicesStarted);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        // The end of the start-up does not include the services, which come up alongside it, so
        // the start of discovery is waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(calls().count(QStringLiteral("discovery.start")) >= 1, kWaitMs);
        QCOMPARE(m_fakes->discovery->linkPortSeenAtStart() >= 0, true);
        QVERIFY(state.autoConnectTimerRunning());
        QVERIFY(state.keepaliveTimerRunning());
        // Discovery is told the port really bound, such as 50123, and not the preferred one.
        QCOMPARE(m_fakes->discovery->currentLinkPort(), bindPort);
        QTRY_COMPARE_WITH_TIMEOUT(started.count() > 0, servicesStarted, kWaitMs);
        QCOMPARE(state.isScanning(), servicesStarted);
    }

    void disposeBeforeTheFirstFrameStartsNothing() {
        // Made on the heap because release deletes it, and held by a QPointer, which turns null
        // when that has happened.
        QPointer<AppState> state = new AppState(options());
        QSignalSpy changed(state.data(), &AppState::changed);
        state->dispose();
        // The first frame may still arrive after the dispose and must then have no effect.
        state->firstFrameDrawn();
        // Three storage delays, 60 ms, leave time for a start wrongly put off to show itself
        // before the checks.
        QTest::qWait(3 * kShortDelayMs);
        QVERIFY(!calls().contains(QStringLiteral("link.start")));
        QVERIFY(!calls().contains(QStringLiteral("discovery.start")));
        QVERIFY(!state->autoConnectTimerRunning());
        QCOMPARE(changed.count(), 0);
        AppState::release(state.data());
        QVERIFY(state.isNull()); // nothing waited on it
    }

    void disposeDuringTheHistoryLoadStartsNoTimers() {
        Gate gate;
        int historyStarted = 0;
        auto opts = options();
        // The load stops at the gate, so the dispose falls between the start of the history load
        // and its end.
        opts.loadMessages = [&gate, &historyStarted]() { return slowHistory(QPointer<Gate>(&gate), &historyStarted); };
        QPointer<AppState> state = new AppState(std::move(opts));
        QSignalSpy changed(state.data(), &AppState::changed);
        state->firstFrameDrawn();
        QTRY_COMPARE_WITH_TIMEOUT(historyStarted, 1, kWaitMs);

        AppState::release(state.data()); // disposes; the waiting load keeps it alive
        QVERIFY(!state.isNull());
        QVERIFY(state->isDisposed());
        // Taken after the release, so the comparison at the end looks only at notifications sent
        // by an object already disposed.
        const int changesAtDispose = changed.count();
        gate.open();
        // The waiting load was the last thing to hold the state. Once the gate lets it finish, the
        // object is deleted and the pointer turns null.
        QTRY_VERIFY_WITH_TIMEOUT(state.isNull(), kWaitMs);
        QTest::qWait(3 * kShortDelayMs);
        // The services came up during the load and went with the dispose; no timer ever ran.
        QVERIFY(calls().indexOf(QStringLiteral("link.start")) < calls().indexOf(QStringLiteral("link.dispose")));
        QVERIFY(calls().contains(QStringLiteral("discovery.dispose")));
        QCOMPARE(calls().count(QStringLiteral("link.start")), 1);
        // The resumed load must not go on to the steps that follow it in a normal start-up, such
        // as the storage refresh.
        QCOMPARE(m_storageRefreshes, 0);
        QCOMPARE(changed.count(), changesAtDispose);
    }

    void disposeWhileTheLinkServerStartsKeepsTheServicesUntilItReturns() {
        Gate gate;
        // This gate stands inside the fake link server: link.start is logged, while link.started
        // has to wait for the gate.
        m_fakes->linkBehaviour.startGate = &gate;
        QPointer<AppState> state = new AppState(options());
        state->firstFrameDrawn();
        QTRY_VERIFY_WITH_TIMEOUT(calls().contains(QStringLiteral("link.start")), kWaitMs);
        // The history does not wait for the link server either: the start-up ends meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(state->autoConnectTimerRunning(), kWaitMs);
        AppState::release(state.data());
        QVERIFY(!state.isNull());
        // The timers stop with the dispose itself, although the object lives on until the link
        // start has returned.
        QVERIFY(!state->autoConnectTimerRunning());
        QVERIFY(!state->keepaliveTimerRunning());
        gate.open(); // the link start resumes inside a service that must still exist
        QTRY_VERIFY_WITH_TIMEOUT(state.isNull(), kWaitMs);
        QVERIFY(calls().contains(QStringLiteral("link.started")));
        // In a normal start discovery follows link.started. Here the start has returned into a
        // disposed state, so the sequence ends there.
        QVERIFY(!calls().contains(QStringLiteral("discovery.start")));
    }

    void failingStartupStepsFallBackAndServicesStillStart() {
        // The text breaks off after the comma and is not valid JSON, so the language falls back to
        // its default.
        writeText(dataFile(QStringLiteral("settings.json")), "{\"languageCode\": \"en\",");
        auto opts = options();
        opts.loadMessages = []() { return failingHistory(); };
        AppState state(std::move(opts));
        // A profile with a key of the wrong type is written once the ids are known.
        writeText(dataFile(AppDataFolder::profileFileName(state.localPeerId())), "{\"name\": 5}");
        // The state already exists when the profile is written, which works because the profile is
        // read in the start-up after the first frame.
        QSignalSpy started(&state, &AppState::servicesStarted);
        state.firstFrameDrawn();
        QVERIFY(started.count() == 1 || started.wait(kWaitMs));
        // Settings, profile and history fail independently. Each falls back to its own default,
        // and none of them keeps the services, the timers or the storage refresh from coming.
        QCOMPARE(state.languageCode(), QStringLiteral("zh-Hans"));
        QCOMPARE(state.profile().name, QStringLiteral("Windows-00000042"));
        QVERIFY(state.autoConnectTimerRunning());
        QVERIFY(state.keepaliveTimerRunning());
        QTRY_COMPARE_WITH_TIMEOUT(m_storageRefreshes, 1, kWaitMs);
    }

    void corruptIdentityIsKeptAsideAndReplaced() {
        const QByteArray damaged = "{\"peerId\": \"od-windows-";
        // Written before the state is built, since the identity is read in the constructor.
        writeText(dataFile(QStringLiteral("identity.json")), damaged);
        QString peer;
        {
            AppState state(options());
            peer = state.localPeerId();
        }
        // The copy's name is made from the clock's wall time. The test's clock stands still unless
        // it is moved, so the same name can be computed here afterwards.
        QCOMPARE(readText(dataFile(IdentityStore::corruptFileName(m_clock.wallMicros()))), damaged);
        m_fakes = std::make_unique<FakeLanServices>();
        AppState again(options());
        // The same id on the next start shows that the new identity was stored and not just kept
        // in memory.
        QCOMPARE(again.localPeerId(), peer);
    }

    void settingsAreReadByTheirRules_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("diagnostics");
        QTest::newRow("all set")
            << QByteArray("{\"languageCode\":\"de\",\"themeMode\":\"dark\",\"transferDiagnosticsEnabled\":true}")
            << "de" << int(ThemeMode::dark) << true;
        // Each value has the right JSON type or a near miss: the text "true" is not the boolean
        // true, so diagnostics stay off.
        QTest::newRow("unsupported language, unknown theme, text flag")
            << QByteArray("{\"languageCode\":\"xx\",\"themeMode\":\"sepia\",\"transferDiagnosticsEnabled\":\"true\"}")
            << "zh-Hans" << int(ThemeMode::system) << false;
        QTest::newRow("empty and wrong types leave the defaults")
            << QByteArray("{\"languageCode\":\"\",\"themeMode\":3}") << "zh-Hans" << int(ThemeMode::system) << false;
        // A list is valid JSON but has no keys to read, so all three settings keep their defaults.
        QTest::newRow("list instead of object") << QByteArray("[1]") << "zh-Hans" << int(ThemeMode::system) << false;
        // The keys are judged one by one: "EN" is refused, while the light theme from the same
        // file is still used.
        QTest::newRow("language case matters") << QByteArray("{\"languageCode\":\"EN\",\"themeMode\":\"light\"}")
                                               << "zh-Hans" << int(ThemeMode::light) << false;
    }
    void settingsAreReadByTheirRules() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, language);
        QFETCH(int, theme);
        QFETCH(bool, diagnostics);
        writeText(dataFile(QStringLiteral("settings.json")), settings);
        AppState state(options());
        // The theme is there before the first frame.
        QCOMPARE(int(state.themeMode()), theme);
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QCOMPARE(state.languageCode(), language);
        // Compared a second time because reading the settings again in the start-up must not
        // change the theme already in use.
        QCOMPARE(int(state.themeMode()), theme);
        QCOMPARE(state.transferDiagnosticsEnabled(), diagnostics);
        // The switch is passed on to the process-wide log too, which is why init resets it.
        QCOMPARE(TransferDebugLog::diagnosticsEnabled(), diagnostics);
    }

    void storedProfileIsLoadedAndHandedToTheServices() {
        AppState* made = nullptr;
        {
            // This state serves only to create the ids and a default profile. The peer id is part
            // of the profile's file name, so the file cannot be written before the id exists.
            AppState first(options());
            UserProfile stored = first.defaultProfile();
            stored.name = QStringLiteral("Anna");
            stored.avatarAsset = QStringLiteral("avatar.cloud"); // no image: shown as the desktop avatar
            writeText(dataFile(AppDataFolder::profileFileName(first.localPeerId())), dumpJsonBytes(stored.toJson()));
            Q_UNUSED(made);
        }
        m_fakes = std::make_unique<FakeLanServices>();
        AppState state(options());
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QCOMPARE(state.profile().name, QStringLiteral("Anna"));
        QCOMPARE(state.profile().avatarAsset, QStringLiteral("avatar.desktop"));
        // The fake joins the arguments with colons. The entry already names the desktop avatar, so
        // the replacement is made before the profile is handed over.
        const int link = calls().indexOf(QStringLiteral("link.updateProfile:Anna:avatar.desktop:"));
        const int discovery =
            calls().indexOf(QStringLiteral("discovery.updateProfile:Anna:avatar.desktop::") + state.profile().linkId);
        // Checking this one for -1 is enough, because the position for discovery must then be
        // greater still.
        QVERIFY(link >= 0);
        QVERIFY(link < discovery);
    }

    void legacySampleProfileIsReplacedAndRewritten() {
        QString peer;
        {
            // A first start fixes the peer id, and with it the file in which the sample must lie
            // to be found.
            AppState first(options());
            peer = first.localPeerId();
        }
        UserProfile sample;
        sample.name = QStringLiteral("Ivo Marlen");
        sample.avatarInitials = QStringLiteral("IM");
        sample.linkId = QStringLiteral("OD-88291");
        const QString file = dataFile(AppDataFolder::profileFileName(peer));
        writeText(file, dumpJsonBytes(sample.toJson()));
        m_fakes = std::make_unique<FakeLanServices>();
        AppState state(options());
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QCOMPARE(state.profile().name, QStringLiteral("Windows-00000042"));
        // Read back from disk to show that the replacement is also stored; otherwise the sample
        // would be met again at the next start.
        const auto rewritten = readJsonFile(file);
        QVERIFY(rewritten);
        QCOMPARE(fromStd((*rewritten)["name"].get<std::string>()), QStringLiteral("Windows-00000042"));
    }

    void firstStartAdoptsTheLegacyIdentityAndProfile() {
        const QString legacy = m_dir->filePath(QStringLiteral("Ondalix"));
        writeText(legacy + QStringLiteral("/identity.json"),
                  "{\"peerId\":\"od-windows-legacy000000\",\"stableDeviceId\":\"sd-windows-legacy000000\"}");
        // The file name contains the peer id of the identity beside it, so the profile can only be
        // found once that identity has been adopted.
        writeText(legacy + QStringLiteral("/profile_od-windows-legacy000000.json"),
                  "{\"name\":\"Anna\",\"linkId\":\"OD-11111\"}");
        auto opts = options();
        // The first folder does not exist, so the search has to go on to the second one.
        opts.legacyFolders = {m_dir->filePath(QStringLiteral("Velmora")), legacy};
        AppState state(std::move(opts));
        // The services are made with the adopted ids.
        QCOMPARE(state.localPeerId(), QStringLiteral("od-windows-legacy000000"));
        QCOMPARE(m_fakes->link->identity().stableDeviceId, QStringLiteral("sd-windows-legacy000000"));
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QCOMPARE(state.profile().name, QStringLiteral("Anna"));
        QCOMPARE(state.profile().linkId, QStringLiteral("OD-11111")); // a stored profile keeps its link id
        // The adopted profile names no avatar, so the default one goes to the link service.
        QVERIFY(calls().contains(QStringLiteral("link.updateProfile:Anna:avatar.desktop:")));
    }

    // The default signature is the one of the language in force: the constructor's default profile
    // is built before the settings are read (Simplified Chinese), later defaults follow the setting.
    void defaultSignatureFollowsTheLanguage_data() {
        QTest::addColumn<QString>("language");
        for (const char* code : {"zh-Hans", "en", "ja", "hi", "de"})
            QTest::newRow(code) << QString::fromLatin1(code);
    }
    void defaultSignatureFollowsTheLanguage() {
        QFETCH(QString, language);
        // The settings are on disk before the constructor runs, and the constructor's profile is
        // nevertheless expected to have the Chinese signature.
        writeText(dataFile(QStringLiteral("settings.json")), "{\"languageCode\":\"" + language.toUtf8() + "\"}");
        AppState state(options());
        const QString chinese = AppLocalizations::lookup(QStringLiteral("zh-Hans"), QStringLiteral("defaultSignature"));
        QCOMPARE(state.profile().signature, chinese);
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QCOMPARE(state.languageCode(), language);
        const QString expected = AppLocalizations::lookup(language, QStringLiteral("defaultSignature"));
        // Without this, a text missing from the tables could pass as two equal empty strings.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(state.defaultProfile().signature, expected);
        // The profile in use was built before the settings: it keeps its signature.
        QCOMPARE(state.profile().signature, chinese);
        // A language change is followed by the next default profile.
        state.setLanguage(QStringLiteral("en"));
        QCOMPARE(state.defaultProfile().signature,
                 AppLocalizations::lookup(QStringLiteral("en"), QStringLiteral("defaultSignature")));
        // If the texts of two languages were equal, the comparisons above could not tell which
        // language had been used.
        if (language != QLatin1String("zh-Hans"))
            QVERIFY(expected != chinese);
    }

    void noProfileFileSendsNoProfileUpdate() {
        AppState state(options());
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        // The filter matches a part of each entry, so it covers the update of the link service and
        // that of discovery.
        QVERIFY(calls().filter(QStringLiteral("updateProfile")).isEmpty());
        // A default profile is only used, not stored, so the file stays absent until there is
        // something to write.
        QVERIFY(!QFileInfo::exists(dataFile(AppDataFolder::profileFileName(state.localPeerId()))));
    }

    void scanningAndPermission() {
        AppState state(options());
        QSignalSpy changed(&state, &AppState::changed);
        state.setScanning(true);
        QCOMPARE(changed.count(), 1);
        // The change reaches discovery even before the first frame has been drawn.
        QVERIFY(calls().contains(QStringLiteral("discovery.activeScanning:on")));
        state.setScanning(true); // unchanged: nothing
        QCOMPARE(changed.count(), 1);

        DiscoveredPeer peer;
        peer.id = QStringLiteral("od-windows-peer00000000");
        // Sent before the start-up, so the state has to keep the peer until the history is loaded
        // instead of dropping it.
        m_fakes->discovery->peers().emitEvent({peer});
        // Until the history is in, what discovery reports waits for it.
        QTest::qWait(kShortDelayMs);
        QVERIFY(state.discoveredPeers().isEmpty());
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(state.discoveredPeers().size(), 1, kWaitMs);
        // The start-up may notify as well, so the next check counts from here.
        const int before = changed.count();
        state.setScanning(false);
        QVERIFY(state.discoveredPeers().isEmpty());
        // Clearing the list and switching scanning off are announced together, in one
        // notification.
        QCOMPARE(changed.count(), before + 1);

        m_fakes->discovery->reportPermissionDenied();
        QVERIFY(state.networkPermissionDenied());
        const int afterDenied = changed.count();
        m_fakes->discovery->reportPermissionDenied(); // already denied: no notification
        QCOMPARE(changed.count(), afterDenied);
        // Switching scanning on again takes back the denied permission, so a new attempt starts
        // without the old notice.
        state.setScanning(true);
        QVERIFY(!state.networkPermissionDenied());
    }

    void timersRunTheirStepsAtTheirIntervals() {
        // Both counters are declared before the options and the state because the timer callbacks
        // refer to them.
        int autoConnects = 0;
        int keepalives = 0;
        auto opts = options();
        opts.autoConnectIntervalMs = 5;
        opts.keepaliveIntervalMs = 7;
        opts.autoConnectConversationPeers = [&]() { ++autoConnects; };
        opts.verifyDesktopConnections = [&]() { ++keepalives; };
        AppState state(std::move(opts));
        state.firstFrameDrawn();
        // Two runs of each show that the timers repeat and do not fire just once.
        QTRY_VERIFY_WITH_TIMEOUT(autoConnects >= 2 && keepalives >= 2, kWaitMs);
        state.setScanning(true); // a second start repeats only the service starts
        // One start comes from the first frame and one from switching scanning on.
        QTRY_COMPARE_WITH_TIMEOUT(calls().count(QStringLiteral("link.start")), 2, kWaitMs);
        state.dispose();
        const int a = autoConnects;
        const int k = keepalives;
        // 30 ms cover six intervals of 5 ms and four of 7 ms, so a timer still running would
        // change its counter.
        QTest::qWait(30);
        QCOMPARE(autoConnects, a);
        QCOMPARE(keepalives, k);
    }

    void disposeCancelsSubscriptionsThenDisposesServicesInOrder() {
        AppState state(options());
        QSignalSpy changed(&state, &AppState::changed);
        // The listeners are there straight after construction, without a first frame, so events
        // sent before the start-up are not lost.
        QCOMPARE(m_fakes->link->events().listenerCount(), 1);
        QCOMPARE(m_fakes->discovery->peers().listenerCount(), 1);
        QCOMPARE(m_fakes->web->events().listenerCount(), 1);
        m_fakes->web->events().emitEvent(WebTransferNotice{});
        QCOMPARE(changed.count(), 1); // a session change notifies
        state.dispose();
        QCOMPARE(m_fakes->link->events().listenerCount(), 0);
        QCOMPARE(m_fakes->discovery->peers().listenerCount(), 0);
        QCOMPARE(m_fakes->web->events().listenerCount(), 0);
        // These must be the last three entries of the log, so nothing is asked of a service after
        // the disposals. The link service was made second but goes last.
        const QStringList tail = calls().mid(calls().size() - 3);
        QCOMPARE(tail, QStringList({"web.dispose", "discovery.dispose", "link.dispose"}));
        // After the dispose a change of scanning must neither notify nor reach the services; the
        // counts below confirm the first part.
        state.setScanning(true);
        state.dispose(); // twice: nothing more
        QCOMPARE(calls().count(QStringLiteral("link.dispose")), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_fakes->discovery->currentLinkPort(), 0);
    }

    void lifecycleAsksTheHostToKeepTheScreenOn_data() {
        QTest::addColumn<bool>("served");
        QTest::newRow("host serves it") << true;
        QTest::newRow("host without handler") << false;
    }
    // The messenger is declared before the state and so outlives it, as the state is only given a
    // pointer to it.
    void lifecycleAsksTheHostToKeepTheScreenOn() {
        QFETCH(bool, served);
        InProcessMessenger messenger;
        QList<EncodableValue> requests;
        const MethodChannel host(messenger.hostSide(), AppState::kFileActionsChannel);
        // Without a handler the request finds nobody to answer it, and this must do no harm to the
        // state.
        if (served) {
            host.setMethodCallHandler(
                [&](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> sink) {
                    // Every call is answered with true, but only the ones for the screen are
                    // recorded, so other traffic on this channel does not disturb the count.
                    if (call.method == "setKeepScreenOn") {
                        requests.append(call.arguments);
                    }
                    sink->success(EncodableValue(true));
                });
        }
        auto opts = options();
        opts.messenger = &messenger.appSide();
        AppState state(std::move(opts));
        QSignalSpy changed(&state, &AppState::changed);
        // Three changes of state lead to two requests, both with enabled set to false, so one of
        // the three sends nothing.
        state.handleLifecycleState(AppState::LifecycleState::paused);
        state.handleLifecycleState(AppState::LifecycleState::resumed);
        state.handleLifecycleState(AppState::LifecycleState::hidden);
        if (served) {
            QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, kWaitMs);
            const EncodableValue expected(EncodableMap{{EncodableValue("enabled"), EncodableValue(false)}});
            QVERIFY(requests.at(0) == expected);
            QVERIFY(requests.at(1) == expected);
        } else {
            // Gives the unanswered requests time to come back as errors before the state is looked
            // at.
            QTest::qWait(20);
        }
        QCOMPARE(changed.count(), 0);
        QVERIFY(!state.isDisposed());
    }
    void startupLoadsAHistoryWithABadElementAndKeepsTheOriginal() {
        const QString peer = QStringLiteral("od-windows-peer00000001");
        // Builds a well-formed text message in the stored form; the test then spoils one of them.
        const auto message = [&](const char* id, const char* status) {
            return nlohmann::ordered_json{{"id", id},
                                          {"contactId", peer.toStdString()},
                                          {"kind", "text"},
                                          {"direction", "outgoing"},
                                          {"timestamp", "2024-05-01T10:00:00.000"},
                                          {"status", status},
                                          {"text", "hi"}};
        };
        // Stands between two good messages, so the loader has to skip it and read on.
        nlohmann::ordered_json bad = message("bad", "sent");
        // The text is a number here. The file as a whole stays valid JSON, so only this one
        // element is unreadable.
        bad["text"] = 7;
        const QByteArray original =
            dumpJsonBytes(nlohmann::ordered_json{{"messages", {message("a", "sent"), bad, message("b", "sending")}},
                                                 {"conversations", {peer.toStdString()}}});
        writeText(dataFile(QStringLiteral("messages.json")), original);
        auto opts = options();
        // The receive folders are derived from this home, which keeps them inside the temporary
        // folder.
        opts.userHome = m_dir->filePath(QStringLiteral("home"));
        AppState state(std::move(opts));
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QVERIFY(!state.hasActiveFileTransfer()); // the "sending" one came back failed
        state.dispose();                         // ends the pending write
        const auto written = readJsonFile(dataFile(QStringLiteral("messages.json")));
        QVERIFY(written && written->is_object());
        // Two of the three messages remain: the one with the wrong type is left out of the
        // rewritten file.
        QCOMPARE((*written)["messages"].size(), std::size_t(2));
        // Index 1 is now "b", as the element between was dropped. It was stored as sending, and
        // after a restart that transfer cannot go on.
        QCOMPARE((*written)["messages"][1]["status"].get<std::string>(), std::string("failed"));
        // The end of the name varies, so the copy is looked up by pattern. It holds the original
        // bytes, including the element the new file lacks.
        const QStringList aside =
            QDir(dataFile(QString())).entryList({QStringLiteral("messages.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readText(dataFile(aside.first())), original);
        // Deletes may reach into the receive folders only.
        const QString received = m_dir->filePath(QStringLiteral("home/Downloads/Parlio/a.txt"));
        QVERIFY(state.managedFolders().contains(received));
        // The folder itself does not count as contained; otherwise a delete could be aimed at the
        // whole receive folder.
        QVERIFY(!state.managedFolders().contains(m_dir->filePath(QStringLiteral("home/Downloads/Parlio"))));
        QVERIFY(state.managedFolders().contains(m_dir->filePath(QStringLiteral("home/Pictures/Parlio/b.jpg"))));
    }

    // After a restart the folders the history's received files lie in are still the program's,
    // though the receive folder is another now; a folder outside the home never becomes one.
    void receivedFilesOfTheHistoryStayManagedAfterARestart() {
        const QString peer = QStringLiteral("od-windows-peer00000001");
        const QString former = m_dir->filePath(QStringLiteral("home/Old folder/a.txt"));
        const QString outside = m_dir->filePath(QStringLiteral("elsewhere/b.txt"));
        // Both files really exist, so the checks at the end show what was deleted and what was
        // spared.
        writeText(former, "a");
        writeText(outside, "b");
        // Both messages are alike except for id and path, so any difference in treatment comes
        // from where the file lies.
        const auto received = [&](const char* id, const QString& path) {
            return nlohmann::ordered_json{{"id", id},
                                          {"contactId", peer.toStdString()},
                                          {"kind", "file"},
                                          {"direction", "incoming"},
                                          {"timestamp", "2024-05-01T10:00:00.000"},
                                          {"status", "received"},
                                          {"fileName", QFileInfo(path).fileName().toStdString()},
                                          {"bytes", 1},
                                          {"localPath", path.toStdString()}};
        };
        writeText(dataFile(QStringLiteral("messages.json")),
                  dumpJsonBytes(
                      nlohmann::ordered_json{{"messages", {received("in-home", former), received("outside", outside)}},
                                             {"conversations", {peer.toStdString()}}}));
        auto opts = options();
        opts.userHome = m_dir->filePath(QStringLiteral("home"));
        AppState state(std::move(opts));
        QSignalSpy finished(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QVERIFY(state.managedFolders().contains(former));
        // Files in the former folder may be deleted, the folder itself may not.
        QVERIFY(!state.managedFolders().contains(QFileInfo(former).absolutePath()));
        QVERIFY(!state.managedFolders().contains(outside));
        for (const TransferMessage& message : state.messagesFor(peer)) {
            bool done = false;
            // The state, the message and the flag are parameters and not captures: the lambda is a
            // temporary and gone after this statement, while its coroutine may still be waiting.
            // The flag is a reference, so the loop waits for it before done goes out of scope.
            [](AppState& s, TransferMessage m, bool& out) -> QCoro::Task<void> {
                co_await s.deleteMessageLocally(m);
                out = true;
            }(state, message, done);
            QVERIFY(QTest::qWaitFor([&]() { return done; }, kWaitMs));
        }
        // Both messages are gone, whether or not their file could be deleted.
        QVERIFY(state.messagesFor(peer).isEmpty());
        QVERIFY(!QFile::exists(former));
        QVERIFY(QFile::exists(outside)); // not the program's: the message goes, the file stays
        state.dispose();
    }

    // The counts and the folders of the received files are gathered on a worker once the history
    // is in; what changes before they are in (a message stored, a status, a received file
    // deleted) is taken on top: the counts equal a recount, every received file of the history
    // is the program's, and a file deleted meanwhile is deleted.
    void changesWhileTheHistoryIsTalliedAreTakenOnTop() {
        // The test runs in three steps: hold the workers as soon as the history is in, change
        // messages while the tally waits, then let it run and compare with a fresh count.
        const QString peer = QStringLiteral("od-windows-peer00000001");
        const QString old = m_dir->filePath(QStringLiteral("home/Old folder/a.txt"));
        const QString early = m_dir->filePath(QStringLiteral("home/Deleted early/b.txt"));
        const QString later = m_dir->filePath(QStringLiteral("home/Came meanwhile/c.txt"));
        const QString replacing = m_dir->filePath(QStringLiteral("home/Replaced meanwhile/d.txt"));
        for (const QString& path : {old, early, later, replacing}) {
            writeText(path, "x");
        }
        const auto received = [&](const char* id, const QString& path, const char* status) {
            return nlohmann::ordered_json{{"id", id},
                                          {"contactId", peer.toStdString()},
                                          {"kind", "file"},
                                          {"direction", "incoming"},
                                          {"timestamp", "2024-05-01T10:00:00.000"},
                                          {"status", status},
                                          {"fileName", QFileInfo(path).fileName().toStdString()},
                                          {"bytes", 1},
                                          {"localPath", path.toStdString()}};
        };
        // At the start one message is failed and one pending, and two are received. Their
        // different folders let the test follow each file separately.
        nlohmann::ordered_json messages = {received("old", old, "received"), received("early", early, "received"),
                                           received("failed", old, "failed"), received("waiting", old, "pending")};
        // Long enough to be counted on a worker.
        const std::string other = "od-windows-peer00000002";
        // The texts alone reach the limit, and the four files come on top. All texts are marked
        // sent, so they lengthen the history without adding to the pending or failed counts.
        for (qsizetype i = 0; i < AppState::kTallyOnLoopBelow; ++i) {
            messages.push_back({{"id", "t" + std::to_string(i)},
                                {"contactId", other},
                                {"kind", "text"},
                                {"direction", "outgoing"},
                                {"timestamp", "2024-05-01T10:00:00.000"},
                                {"status", "sent"},
                                {"text", "hi"}});
        }
        writeText(dataFile(QStringLiteral("messages.json")),
                  dumpJsonBytes(nlohmann::ordered_json{{"messages", messages},
                                                       {"conversations", {peer.toStdString(), other}}}));
        auto opts = options();
        opts.userHome = m_dir->filePath(QStringLiteral("home"));
        AppState state(std::move(opts));
        QSignalSpy finished(&state, &AppState::startupFinished);
        std::optional<WorkersHeld> held;
        connect(&state.history(), &MessageHistory::changed, this, [&held]() {
            // Only the first signal takes hold of the workers; the changes made below may raise it
            // again.
            if (!held) {
                held.emplace(); // the history is in: its tally waits
            }
        });
        state.firstFrameDrawn();
        QTRY_VERIFY_WITH_TIMEOUT(held.has_value(), kWaitMs);
        // Shows that the tally is really still waiting, so what follows does happen in the gap.
        QVERIFY(!state.messageCounts().isCurrent());
        // A reference into the history's own data: the edits below change the stored messages and
        // not a copy.
        MessageList& list = *state.history().data().messages.find(peer);
        TransferMessage stored = list.at(0);
        stored.id = QStringLiteral("later");
        stored.localPath = later;
        stored.status = TransferStatus::pending;
        list.append(stored);
        // The list was changed directly, so the signal is sent by hand; it is what tells the
        // listeners which message to look at again.
        emit state.history().messageChanged(peer, stored.id);
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).id == QLatin1String("waiting")) {
                // Moves one message from pending to failed, which a tally taken before this change
                // would count wrongly.
                list[i].status = TransferStatus::failed;
                emit state.history().messageChanged(peer, list.at(i).id);
            }
        }
        bool deleted = false;
        [](AppState& s, TransferMessage m, bool& out) -> QCoro::Task<void> {
            co_await s.deleteMessageLocally(m);
            // The entry passed here is "early", at index 1. It goes in by value, so it stays
            // usable while its own entry is removed from the list.
            out = true;
        }(state, list.at(1), deleted);
        // A conversation replaced whole meanwhile: its received files are walked again.
        MessageList whole = *state.history().data().messages.find(QString::fromStdString(other));
        // A copy of "old", already received, moved to the other conversation with a file in a
        // folder not used by any other message.
        TransferMessage file = list.at(0);
        file.id = QStringLiteral("replacing");
        file.contactId = QString::fromStdString(other);
        file.localPath = replacing;
        whole.append(file);
        state.conversationMessages().setMessages(QString::fromStdString(other), std::move(whole));
        // The start-up waits for the tally, so it cannot have ended while the workers are held.
        QVERIFY(finished.isEmpty());
        held->release();
        QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
        QVERIFY(QTest::qWaitFor([&]() { return deleted; }, kWaitMs));
        QVERIFY(state.messageCounts().isCurrent());
        // A second counter over the same data, counted from nothing, is the measure for the one
        // that was kept up to date through the changes.
        MessageCounts fresh(state.history().data());
        fresh.recountAll();
        // Pending is only "later", since "waiting" has changed. Failed are "failed" and "waiting",
        // which makes 2, and both counts together give the 3 notifications checked below.
        QCOMPARE(state.messageCounts().pending(), 1);
        QCOMPARE(state.messageCounts().failed(), 2);
        QCOMPARE(state.messageCounts().pending(), fresh.pending());
        QCOMPARE(state.messageCounts().failed(), fresh.failed());
        QCOMPARE(state.messageCounts().pendingIncomingBytesFor(peer), fresh.pendingIncomingBytesFor(peer));
        QCOMPARE(state.notificationCount(), 3);
        QVERIFY(!QFile::exists(early)); // its folder was the program's before the walk was in
        for (const TransferMessage& message : state.messagesFor(peer)) {
            // Goes through what is left in the conversation, so the deleted file is not asked for,
            // while "later" is.
            for (const QString& path : ContactBook::receivedFilePaths(message)) {
                QVERIFY2(state.managedFolders().contains(path), qPrintable(path));
            }
        }
        QVERIFY(state.managedFolders().contains(later));
        // The walk through the replaced conversation may end after the start-up has finished, so
        // this folder is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(state.managedFolders().contains(replacing), kWaitMs);
        state.dispose();
    }
};

// A core application without a GUI is enough here: the tests need its event loop for timers,
// coroutines and signals, but no window.
QTEST_GUILESS_MAIN(AppStateTest)
#include "tst_app_state.moc"
