#pragma once

#include <memory>

#include "services/link/velmora_connection_service.h"
#include "state/ports/link_service_port.h"

// The real link service behind AppState's port.
class LinkServiceAdapter final : public LinkServicePort {
public:
    explicit LinkServiceAdapter(std::unique_ptr<VelmoraConnectionService> service);
    ~LinkServiceAdapter() override;

    QCoro::Task<void> start() override;
    int port() const override;
    Subscription subscribeEvents(std::function<void(const PeerLinkEvent&)> listener) override;
    void updateProfile(const QString& name, const QString& avatarAsset, const QString& avatarImageBase64) override;
    void dispose() override;

    VelmoraConnectionService& service() const { return *m_service; }

private:
    std::unique_ptr<VelmoraConnectionService> m_service;
};
