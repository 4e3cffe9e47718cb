#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "state/ports/app_state_services.h"

// A door a fake step waits behind until the test opens it.
class Gate final : public QObject {
    Q_OBJECT
public:
    // The flag is set before the signal because waiting coroutines can resume inside the emit; one
    // that waits on the same gate again then passes at once. A gate does not close again, so every
    // new hold needs a new Gate.
    void open() {
        m_open = true;
        emit opened();
    }
    bool isOpen() const { return m_open; }
signals:
    void opened();

private:
    bool m_open = false;
};

// Waits until the gate is open (at once when it already is).
QCoro::Task<void> waitFor(QPointer<Gate> gate);

// What the fakes were asked to do, in order ("link.start", "discovery.dispose", ...).
struct FakeServiceLog {
    // Entries with arguments carry them in the text, and indexOf compares the whole entry, so
    // "link.verify" does not find "link.verify:p1". It gives the first match, or -1 when there is
    // none; check for -1 before comparing positions, or a call that was not made looks like the
    // earliest.
    QStringList calls;
    int indexOf(const QString& call) const { return calls.indexOf(call); }
};

// Listeners of one fake stream; cancelling a subscription removes its listener.
template <typename Event> class FakeStream {
public:
    Subscription subscribe(std::function<void(const Event&)> listener) {
        // Ids only grow and the map is sorted by them, so listeners are called in the order they
        // subscribed.
        const int id = ++m_next;
        m_listeners->emplace(id, std::move(listener));
        // The subscription holds the map weakly, so cancelling it after the stream is gone does
        // nothing.
        std::weak_ptr<std::map<int, std::function<void(const Event&)>>> weak = m_listeners;
        return Subscription([weak, id]() {
            if (auto listeners = weak.lock()) {
                listeners->erase(id);
            }
        });
    }
    void emitEvent(const Event& event) const {
        // Calling from a copy lets a listener subscribe or cancel during the event without
        // disturbing the loop. The change counts from the next event on: if listener 1 cancels
        // listener 2, listener 2 still receives the current one.
        const auto copy = *m_listeners;
        for (const auto& [id, listener] : copy) {
            listener(event);
        }
    }
    int listenerCount() const { return static_cast<int>(m_listeners->size()); }

private:
    int m_next = 0;
    std::shared_ptr<std::map<int, std::function<void(const Event&)>>> m_listeners =
        std::make_shared<std::map<int, std::function<void(const Event&)>>>();
};

// A link whose peers exist only as ids in public sets. It emits no events on its own, so a test
// that changes a connection and wants the app to hear of it must also emit through events().
class FakeLinkService final : public LinkServicePort {
public:
    // Fixed once the link is constructed. The parts act in the order onStart, startGate,
    // throwOnStart, bindPort.
    struct Behaviour {
        int bindPort = 45322;          // 0: the server stays unbound
        bool throwOnStart = false;     // the start fails with an error
        QPointer<Gate> startGate;      // the start waits for it
        std::function<void()> onStart; // runs when start is called
    };

    FakeLinkService(FakeServiceLog& log, LocalServiceIdentity identity, Behaviour behaviour)
        : m_log(log), m_identity(std::move(identity)), m_behaviour(std::move(behaviour)) {}

    QCoro::Task<void> start() override;
    // Answers 0 until a start has passed its gate without failing.
    int port() const override { return m_port; }
    Subscription subscribeEvents(std::function<void(const PeerLinkEvent&)> listener) override {
        return m_events.subscribe(std::move(listener));
    }
    void updateProfile(const QString& name, const QString& avatarAsset, const QString& image) override {
        m_log.calls.append(QStringLiteral("link.updateProfile:") + name + QLatin1Char(':') + avatarAsset +
                           QLatin1Char(':') + image);
    }
    // Only logs: the port, the connections and the listeners stay as they were, so a test can
    // still inspect them.
    void dispose() override { m_log.calls.append(QStringLiteral("link.dispose")); }

    // Logs "link.connect:<id>", waits for connectGate, then answers connectResult (false when
    // not set); a true answer adds the peer to `connections`.
    QCoro::Task<bool> connectToPeer(DiscoveredPeer peer) override;
    // Does not consult `deadLinks`: a dead peer still counts as connected until a verify call
    // drops it, which is how a test models a link that broke unnoticed.
    bool hasConnection(const QString& peerId) const override { return connections.contains(peerId); }
    bool hasConnections() const override { return !connections.isEmpty(); }
    bool isConnecting(const QString& peerId) const override { return connecting.contains(peerId); }
    // Answers whether the peer is in `connections` and not in `deadLinks`; a dead one is dropped.
    QCoro::Task<bool> verifyConnection(QString peerId) override;
    QCoro::Task<QStringList> verifyAllConnections() override;
    // Logged even when the peer was not connected, so the entry shows the request, not a change.
    void dropConnection(const QString& peerId) override {
        m_log.calls.append(QStringLiteral("link.drop:") + peerId);
        connections.remove(peerId);
    }
    QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId) override;
    // As the real link with an empty profile.
    bool messageFitsPeer(const TransferMessage& message) const override;
    // The transfer packets log "link.<packet>:<peer>:<id>" and answer sendResult.
    QCoro::Task<bool> sendMessage(QString peerId, TransferMessage message) override;
    QCoro::Task<bool> sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                          std::optional<QString> reason) override;
    QCoro::Task<bool> sendFileTransferStart(QString peerId, QString transferId, TransferKind kind, QString fileName,
                                            std::int64_t bytes, DateTime timestamp) override;
    QCoro::Task<bool> sendFileTransferChunkBytes(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                 std::int64_t offset, QByteArray chunk) override;
    QCoro::Task<bool> sendFileTransferChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                               std::int64_t offset) override;
    QCoro::Task<bool> sendFileTransferPause(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendFileTransferResume(QString peerId, QString transferId, std::int64_t offset) override;
    QCoro::Task<bool> sendFileTransferComplete(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendFolderTransferStart(QString peerId, QString transferId, QString folderName,
                                              std::int64_t bytes, std::int64_t fileCount, DateTime timestamp) override;
    QCoro::Task<bool> sendFolderTransferComplete(QString peerId, QString transferId) override;
    QCoro::Task<bool> sendJsonPacket(QString peerId, nlohmann::ordered_json packet) override;

    const LocalServiceIdentity& identity() const { return m_identity; }
    FakeStream<PeerLinkEvent>& events() { return m_events; }

    QHash<QString, bool> connectResult;
    // Null means that connects do not wait. The pointer does not own the gate, so the test has to
    // keep the gate alive.
    QPointer<Gate> connectGate;
    QSet<QString> connections;
    // Filled by the test alone; connectToPeer does not add a peer here while it waits at its gate.
    QSet<QString> connecting;
    QSet<QString> deadLinks;
    // Recalls have their own answer, so a test can let one fail while the other sends succeed.
    bool recallResult = true;
    bool sendResult = true;
    QList<TransferMessage> sentMessages;

private:
    FakeServiceLog& m_log;
    LocalServiceIdentity m_identity;
    Behaviour m_behaviour;
    int m_port = 0;
    FakeStream<PeerLinkEvent> m_events;
};

// Finds no peers by itself: the test emits the lists through peers(). Profile updates, scanning
// changes and forgotten peers are only logged.
class FakeDiscoveryService final : public DiscoveryServicePort {
public:
    FakeDiscoveryService(FakeServiceLog& log, LocalServiceIdentity identity, std::function<int()> linkPort)
        : m_log(log), m_identity(std::move(identity)), m_linkPort(std::move(linkPort)) {}

    QCoro::Task<void> start() override;
    void setActiveScanning(bool enabled) override {
        m_log.calls.append(QStringLiteral("discovery.activeScanning:") + QLatin1String(enabled ? "on" : "off"));
    }
    Subscription subscribePeers(std::function<void(const QList<DiscoveredPeer>&)> listener) override {
        return m_peers.subscribe(std::move(listener));
    }
    void setOnPermissionDenied(std::function<void()> callback) override { m_permissionDenied = std::move(callback); }
    void updateProfile(const QString& name, const QString& avatarAsset, const QString& image,
                       const QString& linkId) override {
        m_log.calls.append(QStringLiteral("discovery.updateProfile:") + name + QLatin1Char(':') + avatarAsset +
                           QLatin1Char(':') + image + QLatin1Char(':') + linkId);
    }
    void forgetPeer(const QString& id) override { m_log.calls.append(QStringLiteral("discovery.forget:") + id); }
    void dispose() override { m_log.calls.append(QStringLiteral("discovery.dispose")); }

    const LocalServiceIdentity& identity() const { return m_identity; }
    // The port as it was when start ran, or -1 if it has not run, which keeps "not started" apart
    // from a link port of 0. currentLinkPort() asks the callback afresh, so the two differ when
    // the port changes after the start.
    int linkPortSeenAtStart() const { return m_linkPortAtStart; }
    int currentLinkPort() const { return m_linkPort(); }
    FakeStream<QList<DiscoveredPeer>>& peers() { return m_peers; }
    // Plays a refused permission. It does nothing until the app has set a callback, and a later
    // callback replaces the earlier one.
    void reportPermissionDenied() const {
        if (m_permissionDenied) {
            m_permissionDenied();
        }
    }

private:
    FakeServiceLog& m_log;
    LocalServiceIdentity m_identity;
    // Called without a check for an empty function, so the fake must be given a real callback.
    std::function<int()> m_linkPort;
    std::function<void()> m_permissionDenied;
    int m_linkPortAtStart = -1;
    FakeStream<QList<DiscoveredPeer>> m_peers;
};

// Logs its disposal and passes on the notices that a test emits through events().
class FakeWebTransfer final : public WebTransferPort {
public:
    explicit FakeWebTransfer(FakeServiceLog& log) : m_log(log) {}
    Subscription subscribeEvents(std::function<void(const WebTransferNotice&)> listener) override {
        return m_events.subscribe(std::move(listener));
    }
    void dispose() override { m_log.calls.append(QStringLiteral("web.dispose")); }
    FakeStream<WebTransferNotice>& events() { return m_events; }

private:
    FakeServiceLog& m_log;
    FakeStream<WebTransferNotice> m_events;
};

// Makes the three fakes for one AppState and keeps pointers to them (owned by the state).
class FakeLanServices {
public:
    // One log for all three services, so a test can compare the order of calls between them, such
    // as "link.started" before "discovery.start".
    FakeServiceLog log;
    FakeLinkService::Behaviour linkBehaviour;
    // Null until the matching factory has run. The pointers do not own the fakes and are not reset
    // when the owner destroys them, so do not use them after that.
    FakeLinkService* link = nullptr;
    FakeDiscoveryService* discovery = nullptr;
    FakeWebTransfer* web = nullptr;

    AppStateServices services();
};
