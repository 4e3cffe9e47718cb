#include "services/link/link_admission.h"

#include <QHash>
#include <QHostAddress>
#include <algorithm>
#include <vector>

#include "services/link/link_reader.h"
#include "services/link/link_service_options.h"
#include "services/link/link_sockets.h"
#include "utils/transfer_debug_log.h"

namespace {

// One host as a key, whichever family its address arrived in.
QString linkHostKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QString::number(v4) : address.toString();
}

} // namespace

LinkAdmission::LinkAdmission(const LinkServiceOptions& options, LinkSockets& sockets, LinkReader& reader)
    : m_options(options), m_sockets(sockets), m_reader(reader) {}

bool LinkAdmission::socketsLeft() const {
    return m_sockets.count() + m_connectsInFlight < m_options.maxSockets;
}

bool LinkAdmission::admitAccepted(const QHostAddress& address) {
    // A socket whose hello has arrived but not been read yet (a busy pass, a burst of connects
    // accepted at once) is read rather than closed: a probe that spoke in time is answered and a
    // peer's hello binds, and only a socket that is still silent gives way.
    std::vector<LinkSocketPtr> read;
    for (;;) {
        // The unbound sockets of each far address: how many, and the one that has waited longest.
        struct Share {
            QHostAddress address;
            int count = 0;
            LinkSocketPtr oldest;
        };
        std::vector<Share> shares;
        int unbound = 0;
        for (const auto& state : m_sockets.all()) {
            if (!state->accepted || !state->boundId.isEmpty() || state->closing || state->ending) {
                continue;
            }
            ++unbound;
            auto share = std::find_if(shares.begin(), shares.end(),
                                      [&](const Share& s) { return state->isFrom(s.address); });
            if (share == shares.end()) {
                shares.push_back({state->address, 0, state});
                share = shares.end() - 1;
            }
            ++share->count;
            if (state->acceptSerial < share->oldest->acceptSerial) {
                share->oldest = state;
            }
        }
        const auto own = std::find_if(shares.cbegin(), shares.cend(), [&](const Share& s) {
            return s.address.isEqual(address, QHostAddress::TolerantConversion);
        });
        const int ofAddress = own == shares.cend() ? 0 : own->count;
        // The address with the most waiting sockets gives way first, its oldest one: a fresh
        // address's probe or hello is never pushed out by addresses that each hold several silent sockets.
        LinkSocketPtr oldest;
        int most = 0;
        for (const Share& share : shares) {
            if (share.count > most || (share.count == most && share.oldest->acceptSerial < oldest->acceptSerial)) {
                most = share.count;
                oldest = share.oldest;
            }
        }
        LinkSocketPtr victim;
        QString reason;
        if (ofAddress >= m_options.maxUnboundSocketsPerAddress && own->oldest) {
            victim = own->oldest;
            reason = QStringLiteral("addressShare");
        } else if (unbound < m_options.maxUnboundSockets && socketsLeft()) {
            return true;
        } else if (!oldest) {
            return false;
        } else {
            // Silent sockets from many addresses must not keep a new peer's hello or a probe out:
            // a real peer says hello at once, so a socket that has waited gives way.
            victim = oldest;
            reason = QStringLiteral("unboundLimit");
        }
        if (std::find(read.cbegin(), read.cend(), victim) == read.cend()) {
            read.push_back(victim);
            if (!m_reader.readNow(victim)) {
                return false;
            }
            continue; // counted again: it may have been answered, bound or closed
        }
        TransferDebugLog::conn(QStringLiteral("unbound_replaced"), QString(), {{QStringLiteral("reason"), reason}});
        m_sockets.destroy(victim);
        return true;
    }
}

bool LinkAdmission::admitLink(const QString& peerId, const LinkSocket& socket) {
    int ofAddress = 0;
    for (const auto& linked : m_sockets.links()) {
        if (linked->isFrom(socket.address)) {
            ++ofAddress;
        }
    }
    const char* reason = nullptr;
    if (ofAddress >= m_options.maxLinkedPeersPerAddress) {
        reason = "addressLimit";
    } else if (m_sockets.links().size() >= qsizetype{m_options.maxLinkedPeers} && !makeRoomForLink(socket.address)) {
        reason = "peerLimit";
    }
    if (reason == nullptr) {
        return true;
    }
    TransferDebugLog::conn(QStringLiteral("link_refused"), peerId,
                           {{QStringLiteral("reason"), QString::fromLatin1(reason)}});
    return false;
}

bool LinkAdmission::admitConnect(const QString& peerId) const {
    if (socketsLeft()) {
        return true;
    }
    // Every descriptor the link may take is in use; a link that ends makes room.
    TransferDebugLog::conn(QStringLiteral("connect_refused"), peerId,
                           {{QStringLiteral("reason"), QStringLiteral("socketLimit")}});
    return false;
}

bool LinkAdmission::makeRoomForLink(const QHostAddress& newcomer) {
    // Only a link idle a while gives way, the one idle longest: first among the peers nobody
    // talks to; else a conversation peer's, but only of an address that holds more links than the
    // newcomer's, so a new address always gets in and strangers from a few hosts cannot keep every
    // place by sending one text each. A conversation peer that loses its place links again when it
    // has something to say.
    const std::int64_t idleSince = m_options.steadyNow() - m_options.idleBeforeMakingRoom.count();
    const auto& links = m_sockets.links();
    QHash<QString, int> perAddress;
    for (const auto& linked : links) {
        ++perAddress[linkHostKey(linked->address)];
    }
    const int own = perAddress.value(linkHostKey(newcomer));
    LinkSocketPtr idlest;
    LinkSocketPtr idlestKept;
    int idlestKeptShare = 0;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        const LinkSocketPtr& linked = it.value();
        if (linked->lastActivity > idleSince || linked->ending || linked->farEnd || !linked->pendingLines.empty() ||
            linked->parsing) {
            continue;
        }
        if (!m_keptPeer || !m_keptPeer(it.key())) {
            if (!idlest || linked->lastActivity < idlest->lastActivity) {
                idlest = linked;
            }
            continue;
        }
        const int share = perAddress.value(linkHostKey(linked->address));
        if (share <= own) {
            continue;
        }
        // The address with the most links gives way first, its link idle longest.
        if (!idlestKept || share > idlestKeptShare ||
            (share == idlestKeptShare && linked->lastActivity < idlestKept->lastActivity)) {
            idlestKept = linked;
            idlestKeptShare = share;
        }
    }
    const LinkSocketPtr victim = idlest ? idlest : idlestKept;
    if (!victim) {
        return false;
    }
    TransferDebugLog::conn(QStringLiteral("link_replaced"), victim->boundId,
                           {{QStringLiteral("reason"), idlest ? QStringLiteral("idle") : QStringLiteral("addressShare")}});
    m_sockets.detach(victim, false); // its place goes to the new peer
    m_sockets.destroy(victim);
    return true;
}
