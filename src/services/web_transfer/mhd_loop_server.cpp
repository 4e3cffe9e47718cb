#include "services/web_transfer/mhd_loop_server.h"

#include <algorithm>
#include <climits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Connections waiting for accept; a browser opens a handful at a time.
constexpr int kListenBacklog = 64;
// How often within one head deadline the heads are checked, and never more often than this.
constexpr qint64 kHeadChecksPerDeadline = 4;
constexpr qint64 kMinHeadCheckMs = 50;
} // namespace

MhdLoopServer::MhdLoopServer(Handlers handlers, QObject* parent) : QObject(parent), m_handlers(std::move(handlers)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MhdLoopServer::run);
    m_clock.start();
    connect(&m_headTimer, &QTimer::timeout, this, &MhdLoopServer::closeLateHeads);
}

MhdLoopServer::~MhdLoopServer() { close(); }

MhdLoopServer::ListenResult MhdLoopServer::listen(const QHostAddress& address, quint16 port, const Limits& limits) {
    if (m_daemon) return ListenResult::serverError;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ListenResult::socketError;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address.protocol() == QAbstractSocket::IPv4Protocol ? address.toIPv4Address()
                                                                                     : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        return ListenResult::socketError;
    }
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);

    m_daemon = MHD_start_daemon(MHD_USE_EPOLL, 0, nullptr, nullptr, &MhdLoopServer::onAccess, this,
                                MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
                                MHD_OPTION_NOTIFY_COMPLETED, &MhdLoopServer::onCompleted, this,
                                MHD_OPTION_NOTIFY_CONNECTION, &MhdLoopServer::onConnection, this,
                                MHD_OPTION_CONNECTION_LIMIT, limits.connectionLimit,
                                MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddressLimit,
                                MHD_OPTION_CONNECTION_TIMEOUT, limits.idleTimeoutSeconds,
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.memoryPerConnection,
                                MHD_OPTION_END);
    if (!m_daemon) {
        ::close(fd);
        return ListenResult::serverError;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (!info) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        return ListenResult::serverError;
    }
    m_port = ntohs(addr.sin_port);
    m_headDeadline = limits.headDeadline;
    if (m_headDeadline.count() > 0) {
        // Checked a few times per deadline: a late head is cut within a fraction of it.
        m_headTimer.start(std::max<qint64>(kMinHeadCheckMs, m_headDeadline.count() / kHeadChecksPerDeadline));
    }
    m_notifier = std::make_unique<QSocketNotifier>(info->epoll_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &MhdLoopServer::run);
    schedule();
    return ListenResult::listening;
}

void MhdLoopServer::close() {
    if (!m_daemon) return;
    m_timer.stop();
    m_headTimer.stop();
    m_notifier.reset();
    MHD_Daemon* daemon = std::exchange(m_daemon, nullptr);
    m_port = 0;
    MHD_stop_daemon(daemon);
    m_headsSince.clear();
}

void MhdLoopServer::run() {
    if (!m_daemon) return;
    MHD_run(m_daemon);
    // A run that freed a place under the connection cap puts the listening socket back into the
    // epoll set only at the start of the next run; without it a waiting client would never be taken.
    MHD_run(m_daemon);
    schedule();
}

void MhdLoopServer::schedule() {
    if (!m_daemon) return;
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (MHD_get_timeout(m_daemon, &timeout) == MHD_YES) {
        m_timer.start(static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, INT_MAX)));
    } else {
        m_timer.stop();
    }
}

MHD_Result MhdLoopServer::onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                   const char*, const char* uploadData, size_t* uploadDataSize, void** state) {
    auto* self = static_cast<MhdLoopServer*>(cls);
    self->m_headsSince.remove(connection); // the head is complete
    return self->m_handlers.access(connection, url, method, uploadData, uploadDataSize, state);
}

void MhdLoopServer::onCompleted(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code) {
    auto* self = static_cast<MhdLoopServer*>(cls);
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        // A kept-alive connection waits for its next head, which has a deadline of its own.
        self->m_headsSince.insert(connection, self->m_clock.elapsed());
    }
    if (self->m_handlers.completed) self->m_handlers.completed(connection, state, code);
}

void MhdLoopServer::onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<MhdLoopServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        self->m_headsSince.insert(connection, self->m_clock.elapsed());
    } else {
        self->m_headsSince.remove(connection);
    }
}

void MhdLoopServer::closeLateHeads() {
    if (!m_daemon || m_headsSince.isEmpty()) return;
    const qint64 late = m_clock.elapsed() - m_headDeadline.count();
    bool cut = false;
    for (auto it = m_headsSince.begin(); it != m_headsSince.end();) {
        if (it.value() > late) {
            ++it;
            continue;
        }
        // The daemon sees the end of the stream on its next run and closes the connection itself.
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(it.key(), MHD_CONNECTION_INFO_CONNECTION_FD)) {
            ::shutdown(info->connect_fd, SHUT_RDWR);
            cut = true;
        }
        it = m_headsSince.erase(it);
    }
    if (cut) run();
}
