#pragma once

#include <QHash>
#include <QString>
#include <functional>

#include "services/link/link_socket.h"

class LinkLineBudget;
class QObject;
class QTcpSocket;
struct LinkServiceOptions;

// The lifecycle of every socket the link service holds, and the one link of each peer: a socket is
// added, bound to its peer, retired when it loses to another socket of that peer (read, no longer
// sent on), handed the link when the winner ends first, detached and destroyed. The service owns
// every socket it holds and destroys each one it drops; a peer whose link goes without a successor
// is reported lost, once.
class LinkSockets final {
public:
    LinkSockets(const LinkServiceOptions& options, LinkLineBudget& lines, QObject* context,
                std::function<void(const QString& peerId)> linkLost);
    LinkSockets(const LinkSockets&) = delete;
    LinkSockets& operator=(const LinkSockets&) = delete;

    // Holds a connected socket, not bound to any peer yet.
    LinkSocketPtr add(QTcpSocket* socket, const QString& expectedPeerId, bool helloSent);
    const LinkSocketSet& all() const { return m_all; }
    qsizetype count() const { return m_all.size(); }
    // The link of every linked peer.
    const QHash<QString, LinkSocketPtr>& links() const { return m_links; }
    LinkSocketPtr linkOf(const QString& peerId) const { return m_links.value(peerId); }
    // The socket carries its peer's link now (not a retired or lingering one).
    bool isLink(const LinkSocketPtr& socket) const {
        return !socket->boundId.isEmpty() && m_links.value(socket->boundId) == socket;
    }

    // Gives up a link the socket carries under another id than `peerId`.
    void releaseOtherBinding(const LinkSocketPtr& socket, const QString& peerId);
    // The socket becomes the peer's link (whoever decided that it may).
    void bind(const QString& peerId, const LinkSocketPtr& socket);
    // The socket is bound to nothing, without any event.
    void forgetBinding(const LinkSocketPtr& socket);
    // Takes the peer's link out, without any event; none when the peer has no link.
    LinkSocketPtr takeLink(const QString& peerId);
    // `handOver`: a lingering socket of the same peer, if any, carries the link from now on.
    void detach(const LinkSocketPtr& socket, bool handOver = true);
    // Sends to its peer no longer go by this socket; its lines still count as that peer's.
    void stopSendingBy(const LinkSocketPtr& socket, bool handOver = true);
    // The socket lost to another of its peer: read only while the far side still uses it.
    void retire(const LinkSocketPtr& socket, const QString& peerId);
    // Pending bytes (a probe's answer) still go out; the socket ends when the far side has them.
    void closeGracefully(const LinkSocketPtr& socket);
    void destroy(const LinkSocketPtr& socket);
    // Destroys every socket; nothing is reported.
    void destroyAll();

private:
    bool handLinkToRetired(const QString& peerId, const LinkSocketPtr& leaving);
    void noteClosedLink();

    const LinkServiceOptions& m_options;
    LinkLineBudget& m_lines;
    QObject* m_context;
    std::function<void(const QString&)> m_linkLost;
    // Every socket held, bound or not, so that the caps and the end see them all.
    LinkSocketSet m_all;
    QHash<QString, LinkSocketPtr> m_links;
    QHash<const LinkSocket*, QString> m_peerBySocket;
    // Links closed since memory was last given back to the system.
    int m_closedSinceTrim = 0;
    bool m_trimScheduled = false;
    bool m_ended = false;
};
