/*
 * Passes the port's calls on to the discovery service it owns and turns the service's signal into
 * a Subscription. It keeps no state of its own besides that service.
 */
#include "state/ports/discovery_service_adapter.h"

#include <QObject>

DiscoveryServiceAdapter::DiscoveryServiceAdapter(std::unique_ptr<VelmoraDiscoveryService> service)
    : m_service(std::move(service)) {}

DiscoveryServiceAdapter::~DiscoveryServiceAdapter() = default;

QCoro::Task<void> DiscoveryServiceAdapter::start() {
    return m_service->start();
}

void DiscoveryServiceAdapter::setActiveScanning(bool enabled) {
    m_service->setActiveScanning(enabled);
}

Subscription DiscoveryServiceAdapter::subscribePeers(std::function<void(const QList<DiscoveredPeer>&)> listener) {
    // The service is both sender and context object, so the connection ends with it. The closure
    // below holds just the connection handle, not the adapter, and disconnecting a connection that
    // is already gone does nothing.
    const auto connection =
        QObject::connect(m_service.get(), &VelmoraDiscoveryService::peersStream, m_service.get(), std::move(listener));
    return Subscription([connection]() { QObject::disconnect(connection); });
}

void DiscoveryServiceAdapter::setOnPermissionDenied(std::function<void()> callback) {
    m_service->onPermissionDenied = std::move(callback);
}

void DiscoveryServiceAdapter::forgetPeer(const QString& id) {
    m_service->forgetPeer(id);
}

void DiscoveryServiceAdapter::updateProfile(const QString& name, const QString& avatarAsset,
                                            const QString& avatarImageBase64, const QString& linkId) {
    m_service->updateProfile(name, avatarAsset, avatarImageBase64, linkId);
}

void DiscoveryServiceAdapter::dispose() {
    // Cleared first, so that taking the service down cannot call back into the owner.
    m_service->onPermissionDenied = {};
    m_service->dispose();
}
