#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "services/link/velmora_connection_service.h"
#include "state/app_state.h"
#include "state/history/message_history.h"
#include "state/ports/link_service_adapter.h"
#include "support/fake_lan_services.h"
#include "utils/clock.h"

// One AppState whose link service is real and listens on loopback only (any free port); the
// other two services are fakes, so nothing beacons. Peers are made known through the fake
// discovery's list.
struct TransferPeer {
    static constexpr int kWaitMs = 10000;
    // A restart loads the whole history a test made: under a sanitizer on a busy two-core machine
    // that took longer than kWaitMs.
    static constexpr int kStartWaitMs = 60000;

    QTemporaryDir dir;
    FakeLanServices fakes;
    VelmoraConnectionService* link = nullptr;
    std::unique_ptr<AppState> state;

    // The folder the receive-folder picker hands back next; none: the pick is cancelled.
    std::optional<QString> nextPickedFolder;
    // Replaces the history's load at the next start (a test that holds it).
    std::function<QCoro::Task<void>(AppState&)> loadMessages;
    // Asked before each answer this state writes to its link (every start); false holds it back.
    LinkServiceAdapter::AnswerGate answerGate;

    // `incomingIdleTimeoutMs` shortens how long a running incoming file may hear nothing;
    // `maxMessageLineBytes` is the bound of a "message" line the link reads (and so sends);
    // `disconnectGraceMs` how long a lost link may come back before its transfers end;
    // `offLoopLineBytes` the line from which the link parses on a worker.
    explicit TransferPeer(const Clock* clock = nullptr, std::optional<int> incomingIdleTimeoutMs = std::nullopt,
                          std::optional<qsizetype> maxMessageLineBytes = std::nullopt,
                          std::optional<int> disconnectGraceMs = std::nullopt,
                          std::optional<qsizetype> offLoopLineBytes = std::nullopt)
        : m_clock(clock), m_incomingIdleTimeoutMs(incomingIdleTimeoutMs), m_maxMessageLineBytes(maxMessageLineBytes),
          m_disconnectGraceMs(disconnectGraceMs), m_offLoopLineBytes(offLoopLineBytes) {
        start();
    }
    // What peers' texts may take here: small budgets are met by a few texts.
    explicit TransferPeer(TextBudget textBudget, const Clock* clock = nullptr)
        : m_clock(clock), m_textBudget(textBudget) {
        start();
    }
    // A state on a data folder of its own choosing (what another process left there).
    explicit TransferPeer(QString dataFolder) : m_dataFolder(std::move(dataFolder)) { start(); }

    // Ends this state and starts a new one on the same folders (as a second start of the program);
    // `whileStopped` runs in between.
    void restart(const std::function<void()>& whileStopped = {}) {
        if (!QTest::qWaitFor([this]() { return state->history().writesIdle(); }, kWaitMs))
            qWarning("a save did not end before the restart");
        state.reset();
        link = nullptr;
        fakes = FakeLanServices();
        if (whileStopped) {
            whileStopped();
        }
        start();
    }

    void start() {
        const Clock* clock = m_clock;
        const std::optional<int> incomingIdleTimeoutMs = m_incomingIdleTimeoutMs;
        AppState::Options options;
        options.pickFolder = [this](std::optional<QString>) -> QCoro::Task<std::optional<SelectedTransferFile>> {
            std::optional<SelectedTransferFile> picked;
            if (nextPickedFolder) {
                SelectedTransferFile folder;
                folder.path = *nextPickedFolder;
                folder.name = QFileInfo(*nextPickedFolder).fileName();
                folder.isDirectory = true;
                picked = folder;
            }
            co_return picked;
        };
        options.incomingIdleTimeoutMs = incomingIdleTimeoutMs;
        options.textBudget = m_textBudget;
        if (m_disconnectGraceMs) {
            options.disconnectGraceMs = *m_disconnectGraceMs;
        }
        options.dataFolder = m_dataFolder.value_or(dir.filePath(QStringLiteral("Parlio")));
        options.userHome = dir.filePath(QStringLiteral("home"));
        options.services = fakes.services();
        options.services.makeLink = [this](const LocalServiceIdentity& identity) -> std::unique_ptr<LinkServicePort> {
            VelmoraConnectionService::Options linkOptions;
            linkOptions.preferredPort = 0;
            linkOptions.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
            if (m_maxMessageLineBytes) {
                linkOptions.maxLineAfterHello = *m_maxMessageLineBytes;
            }
            if (m_offLoopLineBytes) {
                linkOptions.offLoopLineBytes = *m_offLoopLineBytes;
            }
            auto service = std::make_unique<VelmoraConnectionService>(identity.avatarAsset, identity.avatarImageBase64,
                                                                      identity.peerId, identity.stableDeviceId,
                                                                      identity.name, linkOptions);
            link = service.get();
            return std::make_unique<LinkServiceAdapter>(
                std::move(service), [this](const QString& peerId, const QString& messageId, bool accepted) {
                    return !answerGate || answerGate(peerId, messageId, accepted);
                });
        };
        options.clock = clock;
        options.autoConnectIntervalMs = 600000; // links open only when a test asks
        options.keepaliveIntervalMs = 600000;
        options.storageRefreshDelayMs = 1;
        options.deviceLabel = []() { return QStringLiteral("Windows-00000042"); };
        options.observeApplicationState = false;
        if (loadMessages) {
            options.loadMessages = [this]() { return loadMessages(*state); };
        }
        state = std::make_unique<AppState>(std::move(options));
        QSignalSpy started(state.get(), &AppState::servicesStarted);
        QSignalSpy finished(state.get(), &AppState::startupFinished);
        state->firstFrameDrawn();
        // The services come up while the history loads; a test that holds the load waits for them only.
        if (started.isEmpty() && !started.wait(kStartWaitMs)) {
            qFatal("the state did not start");
        }
        if (!loadMessages && finished.isEmpty() && !finished.wait(kStartWaitMs)) {
            qFatal("the state did not load its history");
        }
        state->setScanning(true);
    }

    const Clock* m_clock = nullptr;
    std::optional<int> m_incomingIdleTimeoutMs;
    TextBudget m_textBudget;
    std::optional<QString> m_dataFolder;
    std::optional<qsizetype> m_maxMessageLineBytes;
    std::optional<int> m_disconnectGraceMs;
    std::optional<qsizetype> m_offLoopLineBytes;

    // Every save ends, and every step waiting for one has resumed, before the state goes.
    ~TransferPeer() {
        QTest::qWaitFor([this]() { return state->history().writesIdle(); }, kWaitMs);
        QTest::qWait(20);
    }

    QString id() const { return state->localPeerId(); }
    quint16 port() const { return link->port(); }
    QString receiveFolder() const { return dir.filePath(QStringLiteral("home/Downloads/Parlio")); }
    QString messagesFile() const { return state->history().messagesFile(); }

    // Lets this state reach `other` on loopback at `port` (another's port, or a closed one).
    void see(const TransferPeer& other, quint16 atPort) {
        DiscoveredPeer peer;
        peer.id = other.id();
        peer.stableDeviceId = other.state->localStableDeviceId();
        peer.name = QStringLiteral("Peer");
        peer.deviceName = QStringLiteral("Windows-00000007");
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = atPort;
        fakes.discovery->peers().emitEvent({peer});
    }
    void see(const TransferPeer& other) { see(other, other.port()); }

    void setConfirmation(bool on) {
        UserProfile profile = state->profile();
        profile.requireReceiveConfirmation = on;
        state->updateProfile(profile);
    }

    QList<TransferMessage> messagesWith(const TransferPeer& other) const {
        return state->messagesFor(other.id()).toList();
    }

    // Writes a file of `bytes` bytes (a repeating pattern) under this peer's folder.
    QString makeFile(const QString& name, qint64 bytes) const {
        const QString path = dir.filePath(QStringLiteral("own/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(64 * 1024, 'x');
        for (int i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>('a' + (i * 7 + name.size()) % 26);
        }
        for (qint64 left = bytes; left > 0; left -= block.size()) {
            file.write(block.constData(), std::min<qint64>(left, block.size()));
        }
        return path;
    }

    static SelectedTransferFile selection(const QString& path, qint64 reportedBytes = 0) {
        SelectedTransferFile file;
        file.path = path;
        file.name = QFileInfo(path).fileName();
        file.bytes = reportedBytes; // the picker's figure; 0 when it could not read it
        return file;
    }
};

// Runs a task to its end on the event loop.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> result;
    [](QCoro::Task<T> running, std::optional<T>* out) -> QCoro::Task<void> { *out = co_await running; }(std::move(task),
                                                                                                        &result);
    if (!QTest::qWaitFor([&]() { return result.has_value(); }, TransferPeer::kWaitMs)) {
        qFatal("a task did not end");
    }
    return *result;
}

inline void awaitVoid(QCoro::Task<void> task) {
    bool done = false;
    [](QCoro::Task<void> running, bool* out) -> QCoro::Task<void> {
        co_await running;
        *out = true;
    }(std::move(task), &done);
    if (!QTest::qWaitFor([&]() { return done; }, TransferPeer::kWaitMs)) {
        qFatal("a task did not end");
    }
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A loopback port nothing listens on: the contact is offline.
inline quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

inline std::optional<TransferMessage> byId(const QList<TransferMessage>& list, const QString& id) {
    for (const TransferMessage& message : list) {
        if (message.id == id) {
            return message;
        }
    }
    return std::nullopt;
}

inline QByteArray sha256Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return hash.result();
}
