#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

// One pending result that a coroutine of the link service waits for, settled once by a signal
// handler or its timer. It lives in the waiting coroutine's frame, so it cannot vanish while
// waited on.
class LinkWait final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkWait)

public:
    enum Result {
        pending = 0,
        ok,
        failed,
        timedOut,
        refused,   // the duplicate rule kept the other socket
        wrongPeer, // the far side is another device than the one expected
        closed,
    };

    explicit LinkWait(std::chrono::milliseconds timeout) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { settle(timedOut); });
        m_timer.start(timeout);
    }
    void settle(Result result) {
        if (m_result != pending) {
            return;
        }
        m_result = result;
        m_timer.stop();
        Q_EMIT settled();
    }
    Result result() const { return m_result; }

Q_SIGNALS:
    void settled();

private:
    QTimer m_timer;
    Result m_result = pending;
};
