#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <microhttpd.h>

// A libmicrohttpd daemon without a thread of its own: its epoll descriptor is watched by a socket
// notifier and its time-outs by a timer, so every callback runs on the Qt event loop.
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

    Handlers m_handlers;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
    // Connections still reading a request head, with the time that head began (steady ms).
    QHash<MHD_Connection*, qint64> m_headsSince;
    QElapsedTimer m_clock;
    QTimer m_headTimer;
    std::chrono::milliseconds m_headDeadline{0};
};
