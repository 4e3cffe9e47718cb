#pragma once

#include <QHostAddress>
#include <QList>
#include <QtGlobal>
#include <chrono>
#include <cstdint>

#include "services/link/link_line_framer.h"
#include "utils/clock.h"
#include "utils/descriptor_caps.h"

// The limits and intervals of the link service, each with its reason; tests shorten them.
struct LinkServiceOptions {
    using milliseconds = std::chrono::milliseconds;

    // The link port peers expect; tests give a port of their own or 0.
    quint16 preferredPort = 45322;
    // Addresses tried in turn with the preferred port; the last one is tried once more with
    // any free port. Any is dual stack, so IPv4 peers reach it too.
    QList<QHostAddress> listenAddresses{QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::AnyIPv4)};
    // A peer that does not take the TCP connection within this is the next candidate's turn.
    milliseconds connectTimeout{2000};
    // After the TCP connection opened, the far side must say who it is within this.
    milliseconds helloTimeout{5000};
    // An accepted socket that has not said hello within this is closed.
    milliseconds unboundTimeout{5000};
    // The socket that lost to another of the same two devices is still read until the far
    // side closes it or sends nothing for this long: what the far side wrote on it before it
    // saw the other socket arrives.
    milliseconds retiredLinger{3000};
    // A flushed send whose bytes the peer does not take within this fails and ends the link,
    // so one stuck peer cannot hold up the others.
    milliseconds sendTimeout{20000};
    // Sockets that have not said hello yet; at the cap the one that has waited longest is closed
    // for a new one.
    int maxUnboundSockets = DescriptorCaps::kUnboundSockets;
    // One address's share of those: a further socket from it closes that address's oldest
    // unbound socket, so one host cannot keep every other link and probe out.
    int maxUnboundSocketsPerAddress = 4;
    // Linked peers in all and from one address (a host runs one copy, a few in tests); a hello
    // of a new peer over either is refused.
    int maxLinkedPeers = DescriptorCaps::kLinkedPeers;
    // Every socket held (linked, unbound, lingering, connecting): the descriptors the link may use.
    qsizetype maxSockets = DescriptorCaps::kLinkedPeers + 2 * DescriptorCaps::kUnboundSockets;
    int maxLinkedPeersPerAddress = 8;
    // With every place taken, a link that has sent nothing for this long makes room for a new
    // peer: first one of a peer that is not kept (see setKeptPeers), else a kept one of an
    // address that holds more links than the newcomer's.
    milliseconds idleBeforeMakingRoom{10000};
    // Accepting pauses this long when the process is out of descriptors, instead of spinning
    // on a listening socket that stays readable.
    milliseconds acceptPause{500};
    // Unacknowledged data older than this ends the link (TCP_USER_TIMEOUT).
    milliseconds tcpUserTimeout{30000};
    // TCP keepalive probes on idle links: first after this, then every interval, given up after
    // the count, which ends the link after about 30 s of silence from a vanished peer.
    int keepAliveIdleSeconds = 15;
    int keepAliveIntervalSeconds = 5;
    int keepAliveCount = 3;
    // Bounds of an unfinished line before and after the peer's hello.
    qsizetype maxLineBeforeHello = LinkLineFramer::kMaxLineBeforeHello;
    qsizetype maxLineAfterHello = LinkLineFramer::kMaxLineAfterHello;
    qsizetype maxOtherLineAfterHello = LinkLineFramer::kMaxOtherLineAfterHello;
    // What lines take in memory over all links: unfinished and unhandled lines as held, and what
    // parsing the largest open "message" line will build. Over it the link with the largest
    // unfinished line ends.
    qsizetype maxOpenLineBytes = qsizetype{256} << 20;
    // One link's share of a turn of the event loop: after this many lines or bytes its next
    // lines wait for its next turn, behind every other link, probe and timer.
    int linesPerTurn = 64;
    qsizetype bytesPerTurn = qsizetype{1} << 20;
    // A "message" line of this many bytes or more is parsed on a worker, one such line at a
    // time over all links; the link's later lines wait for it, so their order stands.
    qsizetype offLoopLineBytes = qsizetype{1} << 20;
    // Chained sends queued for one peer (answers it has not taken yet); at this many its socket
    // is not read until half of them are gone, so a peer that does not read cannot make this
    // side hold an answer for every line it sends.
    int maxQueuedSendsPerPeer = 256;
    // Unreadable lines logged per link within one window; the rest are counted, not logged.
    int parseFailureLogsPerWindow = 5;
    milliseconds parseFailureLogWindow{10000};
    // Time source for decoded packets and the source of "remote-" ids; null: the process ones.
    const Clock* clock = nullptr;
    IdSource* ids = nullptr;

    const Clock& clockOrSystem() const { return clock != nullptr ? *clock : Clock::system(); }
    IdSource& idsOrProcess() const { return ids != nullptr ? *ids : IdSource::process(); }
    std::int64_t steadyNow() const { return clockOrSystem().steadyMillis(); }
};
