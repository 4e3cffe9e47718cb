#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>

class LinkReader;
class LinkSockets;
class QHostAddress;
struct LinkServiceOptions;
struct LinkSocket;

// Who may hold a socket of the link service: the caps on sockets that have not said hello yet (in
// all and per address), on linked peers (in all and per address) and on all sockets with the
// connects under way, and which socket gives way to a newcomer when a cap is reached. A fresh
// address is always served: the address that holds most gives way first.
class LinkAdmission final {
public:
    LinkAdmission(const LinkServiceOptions& options, LinkSockets& sockets, LinkReader& reader);
    LinkAdmission(const LinkAdmission&) = delete;
    LinkAdmission& operator=(const LinkAdmission&) = delete;

    // The peers whose idle links make room for a new peer only for a newcomer of an address that
    // holds fewer links (the conversation peers); none: every idle link may.
    void setKeptPeers(std::function<bool(const QString& peerId)> kept) { m_keptPeer = std::move(kept); }

    // Room for a socket just accepted from `address`, made by closing a silent one when a cap is
    // reached; false: the newcomer is refused.
    bool admitAccepted(const QHostAddress& address);
    // Whether the hello of a peer that has no link yet may bind `socket`, made room for when every
    // place is taken (the refusal is logged).
    bool admitLink(const QString& peerId, const LinkSocket& socket);
    // Whether an outgoing connect may take a socket now (the refusal is logged).
    bool admitConnect(const QString& peerId) const;
    // Outgoing connects under way count as sockets held.
    void connectStarted() { ++m_connectsInFlight; }
    void connectEnded() { --m_connectsInFlight; }
    // Accepted sockets in the order they came in.
    std::uint64_t nextAcceptSerial() { return ++m_acceptSerial; }

private:
    bool socketsLeft() const;
    bool makeRoomForLink(const QHostAddress& newcomer);

    const LinkServiceOptions& m_options;
    LinkSockets& m_sockets;
    LinkReader& m_reader;
    std::function<bool(const QString&)> m_keptPeer;
    std::uint64_t m_acceptSerial = 0;
    qsizetype m_connectsInFlight = 0;
};
