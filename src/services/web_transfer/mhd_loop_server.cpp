#include "services/web_transfer/mhd_loop_server.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Connections waiting for accept; a browser opens a handful at a time.
constexpr int kListenBacklog = 64;
// How often within one deadline the heads and bodies are checked, and never more often than this.
constexpr qint64 kChecksPerDeadline = 4;
constexpr qint64 kMinCheckMs = 50;
// Connections shut down to make room that the daemon has not closed yet; at this many accepting
// waits for its next run, so the descriptors stay within the cap and this small slack.
constexpr unsigned kCutSlack = 8;
// Connections taken from the listening socket in one go.
constexpr int kAcceptsPerPass = 32;
// Out of descriptors: accepting rests this long instead of spinning on a readable socket.
constexpr int kAcceptPauseMs = 500;

quint32 mhdAddressOf(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}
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

    // The listening socket stays this side's: who gets a place is decided here, before the daemon
    // sees the connection. The daemon's own cap leaves room for the ones cut to make room.
    m_daemon = MHD_start_daemon(MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
                                &MhdLoopServer::onAccess, this,
                                MHD_OPTION_NOTIFY_COMPLETED, &MhdLoopServer::onCompleted, this,
                                MHD_OPTION_NOTIFY_CONNECTION, &MhdLoopServer::onConnection, this,
                                MHD_OPTION_CONNECTION_LIMIT, limits.connectionLimit + kCutSlack,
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
        ::close(fd);
        return ListenResult::serverError;
    }
    m_port = ntohs(addr.sin_port);
    m_limits = limits;
    m_listenFd = fd;
    const qint64 shortest = std::min(m_limits.headDeadline.count() > 0 ? m_limits.headDeadline.count() : LLONG_MAX,
                                     m_limits.bodyFloorWindow.count() > 0 ? m_limits.bodyFloorWindow.count()
                                                                          : LLONG_MAX);
    if (shortest != LLONG_MAX) {
        // Checked a few times per deadline: a late head or a slow body is cut within a fraction of it.
        m_headTimer.start(std::max<qint64>(kMinCheckMs, shortest / kChecksPerDeadline));
    }
    m_notifier = std::make_unique<QSocketNotifier>(info->epoll_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &MhdLoopServer::run);
    m_listenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_listenNotifier.get(), &QSocketNotifier::activated, this, &MhdLoopServer::acceptPending);
    schedule();
    return ListenResult::listening;
}

void MhdLoopServer::close() {
    if (!m_daemon) return;
    m_timer.stop();
    m_headTimer.stop();
    m_notifier.reset();
    m_listenNotifier.reset();
    ::close(std::exchange(m_listenFd, -1));
    for (const Waiting& waiting : m_waiting) ::close(waiting.fd);
    m_waiting.clear();
    MHD_Daemon* daemon = std::exchange(m_daemon, nullptr);
    m_port = 0;
    MHD_stop_daemon(daemon);
    m_places.clear();
}

void MhdLoopServer::run() {
    if (!m_daemon) return;
    MHD_run(m_daemon);
    // A run may close connections whose closing frees a place; those places go to the waiting ones
    // outside the daemon's own run, and the daemon reads what they sent at once.
    if (drainWaiting()) MHD_run(m_daemon);
    updateListening();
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

void MhdLoopServer::updateListening() {
    if (!m_listenNotifier) return;
    m_listenNotifier->setEnabled(!m_acceptPaused && static_cast<unsigned>(cutPlaces()) < kCutSlack);
}

void MhdLoopServer::acceptPending() {
    if (!m_daemon) return;
    for (int i = 0; i < kAcceptsPerPass && static_cast<unsigned>(cutPlaces()) < kCutSlack; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                m_acceptPaused = true;
                QTimer::singleShot(kAcceptPauseMs, this, [this] {
                    m_acceptPaused = false;
                    updateListening();
                });
            }
            break;
        }
        if (from.sin_family != AF_INET) {
            ::close(fd);
            continue;
        }
        admit(fd, from);
    }
    run();
}

int MhdLoopServer::placesOf(quint32 address) const {
    int count = 0;
    for (const Place& place : m_places) {
        if (!place.cut && place.address == address) ++count;
    }
    return count;
}

int MhdLoopServer::livePlaces() const {
    int count = 0;
    for (const Place& place : m_places) {
        if (!place.cut) ++count;
    }
    return count;
}

int MhdLoopServer::cutPlaces() const {
    int count = 0;
    for (const Place& place : m_places) {
        if (place.cut) ++count;
    }
    return count;
}

void MhdLoopServer::admit(int fd, const sockaddr_in& from) {
    drainWaiting(); // places freed since the last run go to those that waited first
    const quint32 address = ntohl(from.sin_addr.s_addr);
    const auto waitingOf = std::count_if(m_waiting.cbegin(), m_waiting.cend(), [&](const Waiting& waiting) {
        return ntohl(waiting.from.sin_addr.s_addr) == address;
    });
    if (static_cast<unsigned>(placesOf(address) + waitingOf) >= m_limits.perAddressLimit) {
        ::close(fd); // one address's share is taken
        return;
    }
    if (static_cast<unsigned>(livePlaces()) < m_limits.connectionLimit && m_waiting.empty()) {
        hand(fd, from);
        return;
    }
    if (MHD_Connection* victim = victimFor(address)) {
        ++m_evictions;
        cut(victim);
        hand(fd, from);
        return;
    }
    if (m_waiting.size() >= std::max(1U, m_limits.waitingLimit)) {
        ::close(m_waiting.front().fd);
        m_waiting.pop_front();
    }
    m_waiting.push_back(Waiting{fd, from, m_clock.elapsed()});
}

void MhdLoopServer::hand(int fd, const sockaddr_in& from) {
    // The daemon closes the socket itself when it cannot take it.
    MHD_add_connection(m_daemon, fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

bool MhdLoopServer::drainWaiting() {
    bool handed = false;
    while (!m_waiting.empty() && static_cast<unsigned>(livePlaces()) < m_limits.connectionLimit &&
           static_cast<unsigned>(livePlaces() + cutPlaces()) < m_limits.connectionLimit + kCutSlack) {
        const Waiting waiting = m_waiting.front();
        m_waiting.pop_front();
        hand(waiting.fd, waiting.from);
        handed = true;
    }
    return handed;
}

MHD_Connection* MhdLoopServer::victimFor(quint32 address) const {
    // Only an address that holds more places gives way: any address for a fresh one (that holds
    // none), else one that holds at least two more, so a fresh address always gets in, no address
    // is pushed below another's share, and addresses of equal shares do not push each other out in
    // turn. Of those, the connection whose head has waited longest goes first, then the slowest
    // body; a request being answered stays.
    QHash<quint32, int> counts;
    for (const Place& place : m_places) {
        if (!place.cut) ++counts[place.address];
    }
    const int own = counts.value(address);
    const int needed = own == 0 ? 1 : own + 2;
    const qint64 now = m_clock.elapsed();
    MHD_Connection* oldestHead = nullptr;
    qint64 oldestSince = LLONG_MAX;
    MHD_Connection* slowestBody = nullptr;
    double slowestRate = 0;
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        const Place& place = it.value();
        if (place.cut || counts.value(place.address) < needed) continue;
        if (place.phase == Place::Phase::head) {
            if (place.since < oldestSince) {
                oldestSince = place.since;
                oldestHead = it.key();
            }
        } else if (place.phase == Place::Phase::body) {
            const double rate = double(place.bodyBytes) / double(std::max<qint64>(1, now - place.bodyStarted));
            if (!slowestBody || rate < slowestRate) {
                slowestRate = rate;
                slowestBody = it.key();
            }
        }
    }
    return oldestHead ? oldestHead : slowestBody;
}

void MhdLoopServer::cut(MHD_Connection* connection) {
    const auto it = m_places.find(connection);
    if (it == m_places.end() || it->cut) return;
    // The daemon sees the end of the stream on its next run and closes the connection itself.
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        ::shutdown(info->connect_fd, SHUT_RDWR);
    }
    it->cut = true;
}

MHD_Result MhdLoopServer::onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                   const char*, const char* uploadData, size_t* uploadDataSize, void** state) {
    auto* self = static_cast<MhdLoopServer*>(cls);
    const auto it = self->m_places.find(connection);
    if (it != self->m_places.end()) {
        Place& place = it.value();
        const qint64 now = self->m_clock.elapsed();
        if (place.phase == Place::Phase::head) {
            // The head is complete; a body, if any, follows under the floor.
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            const bool chunked =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
            const bool body = chunked || (length != nullptr && QByteArray(length).trimmed() != "0");
            place.phase = body ? Place::Phase::body : Place::Phase::answer;
            place.since = now;
            place.bodyStarted = now;
            place.windowBytes = 0;
            place.bodyBytes = 0;
        } else if (place.phase == Place::Phase::body) {
            if (*uploadDataSize > 0) {
                place.windowBytes += static_cast<qint64>(*uploadDataSize);
                place.bodyBytes += static_cast<qint64>(*uploadDataSize);
            } else {
                place.phase = Place::Phase::answer;
            }
        }
    }
    return self->m_handlers.access(connection, url, method, uploadData, uploadDataSize, state);
}

void MhdLoopServer::onCompleted(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code) {
    auto* self = static_cast<MhdLoopServer*>(cls);
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        // A kept-alive connection waits for its next head, which has a deadline of its own.
        const auto it = self->m_places.find(connection);
        if (it != self->m_places.end()) {
            it->phase = Place::Phase::head;
            it->since = self->m_clock.elapsed();
        }
    }
    if (self->m_handlers.completed) self->m_handlers.completed(connection, state, code);
}

void MhdLoopServer::onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<MhdLoopServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        Place place;
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            place.address = mhdAddressOf(info->client_addr);
        }
        place.since = self->m_clock.elapsed();
        self->m_places.insert(connection, place);
    } else {
        self->m_places.remove(connection);
    }
}

void MhdLoopServer::closeLateHeads() {
    if (!m_daemon) return;
    const qint64 now = m_clock.elapsed();
    const qint64 headDeadline = m_limits.headDeadline.count();
    const qint64 window = m_limits.bodyFloorWindow.count();
    bool cutAny = false;
    for (auto it = m_places.begin(); it != m_places.end(); ++it) {
        Place& place = it.value();
        if (place.cut) continue;
        if (place.phase == Place::Phase::head && headDeadline > 0 && now - place.since >= headDeadline) {
            cut(it.key());
            cutAny = true;
        } else if (place.phase == Place::Phase::body && window > 0 && now - place.since >= window) {
            if (place.windowBytes < m_limits.bodyFloorBytes) {
                ++m_slowBodiesCut;
                cut(it.key());
                cutAny = true;
            } else {
                place.since = now;
                place.windowBytes = 0;
            }
        }
    }
    // A connection that waited for a place as long as a head may take is not served any more.
    while (headDeadline > 0 && !m_waiting.empty() && now - m_waiting.front().since >= headDeadline) {
        ::close(m_waiting.front().fd);
        m_waiting.pop_front();
    }
    if (cutAny) run();
}
