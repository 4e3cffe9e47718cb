#include "state/ports/link_service_adapter.h"

#include <QObject>

LinkServiceAdapter::LinkServiceAdapter(std::unique_ptr<VelmoraConnectionService> service)
    : m_service(std::move(service)) {}

LinkServiceAdapter::~LinkServiceAdapter() = default;

QCoro::Task<void> LinkServiceAdapter::start() {
    return m_service->start();
}

int LinkServiceAdapter::port() const {
    return m_service->port();
}

Subscription LinkServiceAdapter::subscribeEvents(std::function<void(const PeerLinkEvent&)> listener) {
    const auto connection =
        QObject::connect(m_service.get(), &VelmoraConnectionService::linkEvent, m_service.get(), std::move(listener));
    return Subscription([connection]() { QObject::disconnect(connection); });
}

void LinkServiceAdapter::updateProfile(const QString& name, const QString& avatarAsset,
                                       const QString& avatarImageBase64) {
    m_service->updateProfile(name, avatarAsset, avatarImageBase64);
}

void LinkServiceAdapter::dispose() {
    m_service->dispose();
}
