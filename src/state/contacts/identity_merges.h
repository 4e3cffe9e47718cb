#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "state/contacts/contacts_data.h"

class ContactBook;
class ConversationMessages;

// Joins the ids under which one device appears into one conversation under a canonical id. Every
// operation runs to completion without waiting; callers save the history when one reports a change.
class IdentityMerges final {
public:
    IdentityMerges(ContactsData& data, ConversationMessages& messages, const ContactBook& contacts);
    IdentityMerges(const IdentityMerges&) = delete;
    IdentityMerges& operator=(const IdentityMerges&) = delete;

    static bool isLegacyIosPeerId(const QString& id);
    static bool isBonjourStyleIosPeerId(const QString& id);
    std::optional<QString> contactIpAddress(const QString& id) const;
    // The known peer's platform, else the contact's, else the one the id names.
    DevicePlatform platformOf(const QString& id) const;

    QString pickCanonicalContactId(const QStringList& ids) const;
    // Moves everything of `from` to `to`; true when anything that is saved changed.
    bool mergeConversationIdentity(const QString& from, const QString& to);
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

    ContactsData& m_data;
    ConversationMessages& m_messages;
    const ContactBook& m_contacts;
};
