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

    WebTransferSessionService& service() const { return *m_service; }

    static WebTransferNotice noticeFor(const WebTransferEvent& event);

private:
    std::unique_ptr<WebTransferSessionService> m_service;
};
