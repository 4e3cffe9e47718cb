/*
 * Plays the link and discovery services in memory and hands them out through the factories of an
 * AppStateServices. The link operations that return a task write an entry to the shared log and
 * answer from fields the test has set, so a test steers the outcome beforehand and reads the order
 * of calls afterwards. Starting and connecting can also be held at a gate. A QCoro task runs at
 * once up to its first suspension, so the first entry is in the log even when the caller has not
 * awaited the task yet.
 */
#include "support/fake_lan_services.h"

#include <stdexcept>

#include <qcoro/qcorosignal.h>

#include "services/link/velmora_connection_service.h"

// A null gate counts as open, so a fake without a gate never suspends here. The open check has to
// come first: a signal emitted before the wait began would not be seen, and the task would hang.
QCoro::Task<void> waitFor(QPointer<Gate> gate) {
    if (gate && !gate->isOpen()) {
        co_await qCoro(gate.data(), &Gate::opened);
    }
}

QCoro::Task<void> FakeLinkService::start() {
    m_log.calls.append(QStringLiteral("link.start"));
    if (m_behaviour.onStart) {
        // Runs after the "link.start" entry and before the gate, so the hook sees a service that
        // has been asked to start but still reports port 0.
        m_behaviour.onStart();
    }
    auto wait = waitFor(m_behaviour.startGate);
    co_await wait;
    // The failure comes after the gate, so a test can hold a start and then let it fail. The port
    // stays 0, and the exception reaches whoever awaits the task.
    if (m_behaviour.throwOnStart) {
        m_log.calls.append(QStringLiteral("link.startFailed"));
        throw std::runtime_error("address in use");
    }
    // The port is set only now, so port() answers 0 during the whole wait. With bindPort 0 the
    // start still ends normally and logs "link.started", but the port remains 0.
    m_port = m_behaviour.bindPort;
    m_log.calls.append(QStringLiteral("link.started"));
}

QCoro::Task<bool> FakeLinkService::connectToPeer(DiscoveredPeer peer) {
    m_log.calls.append(QStringLiteral("link.connect:") + peer.id);
    auto wait = waitFor(connectGate);
    co_await wait;
    // Read after the gate, so a test may still choose the answer while the connect is waiting. A
    // false answer leaves an existing entry in `connections` alone.
    const bool ok = connectResult.value(peer.id, false);
    if (ok) {
        connections.insert(peer.id);
    }
    co_return ok;
}

QCoro::Task<bool> FakeLinkService::verifyConnection(QString peerId) {
    m_log.calls.append(QStringLiteral("link.verify:") + peerId);
    // Dropping the dead peer first makes the lookup below answer false for it. A peer that was
    // never connected answers false too.
    if (deadLinks.contains(peerId)) {
        connections.remove(peerId);
    }
    co_return connections.contains(peerId);
}

QCoro::Task<QStringList> FakeLinkService::verifyAllConnections() {
    m_log.calls.append(QStringLiteral("link.verifyAll"));
    QStringList answered;
    // The loop walks a copied list because it removes from the set. The set has no fixed order, so
    // the answer has none either. With connections {a, b} and deadLinks {b}, the answer is [a] and
    // only a stays connected.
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

bool FakeLinkService::messageFitsPeer(const TransferMessage& message) const {
    return VelmoraConnectionService::messageFitsPeer(message, LinkProfileFields{});
}

QCoro::Task<bool> FakeLinkService::sendMessage(QString peerId, TransferMessage message) {
    m_log.calls.append(QStringLiteral("link.message:") + peerId + QLatin1Char(':') + message.id);
    // Kept whatever sendResult says, so the list holds attempted messages, not just successful
    // ones.
    sentMessages.append(message);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                                       std::optional<QString> reason) {
    // The last part is "accepted", or else the reason, or "none" without one: a refusal of m1 from
    // p1 with no reason logs "link.decision:p1:m1:none". A reason given along with an acceptance
    // is not logged.
    m_log.calls.append(QStringLiteral("link.decision:") + peerId + QLatin1Char(':') + messageId + QLatin1Char(':') +
                       (accepted ? QStringLiteral("accepted") : reason.value_or(QStringLiteral("none"))));
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFileTransferStart(QString peerId, QString transferId, TransferKind, QString,
                                                         std::int64_t, DateTime) {
    m_log.calls.append(QStringLiteral("link.fileStart:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFileTransferChunkBytes(QString peerId, QString transferId, std::int64_t,
                                                              std::int64_t, QByteArray) {
    m_log.calls.append(QStringLiteral("link.fileChunk:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFileTransferChunkAck(QString peerId, QString transferId, std::int64_t,
                                                            std::int64_t) {
    m_log.calls.append(QStringLiteral("link.fileChunkAck:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFileTransferPause(QString peerId, QString transferId) {
    m_log.calls.append(QStringLiteral("link.filePause:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFileTransferResume(QString peerId, QString transferId, std::int64_t) {
    m_log.calls.append(QStringLiteral("link.fileResume:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFileTransferComplete(QString peerId, QString transferId) {
    m_log.calls.append(QStringLiteral("link.fileComplete:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFolderTransferStart(QString peerId, QString transferId, QString, std::int64_t,
                                                           std::int64_t, DateTime) {
    m_log.calls.append(QStringLiteral("link.folderStart:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendFolderTransferComplete(QString peerId, QString transferId) {
    m_log.calls.append(QStringLiteral("link.folderComplete:") + peerId + QLatin1Char(':') + transferId);
    co_return sendResult;
}

QCoro::Task<bool> FakeLinkService::sendJsonPacket(QString peerId, nlohmann::ordered_json packet) {
    // The packet must be a JSON object, since value() throws on other kinds. A packet without a
    // "type" logs an entry that ends in the colon.
    m_log.calls.append(QStringLiteral("link.packet:") + peerId + QLatin1Char(':') +
                       QString::fromStdString(packet.value("type", std::string())));
    co_return sendResult;
}

QCoro::Task<void> FakeDiscoveryService::start() {
    // Taken at the moment of the start, so a test can tell whether the link already had its port
    // when discovery began.
    m_linkPortAtStart = m_linkPort();
    m_log.calls.append(QStringLiteral("discovery.start"));
    co_return;
}

// The factories capture this object, and the fakes keep a reference to its log, so it must outlive
// both. Each factory stores the plain pointer before the ownership leaves with the return; a
// second call points it at the newer fake.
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
        // The behaviour is copied into the fake, so later changes to linkBehaviour reach only
        // links made afterwards.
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
