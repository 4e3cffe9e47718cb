#include "support/fake_lan_services.h"

#include <stdexcept>

#include <qcoro/qcorosignal.h>

QCoro::Task<void> waitFor(QPointer<Gate> gate) {
    if (gate && !gate->isOpen()) {
        co_await qCoro(gate.data(), &Gate::opened);
    }
}

QCoro::Task<void> FakeLinkService::start() {
    m_log.calls.append(QStringLiteral("link.start"));
    if (m_behaviour.onStart) {
        m_behaviour.onStart();
    }
    auto wait = waitFor(m_behaviour.startGate);
    co_await wait;
    if (m_behaviour.throwOnStart) {
        m_log.calls.append(QStringLiteral("link.startFailed"));
        throw std::runtime_error("address in use");
    }
    m_port = m_behaviour.bindPort;
    m_log.calls.append(QStringLiteral("link.started"));
}

QCoro::Task<bool> FakeLinkService::connectToPeer(DiscoveredPeer peer) {
    m_log.calls.append(QStringLiteral("link.connect:") + peer.id);
    auto wait = waitFor(connectGate);
    co_await wait;
    const bool ok = connectResult.value(peer.id, false);
    if (ok) {
        connections.insert(peer.id);
    }
    co_return ok;
}

QCoro::Task<bool> FakeLinkService::verifyConnection(QString peerId) {
    m_log.calls.append(QStringLiteral("link.verify:") + peerId);
    if (deadLinks.contains(peerId)) {
        connections.remove(peerId);
    }
    co_return connections.contains(peerId);
}

QCoro::Task<QStringList> FakeLinkService::verifyAllConnections() {
    m_log.calls.append(QStringLiteral("link.verifyAll"));
    QStringList answered;
    const auto ids = connections.values();
    for (const QString& id : ids) {
        if (deadLinks.contains(id)) {
            connections.remove(id);
        } else {
            answered.append(id);
        }
    }
    co_return answered;
}

QCoro::Task<bool> FakeLinkService::sendMessageRecall(QString peerId, QString messageId) {
    m_log.calls.append(QStringLiteral("link.recall:") + peerId + QLatin1Char(':') + messageId);
    co_return recallResult;
}

QCoro::Task<void> FakeDiscoveryService::start() {
    m_linkPortAtStart = m_linkPort();
    m_log.calls.append(QStringLiteral("discovery.start"));
    co_return;
}

AppStateServices FakeLanServices::services() {
    AppStateServices result;
    result.makeWebTransfer = [this]() {
        log.calls.append(QStringLiteral("web.make"));
        auto made = std::make_unique<FakeWebTransfer>(log);
        web = made.get();
        return made;
    };
    result.makeLink = [this](const LocalServiceIdentity& identity) {
        log.calls.append(QStringLiteral("link.make"));
        auto made = std::make_unique<FakeLinkService>(log, identity, linkBehaviour);
        link = made.get();
        return made;
    };
    result.makeDiscovery = [this](const LocalServiceIdentity& identity, std::function<int()> linkPort) {
        log.calls.append(QStringLiteral("discovery.make"));
        auto made = std::make_unique<FakeDiscoveryService>(log, identity, std::move(linkPort));
        discovery = made.get();
        return made;
    };
    return result;
}
