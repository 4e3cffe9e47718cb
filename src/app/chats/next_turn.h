#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// Runs a step once on the next turn of the event loop, however often it was asked for before,
// so a burst of state changes costs one pass. The step never runs after `context` went.
class NextTurn {
public:
    NextTurn(QObject* context, std::function<void()> step) : m_context(context), m_step(std::move(step)) {}

    void request() {
        if (m_pending) {
            return;
        }
        m_pending = true;
        QTimer::singleShot(0, m_context, [this]() { run(); });
    }
    // The step runs now (and a requested one is dropped).
    void run() {
        m_pending = false;
        m_step();
    }

private:
    QObject* m_context;
    std::function<void()> m_step;
    bool m_pending = false;
};
