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

QCoro::Task<bool> LinkServiceAdapter::connectToPeer(DiscoveredPeer peer) {
    return m_service->connectToPeer(std::move(peer));
}

bool LinkServiceAdapter::hasConnection(const QString& peerId) const {
    return m_service->hasConnection(peerId);
}

bool LinkServiceAdapter::hasConnections() const {
    return m_service->hasConnections();
}

bool LinkServiceAdapter::isConnecting(const QString& peerId) const {
    return m_service->isConnecting(peerId);
}

QCoro::Task<bool> LinkServiceAdapter::verifyConnection(QString peerId) {
    return m_service->verifyConnection(std::move(peerId));
}

QCoro::Task<QStringList> LinkServiceAdapter::verifyAllConnections() {
    return m_service->verifyAllConnections();
}

void LinkServiceAdapter::dropConnection(const QString& peerId) {
    m_service->dropConnection(peerId);
}

QCoro::Task<bool> LinkServiceAdapter::sendMessageRecall(QString peerId, QString messageId) {
    return m_service->sendMessageRecall(std::move(peerId), std::move(messageId));
}

void LinkServiceAdapter::dispose() {
    m_service->dispose();
}
