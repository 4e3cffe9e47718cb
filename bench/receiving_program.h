#pragma once

// The receiving program as a user meets it, for the benches of what a peer sends: the state on a
// real link service on loopback (discovery and the browser server faked), a history of N messages
// from the sending peer, with its views (the app window offscreen, the chats page on the sender's
// conversation) or without them (the state alone, the reference).

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "app/app_entry.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/nimbra_app.h"
#include "engine/binary_messenger.h"
#include "services/link/velmora_connection_service.h"
#include "state/app_state.h"
#include "state/history/history_data.h"
#include "state/ports/link_service_adapter.h"
#include "support/fake_lan_services.h"

// Writes "messages.json" into `folder` with `count` texts of one conversation with `contactId`.
inline void writeBenchHistory(const QString& folder, int count, const QString& contactId) {
    HistoryData data;
    for (int i = 0; i < count; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("local-%1").arg(1'700'000'000'000'000LL + i);
        m.contactId = contactId;
        m.timestamp = DateTime::fromMicros(1'700'000'000'000'000LL + std::int64_t(i) * 1'000'000);
        m.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
        m.kind = TransferKind::text;
        m.status = i % 2 ? TransferStatus::received : TransferStatus::sent;
        m.text = QStringLiteral("Message number %1 with a few words of ordinary chat text in it.").arg(i);
        data.messages[m.contactId].append(m);
    }
    if (count > 0) {
        data.conversationIds.append(contactId);
    }
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("messages.json")));
    file.open(QIODevice::WriteOnly);
    file.write(data.toBytes(QString()));
}

// The state's link: the real service on loopback, any free port; `link` is set to it.
inline std::function<std::unique_ptr<LinkServicePort>(const LocalServiceIdentity&)>
loopbackLink(VelmoraConnectionService*& link) {
    return [&link](const LocalServiceIdentity& identity) -> std::unique_ptr<LinkServicePort> {
        VelmoraConnectionService::Options linkOptions;
        linkOptions.preferredPort = 0;
        linkOptions.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
        auto service = std::make_unique<VelmoraConnectionService>(identity.avatarAsset, identity.avatarImageBase64,
                                                                  identity.peerId, identity.stableDeviceId,
                                                                  identity.name, linkOptions);
        link = service.get();
        return std::make_unique<LinkServiceAdapter>(std::move(service));
    };
}

class ReceivingProgram {
public:
    static constexpr int kStartMs = 600000;

    ReceivingProgram(const QString& senderId, int history, bool views) : m_senderId(senderId), m_views(views) {
        m_folder = m_dir.filePath(QStringLiteral("Parlio"));
        writeBenchHistory(m_folder, history, senderId);
    }
    ~ReceivingProgram() {
        if (m_root) {
            m_root.reset();
        } else if (m_state) {
            AppState::release(m_state.release());
        }
    }
    ReceivingProgram(const ReceivingProgram&) = delete;
    ReceivingProgram& operator=(const ReceivingProgram&) = delete;

    // Starts the state (and the window) and waits until the link listens and the history is in.
    bool start() {
        const auto makeLink = loopbackLink(m_link);
        AppState* state = nullptr;
        if (m_views) {
            qputenv("APPDATA", m_dir.path().toUtf8());
            qputenv("USERPROFILE", m_dir.filePath(QStringLiteral("home")).toUtf8());
            NimbraApp::setServicesFactory([this, makeLink]() {
                AppStateServices services = m_fakes.services();
                services.makeLink = makeLink;
                return services;
            });
            m_root.reset(createAppRoot(m_messenger.appSide(), {}));
            state = &m_root->state();
            QSignalSpy started(state, &AppState::startupFinished);
            m_root->resize(1280, 800);
            m_root->show();
            if (!QTest::qWaitForWindowExposed(m_root.get()) ||
                !QTest::qWaitFor([&]() { return !started.isEmpty() && m_link && m_link->port() != 0; }, kStartMs)) {
                return false;
            }
            // The home shell loads behind the splash, on the loop: it is drawn before anything is timed.
            if (!QTest::qWaitFor([&]() { return m_root->homeDrawnSeen(); }, kStartMs)) {
                return false;
            }
            // The user watches the conversation the texts and files arrive in.
            m_root->shell().selectPage(DesktopShellModel::Chats);
            state->selectContact(m_senderId);
        } else {
            AppState::Options options;
            options.dataFolder = m_folder;
            options.userHome = m_dir.filePath(QStringLiteral("home"));
            options.services = m_fakes.services();
            options.services.makeLink = makeLink;
            options.autoConnectIntervalMs = 600000;
            options.keepaliveIntervalMs = 600000;
            options.observeApplicationState = false;
            m_state = std::make_unique<AppState>(std::move(options));
            state = m_state.get();
            QSignalSpy started(state, &AppState::startupFinished);
            state->firstFrameDrawn();
            if (!QTest::qWaitFor([&]() { return !started.isEmpty() && m_link && m_link->port() != 0; }, kStartMs)) {
                return false;
            }
        }
        m_started = state;
        // Whatever the start-up scheduled (first frames, storage figures) ends before anything is timed.
        QTest::qWait(1500);
        return true;
    }

    AppState& state() const { return *m_started; }
    quint16 port() const { return m_link ? m_link->port() : 0; }
    bool views() const { return m_views; }
    // The app window, with views; null for the state alone.
    QQuickWindow* window() const { return m_root.get(); }
    VelmoraConnectionService& link() const { return *m_link; }
    QString receiveFolder() const { return m_dir.filePath(QStringLiteral("home")); }
    QString dataFolder() const { return m_folder; }

private:
    QString m_senderId;
    bool m_views;
    QTemporaryDir m_dir;
    QString m_folder;
    FakeLanServices m_fakes;
    InProcessMessenger m_messenger;
    std::unique_ptr<NimbraApp> m_root;
    std::unique_ptr<AppState> m_state;
    AppState* m_started = nullptr;
    VelmoraConnectionService* m_link = nullptr;
};
