#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include "models/web_transfer_event.h"
#include "models/web_transfer_join_request.h"
#include "models/web_transfer_received_file.h"
#include "models/web_transfer_session_phase.h"
#include "models/web_transfer_shared_file.h"
#include "services/web_transfer/mhd_loop_server.h"
#include "services/web_transfer/web_transfer_guess_limiter.h"
#include "services/web_transfer/web_transfer_lan_address.h"
#include "utils/clock.h"

class WebTransferRequestHandler;

struct WebTransferSessionOptions {
    // The browser-transfer port; any free port when it is taken.
    quint16 port = 45324;
    // Where the server listens; tests listen on loopback only.
    QHostAddress bindAddress = QHostAddress(QHostAddress::AnyIPv4);
    std::function<QList<WebTransferInterface>()> interfaces = &WebTransferLanAddress::systemInterfaces;
    const Clock* clock = &Clock::system();
    IdSource* ids = &IdSource::process();
    MhdLoopServer::Limits limits{};
    WebTransferGuessLimiter::Limits guessLimits{};
    // An upload that would leave less free disk space than this fails.
    qint64 freeSpaceReserveBytes = 64LL * 1024 * 1024;
};

// A browser-transfer session: an HTTP server on the LAN, a six-character code, the files offered
// for download and the files browsers uploaded. Events are delivered asynchronously, in order.
class WebTransferSessionService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebTransferSessionService)

public:
    explicit WebTransferSessionService(WebTransferSessionOptions options = {}, QObject* parent = nullptr);
    ~WebTransferSessionService() override;

    // Starts a session storing uploads under `dataFolder`/.web_transfer/incoming; true when it
    // runs because of this call. A failed start leaves no session behind.
    bool start(const QString& dataFolder);
    // Ends the session (cutting running transfers) and resets every field.
    void stop();
    // Stops and closes the event stream once the events sent before have been delivered.
    void dispose();
    bool isEventsClosed() const { return m_eventsClosed; }

    std::optional<QString> sessionUrl() const;
    QList<WebTransferSharedFile> sharedFiles() const { return m_sharedFiles; }
    QList<WebTransferReceivedFile> receivedFiles() const { return m_receivedFiles; }

    void addSharedFile(const QString& path, const QString& name, qint64 bytes);
    void updateReceivedFileLocation(const QString& id, const QString& path, qint64 bytes);
    void resolveJoinRequest(bool approved);

    std::optional<QString> token() const { return m_token; }
    std::optional<QString> lanAddress() const { return m_lanAddress; }
    quint16 port() const { return m_port; }
    WebTransferSessionPhase phase() const { return m_phase; }
    std::optional<WebTransferJoinRequest> pendingJoin() const { return m_pendingJoin; }
    std::optional<QString> incomingDirectory() const { return m_incomingDirectory; }

signals:
    void eventEmitted(const WebTransferEvent& event);
    void eventsClosed();

private:
    class HandlerAccess;

    void send(WebTransferEvent event);
    QString generateFileId();
    QString generateToken();
    void reset();

    WebTransferSessionOptions m_options;
    bool m_eventsClosing = false;
    bool m_eventsClosed = false;
    QRandomGenerator* m_random;
    std::unique_ptr<HandlerAccess> m_access;
    std::unique_ptr<WebTransferRequestHandler> m_handler;
    std::unique_ptr<MhdLoopServer> m_server;
    std::optional<QString> m_token;
    std::optional<QString> m_lanAddress;
    quint16 m_port = 0;
    WebTransferSessionPhase m_phase = WebTransferSessionPhase::inactive;
    std::optional<WebTransferJoinRequest> m_pendingJoin;
    QList<WebTransferSharedFile> m_sharedFiles;
    QList<WebTransferReceivedFile> m_receivedFiles;
    std::optional<QString> m_incomingDirectory;
};
