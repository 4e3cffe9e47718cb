/*
 * Two inputs drive this code: discovery lists, which rewrite peer records, contacts and the shown
 * list, and link events, which pass through the identity merge, the link state and the contact
 * before the message and transfer hooks run. All of it works on the shared ContactsData, so a
 * merge has to come before the writes that use the surviving id. Connect attempts are registered
 * in connectsInFlight, where later callers for the same id wait for the running one. Coroutines
 * take the alive token before they first wait and check it before they touch members again,
 * because dispose may have run meanwhile.
 */
#include "state/contacts/peer_links.h"

#include <QSet>
#include <QTimer>
#include <algorithm>

#include <qcoro/qcorosignal.h>

#include "state/contacts/contact_book.h"
#include "state/contacts/conversation_messages.h"
#include "state/contacts/identity_merges.h"
#include "state/contacts/pending_connect.h"
#include "state/ports/link_service_port.h"
#include "utils/clock.h"

namespace {

QStringList idsOf(const QList<DiscoveredPeer>& peers) {
    QStringList ids;
    for (const DiscoveredPeer& peer : peers) {
        ids.append(peer.id);
    }
    return ids;
}

// Ids with either prefix, in upper or lower case, may be paired by address in
// dedupePeersByStableIdentity.
bool isIosAddressPairingId(const QString& id) {
    return id.toLower().startsWith(QLatin1String("od-ios-")) ||
           id.trimmed().toLower().startsWith(QLatin1String("ios-"));
}

} // namespace

PeerLinks::PeerLinks(ContactsData& data, ContactBook& contacts, IdentityMerges& merges, ConversationMessages& messages,
                     LinkServicePort* link, const Clock& clock, Environment environment, int graceMs, QObject* parent)
    : QObject(parent), m_data(data), m_contacts(contacts), m_merges(merges), m_messages(messages), m_link(link),
      m_clock(clock), m_env(std::move(environment)), m_graceMs(graceMs) {}

// Clearing the alive flag here is what tells coroutines still waiting that the members are gone.
PeerLinks::~PeerLinks() {
    dispose();
}

void PeerLinks::notify() const {
    if (m_alive.alive() && m_env.notify) {
        m_env.notify();
    }
}

void PeerLinks::saveHistory() {
    m_messages.requestSave();
}

// The flag goes first, so that nothing started from here on notifies or changes state. A second
// call, as from the destructor after an explicit dispose, finds no timers left.
void PeerLinks::dispose() {
    m_alive.clear();
    for (QTimer* timer : std::as_const(m_graceTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    m_graceTimers.clear();
}

void PeerLinks::handlePeerList(const QList<DiscoveredPeer>& peers) {
    if (!m_alive.alive()) {
        return;
    }
    // The old ids and signature are taken now because the loop and the merges below change the
    // data they are compared with.
    const QStringList oldIds = idsOf(m_data.discoveredPeers);
    const QString oldSignature = discoveryPeersSignature(m_data.discoveredPeers);
    const QStringList newIds = idsOf(peers);
    bool identityMerged = false;
    bool stableIdsChanged = false;

    m_merges.noteListed(newIds); // an id listed keeps its conversation against claims
    QList<DiscoveredPeer> merged;
    for (const DiscoveredPeer& peer : peers) {
        if (const auto legacy = m_merges.legacyConversationIdForDiscoveredPeer(peer, newIds)) {
            const QString claimed = peer.stableDeviceId.trimmed();
            // A claim is counted under the stable id, so its move interval holds across changing
            // peer ids. A peer "p2" claiming "dev-7" uses "dev-7"; with no stable id, or one equal
            // to "p2", the old conversation id is the key.
            const QString key = claimed.isEmpty() || claimed == peer.id ? *legacy : claimed;
            // The merge stands left of the "or" so that an earlier true result does not skip it.
            identityMerged = m_merges.mergeClaimedIdentity(*legacy, peer.id, key) || identityMerged;
        }
        // Ids in linkProfileNamePeerIds do not take their name from discovery; the flag goes to
        // both the peer merge and the contact merge so that the two agree.
        const bool allowNameUpdate = !m_data.linkProfileNamePeerIds.contains(peer.id);
        const DiscoveredPeer result =
            m_contacts.mergePeerProfile(allowNameUpdate, m_data.knownPeers.find(peer.id), peer);
        m_merges.alignStableDeviceIdFromLegacyPeer(result);
        const QString stable = result.stableDeviceId.trimmed();
        // An id without a record reads as empty, so its first stable id counts as a change.
        // Repeats of the recorded value do not, which keeps a steady list from asking for a save
        // each time.
        if (!stable.isEmpty() && stable != m_data.stableDeviceIds().value(result.id) &&
            !m_merges.stableIdContested(result.id, stable)) {
            m_data.stableDeviceIds().insert(result.id, stable);
            stableIdsChanged = true;
        }
        merged.append(result);
        m_data.knownPeers.insert(result.id, result);
        m_contacts.syncPeerProfileIfNeeded(result);
        m_data.contacts.insert(result.id, m_contacts.mergeContact(m_data.contacts.find(result.id),
                                                                  m_contacts.peerToContact(result),
                                                                  !result.hasAvatarImageBase64, allowNameUpdate));
        // Every listed peer gets records here, with or without a conversation, so each must enter
        // the queue that bounds the strangers.
        noteStranger(result.id);
    }
    for (const QString& id : newIds) {
        if (oldIds.contains(id)) {
            continue;
        }
        // An id that comes back starts its failure count at zero: its next failed automatic
        // connect waits kRetryBaseMs again.
        m_data.autoConnectRetries.remove(id);
        m_data.autoConnectTried.remove(id);
        // Only ids absent from the previous list reach this, so the hook does not fire on every
        // refresh.
        if (const DiscoveredPeer* known = m_data.knownPeers.find(id); known && m_env.peerSeen) {
            m_env.peerSeen(*known);
        }
    }
    // The list is stored before the peers that left are refreshed, so that their online state
    // follows the new list.
    m_data.discoveredPeers = merged;
    for (const QString& id : oldIds) {
        if (newIds.contains(id)) {
            continue;
        }
        // A link can outlive its listing, so a peer still connected keeps its state when it drops
        // out of discovery.
        if (m_data.hasConversation(id) && m_data.linkStateFor(id) != PeerLinkState::connected) {
            m_data.linkStates.insert(id, PeerLinkState::disconnected);
            m_data.autoConnectTried.remove(id);
        }
        refreshContactOnlineState(id);
    }
    identityMerged = m_merges.mergeDuplicateConversationIdentities() || identityMerged;
    // The full list was needed for the refreshes above; from here on the deduplicated one is used,
    // so the automatic connects below look up peers in the list that is shown.
    m_data.discoveredPeers = dedupePeersByStableIdentity(merged, true);
    if (identityMerged || stableIdsChanged) {
        saveHistory();
    }
    autoConnectConversationPeers();
    if (discoveryPeersSignature(m_data.discoveredPeers) != oldSignature || identityMerged || stableIdsChanged) {
        notify();
    }
}

// Pairs peers in two ways: iOS pairing ids by address, then the remaining ids by claimed stable
// id. Although const, it changes conversations through m_merges when mergeConversations is set.
QList<DiscoveredPeer> PeerLinks::dedupePeersByStableIdentity(const QList<DiscoveredPeer>& peers,
                                                             bool mergeConversations) const {
    OrderedMap<DiscoveredPeer> byAddress;
    OrderedMap<DiscoveredPeer> byKey;
    QList<DiscoveredPeer> withoutKey;
    // An address is the host's own; a stable id (`key`) is only what it claims.
    const auto mergeIfAsked = [&](const QString& from, const QString& to, const QString& key) {
        if (!mergeConversations || from == to) {
            return;
        }
        // An empty key selects the merge without claim checks; a stable id goes through the one
        // that can refuse.
        if (key.isEmpty()) {
            m_merges.mergeConversationIdentity(from, to);
        } else {
            m_merges.mergeClaimedIdentity(from, to, key);
        }
    };
    for (const DiscoveredPeer& peer : peers) {
        const QString stable = peer.stableDeviceId.trimmed();
        // A stable id equal to the peer's own id links it to no other id, so it is treated as
        // absent.
        const QString key = stable.isEmpty() || stable == peer.id ? QString() : stable;
        const QString address = peer.address.trimmed();
        if (peer.platform == DevicePlatform::ios && !address.isEmpty() && isIosAddressPairingId(peer.id)) {
            if (const DiscoveredPeer* existing = byAddress.find(address)) {
                const bool existingLegacy = existing->id.toLower().startsWith(QLatin1String("od-ios-"));
                const bool peerLegacy = peer.id.toLower().startsWith(QLatin1String("od-ios-"));
                // Only ids of different kinds are joined by address: "od-ios-a" and "ios-b" at one
                // address form a pair, while two "od-ios-" ids there go on to the stable id step.
                if (existingLegacy != peerLegacy) {
                    // Copied because the insert below can overwrite the entry that existing points
                    // to.
                    const DiscoveredPeer kept = *existing;
                    const QString canonical = m_merges.pickCanonicalContactId({kept.id, peer.id});
                    if (canonical == peer.id) {
                        byAddress.insert(address, peer);
                    }
                    mergeIfAsked(canonical == peer.id ? kept.id : peer.id, canonical, QString());
                    continue;
                }
            } else {
                byAddress.insert(address, peer);
            }
        }
        if (key.isEmpty()) {
            withoutKey.append(peer);
            continue;
        }
        const DiscoveredPeer* existing = byKey.find(key);
        if (!existing) {
            byKey.insert(key, peer);
            continue;
        }
        // A copy again, since the insert further down may replace this entry.
        const DiscoveredPeer kept = *existing;
        const QString canonical = m_merges.pickCanonicalContactId({kept.id, peer.id});
        const QString from = canonical == peer.id ? kept.id : peer.id;
        // Asked even when nothing is to be merged, so that availablePeers and the peer-list
        // handler separate the same hosts.
        if (m_merges.keepsAgainstClaim(from, canonical, key)) {
            withoutKey.append(peer); // a copied stable id: two hosts, both listed
            continue;
        }
        if (canonical == peer.id) {
            byKey.insert(key, peer);
        }
        mergeIfAsked(from, canonical, key);
    }
    QList<DiscoveredPeer> result;
    QSet<QString> seen;
    for (const QList<DiscoveredPeer>& group : {byAddress.values(), byKey.values(), withoutKey}) {
        for (const DiscoveredPeer& peer : group) {
            // A peer can sit in the address group and in one of the others as well; the first
            // occurrence is kept.
            if (!seen.contains(peer.id)) {
                seen.insert(peer.id);
                result.append(peer);
            }
        }
    }
    // Newest first; equal times by id so that the list does not jump.
    std::stable_sort(result.begin(), result.end(), [](const DiscoveredPeer& a, const DiscoveredPeer& b) {
        if (a.lastSeen != b.lastSeen) {
            return a.lastSeen > b.lastSeen;
        }
        return a.id < b.id;
    });
    return result;
}

QList<DiscoveredPeer> PeerLinks::availablePeers() const {
    return dedupePeersByStableIdentity(m_data.discoveredPeers);
}

// Decides whether a new list is worth a notification. lastSeen is left out, so a mere new sighting
// changes nothing, and the sort makes the order of the peers irrelevant.
QString PeerLinks::discoveryPeersSignature(const QList<DiscoveredPeer>& peers) {
    QStringList parts;
    for (const DiscoveredPeer& peer : peers) {
        parts.append(QStringList{peer.id, peer.stableDeviceId, peer.name, peer.address, QString::number(peer.port),
                                 peer.avatarImageHash,
                                 peer.hasAvatarImageBase64 ? QStringLiteral("true") : QStringLiteral("false")}
                         .join(QLatin1Char('|')));
    }
    parts.sort();
    return parts.join(QLatin1Char(';'));
}

QList<Contact> PeerLinks::discoverableContacts() const {
    // Without the hook, scanning counts as off and nothing is offered.
    if (!m_env.isScanning || !m_env.isScanning()) {
        return {};
    }
    const QStringList available = idsOf(availablePeers());
    QList<Contact> contacts = m_contacts.sortedContacts();
    // Filtering the sorted contacts, rather than looking up each peer, preserves their order.
    contacts.removeIf([&](const Contact& contact) { return !available.contains(contact.id); });
    return contacts;
}

void PeerLinks::handleLinkEvent(const PeerLinkEvent& event) {
    if (!m_alive.alive()) {
        return;
    }
    // A merge is saved even if the event is then dropped as a disconnect or an empty repeat.
    if (m_merges.mergeConversationIdentityFromEvent(event)) {
        saveHistory();
    }
    // False stops here for a disconnect, which only starts the grace timer, and for a repeated
    // connected event that brings nothing new.
    if (!applyPeerLinkStateEvent(event)) {
        return;
    }
    // A stable id the merge rule refused this id is not recorded for it here either: the next
    // load would join the two conversations by it.
    m_contacts.mergeContactFromEvent(
        event, !m_merges.stableIdContested(event.peerId, event.stableDeviceId.value_or(QString()).trimmed()));
    noteStranger(event.peerId);
    refreshContactOnlineState(event.peerId);
    // A repeated connected event with content gets here too, so traffic on a standing link also
    // prompts the queue.
    if (event.state == PeerLinkState::connected && m_env.drainQueuedTransfers) {
        m_env.drainQueuedTransfers(event.peerId);
    }
    if (event.message && m_env.handleIncomingMessage) {
        m_env.handleIncomingMessage(event);
    }
    if (event.fileTransfer && m_env.handleIncomingFileTransfer) {
        m_env.handleIncomingFileTransfer(event);
    }
    // A running transfer must not rebuild the screens once per chunk.
    const bool chunkTraffic = event.fileTransfer && (event.fileTransfer->type == FileTransferEventType::chunk ||
                                                     event.fileTransfer->type == FileTransferEventType::chunkAck);
    if (!chunkTraffic) {
        notify();
    }
}

// Returns whether the caller should process the event further. A disconnect does not touch the
// stored state, so the peer goes on showing its earlier state until graceEnded.
bool PeerLinks::applyPeerLinkStateEvent(const PeerLinkEvent& event) {
    if (event.state == PeerLinkState::disconnected) {
        startDisconnectGrace(event.peerId);
        return false;
    }
    // Only a link held again ends the grace: a connect attempt, its failure or the lines the lost
    // socket read before its end do not, or the loss would wait for every transfer's own time-out.
    if (!m_link || m_link->hasConnection(event.peerId)) {
        cancelDisconnectGrace(event.peerId);
    }
    // During the grace the state is still connected, so a link that returns in time lands here: a
    // bare event yields false and the screens never see the gap, while one carrying a message, for
    // instance, yields true.
    if (event.state == PeerLinkState::connected && m_data.linkStateFor(event.peerId) == PeerLinkState::connected) {
        return event.message || event.fileTransfer || event.name || event.avatarAsset || event.avatarImageBase64 ||
               event.avatarImageIncluded || event.deviceName || event.platform;
    }
    m_data.linkStates.insert(event.peerId, event.state);
    return true;
}

// m_strangerIds mirrors the queue and keeps an id from entering twice; the two must change
// together.
void PeerLinks::noteStranger(const QString& peerId) {
    if (m_data.hasConversation(peerId) || m_strangerIds.contains(peerId)) {
        return;
    }
    m_strangers.push_back(peerId);
    m_strangerIds.insert(peerId);
    // A few a time, so that one event never walks them all: strangers still in use go to the back.
    constexpr int kLookedAtPerNote = 4;
    // With 513 queued and the oldest unused, one look brings the count back to 512. If the four
    // looked at are all in use, the queue stays above the limit until a later note.
    for (int looked = 0; looked < kLookedAtPerNote && m_strangers.size() > std::size_t{kStrangerRecords}; ++looked) {
        const QString oldest = m_strangers.front();
        m_strangers.pop_front();
        // An id is queued while it has no conversation but may gain one later; that is noticed
        // only when it reaches the front.
        if (m_data.hasConversation(oldest)) {
            m_strangerIds.remove(oldest); // its records are a conversation's now
        } else if (strangerInUse(oldest)) {
            m_strangers.push_back(oldest);
        } else {
            m_strangerIds.remove(oldest);
            forgetStranger(oldest);
        }
    }
}

// Any one of these means other code may still read the records: a running grace, a connect under
// way, a listing, an open screen or a link.
bool PeerLinks::strangerInUse(const QString& peerId) const {
    return m_graceTimers.contains(peerId) || m_data.connectsInFlight.contains(peerId) ||
           m_data.discoveredPeer(peerId) != nullptr || m_data.selectedContactId == peerId ||
           m_data.viewingContactIds.contains(peerId) ||
           (m_link != nullptr && (m_link->hasConnection(peerId) || m_link->isConnecting(peerId)));
}

// Meant for ids that have no conversation and that strangerInUse has just cleared, as noteStranger
// checks before calling.
void PeerLinks::forgetStranger(const QString& peerId) {
    // Trust is the user's own choice and stays.
    m_data.forgetPeerRecords(peerId);
    m_data.avatarSyncPeerIds.remove(peerId);
    m_data.unreadCounts.remove(peerId);
    m_data.forgetAutoConnect(peerId);
}

void PeerLinks::startDisconnectGrace(const QString& peerId) {
    // A second disconnect restarts the wait: with a 2800 ms grace, events at 0 and 1000 ms end it
    // at 3800 ms. Without this the older timer would still fire.
    cancelDisconnectGrace(peerId);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(m_graceMs);
    // The id is captured by value, since the caller's reference may be gone when the timer fires.
    connect(timer, &QTimer::timeout, this, [this, peerId]() { graceEnded(peerId); });
    m_graceTimers.insert(peerId, timer);
    timer->start();
}

void PeerLinks::cancelDisconnectGrace(const QString& peerId) {
    if (QTimer* timer = m_graceTimers.take(peerId)) {
        timer->stop();
        // Deletion is deferred because graceEnded gets here from this timer's own timeout signal.
        timer->deleteLater();
    }
}

void PeerLinks::graceEnded(const QString& peerId) {
    cancelDisconnectGrace(peerId);
    // The link may have come back without an event that cancelled the timer, so the service is
    // asked once more.
    if (!m_alive.alive() || (m_link && m_link->hasConnection(peerId))) {
        return;
    }
    // The transfers of the lost link cannot go on, whether or not a new connect is under way: they
    // end now, and a link that connect makes starts afresh. What is shown is left to that connect.
    if (!m_link || !m_link->isConnecting(peerId)) {
        m_data.linkStates.insert(peerId, PeerLinkState::disconnected);
    }
    if (m_env.markPeerTransfersInterrupted) {
        m_env.markPeerTransfersInterrupted(peerId);
    }
    // Reads the state written above, so it has to follow it.
    refreshContactOnlineState(peerId);
    notify();
}

// The id is taken by value, as in the other coroutines here, because a reference could dangle
// across the wait.
QCoro::Task<bool> PeerLinks::keepaliveAnswered(QString peerId) {
    if (!m_link) {
        co_return false;
    }
    try {
        auto keepalive = m_link->verifyConnection(peerId);
        const bool answered = co_await keepalive;
        co_return answered;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Joins a running attempt, else tests an existing link, else dials the peer. True means that a
// link answered or was made. An automatic attempt stays silent while it runs and sets a retry wait
// when it fails.
QCoro::Task<bool> PeerLinks::connectToDiscoveredPeer(QString peerId, std::optional<DiscoveredPeer> peer,
                                                     bool automatic) {
    const auto alive = m_alive.token();
    if (const std::shared_ptr<PendingConnect> pending = m_data.connectsInFlight.value(peerId)) {
        // A finished attempt will not signal again, so waiting on it would never end. The local
        // shared pointer keeps it readable after its entry has left the map.
        if (!pending->isDone()) {
            auto finished = qCoro(pending.get(), &PendingConnect::finished);
            co_await finished;
        }
        co_return pending->result();
    }
    if (!m_link) {
        co_return false;
    }
    // Either sign of a link is only a hint; the keepalive decides, and an unanswered one falls
    // through to a new connect.
    if (m_data.linkStateFor(peerId) == PeerLinkState::connected || m_link->hasConnection(peerId)) {
        auto keepalive = keepaliveAnswered(peerId);
        const bool answered = co_await keepalive;
        if (!alive) {
            co_return false;
        }
        if (answered) {
            markPeerConnected(peerId);
            notify();
            co_return true;
        }
    }
    if (!peer) {
        markPeerUnavailable(peerId);
        co_return false;
    }
    if (!automatic) {
        m_data.linkStates.insert(peerId, PeerLinkState::connecting);
        notify();
    }
    const auto pending = std::make_shared<PendingConnect>();
    m_data.connectsInFlight.insert(peerId, pending);
    bool ok = false;
    try {
        auto starting = m_link->start();
        co_await starting;
        // dispose may have run while the service was starting, in which case no connect is begun.
        if (alive) {
            auto connecting = m_link->connectToPeer(*peer);
            ok = co_await connecting;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!alive) {
        // Callers waiting on this attempt are released even after dispose; nothing but the local
        // pending object is touched.
        pending->finish(ok);
        co_return ok;
    }
    // markPeerUnavailable may have removed the entry during the wait and a newer attempt taken its
    // place, so only this attempt's own entry is removed.
    if (m_data.connectsInFlight.value(peerId) == pending) {
        m_data.connectsInFlight.remove(peerId);
    }
    // A failed dial is no failure if the peer has meanwhile linked, or is linking, by another
    // route.
    if (!ok && !m_link->hasConnection(peerId) && !m_link->isConnecting(peerId)) {
        if (automatic) {
            scheduleAutoConnectRetry(peerId);
        } else {
            // A failed manual attempt leaves no wait behind, so the next automatic pass may try
            // the peer at once.
            m_data.nextAutoConnectAtMs.remove(peerId);
        }
        m_data.linkStates.insert(peerId, automatic ? PeerLinkState::disconnected : PeerLinkState::failed);
        refreshContactOnlineState(peerId);
        notify();
    }
    const bool linked = ok || m_link->hasConnection(peerId);
    // Released last, so that waiting callers find the map and the link state up to date. On
    // success the connected state is not written here but by the link event.
    pending->finish(linked);
    co_return linked;
}

// The peer may be absent here; the attempt can still succeed if a standing link answers its
// keepalive.
QCoro::Task<bool> PeerLinks::connectToPeer(QString peerId) {
    return connectToDiscoveredPeer(peerId, peerForConnection(peerId), false);
}

QCoro::Task<bool> PeerLinks::ensureConnected(QString peerId, bool forceReconnect) {
    const auto alive = m_alive.token();
    if (forceReconnect) {
        if (m_link) {
            // Forcing skips the keepalive: even a working link is dropped and made anew.
            m_link->dropConnection(peerId);
        }
        m_data.linkStates.insert(peerId, PeerLinkState::disconnected);
        notify();
    } else if (m_data.linkStateFor(peerId) == PeerLinkState::connected || (m_link && m_link->hasConnection(peerId))) {
        auto keepalive = keepaliveAnswered(peerId);
        const bool answered = co_await keepalive;
        if (!alive) {
            co_return false;
        }
        if (answered) {
            markPeerConnected(peerId);
            co_return true;
        }
        // Left as connected, the state alone would make the connect below run another keepalive
        // first.
        m_data.linkStates.insert(peerId, PeerLinkState::disconnected);
        notify();
    }
    if (peerForConnection(peerId)) {
        auto attempt = connectToPeer(peerId);
        const bool linked = co_await attempt;
        co_return linked;
    }
    markPeerUnavailable(peerId);
    co_return false;
}

void PeerLinks::scheduleAutoConnectRetry(const QString& peerId) {
    const int count = m_data.autoConnectRetries.value(peerId, 0);
    m_data.autoConnectRetries.insert(peerId, count + 1);
    // The first failure waits 2000 << 0 = 2000 ms and the fourth 16000 ms; the fifth gives 32000,
    // cut to 30000. Limiting the shift keeps a long run of failures from overflowing.
    const std::int64_t wait = std::min(kRetryBaseMs << std::min(count, kRetryMaxDoublings), kRetryCapMs);
    m_data.nextAutoConnectAtMs.insert(peerId, m_clock.steadyMillis() + wait);
}

std::optional<std::int64_t> PeerLinks::nextAutoConnectAtMs(const QString& peerId) const {
    const auto found = m_data.nextAutoConnectAtMs.constFind(peerId);
    // No entry means no wait: autoConnectConversationPeers takes such a peer as due.
    if (found == m_data.nextAutoConnectAtMs.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void PeerLinks::autoConnectConversationPeers() {
    if (!m_alive.alive()) {
        return;
    }
    const std::int64_t now = m_clock.steadyMillis();
    m_data.autoConnectTried.clear();
    // The loop runs over its own list because the attempts it starts change the shared data before
    // they first wait.
    const QStringList ids = m_data.conversationIds();
    for (const QString& id : ids) {
        const PeerLinkState state = m_data.linkStateFor(id);
        if (state == PeerLinkState::connected || state == PeerLinkState::connecting) {
            continue;
        }
        // Only peers discovery lists now are dialled; the fallback to known peers is left to
        // connects made on request.
        const auto peer = discoveredPeerForConnection(id);
        if (!peer) {
            // With the peer no longer listed, an earlier failure is shown as plain offline, and
            // its wait is dropped so that a new listing is tried at once.
            if (state == PeerLinkState::failed) {
                m_data.linkStates.insert(id, PeerLinkState::disconnected);
                refreshContactOnlineState(id);
            }
            m_data.nextAutoConnectAtMs.remove(id);
            m_data.autoConnectTried.remove(id);
            continue;
        }
        const auto next = nextAutoConnectAtMs(id);
        if (!m_data.autoConnectTried.contains(id) && (!next || *next <= now)) {
            m_data.autoConnectTried.insert(id);
            connectToDiscoveredPeer(id, peer, true); // not awaited: peers are tried side by side
        }
    }
}

QCoro::Task<void> PeerLinks::verifyDesktopConnections() {
    const auto alive = m_alive.token();
    if (!alive || !m_link || !m_link->hasConnections() ||
        (m_env.hasActiveFileTransfer && m_env.hasActiveFileTransfer())) {
        co_return;
    }
    // A sweep that throws is passed over, so the automatic connects below still run.
    try {
        auto sweep = m_link->verifyAllConnections();
        co_await sweep;
    } catch (const std::exception&) {
    }
    if (!alive) {
        co_return;
    }
    autoConnectConversationPeers();
}

QCoro::Task<void> PeerLinks::markDisconnectedIfSocketDead(QString peerId) {
    const auto alive = m_alive.token();
    bool answered = false;
    // A peer with no sign of a link skips the keepalive and goes straight to disconnected.
    if (m_data.linkStateFor(peerId) == PeerLinkState::connected || (m_link && m_link->hasConnection(peerId))) {
        auto keepalive = keepaliveAnswered(peerId);
        answered = co_await keepalive;
    }
    if (!alive || answered) {
        co_return;
    }
    m_data.linkStates.insert(peerId, PeerLinkState::disconnected);
    notify();
}

void PeerLinks::markPeerConnected(const QString& peerId) {
    m_data.linkStates.insert(peerId, PeerLinkState::connected);
    // Ends the backoff, so a later loss starts again from the shortest wait.
    m_data.nextAutoConnectAtMs.remove(peerId);
    m_data.autoConnectRetries.remove(peerId);
    if (const Contact* contact = m_data.contacts.find(peerId)) {
        m_data.contacts.insert(peerId, contact->copyWith(PeerLinkState::connected, true, DateTime::nowLocal(m_clock)));
    }
    // The hook comes last, so it finds the state and the contact already connected.
    if (m_env.drainQueuedTransfers) {
        m_env.drainQueuedTransfers(peerId);
    }
}

void PeerLinks::markPeerUnavailable(const QString& peerId) {
    m_data.linkStates.insert(peerId, PeerLinkState::disconnected);
    // Without this, peerForConnection would go on handing out the record of the peer just given
    // up. The contact itself stays.
    m_data.knownPeers.remove(peerId);
    m_data.connectsInFlight.remove(peerId);
    m_data.nextAutoConnectAtMs.remove(peerId);
    m_data.autoConnectTried.remove(peerId);
    // Must precede the refresh below, which would count a conversation peer still listed as
    // online.
    m_data.discoveredPeers.removeIf([&](const DiscoveredPeer& peer) { return peer.id == peerId; });
    // Discovery publishes only what changes: a peer that is still there would never come back.
    if (m_env.forgetDiscoveredPeer) {
        m_env.forgetDiscoveredPeer(peerId);
    }
    refreshContactOnlineState(peerId);
    notify();
}

// Online means connected, or listed with a conversation and not failed. A conversation peer that
// is listed but disconnected thus shows as online, while a listed stranger does not. Offline peers
// keep their last activity time.
void PeerLinks::refreshContactOnlineState(const QString& peerId) {
    const Contact* contact = m_data.contacts.find(peerId);
    if (!contact) {
        return;
    }
    const PeerLinkState state = connectionStateFor(peerId);
    const bool online =
        state == PeerLinkState::connected ||
        (m_data.hasConversation(peerId) && m_data.discoveredPeer(peerId) && state != PeerLinkState::failed);
    const DateTime activity = online ? DateTime::nowLocal(m_clock) : contact->lastActivity;
    m_data.contacts.insert(peerId, contact->copyWith(state, online, activity));
}

std::optional<DiscoveredPeer> PeerLinks::discoveredPeerForConnection(const QString& peerId) const {
    if (const DiscoveredPeer* peer = m_data.discoveredPeer(peerId)) {
        return *peer;
    }
    // Finds a device now listed under another id: if "a" is recorded with stable id "dev-7" and
    // "b" is listed with it, "b" is returned. The result's id can therefore differ from peerId,
    // under which the caller keeps its state.
    const QString stable = m_data.stableDeviceIds().value(peerId).trimmed();
    if (!stable.isEmpty()) {
        for (const DiscoveredPeer& peer : m_data.discoveredPeers) {
            if (peer.stableDeviceId.trimmed() == stable) {
                return peer;
            }
        }
    }
    return std::nullopt;
}

// A listed peer is preferred because its address is current; the known record may date from an
// earlier sighting.
std::optional<DiscoveredPeer> PeerLinks::peerForConnection(const QString& peerId) const {
    if (auto peer = discoveredPeerForConnection(peerId)) {
        return peer;
    }
    if (const DiscoveredPeer* known = m_data.knownPeers.find(peerId)) {
        return *known;
    }
    return std::nullopt;
}
