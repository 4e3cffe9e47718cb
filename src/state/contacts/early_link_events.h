#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

#include "models/discovered_peer.h"
#include "models/peer_link_event.h"

// What the links and discovery bring while the history is still loading: held here in the order it
// came and handed on in that order once the history is ready (decisions, recalls, repeated ids and
// queue drains all need the stored messages). Each link's share is bounded; a link over its share,
// or any link while all shares together are over theirs, is not read until the share has gone
// (its sender waits in TCP), so nothing is dropped and memory stays bounded. Of the peer lists only
// the latest counts. Handing on runs in slices, one pass of the event loop each.
class EarlyLinkEvents final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EarlyLinkEvents)

public:
    // Events held for one link before it is no longer read: a burst's first lines.
    static constexpr int kEventsPerLink = 64;
    // Their texts and payloads (a single one may be larger: it is held, and the link stops then).
    static constexpr qsizetype kBytesPerLink = qsizetype{8} << 20;
    // All links together; over it no link is read.
    static constexpr qsizetype kBytesInAll = qsizetype{64} << 20;
    // Held events handed on per pass of the event loop once the history is ready.
    static constexpr int kEventsPerPass = 32;

    struct Limits {
        int eventsPerLink = kEventsPerLink;
        qsizetype bytesPerLink = kBytesPerLink;
        qsizetype bytesInAll = kBytesInAll;
        int eventsPerPass = kEventsPerPass;
    };

    struct Handlers {
        std::function<void(const PeerLinkEvent&)> event;
        std::function<void(const QList<DiscoveredPeer>&)> peers;
        // Links that were held may be read again (each is asked once more whether it is held).
        std::function<void()> resumeReads;
    };

    EarlyLinkEvents(Handlers handlers, Limits limits, QObject* parent = nullptr);
    explicit EarlyLinkEvents(Handlers handlers, QObject* parent = nullptr);

    void takeEvent(const PeerLinkEvent& event);
    void takePeers(const QList<DiscoveredPeer>& peers);
    // Whether the link of this peer waits to be read.
    bool holdsReadsOf(const QString& peerId);
    // The history is ready: what is held is handed on, then everything passes straight through.
    void open();
    // Drops what is held; nothing is handed on afterwards.
    void close();
    bool passesThrough() const { return m_open && m_held.empty() && !m_passScheduled; }
    qsizetype heldEvents() const { return static_cast<qsizetype>(m_held.size()); }

    // The texts and payloads an event holds.
    static qsizetype weightOf(const PeerLinkEvent& event);

private:
    struct Held {
        std::optional<PeerLinkEvent> event; // none: the latest peer list
        qsizetype weight = 0;
    };
    struct Share {
        int events = 0;
        qsizetype bytes = 0;
    };

    void schedulePass();
    void runPass();
    // Tells the links to read again once one that waited is under its share.
    void resumeFreedLinks();

    Handlers m_handlers;
    const Limits m_limits;
    std::deque<Held> m_held;
    QHash<QString, Share> m_shares;
    qsizetype m_bytes = 0;
    std::optional<QList<DiscoveredPeer>> m_latestPeers;
    bool m_open = false;
    bool m_closed = false;
    bool m_passScheduled = false;
    bool m_handing = false;
    QSet<QString> m_heldLinks; // told to wait for their own share
    bool m_heldForAll = false; // some link was told to wait for all shares together
};
