#include "services/link/link_send_chain.h"

#include <QTcpSocket>
#include <cerrno>

#include <qcoro/qcorosignal.h>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "services/link/link_reader.h"
#include "services/link/link_service_options.h"
#include "services/link/link_sockets.h"
#include "services/link/link_wait.h"
#include "utils/transfer_debug_log.h"

namespace {

// What the kernel takes of `bytes` at once; a full socket buffer or an error leaves the rest to
// the socket's own write path, which waits for room and reports the error.
qsizetype sendWithoutWaiting(qintptr descriptor, QByteArrayView bytes) {
    qsizetype sent = 0;
    while (descriptor >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(static_cast<int>(descriptor), bytes.data() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return sent;
}

// The far side has closed the connection, whether or not the socket has read its end yet: the
// kernel would still take a line, and the far side would answer it with a reset and drop it.
bool farSideHasClosed(qintptr descriptor) {
#ifdef Q_OS_LINUX
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        return false;
    }
    return info.tcpi_state == TCP_CLOSE_WAIT;
#else
    Q_UNUSED(descriptor);
    return false;
#endif
}

} // namespace

LinkSendChain::LinkSendChain(const LinkServiceOptions& options, LinkSockets& sockets, LinkReader& reader)
    : m_options(options), m_sockets(sockets), m_reader(reader) {}

void LinkSendChain::dispose() {
    m_disposed = true;
    m_alive.clear();
}

void LinkSendChain::writeDirect(const LinkSocketPtr& state, const QByteArray& line) {
    if (state->destroyed) {
        return;
    }
    if (state->socket->write(line) != line.size()) {
        m_sockets.detach(state);
        m_sockets.destroy(state);
    }
}

QCoro::Task<bool> LinkSendChain::writeFlushed(LinkSocketPtr state, QByteArray line, QString type, bool logFailure) {
    const auto alive = m_alive.token();
    if (state->destroyed) {
        co_return false;
    }
    QString error;
    QTcpSocket* socket = state->socket;
    const bool farSideClosed = farSideHasClosed(socket->socketDescriptor());
    // Straight to the kernel when nothing waits in the socket's own buffer: the socket's path
    // switches its write notifier on and off for every write, each a wake-up of the event loop.
    const qsizetype direct =
        !farSideClosed && socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState
            ? sendWithoutWaiting(socket->socketDescriptor(), line)
            : 0;
    if (direct == line.size()) {
        co_return true;
    }
    const qsizetype rest = line.size() - direct;
    if (farSideClosed) {
        error = QStringLiteral("connection closed");
    } else if (socket->write(line.constData() + direct, rest) != rest) {
        error = socket->errorString();
    } else if (socket->flush(), state->destroyed || socket->state() != QAbstractSocket::ConnectedState) {
        // Handed to the kernel now rather than on the next loop turn: the peer's answer (an
        // acknowledgement, the next chunk) is not held up by a turn of this loop. A write the
        // kernel refused there (the far side reset) ended the socket and dropped the line.
        error = QStringLiteral("connection closed");
    } else if (socket->bytesToWrite() > 0) {
        auto flushed = std::make_shared<LinkWait>(m_options.sendTimeout);
        LinkWait* wait = flushed.get();
        QObject::connect(socket, &QTcpSocket::bytesWritten, wait, [wait, socket] {
            if (socket->bytesToWrite() == 0) {
                wait->settle(LinkWait::ok);
            }
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, wait, [wait] { wait->settle(LinkWait::failed); });
        QObject::connect(socket, &QTcpSocket::disconnected, wait, [wait] { wait->settle(LinkWait::closed); });
        QObject::connect(socket, &QObject::destroyed, wait, [wait] { wait->settle(LinkWait::closed); });
        co_await qCoro(wait, &LinkWait::settled);
        if (!alive) {
            co_return false;
        }
        switch (flushed->result()) {
        case LinkWait::ok:
            break;
        case LinkWait::timedOut:
            error = QStringLiteral("send timed out");
            break;
        case LinkWait::closed:
            error = QStringLiteral("connection closed");
            break;
        default:
            error = state->destroyed ? QStringLiteral("connection closed") : socket->errorString();
        }
        if (!state->destroyed) {
            QObject::disconnect(socket, nullptr, wait, nullptr);
        }
    }
    if (error.isEmpty()) {
        co_return true;
    }
    if (logFailure) {
        TransferDebugLog::conn(QStringLiteral("send_failed"), state->boundId,
                               {{QStringLiteral("type"), type}, {QStringLiteral("error"), error}});
    }
    if (state->destroyed) {
        co_return false;
    }
    // Lines it has read are still handled, as its peer's, before it ends: a peer that closed right
    // after writing (its answers then have nowhere to go) loses none of them. A close not read yet
    // is read in its turn, behind whatever came before it.
    if (farSideClosed || state->farEnd || state->parsing || !state->pendingLines.empty()) {
        m_sockets.stopSendingBy(state);
        if (farSideClosed) {
            m_reader.resumeHeld(state);
        } else if (!state->farEnd) {
            m_reader.endAfterPending(state, QStringLiteral("send_failed"), error);
        }
        co_return false;
    }
    m_sockets.detach(state);
    m_sockets.destroy(state);
    co_return false;
}

QCoro::Task<void> LinkSendChain::step(AliveFlag::Token alive, QString peerId, QByteArray line, QString type,
                                      std::shared_ptr<bool> result) {
    if (!alive) {
        co_return;
    }
    // The socket of this moment: a link made after the send was queued carries it.
    const LinkSocketPtr state = m_sockets.linkOf(peerId);
    if (!state) {
        co_return;
    }
    const bool sent = co_await writeFlushed(state, std::move(line), std::move(type), true);
    *result = sent;
}

QCoro::Task<bool> LinkSendChain::send(QString peerId, QByteArray line, QString type) {
    const auto alive = m_alive.token();
    if (m_disposed) {
        co_return false;
    }
    auto result = std::make_shared<bool>(false);
    auto run = [this, alive, peerId, line = std::move(line), type = std::move(type), result]() {
        return step(alive, peerId, line, type, result);
    };
    ++m_queued[peerId];
    co_await m_chains.run(peerId, std::move(run));
    if (!alive) {
        co_return false;
    }
    noteSendDone(peerId);
    co_return *result;
}

bool LinkSendChain::backlogged(const QString& peerId) const {
    const auto it = m_queued.constFind(peerId);
    return it != m_queued.cend() && it.value() >= m_options.maxQueuedSendsPerPeer;
}

void LinkSendChain::noteSendDone(const QString& peerId) {
    const auto it = m_queued.find(peerId);
    if (it == m_queued.end()) {
        return;
    }
    const int left = --it.value();
    if (left <= 0) {
        m_queued.erase(it);
    }
    if (left > m_options.maxQueuedSendsPerPeer / 2) {
        return;
    }
    m_reader.resumeHeld(m_sockets.linkOf(peerId));
}
