/*
 * Forwards the browser-transfer port to one owned WebTransferSessionService. Commands and queries
 * pass straight through and nothing is cached here, so an answer is the service's own at that
 * moment. Events run the other way: subscribeEvents() converts each with noticeFor() before the
 * listener sees it, and a notice without an upload leaves the listener to read the new state
 * through the queries.
 */
#pragma once

#include <memory>

#include "services/web_transfer/web_transfer_session_service.h"
#include "state/ports/web_transfer_port.h"

// The real browser-transfer session behind AppState's port.
class WebTransferAdapter final : public WebTransferPort {
public:
    explicit WebTransferAdapter(std::unique_ptr<WebTransferSessionService> service);
    ~WebTransferAdapter() override;

    Subscription subscribeEvents(std::function<void(const WebTransferNotice&)> listener) override;
    void dispose() override;
    // The port has a do-nothing default for this and the other session methods, so a forwarder
    // left out would still compile.
    bool start(const QString& dataFolder) override { return m_service->start(dataFolder); }
    void stop() override { m_service->stop(); }
    std::optional<QString> token() const override { return m_service->token(); }
    std::optional<QString> sessionUrl() const override { return m_service->sessionUrl(); }
    WebTransferSessionPhase phase() const override { return m_service->phase(); }
    std::optional<WebTransferJoinRequest> pendingJoin() const override { return m_service->pendingJoin(); }
    QList<WebTransferSharedFile> sharedFiles() const override { return m_service->sharedFiles(); }
    QList<WebTransferReceivedFile> receivedFiles() const override { return m_service->receivedFiles(); }
    void addSharedFile(const QString& path, const QString& name, qint64 bytes) override {
        m_service->addSharedFile(path, name, bytes);
    }
    void updateReceivedFileLocation(const QString& id, const QString& path, qint64 bytes) override {
        m_service->updateReceivedFileLocation(id, path, bytes);
    }
    void resolveJoinRequest(bool approved) override { m_service->resolveJoinRequest(approved); }

    // The adapter keeps ownership; the reference ends with it.
    WebTransferSessionService& service() const { return *m_service; }

    static WebTransferNotice noticeFor(const WebTransferEvent& event);

private:
    std::unique_ptr<WebTransferSessionService> m_service;
};
