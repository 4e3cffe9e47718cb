#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "models/contact.h"
#include "models/date_time.h"
#include "models/discovered_peer.h"
#include "models/peer_link_state.h"
#include "state/history/history_data.h"
#include "utils/ordered_map.h"

class PendingConnect;

// What the state knows about peers, links and conversations. The link, contact and identity-merge
// components share one instance and each changes the parts its rules name; nothing here waits.
// The conversations' registry (ids, stable device ids, creation times) is the history's own, so
// that "messages.json" always keeps what these components decide.
struct ContactsData {
    ContactsData() = default;
    ContactsData(const ContactsData&) = delete;
    ContactsData& operator=(const ContactsData&) = delete;

    QString localPeerId;
    // The history that keeps the registry; without one the registry lives here.
    HistoryData* history = &m_ownHistory;

    QStringList& conversationIds() { return history->conversationIds; } // insertion-ordered set
    const QStringList& conversationIds() const { return history->conversationIds; }
    OrderedMap<QString>& stableDeviceIds() { return history->stableDeviceIds; }
    const OrderedMap<QString>& stableDeviceIds() const { return history->stableDeviceIds; }
    OrderedMap<DateTime>& conversationCreatedAt() { return history->conversationCreatedAt; }
    const OrderedMap<DateTime>& conversationCreatedAt() const { return history->conversationCreatedAt; }

    // Links.
    QList<DiscoveredPeer> discoveredPeers; // after merging and deduplication, newest first
    QHash<QString, PeerLinkState> linkStates;
    QHash<QString, std::shared_ptr<PendingConnect>> connectsInFlight;
    QHash<QString, std::int64_t> nextAutoConnectAtMs; // steady clock
    QSet<QString> autoConnectTried;
    QHash<QString, int> autoConnectRetries;

    // Conversations and contacts.
    OrderedMap<Contact> contacts;
    OrderedMap<DiscoveredPeer> knownPeers;
    QHash<QString, bool> trustedPeers;
    QHash<QString, int> unreadCounts;
    QSet<QString> viewingContactIds;
    std::optional<QString> selectedContactId;
    QSet<QString> linkProfileNamePeerIds;
    QSet<QString> avatarSyncPeerIds;

    // Not blank, not "unknown", not this device.
    bool isValidConversationId(const QString& id) const {
        const QString trimmed = id.trimmed();
        return !trimmed.isEmpty() && id != QLatin1String("unknown") && id != localPeerId;
    }
    PeerLinkState linkStateFor(const QString& id) const { return linkStates.value(id, PeerLinkState::disconnected); }
    bool hasConversation(const QString& id) const { return history->hasConversation(id); }
    void addConversationId(const QString& id) { history->registerConversationId(id); }
    bool removeConversationId(const QString& id) { return history->unregisterConversationId(id); }
    const DiscoveredPeer* discoveredPeer(const QString& id) const {
        for (const DiscoveredPeer& peer : discoveredPeers) {
            if (peer.id == id) {
                return &peer;
            }
        }
        return nullptr;
    }
    // Forgets what a peer's hellos and listings left: its contact, stable id, name mark, link
    // state and known address. Trust, unread counts and the rest are the callers' to keep or drop.
    void forgetPeerRecords(const QString& id) {
        contacts.remove(id);
        stableDeviceIds().remove(id);
        linkProfileNamePeerIds.remove(id);
        linkStates.remove(id);
        knownPeers.remove(id);
    }
    // Forgets the automatic-connect bookkeeping of one peer.
    void forgetAutoConnect(const QString& id) {
        nextAutoConnectAtMs.remove(id);
        autoConnectTried.remove(id);
        autoConnectRetries.remove(id);
    }

private:
    HistoryData m_ownHistory;
};
