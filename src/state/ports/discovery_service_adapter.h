/*
 * Declares the adapter through which AppState's discovery port reaches the real service, which it
 * owns from construction until its own destruction.
 */
#pragma once

#include <memory>

#include "services/discovery/velmora_discovery_service.h"
#include "state/ports/discovery_service_port.h"

// The real discovery service behind AppState's port.
class DiscoveryServiceAdapter final : public DiscoveryServicePort {
public:
    // Takes ownership; the pointer must not be null, because the methods dereference it without a
    // check.
    explicit DiscoveryServiceAdapter(std::unique_ptr<VelmoraDiscoveryService> service);
    ~DiscoveryServiceAdapter() override;

    QCoro::Task<void> start() override;
    void setActiveScanning(bool enabled) override;
    Subscription subscribePeers(std::function<void(const QList<DiscoveredPeer>&)> listener) override;
    void setOnPermissionDenied(std::function<void()> callback) override;
    void updateProfile(const QString& name, const QString& avatarAsset, const QString& avatarImageBase64,
                       const QString& linkId) override;
    void forgetPeer(const QString& id) override;
    void dispose() override;

    // The reference is valid only while the adapter lives, since ownership stays here.
    VelmoraDiscoveryService& service() const { return *m_service; }

private:
    std::unique_ptr<VelmoraDiscoveryService> m_service;
};
