#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/contact.h"
#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "state/contacts/contacts_data.h"
#include "utils/async_guard.h"

class Clock;
class ContactBook;
class ConversationMessages;
class IdentityMerges;
class LinkServicePort;
class QTimer;

// Turns discovery lists and link events into the peer list and link states the screens show:
// links opened on demand, reopened for conversation peers, tested with keepalives, and shown as
// lost only after a grace period.
class PeerLinks final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PeerLinks)

public:
    static constexpr int kDisconnectGraceMs = 2800;    // a link that comes back this soon never shows as lost
    static constexpr std::int64_t kRetryBaseMs = 2000; // first wait after a failed automatic connect
    static constexpr int kRetryMaxDoublings = 4;       // 2, 4, 8, 16 s ...
    static constexpr std::int64_t kRetryCapMs = 30000; // ... then never more than 30 s
    // Peers without a conversation whose records are kept once their link and listing are gone:
    // any LAN host can say hello under ever new ids, and each would stay (its stable id in the
    // history file too). Above the link cap, so a stranger just linked is not the one forgotten.
    static constexpr int kStrangerRecords = 512;

    struct Environment {
        std::function<bool()> isScanning;
        std::function<void()> notify;
        std::function<bool()> hasActiveFileTransfer;
        // Later parts of the state: the outgoing queue, interrupted transfers, incoming items.
        std::function<void(const QString& peerId)> drainQueuedTransfers;
        std::function<void(const QString& peerId)> markPeerTransfersInterrupted;
        std::function<void(const PeerLinkEvent& event)> handleIncomingMessage;
        std::function<void(const PeerLinkEvent& event)> handleIncomingFileTransfer;
        std::function<void(const DiscoveredPeer& peer)> peerSeen; // analytics
        // Discovery drops a peer given up on, so that its next sighting offers it again.
        std::function<void(const QString& peerId)> forgetDiscoveredPeer;
    };

    PeerLinks(ContactsData& data, ContactBook& contacts, IdentityMerges& merges, ConversationMessages& messages,
              LinkServicePort* link, const Clock& clock, Environment environment, int graceMs = kDisconnectGraceMs,
              QObject* parent = nullptr);
    ~PeerLinks() override;

    // Handlers of the two service streams.
    void handlePeerList(const QList<DiscoveredPeer>& peers);
    void handleLinkEvent(const PeerLinkEvent& event);

    PeerLinkState connectionStateFor(const QString& peerId) const { return m_data.linkStateFor(peerId); }
    QCoro::Task<bool> ensureConnected(QString peerId, bool forceReconnect = false);
    QCoro::Task<bool> connectToPeer(QString peerId);
    QCoro::Task<bool> connectToDiscoveredPeer(QString peerId, std::optional<DiscoveredPeer> peer, bool automatic);
    void scheduleAutoConnectRetry(const QString& peerId);
    void autoConnectConversationPeers();
    QCoro::Task<void> verifyDesktopConnections();
    QCoro::Task<void> markDisconnectedIfSocketDead(QString peerId);
    void markPeerConnected(const QString& peerId);
    void markPeerUnavailable(const QString& peerId);
    void refreshContactOnlineState(const QString& peerId);
    bool applyPeerLinkStateEvent(const PeerLinkEvent& event);

    std::optional<DiscoveredPeer> peerForConnection(const QString& peerId) const;
    std::optional<DiscoveredPeer> discoveredPeerForConnection(const QString& peerId) const;
    // The discovery list after deduplication; merges nothing.
    QList<DiscoveredPeer> availablePeers() const;
    // Lists each device once, under its canonical id. Only the peer-list handler passes
    // `mergeConversations`, which also merges the conversations of the ids found to be one device.
    QList<DiscoveredPeer> dedupePeersByStableIdentity(const QList<DiscoveredPeer>& peers,
                                                      bool mergeConversations = false) const;
    static QString discoveryPeersSignature(const QList<DiscoveredPeer>& peers);
    QList<Contact> discoverableContacts() const;

    std::optional<std::int64_t> nextAutoConnectAtMs(const QString& peerId) const;
    bool hasDisconnectGrace(const QString& peerId) const { return m_graceTimers.contains(peerId); }
    int strangerRecordsForTesting() const { return static_cast<int>(m_strangers.size()); }
    void cancelDisconnectGrace(const QString& peerId);
    // Cancels every grace timer; nothing acts afterwards.
    void dispose();

private:
    // One keepalive on the peer's link; false without a link service or when it fails.
    QCoro::Task<bool> keepaliveAnswered(QString peerId);
    void startDisconnectGrace(const QString& peerId);
    void graceEnded(const QString& peerId);
    void notify() const;
    void saveHistory();
    // A peer without a conversation got records here; the oldest strangers no longer in use go
    // once there are more than kStrangerRecords.
    void noteStranger(const QString& peerId);
    bool strangerInUse(const QString& peerId) const;
    void forgetStranger(const QString& peerId);

    ContactsData& m_data;
    ContactBook& m_contacts;
    IdentityMerges& m_merges;
    ConversationMessages& m_messages;
    LinkServicePort* m_link;
    const Clock& m_clock;
    Environment m_env;
    int m_graceMs;
    QHash<QString, QTimer*> m_graceTimers;
    std::deque<QString> m_strangers; // oldest first
    QSet<QString> m_strangerIds;
    AliveFlag m_alive;
};
