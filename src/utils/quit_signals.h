#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// SIGTERM and SIGINT (a logout, a service stop, Ctrl+C) end the program as its own quit does, so
// what waits to be written reaches the disk. The handler only writes a byte to a pipe; the event
// loop reads it and calls `onSignal`. One instance at a time; the previous handlers come back
// when it goes. Does nothing where there are no such signals.
class QuitSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuitSignals)

public:
    explicit QuitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place.
    bool installed() const { return m_installed; }

private:
    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
