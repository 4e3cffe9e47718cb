#include "services/link/link_sockets.h"

#include <QObject>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <chrono>

#include "services/link/link_line_budget.h"
#include "services/link/link_service_options.h"
#include "utils/process_resources.h"
#include "utils/transfer_debug_log.h"

namespace {

// Closed links after which freed memory goes back to the system, and how long after the last of a
// burst: a burst of hundreds of links leaves the heap's pages held otherwise.
constexpr int kClosedLinksBeforeTrim = 16;
constexpr std::chrono::milliseconds kTrimDelay{1000};

} // namespace

LinkSockets::LinkSockets(const LinkServiceOptions& options, LinkLineBudget& lines, QObject* context,
                         std::function<void(const QString& peerId)> linkLost)
    : m_options(options), m_lines(lines), m_context(context), m_linkLost(std::move(linkLost)) {}

LinkSocketPtr LinkSockets::add(QTcpSocket* socket, const QString& expectedPeerId, bool helloSent) {
    auto state = std::make_shared<LinkSocket>(socket, m_options.maxLineBeforeHello, m_options.maxLineAfterHello,
                                              m_options.maxOtherLineAfterHello);
    state->address = socket->peerAddress();
    state->expectedId = expectedPeerId;
    state->helloSent = helloSent;
    state->lastActivity = m_options.steadyNow();
    m_all.insert(state.get(), state);
    return state;
}

void LinkSockets::releaseOtherBinding(const LinkSocketPtr& socket, const QString& peerId) {
    if (socket->boundId.isEmpty() || socket->boundId == peerId) {
        return;
    }
    const auto it = m_links.find(socket->boundId);
    if (it != m_links.end() && it.value() == socket) {
        m_links.erase(it);
    }
}

void LinkSockets::bind(const QString& peerId, const LinkSocketPtr& socket) {
    m_links.insert(peerId, socket);
    m_peerBySocket.insert(socket.get(), peerId);
    socket->boundId = peerId;
    socket->framer.setHelloSeen(true);
    if (socket->helloTimer != nullptr) {
        socket->helloTimer->stop();
    }
}

void LinkSockets::forgetBinding(const LinkSocketPtr& socket) {
    m_peerBySocket.remove(socket.get());
    socket->boundId.clear();
}

LinkSocketPtr LinkSockets::takeLink(const QString& peerId) {
    const LinkSocketPtr socket = m_links.take(peerId);
    if (socket) {
        forgetBinding(socket);
    }
    return socket;
}

void LinkSockets::detach(const LinkSocketPtr& socket, bool handOver) {
    stopSendingBy(socket, handOver);
    socket->boundId.clear();
}

void LinkSockets::stopSendingBy(const LinkSocketPtr& socket, bool handOver) {
    const auto release = [&](const QString& peerId, const char* via) {
        const auto bySocket = m_links.find(peerId);
        if (bySocket == m_links.end() || bySocket.value() != socket) {
            return;
        }
        TransferDebugLog::conn(QStringLiteral("detach"), peerId, {{QStringLiteral("via"), QString::fromLatin1(via)}});
        m_links.erase(bySocket);
        if (!handOver || !handLinkToRetired(peerId, socket)) {
            m_linkLost(peerId);
        }
    };
    if (const QString peerId = m_peerBySocket.take(socket.get()); !peerId.isEmpty()) {
        release(peerId, "attached");
    } else if (!socket->boundId.isEmpty()) {
        release(socket->boundId, "peerId");
    }
}

bool LinkSockets::handLinkToRetired(const QString& peerId, const LinkSocketPtr& leaving) {
    // The peer reconnected before this socket's end was seen here, and its new socket lost the
    // duplicate rule to this one: that socket is its link now, or what it sends is answered nowhere.
    for (const auto& other : std::as_const(m_all)) {
        if (other == leaving || !other->retired || other->destroyed || other->closing || other->ending ||
            other->farEnd || other->boundId != peerId) {
            continue;
        }
        other->retired = false;
        if (other->lingerTimer != nullptr) {
            other->lingerTimer->stop();
            other->lingerTimer->deleteLater();
            other->lingerTimer = nullptr;
        }
        m_links.insert(peerId, other);
        m_peerBySocket.insert(other.get(), peerId);
        TransferDebugLog::conn(QStringLiteral("retired_promoted"), peerId);
        return true;
    }
    return false;
}

void LinkSockets::retire(const LinkSocketPtr& socket, const QString& peerId) {
    // The far side may not have seen the other socket yet and may still write here; closing now
    // would throw away what it wrote. Nothing is sent here any more (sends go by the peer's
    // socket), its lines still count as the peer's, and its end is no loss of the link.
    // One retired socket per peer: a host that keeps opening sockets under one id cannot pile
    // them up, the older one goes.
    LinkSocketPtr older;
    for (const auto& other : std::as_const(m_all)) {
        if (other != socket && other->retired && !other->destroyed && other->boundId == peerId) {
            older = other;
        }
    }
    if (older) {
        detach(older);
        destroy(older);
    }
    m_peerBySocket.remove(socket.get());
    socket->boundId = peerId;
    socket->retired = true;
    socket->framer.setHelloSeen(true);
    if (socket->helloTimer != nullptr) {
        socket->helloTimer->stop();
    }
    if (socket->lingerTimer == nullptr) {
        socket->lingerTimer = new QTimer(socket->socket);
        socket->lingerTimer->setSingleShot(true);
        socket->lingerTimer->setInterval(m_options.retiredLinger);
        const std::weak_ptr<LinkSocket> weak = socket;
        QObject::connect(socket->lingerTimer, &QTimer::timeout, m_context, [this, weak]() {
            const LinkSocketPtr retired = weak.lock();
            if (!retired || retired->destroyed || !retired->retired) {
                return; // gone, or the peer's link now
            }
            if (retired->parsing) {
                retired->lingerTimer->start(); // a line it sent is still being read
                return;
            }
            TransferDebugLog::conn(QStringLiteral("retired_closed"), retired->boundId);
            detach(retired);
            destroy(retired);
        });
    }
    socket->lingerTimer->start();
}

void LinkSockets::closeGracefully(const LinkSocketPtr& socket) {
    if (socket->destroyed || socket->closing) {
        return;
    }
    socket->closing = true;
    if (socket->helloWait) {
        socket->helloWait->settle(LinkWait::closed);
    }
    // Pending bytes (a probe's answer) still go out; disconnected() then ends the socket.
    socket->socket->disconnectFromHost();
    if (socket->socket->state() == QAbstractSocket::UnconnectedState && !socket->destroyed) {
        detach(socket);
        destroy(socket);
    }
}

void LinkSockets::destroy(const LinkSocketPtr& socket) {
    if (socket->destroyed) {
        return;
    }
    socket->destroyed = true;
    QTcpSocket* tcp = socket->socket;
    QObject::disconnect(tcp, nullptr, m_context, nullptr);
    if (socket->helloTimer != nullptr) {
        socket->helloTimer->stop();
    }
    if (socket->lingerTimer != nullptr) {
        socket->lingerTimer->stop();
    }
    tcp->abort();
    tcp->deleteLater();
    if (socket->helloWait) {
        socket->helloWait->settle(LinkWait::closed);
    }
    m_all.remove(socket.get());
    m_lines.release(*socket);
    socket->pendingLines.clear();
    socket->pendingBytes = 0;
    noteClosedLink();
}

void LinkSockets::destroyAll() {
    m_ended = true;
    const auto sockets = m_all.values();
    for (const auto& socket : sockets) {
        destroy(socket);
    }
    m_all.clear();
    m_links.clear();
    m_peerBySocket.clear();
}

void LinkSockets::noteClosedLink() {
    if (++m_closedSinceTrim < kClosedLinksBeforeTrim || m_trimScheduled || m_ended) {
        return;
    }
    m_trimScheduled = true;
    QTimer::singleShot(kTrimDelay, m_context, [this] {
        m_trimScheduled = false;
        m_closedSinceTrim = 0;
        // On a worker: it walks every free chunk of the heap, tens of ms after a burst of long
        // lines; the loop only waits for it where it allocates from the part being walked.
        QThreadPool::globalInstance()->start([] { ProcessResources::releaseFreedMemory(); });
    });
}
