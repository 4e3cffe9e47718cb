/*
 * Holds peer events and discovery lists in one queue until open() is called, empties it in slices
 * of the event loop, and calls the handlers directly once nothing is left. A queued event adds its
 * weight to its peer's share and to the overall total, and runPass takes the same amounts off
 * before handing it on. holdsReadsOf compares these sums with the limits and notes who was told to
 * wait, so that resumeFreedLinks knows whether to ask for reading again. After close() later calls
 * find m_closed set and do nothing.
 */
#include "state/contacts/early_link_events.h"

#include <QTimer>
#include <utility>

namespace {

// QString counts UTF-16 units of two bytes each, so a text of 1000 units weighs 2000.
qsizetype textBytes(const std::optional<QString>& text) {
    return text ? text->size() * qsizetype{sizeof(QChar)} : 0;
}

qsizetype bytesOf(const std::optional<QByteArray>& bytes) {
    return bytes ? bytes->size() : 0;
}

} // namespace

EarlyLinkEvents::EarlyLinkEvents(Handlers handlers, Limits limits, QObject* parent)
    : QObject(parent), m_handlers(std::move(handlers)), m_limits(limits) {}

EarlyLinkEvents::EarlyLinkEvents(Handlers handlers, QObject* parent)
    : EarlyLinkEvents(std::move(handlers), Limits{}, parent) {}

// An event with none of these texts or payloads weighs 0 and is then bounded by the event count
// alone.
qsizetype EarlyLinkEvents::weightOf(const PeerLinkEvent& event) {
    qsizetype weight = textBytes(event.avatarImageBase64);
    if (event.message) {
        weight += textBytes(event.message->text) + textBytes(event.message->payloadBase64);
        weight += event.messageText ? event.messageText->bytes.size() : 0;
        for (const TransferAttachment& attachment : event.message->attachments) {
            weight += textBytes(attachment.payloadBase64);
        }
    }
    if (event.fileTransfer) {
        weight += bytesOf(event.fileTransfer->payloadBase64) + bytesOf(event.fileTransfer->payload);
    }
    return weight;
}

void EarlyLinkEvents::takeEvent(const PeerLinkEvent& event) {
    if (m_closed) {
        return;
    }
    // While runPass hands on the last entry the queue is already empty; without m_handing an event
    // raised by that handler would be delivered inside the one still being handled.
    if (passesThrough() && !m_handing) {
        if (m_handlers.event) {
            m_handlers.event(event);
        }
        return;
    }
    const qsizetype weight = weightOf(event);
    Share& share = m_shares[event.peerId];
    share.events += 1;
    share.bytes += weight;
    m_bytes += weight;
    m_held.push_back(Held{event, weight});
    if (m_open) {
        schedulePass();
    }
}

void EarlyLinkEvents::takePeers(const QList<DiscoveredPeer>& peers) {
    if (m_closed) {
        return;
    }
    if (passesThrough() && !m_handing) {
        if (m_handlers.peers) {
            m_handlers.peers(peers);
        }
        return;
    }
    // One place in the line for the lists: the latest fills it when its turn comes.
    const bool placed = m_latestPeers.has_value();
    m_latestPeers = peers;
    if (!placed) {
        // An entry without an event only marks the place and weighs nothing. List A, an event,
        // then list B gives B first and the event second.
        m_held.push_back(Held{});
    }
    if (m_open) {
        schedulePass();
    }
}

// Asking has an effect: a link told to wait is remembered for resumeFreedLinks. With the default
// limits the 64th held event stops a link.
bool EarlyLinkEvents::holdsReadsOf(const QString& peerId) {
    if (m_closed || passesThrough()) {
        return false;
    }
    const Share share = m_shares.value(peerId);
    const bool overShare = share.events >= m_limits.eventsPerLink || share.bytes >= m_limits.bytesPerLink;
    const bool overAll = m_bytes >= m_limits.bytesInAll;
    if (overShare) {
        m_heldLinks.insert(peerId);
    }
    m_heldForAll = m_heldForAll || overAll;
    return overShare || overAll;
}

void EarlyLinkEvents::open() {
    if (m_closed || m_open) {
        return;
    }
    m_open = true;
    if (m_held.empty()) {
        resumeFreedLinks();
        return;
    }
    schedulePass();
}

void EarlyLinkEvents::close() {
    m_closed = true;
    m_held.clear();
    m_shares.clear();
    m_bytes = 0;
    m_latestPeers.reset();
    m_heldLinks.clear();
    m_heldForAll = false;
}

void EarlyLinkEvents::schedulePass() {
    if (m_passScheduled || m_handing) {
        return; // the pass under way takes it
    }
    m_passScheduled = true;
    QTimer::singleShot(0, this, &EarlyLinkEvents::runPass);
}

void EarlyLinkEvents::runPass() {
    m_passScheduled = false;
    if (m_closed) {
        return;
    }
    m_handing = true;
    // Handlers may call close(), so m_closed is tested each round. With 32 per pass, 70 entries
    // take passes of 32, 32 and 6.
    for (int handed = 0; handed < m_limits.eventsPerPass && !m_held.empty() && !m_closed; ++handed) {
        Held held = std::move(m_held.front());
        m_held.pop_front();
        if (held.event) {
            const auto it = m_shares.find(held.event->peerId);
            if (it != m_shares.end()) {
                it->events -= 1;
                it->bytes -= held.weight;
                if (it->events <= 0) {
                    m_shares.erase(it);
                }
            }
            m_bytes -= held.weight;
            if (m_handlers.event) {
                m_handlers.event(*held.event);
            }
        } else if (m_latestPeers) {
            const QList<DiscoveredPeer> peers = *std::exchange(m_latestPeers, std::nullopt);
            if (m_handlers.peers) {
                m_handlers.peers(peers);
            }
        }
    }
    m_handing = false;
    if (m_closed) {
        return;
    }
    if (!m_held.empty()) {
        schedulePass();
    }
    resumeFreedLinks();
}

void EarlyLinkEvents::resumeFreedLinks() {
    bool freed = m_heldForAll && (passesThrough() || m_bytes < m_limits.bytesInAll);
    for (const QString& peerId : std::as_const(m_heldLinks)) {
        if (freed) {
            break;
        }
        const Share share = m_shares.value(peerId);
        freed = share.events < m_limits.eventsPerLink && share.bytes < m_limits.bytesPerLink;
    }
    if (!freed) {
        return;
    }
    // Every held link is asked again; those still over their share wait on.
    m_heldLinks.clear();
    m_heldForAll = false;
    // The records are cleared before this call because holdsReadsOf, asked from inside it, enters
    // the links that must still wait.
    if (m_handlers.resumeReads) {
        m_handlers.resumeReads();
    }
}
