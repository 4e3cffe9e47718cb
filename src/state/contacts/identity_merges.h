#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "state/contacts/contacts_data.h"

class Clock;
class ContactBook;
class ConversationMessages;

// Joins the ids under which one device appears into one conversation under a canonical id. Every
// operation runs to completion without waiting; callers save the history when one reports a change.
// A stable device id, a name or a device name heard on the wire is a claim anyone can copy from a
// beacon: a claim moves a conversation away from its id only when that id is plausibly gone (not
// linked, not listed, not heard for kRecentlySeenMs), and a stable id moves its conversation to
// another id at most once per kClaimedMoveIntervalMs, so that hellos alone neither take over a
// contact's conversation nor make it churn between ids.
class IdentityMerges final {
public:
    static constexpr std::int64_t kRecentlySeenMs = std::int64_t{5} * 60 * 1000;
    static constexpr std::int64_t kClaimedMoveIntervalMs = std::int64_t{60} * 60 * 1000;

    IdentityMerges(ContactsData& data, ConversationMessages& messages, const ContactBook& contacts, const Clock& clock);
    IdentityMerges(const IdentityMerges&) = delete;
    IdentityMerges& operator=(const IdentityMerges&) = delete;

    static bool isLegacyIosPeerId(const QString& id);
    static bool isBonjourStyleIosPeerId(const QString& id);
    std::optional<QString> contactIpAddress(const QString& id) const;
    // The known peer's platform, else the contact's, else the one the id names.
    DevicePlatform platformOf(const QString& id) const;

    QString pickCanonicalContactId(const QStringList& ids) const;
    // Moves everything of `from` to `to`; true when anything that is saved changed. The lists are
    // moved, not copied: when both ids have messages the store joins the two lists (it may end later).
    bool mergeConversationIdentity(const QString& from, const QString& to);
    // The id was heard from just now (a link event).
    void noteSeen(const QString& id);
    // The ids discovery lists now; each listed before or now counts as seen now.
    void noteListed(const QStringList& ids);
    // Whether a claim under `key` (a stable id, else the claimed old id) may move `from` into `to`.
    bool mayMoveClaimed(const QString& from, const QString& to, const QString& key) const;
    // `from` has a conversation that a claim under `key` may not move to `to` now.
    bool keepsAgainstClaim(const QString& from, const QString& to, const QString& key) const;
    // mergeConversationIdentity for a move a claim asks for; false, and nothing moved, when refused.
    bool mergeClaimedIdentity(const QString& from, const QString& to, const QString& key);
    // Another id holds the stable id and keeps a conversation a claim may not move now: the
    // claimant's stable id is then not recorded (a later load would merge by it).
    bool stableIdContested(const QString& claimant, const QString& stable) const;
    bool mergeDuplicateConversationIdentities();
    bool mergeLegacyIosAliasByIp(const QString& id);
    // Before a link event's state is applied: the id that just linked is the one kept.
    bool mergeConversationIdentityFromEvent(const PeerLinkEvent& event);
    std::optional<QString> legacyConversationIdForDiscoveredPeer(const DiscoveredPeer& peer,
                                                                 const QStringList& listIds) const;
    void alignStableDeviceIdFromLegacyPeer(const DiscoveredPeer& peer);

private:
    // The stable device id an id carries of its own (not just its own id), trimmed; empty when none.
    QString ownStableId(const QString& id) const;
    // The id has a conversation or messages: something a claim could take.
    bool holdsConversation(const QString& id) const;

    struct ClaimedMove {
        QString to;
        std::int64_t atMs = 0;
    };

    ContactsData& m_data;
    ConversationMessages& m_messages;
    const ContactBook& m_contacts;
    const Clock& m_clock;
    QHash<QString, std::int64_t> m_lastSeenMs;  // steady clock, pruned past kRecentlySeenMs
    QHash<QString, ClaimedMove> m_claimedMoves; // by key, pruned past kClaimedMoveIntervalMs
    QSet<QString> m_listed;                     // the last discovery list, before deduplication
};
