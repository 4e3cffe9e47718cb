#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include <netinet/in.h>

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <microhttpd.h>

// A libmicrohttpd daemon without a thread of its own: its epoll descriptor is watched by a socket
// notifier and its time-outs by a timer, so every callback runs on the Qt event loop. This side
// accepts the connections and decides who gets a place: with every place taken, a newcomer from
// an address holding fewer places pushes out the oldest waiting head (else the slowest body) of an
// address holding more; one that finds nobody to push out waits for the next free place.
class MhdLoopServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MhdLoopServer)

public:
    struct Limits {
        // A few browsers with a handful of connections each; bounds descriptors and buffers.
        unsigned connectionLimit = 64;
        // One browser opens about six; a few addresses together cannot take every place.
        unsigned perAddressLimit = 8;
        // A connection without any traffic for this long is closed; a slow transfer keeps moving.
        unsigned idleTimeoutSeconds = 120;
        // Buffer of one connection: large upload chunks, bounded memory.
        size_t memoryPerConnection = 256 * 1024;
        // The whole request head (request line and every header) must arrive within this, however
        // it trickles in; an open connection waiting for its next request counts as a head.
        std::chrono::milliseconds headDeadline{10000};
        // A request body must bring at least this many bytes in every window, else it is cut: a
        // trickling upload cannot hold a place, a slow Wi-Fi one moves far faster.
        qint64 bodyFloorBytes = 16 * 1024;
        std::chrono::milliseconds bodyFloorWindow{15000};
        // Accepted connections that found no place and no one to give way, waiting for the next
        // free place; over this the one that waited longest is closed.
        unsigned waitingLimit = 8;
    };

    // Called as libmicrohttpd's access handler and request-completed notifier.
    struct Handlers {
        std::function<MHD_Result(MHD_Connection*, const char* url, const char* method, const char* uploadData,
                                 size_t* uploadDataSize, void** requestState)>
            access;
        std::function<void(MHD_Connection*, void** requestState, MHD_RequestTerminationCode)> completed;
    };

    enum class ListenResult { listening, socketError, serverError };

    explicit MhdLoopServer(Handlers handlers, QObject* parent = nullptr);
    ~MhdLoopServer() override;

    // Binds and starts serving; port 0 takes any free port.
    ListenResult listen(const QHostAddress& address, quint16 port, const Limits& limits);
    quint16 port() const { return m_port; }
    bool isListening() const { return m_daemon != nullptr; }
    // Closes the listening socket and cuts every open connection; completion handlers run first.
    void close();

private:
    static MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                               const char* version, const char* uploadData, size_t* uploadDataSize, void** state);
    static void onCompleted(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code);
    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    void run();
    void schedule();
    void closeLateHeads();
    void acceptPending();
    void admit(int fd, const sockaddr_in& from);
    void hand(int fd, const sockaddr_in& from);
    void cut(MHD_Connection* connection);
    MHD_Connection* victimFor(quint32 address) const;
    int placesOf(quint32 address) const;
    int livePlaces() const;
    int cutPlaces() const;
    bool drainWaiting();
    void updateListening();

    Handlers m_handlers;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
    // What each connection is doing: the place it holds decides who gives way when all are taken.
    struct Place {
        enum class Phase { head, body, answer };
        quint32 address = 0; // IPv4, host order
        Phase phase = Phase::head;
        qint64 since = 0;        // head: when it began; body: when the current window began (steady ms)
        qint64 windowBytes = 0;  // body bytes within the current window
        qint64 bodyStarted = 0;
        qint64 bodyBytes = 0;
        bool cut = false; // shut down; the daemon closes it on its next run
    };
    struct Waiting {
        int fd = -1;
        sockaddr_in from{};
        qint64 since = 0;
    };
    QHash<MHD_Connection*, Place> m_places;
    std::deque<Waiting> m_waiting;
    int m_listenFd = -1;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    bool m_acceptPaused = false;
    Limits m_limits;
    QElapsedTimer m_clock;
    QTimer m_headTimer;

public:
    // Tests: connections cut to make room for a newcomer, and by the body floor.
    int evictionsForTesting() const { return m_evictions; }
    int slowBodiesCutForTesting() const { return m_slowBodiesCut; }

private:
    int m_evictions = 0;
    int m_slowBodiesCut = 0;
};
