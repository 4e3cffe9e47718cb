/*
 * Wires ContactBook, IdentityMerges and PeerLinks to one shared ContactsData, message store, link
 * service and manual clock, so a test can act on one component and see the effect in the others or
 * in the shared data. What the components would ask of the surrounding app goes through callbacks
 * that read plain fields, such as scanning, or record into them, such as notifications. The static
 * builders make peers and messages with usable defaults.
 */
#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "state/contacts/contact_book.h"
#include "state/contacts/contacts_data.h"
#include "state/contacts/identity_merges.h"
#include "state/contacts/in_memory_conversation_messages.h"
#include "state/contacts/peer_links.h"
#include "state/files/managed_folders.h"
#include "support/fake_lan_services.h"
#include "utils/clock.h"

// The three contact components over one set of fakes: a manual clock, a fake link service and an
// in-memory history. Grace timers run with a short injected interval.
struct ContactsHarness {
    static constexpr int kGraceMs = 60;
    static inline const QString kLocalId = QStringLiteral("od-windows-local0001");

    // The language is read through a callback at each use, so a test may change languageCode after
    // construction too.
    explicit ContactsHarness(QString language = QStringLiteral("en"))
        : languageCode(std::move(language)),
          link(log, LocalServiceIdentity{kLocalId, kLocalId, QStringLiteral("Me"), {}, {}}, {}) {
        data.localPeerId = kLocalId;
        // The callbacks capture this, so the harness has to stay where it was built; after a move
        // they would still point at the old object.
        ContactBook::Environment book;
        book.languageCode = [this]() { return languageCode; };
        book.isScanning = [this]() { return scanning; };
        book.notify = [this]() { ++notifications; };
        book.refreshStorage = [this]() { ++storageRefreshes; };
        // ContactBook and PeerLinks need each other. This callback looks up links when called, not
        // now, as links is still null here and is created last; it must not run before the
        // constructor ends.
        book.availablePeers = [this]() { return links->availablePeers(); };
        book.cancelDisconnectGrace = [this](const QString& id) { links->cancelDisconnectGrace(id); };
        contacts = std::make_unique<ContactBook>(data, messages, &link, folders, clock, ContactTexts{}, book);
        merges = std::make_unique<IdentityMerges>(data, messages, *contacts, clock);
        PeerLinks::Environment env;
        env.isScanning = [this]() { return scanning; };
        // Raises the same counter as the contact book's notify, so notifications is the sum of
        // both.
        env.notify = [this]() { ++notifications; };
        env.hasActiveFileTransfer = [this]() { return activeTransfer; };
        env.markPeerTransfersInterrupted = [this](const QString& id) { interrupted.append(id); };
        env.forgetDiscoveredPeer = [this](const QString& id) { forgotten.append(id); };
        links = std::make_unique<PeerLinks>(data, *contacts, *merges, messages, &link, clock, env, kGraceMs);
    }

    // An empty stable id falls back to the peer id, and the platform is derived from the id's
    // prefix.
    static DiscoveredPeer peer(const QString& id, const QString& address = QStringLiteral("10.0.0.2"),
                               const QString& stable = QString(), std::int64_t lastSeenMicros = 1'000'000) {
        DiscoveredPeer p;
        p.id = id;
        p.stableDeviceId = stable.isEmpty() ? id : stable;
        p.name = QStringLiteral("Name of ") + id;
        p.deviceName = QStringLiteral("Device of ") + id;
        p.platform = ContactBook::platformFromPeerId(id);
        p.address = address;
        p.port = 45322;
        p.lastSeen = DateTime::fromMicros(lastSeenMicros);
        return p;
    }

    // Text is filled in for the text kind only; a file or picture message starts without a path,
    // which the test sets itself.
    static TransferMessage message(const QString& id, const QString& contactId, std::int64_t micros,
                                   TransferKind kind = TransferKind::text,
                                   TransferDirection direction = TransferDirection::incoming,
                                   TransferStatus status = TransferStatus::received) {
        TransferMessage m;
        m.id = id;
        m.contactId = contactId;
        m.kind = kind;
        m.direction = direction;
        m.status = status;
        m.timestamp = DateTime::fromMicros(micros);
        if (kind == TransferKind::text) {
            m.text = QStringLiteral("hello");
        }
        return m;
    }

    QString languageCode;
    bool scanning = true;
    bool activeTransfer = false;
    int notifications = 0;
    int storageRefreshes = 0;
    QStringList interrupted;
    QStringList forgotten; // by discovery
    ManualClock clock;
    // log has to stand before link, which is built from it. The three components come last so that
    // they are destroyed first, while the data, clock and fakes they refer to still exist.
    FakeServiceLog log;
    FakeLinkService link;
    ContactsData data;
    InMemoryConversationMessages messages;
    ManagedFolders folders;
    std::unique_ptr<ContactBook> contacts;
    std::unique_ptr<IdentityMerges> merges;
    std::unique_ptr<PeerLinks> links;
};
