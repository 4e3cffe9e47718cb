/*
 * Decides when two conversation ids stand for one device and folds the records of one into the
 * other. A shared stable id is only a claim made by a peer, so that route passes mayMoveClaimed,
 * which weighs presence, recent sightings and earlier moves. The older iOS ids are paired by
 * address and platform instead. Both routes end in mergeConversationIdentity, which rewrites the
 * shared ContactsData and the message lists. noteSeen and noteListed supply the sightings, so they
 * have to be called as peers come and go for the guard to hold.
 */
#include "state/contacts/identity_merges.h"

#include <algorithm>
#include <iterator>

#include "state/contacts/contact_book.h"
#include "state/contacts/conversation_messages.h"
#include "utils/clock.h"

namespace {

// Entries past this many are pruned of what is too old to matter.
constexpr qsizetype kIdentityMergeBookkeepingPrune = 1024;

} // namespace

IdentityMerges::IdentityMerges(ContactsData& data, ConversationMessages& messages, const ContactBook& contacts,
                               const Clock& clock)
    : m_data(data), m_messages(messages), m_contacts(contacts), m_clock(clock) {}

void IdentityMerges::noteSeen(const QString& id) {
    // Only what a claim could take is guarded: strangers' ids do not fill this.
    if (!m_lastSeenMs.contains(id) && !holdsConversation(id)) {
        return;
    }
    const std::int64_t now = m_clock.steadyMillis();
    // Pruning runs only when a new id would join a full map. It drops entries too old to block a
    // claim, so the map can still grow past the threshold while its entries are recent.
    if (m_lastSeenMs.size() >= kIdentityMergeBookkeepingPrune && !m_lastSeenMs.contains(id)) {
        for (auto it = m_lastSeenMs.begin(); it != m_lastSeenMs.end();) {
            it = now - it.value() >= kRecentlySeenMs ? m_lastSeenMs.erase(it) : std::next(it);
        }
    }
    m_lastSeenMs.insert(id, now);
}

// Ids of the previous list are stamped before it is replaced, so the guarded time starts when a
// peer leaves the list, not when it first appeared. A peer listed at 0 and missing from the call
// at 5000 counts as seen at 5000.
void IdentityMerges::noteListed(const QStringList& ids) {
    for (const QString& id : std::as_const(m_listed)) {
        noteSeen(id); // listed until now
    }
    m_listed.clear();
    for (const QString& id : ids) {
        noteSeen(id);
        m_listed.insert(id);
    }
}

// Either sign is enough: a message list can exist for an id that is not among the conversation
// ids.
bool IdentityMerges::holdsConversation(const QString& id) const {
    return m_data.hasConversation(id) || !m_messages.messagesFor(id).isEmpty();
}

// Says whether the holder of stable id `key` may give its conversation in `from` to the claimant
// `to`. The tests run in order: presence refuses even when nothing is stored, an id without a
// conversation then passes, and only a stored conversation is held to the two time limits.
bool IdentityMerges::mayMoveClaimed(const QString& from, const QString& to, const QString& key) const {
    if (from == to) {
        return true;
    }
    // A host that is there now is not the newcomer, whatever the newcomer claims.
    const PeerLinkState state = m_data.linkStateFor(from);
    if (state == PeerLinkState::connected || state == PeerLinkState::connecting || m_listed.contains(from) ||
        m_data.discoveredPeer(from)) {
        return false;
    }
    if (!holdsConversation(from)) {
        return true; // nothing to take
    }
    const std::int64_t now = m_clock.steadyMillis();
    if (const auto seen = m_lastSeenMs.constFind(from); seen != m_lastSeenMs.cend() && now - *seen < kRecentlySeenMs) {
        return false;
    }
    // A key that has just moved a conversation may go on moving to the same id, but not to another
    // until the interval is over. If K moved one to B at 1000, a move to C is refused before 1000
    // + kClaimedMoveIntervalMs, while one to B is not refused by this test.
    if (const auto moved = m_claimedMoves.constFind(key);
        moved != m_claimedMoves.cend() && moved->to != to && now - moved->atMs < kClaimedMoveIntervalMs) {
        return false;
    }
    return true;
}

// True only where there is a conversation to lose: an id without one is not kept, even if
// mayMoveClaimed refuses because its peer is present.
bool IdentityMerges::keepsAgainstClaim(const QString& from, const QString& to, const QString& key) const {
    return from != to && holdsConversation(from) && !mayMoveClaimed(from, to, key);
}

bool IdentityMerges::mergeClaimedIdentity(const QString& from, const QString& to, const QString& key) {
    if (from == to || !mayMoveClaimed(from, to, key)) {
        return false;
    }
    // This has to be asked before the merge, which empties `from`. A merge that carries no
    // conversation does not start the interval for the key.
    if (holdsConversation(from)) {
        const std::int64_t now = m_clock.steadyMillis();
        if (m_claimedMoves.size() >= kIdentityMergeBookkeepingPrune && !m_claimedMoves.contains(key)) {
            for (auto it = m_claimedMoves.begin(); it != m_claimedMoves.end();) {
                it = now - it.value().atMs >= kClaimedMoveIntervalMs ? m_claimedMoves.erase(it) : std::next(it);
            }
        }
        m_claimedMoves.insert(key, ClaimedMove{to, now});
    }
    const bool changed = mergeConversationIdentity(from, to);
    // The order matters: noteSeen passes over an untracked id without a conversation, and `to` may
    // have gained its first one in the merge.
    noteSeen(to); // the claimant is here now; what it holds is guarded from here on
    return changed;
}

// Only asks and changes nothing. The stored ids are trimmed for the comparison but `stable` is
// not, so callers pass it trimmed.
bool IdentityMerges::stableIdContested(const QString& claimant, const QString& stable) const {
    if (stable.isEmpty()) {
        return false;
    }
    const OrderedMap<QString>& stableIds = m_data.stableDeviceIds();
    for (const QString& other : stableIds.keys()) {
        if (other != claimant && stableIds.find(other)->trimmed() == stable &&
            keepsAgainstClaim(other, claimant, stable)) {
            return true;
        }
    }
    return false;
}

bool IdentityMerges::isLegacyIosPeerId(const QString& id) {
    const QString lower = id.toLower();
    return lower == QLatin1String("od-ios-simulator") || lower.startsWith(QLatin1String("od-ios-"));
}

// Excludes the legacy form, so an id has at most one of the two forms; the pairing by address
// relies on that.
bool IdentityMerges::isBonjourStyleIosPeerId(const QString& id) {
    return !id.trimmed().isEmpty() && !isLegacyIosPeerId(id) &&
           ContactBook::platformFromPeerId(id) == DevicePlatform::ios;
}

std::optional<QString> IdentityMerges::contactIpAddress(const QString& id) const {
    const Contact* contact = m_data.contacts.find(id);
    std::optional<QString> address;
    if (contact && contact->ipAddress) {
        address = contact->ipAddress;
    } else if (const DiscoveredPeer* known = m_data.knownPeers.find(id)) {
        address = known->address;
    }
    if (address && !address->trimmed().isEmpty()) {
        return address->trimmed();
    }
    // The last resort is the part of the signature before its first colon: "host:4000" gives
    // "host", and ":4000" gives nothing.
    if (contact && contact->signature.contains(QLatin1Char(':'))) {
        const QString before = contact->signature.section(QLatin1Char(':'), 0, 0).trimmed();
        if (!before.isEmpty()) {
            return before;
        }
    }
    return std::nullopt;
}

// What discovery last reported outranks the stored contact, and the form of the id decides only
// when neither exists.
DevicePlatform IdentityMerges::platformOf(const QString& id) const {
    if (const DiscoveredPeer* known = m_data.knownPeers.find(id)) {
        return known->platform;
    }
    if (const Contact* contact = m_data.contacts.find(id)) {
        return contact->platform;
    }
    return ContactBook::platformFromPeerId(id);
}

// Empty means that nothing tells this device apart: either no stable id is stored or it merely
// repeats the id.
QString IdentityMerges::ownStableId(const QString& id) const {
    const QString stable = m_data.stableDeviceIds().value(id).trimmed();
    return stable == id ? QString() : stable;
}

// Chooses the id that survives a merge: a connected one first, then a discovered one, then the one
// with the most messages, then the latest time. With nobody present, 30 messages beat 12 whatever
// their times. Full ties go to the id that comes first in `ids`, which the stable sort preserves.
QString IdentityMerges::pickCanonicalContactId(const QStringList& ids) const {
    for (const QString& id : ids) {
        if (m_data.linkStateFor(id) == PeerLinkState::connected) {
            return id;
        }
    }
    for (const QString& id : ids) {
        if (m_data.discoveredPeer(id)) {
            return id;
        }
    }
    const auto timeOf = [&](const QString& id) {
        if (const DiscoveredPeer* known = m_data.knownPeers.find(id)) {
            return known->lastSeen;
        }
        // Without a known peer or a creation time the id gets time zero and sorts behind dated
        // ones with equally many messages.
        return m_data.conversationCreatedAt().value(id, DateTime::fromMicros(0, true));
    };
    QStringList sorted = ids;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        const auto countA = m_messages.messagesFor(a).size();
        const auto countB = m_messages.messagesFor(b).size();
        if (countA != countB) {
            return countA > countB;
        }
        return timeOf(a) > timeOf(b);
    });
    return sorted.isEmpty() ? QString() : sorted.first();
}

// Moves what is stored under `from` to `to` and drops what belongs only to the old id's link. It
// makes no check of its own, so claims must come through mergeClaimedIdentity. The result stays
// false when only trust, link or known-peer entries were dropped.
bool IdentityMerges::mergeConversationIdentity(const QString& from, const QString& to) {
    if (from == to) {
        return false;
    }
    bool changed = false;

    if (!m_messages.messagesFor(from).isEmpty()) {
        // The two calls have opposite preconditions: a move needs `to` to have no list, a join
        // needs both to have one.
        if (m_messages.messagesFor(to).isEmpty()) {
            m_messages.moveMessages(from, to);
        } else {
            m_messages.joinMessages(from, to);
        }
        changed = true;
    }
    if (m_data.removeConversationId(from)) {
        m_data.addConversationId(to);
        changed = true;
    }
    if (m_data.conversationCreatedAt().contains(from)) {
        const DateTime created = m_data.conversationCreatedAt().take(from);
        // The earlier creation time wins, as the joined conversation is as old as its older half.
        if (!m_data.conversationCreatedAt().contains(to) || created < m_data.conversationCreatedAt().value(to)) {
            m_data.conversationCreatedAt().insert(to, created);
            changed = true;
        }
    }
    if (m_data.selectedContactId == from) {
        m_data.selectedContactId = to;
        changed = true;
    }
    if (m_data.unreadCounts.contains(from)) {
        const int count = m_data.unreadCounts.take(from);
        if (count > 0) {
            // Counts add up: 3 unread under `from` and 2 under `to` become 5.
            m_data.unreadCounts.insert(to, m_data.unreadCounts.value(to, 0) + count);
            changed = true;
        }
    }
    if (m_data.viewingContactIds.remove(from)) {
        m_data.viewingContactIds.insert(to);
        changed = true;
    }
    if (m_data.stableDeviceIds().contains(from)) {
        const QString stable = m_data.stableDeviceIds().take(from);
        if (!stable.isEmpty()) {
            // This replaces a stable id already stored for `to`, so later lookups find the kept id
            // by the one that moved.
            m_data.stableDeviceIds().insert(to, stable);
            changed = true;
        }
    }
    // Trust never widens: the kept id keeps its own entry. A LAN host copying a trusted device's
    // stable id must not inherit that trust.
    m_data.trustedPeers.remove(from);
    m_data.linkProfileNamePeerIds.remove(from);
    m_data.forgetAutoConnect(from);
    m_data.connectsInFlight.remove(from);
    m_data.linkStates.remove(from);
    if (m_data.contacts.contains(from)) {
        Contact moved = m_data.contacts.take(from);
        moved.id = to;
        // `to` is looked up after the old entry was taken out, so the pointer is not affected by
        // that removal; it is null when `to` has no contact yet.
        m_data.contacts.insert(to, m_contacts.mergeContact(m_data.contacts.find(to), moved));
        changed = true;
    }
    m_data.knownPeers.remove(from);
    return changed;
}

// Groups ids by trimmed stable id from the conversations, the message lists and the discovered
// peers, and merges each group into one id. If A with 30 messages and B with 2 share K and neither
// is present, B goes into A when the guard allows it. The iOS pairing by address follows on what
// is left.
bool IdentityMerges::mergeDuplicateConversationIdentities() {
    OrderedMap<QStringList> groups;
    const auto addToGroup = [&](const QString& key, const QString& id) {
        if (key.isEmpty() || !m_data.isValidConversationId(id)) {
            return;
        }
        QStringList group = groups.value(key);
        // An id can come from several sources; it is entered once, in order of first arrival,
        // which settles ties in pickCanonicalContactId.
        if (!group.contains(id)) {
            group.append(id);
        }
        groups.insert(key, group);
    };
    for (const QString& id : m_data.conversationIds()) {
        addToGroup(m_data.stableDeviceIds().value(id).trimmed(), id);
    }
    for (const QString& id : m_messages.conversationsWithMessages()) {
        addToGroup(m_data.stableDeviceIds().value(id).trimmed(), id);
    }
    for (const DiscoveredPeer& peer : m_data.discoveredPeers) {
        addToGroup(peer.stableDeviceId.trimmed(), peer.id);
    }
    bool changed = false;
    for (const QString& key : groups.keys()) {
        const QStringList& group = *groups.find(key);
        if (group.size() < 2) {
            continue;
        }
        const QString canonical = pickCanonicalContactId(group);
        for (const QString& id : group) {
            if (id != canonical) {
                // The call stands left of the || so that it still runs once `changed` is true.
                changed = mergeClaimedIdentity(id, canonical, key) || changed;
            }
        }
    }
    // Merging edits the conversation ids, so the loop walks a copy. Ids merged away meanwhile are
    // skipped by the hasConversation tests in the callee.
    const QStringList snapshot = m_data.conversationIds();
    for (const QString& id : snapshot) {
        changed = mergeLegacyIosAliasByIp(id) || changed;
    }
    return changed;
}

bool IdentityMerges::mergeLegacyIosAliasByIp(const QString& id) {
    const auto address = contactIpAddress(id);
    if (!address || !m_data.isValidConversationId(id) || ContactBook::platformFromPeerId(id) != DevicePlatform::ios ||
        !(isLegacyIosPeerId(id) || isBonjourStyleIosPeerId(id))) {
        return false;
    }
    bool changed = false;
    const QStringList snapshot = m_data.conversationIds();
    for (const QString& other : snapshot) {
        // Asked anew each round because an earlier round may have merged `id` itself into another
        // conversation.
        if (other == id || !m_data.hasConversation(id) || !m_data.hasConversation(other)) {
            continue;
        }
        // A pair needs one id of each form; two ids of the same form at one address stay apart.
        const bool pair = (isLegacyIosPeerId(id) && isBonjourStyleIosPeerId(other)) ||
                          (isBonjourStyleIosPeerId(id) && isLegacyIosPeerId(other));
        // An address alone is handed to the next device by DHCP: the platform must agree too.
        if (!pair || contactIpAddress(other) != address || platformOf(other) != platformOf(id)) {
            continue;
        }
        const QString canonical = pickCanonicalContactId({other, id});
        const QString merged = canonical == id ? other : id;
        changed = mergeConversationIdentity(merged, canonical) || changed;
    }
    return changed;
}

// Applies the stable id a peer announces in an event: conversations stored under that id go to the
// peer unless they are kept against the claim. An announced id that is empty or equals the peer's
// own id claims nothing, and only the pairing by address is tried.
bool IdentityMerges::mergeConversationIdentityFromEvent(const PeerLinkEvent& event) {
    bool changed = false;
    const QString stable = event.stableDeviceId.value_or(QString()).trimmed();
    if (m_data.isValidConversationId(event.peerId)) {
        noteSeen(event.peerId);
    }
    if (!stable.isEmpty() && stable != event.peerId && m_data.isValidConversationId(event.peerId)) {
        bool refused = false;
        // The keys are copied because merging takes entries out of the map being walked.
        const QStringList keys = m_data.stableDeviceIds().keys();
        for (const QString& other : keys) {
            if (other != event.peerId && m_data.isValidConversationId(other) &&
                m_data.stableDeviceIds().value(other).trimmed() == stable) {
                // One kept conversation does not end the loop; other holders of the same stable id
                // are still tried.
                if (keepsAgainstClaim(other, event.peerId, stable)) {
                    refused = true;
                } else {
                    changed = mergeClaimedIdentity(other, event.peerId, stable) || changed;
                }
            }
        }
        // A refused claim is not kept: a later load would merge the two by it.
        if (!refused) {
            m_data.stableDeviceIds().insert(event.peerId, stable);
        }
    }
    changed = mergeLegacyIosAliasByIp(event.peerId) || changed;
    return changed;
}

// Finds the conversation a discovered peer may have had under another id, without changing
// anything. The strongest evidence is tried first: the same stable id, then the other iOS form at
// the same address, then equal name and device name on the same platform.
std::optional<QString> IdentityMerges::legacyConversationIdForDiscoveredPeer(const DiscoveredPeer& peer,
                                                                             const QStringList& listIds) const {
    if (!m_data.isValidConversationId(peer.id)) {
        return std::nullopt;
    }
    for (const QString& other : m_data.stableDeviceIds().keys()) {
        const QString stable = m_data.stableDeviceIds().value(other);
        if (other != peer.id && m_data.isValidConversationId(other) && !stable.isEmpty() &&
            stable == peer.stableDeviceId) {
            return other;
        }
    }
    const QString address = peer.address.trimmed();
    if (!address.isEmpty() && peer.platform == DevicePlatform::ios &&
        (isLegacyIosPeerId(peer.id) || isBonjourStyleIosPeerId(peer.id))) {
        for (const QString& other : m_data.conversationIds()) {
            const bool otherForm =
                isLegacyIosPeerId(peer.id) ? isBonjourStyleIosPeerId(other) : isLegacyIosPeerId(other);
            if (other != peer.id && otherForm && contactIpAddress(other) == address &&
                platformOf(other) == peer.platform && m_data.isValidConversationId(other)) {
                return other;
            }
        }
    }
    const QString name = peer.name.trimmed().toLower();
    const QString device = peer.deviceName.trimmed().toLower();
    const QString peerStable = peer.stableDeviceId.trimmed() == peer.id ? QString() : peer.stableDeviceId.trimmed();
    for (const QString& other : m_data.conversationIds()) {
        // Ids in `listIds` are passed over in this step, so a match by name alone does not pick
        // one of them.
        if (other == peer.id || listIds.contains(other) || !m_data.isValidConversationId(other)) {
            continue;
        }
        const Contact* contact = m_data.contacts.find(other);
        if (!contact || platformOf(other) != peer.platform) {
            continue;
        }
        const QString otherName = contact->name.trimmed().toLower();
        const DiscoveredPeer* known = m_data.knownPeers.find(other);
        const QString otherDevice = (known ? known->deviceName : contact->deviceName).trimmed().toLower();
        // Both names must be present and equal, ignoring case and outer spaces; a missing name is
        // no match.
        if (otherName.isEmpty() || otherName != name || otherDevice.isEmpty() || otherDevice != device) {
            continue;
        }
        // Two devices that both keep the default name ("iPhone") are not one device when each
        // announces a stable id of its own and the two differ.
        const QString otherStable = ownStableId(other);
        // Only two known and different stable ids rule out the match. If one side has none, the
        // equal names decide.
        if (!peerStable.isEmpty() && !otherStable.isEmpty() && peerStable != otherStable) {
            continue;
        }
        return other;
    }
    return std::nullopt;
}

// For a peer that announces its own id as its stable id, borrows the stable id of the first
// conversation at the same address and platform that has a distinct one. If P sits where Q was and
// Q has K, K is stored for P. Nothing is merged here, but mergeDuplicateConversationIdentities
// will then group P and Q under K if both have conversations.
void IdentityMerges::alignStableDeviceIdFromLegacyPeer(const DiscoveredPeer& peer) {
    const QString address = peer.address.trimmed();
    if (peer.stableDeviceId.trimmed() != peer.id || address.isEmpty() || !m_data.isValidConversationId(peer.id)) {
        return;
    }
    for (const QString& other : m_data.conversationIds()) {
        if (other == peer.id || contactIpAddress(other) != address || platformOf(other) != peer.platform) {
            continue;
        }
        const QString stable = m_data.stableDeviceIds().value(other).trimmed();
        if (!stable.isEmpty() && stable != other && stable != peer.id) {
            m_data.stableDeviceIds().insert(peer.id, stable);
            return;
        }
    }
}
