#include "state/transfers/chunked/transfer_waiter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

TransferTimers::Handle QtTransferTimers::after(int ms, std::function<void()> fire) {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)]() {
        fire();
        timer->deleteLater();
    });
    timer->start(ms);
    // Dropping the handle stops a timer that has not fired yet. Timers re-armed on every chunk
    // go at once: a deferred delete would wake the event loop each time.
    return Handle(static_cast<void*>(timer), [guard = QPointer<QTimer>(timer)](void*) {
        if (!guard) {
            return;
        }
        // A single-shot timer is inactive from the moment it fires: its timeout may be running.
        if (guard->isActive()) {
            delete guard.data();
        } else {
            guard->deleteLater();
        }
    });
}

bool TransferWaiter::settle(WaitOutcome outcome, std::int64_t value) {
    if (!isPending() || outcome == WaitOutcome::pending) {
        return false;
    }
    m_outcome = outcome;
    m_value = value;
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto handle : waiting) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle]() { handle.resume(); }, Qt::QueuedConnection);
    }
    return true;
}

QCoro::Task<WaitOutcome> waitWithin(TransferWaiterPtr waiter, TransferTimers& timers, int ms) {
    if (!waiter->isPending()) {
        co_return waiter->outcome();
    }
    const auto timer = timers.after(ms, [weak = std::weak_ptr<TransferWaiter>(waiter)]() {
        if (const auto held = weak.lock()) {
            held->settle(WaitOutcome::timedOut);
        }
    });
    // A named awaiter: GCC 12 destroys a temporary one in a co_await twice.
    TransferWaiter::Awaiter awaiter{waiter};
    const WaitOutcome outcome = co_await awaiter;
    co_return outcome;
}

QCoro::Task<void> pauseFor(TransferTimers& timers, int ms) {
    auto waiter = std::make_shared<TransferWaiter>();
    const auto timer = timers.after(ms, [waiter]() { waiter->settle(WaitOutcome::timedOut); });
    TransferWaiter::Awaiter awaiter{waiter};
    co_await awaiter;
}
