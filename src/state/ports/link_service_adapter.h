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
    QCoro::Task<bool> connectToPeer(DiscoveredPeer peer) override;
    bool hasConnection(const QString& peerId) const override;
    bool hasConnections() const override;
    bool isConnecting(const QString& peerId) const override;
    QCoro::Task<bool> verifyConnection(QString peerId) override;
    QCoro::Task<QStringList> verifyAllConnections() override;
    void dropConnection(const QString& peerId) override;
    QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId) override;
    void dispose() override;

    VelmoraConnectionService& service() const { return *m_service; }

private:
    std::unique_ptr<VelmoraConnectionService> m_service;
};
