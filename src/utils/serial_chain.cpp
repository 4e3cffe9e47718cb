/*
 * Keeps one queue of coroutine steps per key and one drain coroutine for each busy queue.
 * enqueue() starts the drain when the queue is idle; the drain awaits the steps in order, then
 * removes the empty queue. A shared alive flag tells a drain that resumes late whether the chain
 * still exists.
 */
#include "utils/serial_chain.h"

#include <deque>

#include <QDebug>

#include <qcoro/qcorosignal.h>

#include <QObject>

struct SerialChain::Queue {
    std::deque<Step> steps;
    bool running = false;
};

SerialChain::~SerialChain() {
    *m_alive = false;
    for (auto& queue : m_queues) {
        queue->steps.clear();
    }
}

void SerialChain::enqueue(const QString& key, Step step) {
    auto& queue = m_queues[key];
    if (!queue) {
        queue = std::make_shared<Queue>();
    }
    queue->steps.push_back(std::move(step));
    if (!queue->running) {
        queue->running = true;
        // The coroutine starts at once, so a step that never suspends has already finished when
        // enqueue() returns.
        drain(key, queue, m_alive);
    }
}

namespace {

// Lets run() wait for the end of its own step.
class StepDone final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool done = false;
Q_SIGNALS:
    void finished();
};

} // namespace

QCoro::Task<void> SerialChain::run(const QString& key, Step step) {
    auto signal = std::make_shared<StepDone>();
    enqueue(key, [step = std::move(step), signal]() -> QCoro::Task<void> {
        try {
            co_await step();
        } catch (...) {
        }
        // The flag is set before the signal because a step may end inside enqueue(), before run()
        // listens; awaiting the signal then would never finish.
        signal->done = true;
        Q_EMIT signal->finished();
    });
    if (!signal->done) {
        co_await qCoro(signal.get(), &StepDone::finished);
    }
}

// Parameters are taken by value because the coroutine outlives the caller's references and
// possibly the chain itself.
QCoro::Task<void> SerialChain::drain(QString key, std::shared_ptr<Queue> queue, std::shared_ptr<bool> alive) {
    while (!queue->steps.empty()) {
        // Moved out of the queue first, so clear() cannot destroy the closure of a running step.
        Step step = std::move(queue->steps.front());
        queue->steps.pop_front();
        try {
            co_await step();
        } catch (const std::exception& error) {
            qWarning() << "[SerialChain] step failed for" << key << error.what();
        } catch (...) {
            qWarning() << "[SerialChain] step failed for" << key;
        }
        // Members may be touched only after this check, since the chain can be destroyed while a
        // step is suspended.
        if (!*alive) {
            co_return;
        }
    }
    queue->running = false;
    // Empty queues go, so keys of finished transfers do not pile up.
    auto it = m_queues.find(key);
    if (it != m_queues.end() && it.value() == queue) {
        m_queues.erase(it);
    }
}

bool SerialChain::isBusy(const QString& key) const {
    const auto it = m_queues.constFind(key);
    return it != m_queues.constEnd() && it.value()->running;
}

int SerialChain::pending(const QString& key) const {
    const auto it = m_queues.constFind(key);
    return it == m_queues.constEnd() ? 0 : static_cast<int>(it.value()->steps.size());
}

void SerialChain::clear() {
    // The running flag stays set, so a step queued now still waits for the current one.
    for (auto& queue : m_queues) {
        queue->steps.clear();
    }
}

#include "serial_chain.moc"
