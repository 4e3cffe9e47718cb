#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

// Calls a function once after a delay unless the handle it returned is dropped first. Tests drive
// it by hand; the application uses QtTransferTimers.
class TransferTimers {
public:
    using Handle = std::shared_ptr<void>;
    virtual ~TransferTimers() = default;
    virtual Handle after(int ms, std::function<void()> fire) = 0;
};

// Timers on the Qt event loop.
class QtTransferTimers final : public TransferTimers {
public:
    Handle after(int ms, std::function<void()> fire) override;
};

// How a wait for a one-shot completion ended.
enum class WaitOutcome {
    pending,
    acknowledged, // the awaited answer came (an acknowledgement, the receiver's position)
    released,     // a pause, cancel, decision or lost link let the waiter go without an answer
    timedOut,
    failed,
};

// A one-shot completion shared by the one who waits and the ones who answer or release it. The
// first settle wins; a coroutine that waits is resumed from the event loop, never from inside the
// settling call, so the one who settles keeps running undisturbed.
class TransferWaiter final {
public:
    TransferWaiter() = default;
    TransferWaiter(const TransferWaiter&) = delete;
    TransferWaiter& operator=(const TransferWaiter&) = delete;

    bool isPending() const { return m_outcome == WaitOutcome::pending; }
    WaitOutcome outcome() const { return m_outcome; }
    std::int64_t value() const { return m_value; }

    // False when it had already been settled.
    bool settle(WaitOutcome outcome, std::int64_t value = 0);

    struct Awaiter {
        std::shared_ptr<TransferWaiter> waiter;
        bool await_ready() const noexcept { return !waiter->isPending(); }
        void await_suspend(std::coroutine_handle<> handle) { waiter->m_waiting.push_back(handle); }
        WaitOutcome await_resume() const noexcept { return waiter->m_outcome; }
    };

private:
    WaitOutcome m_outcome = WaitOutcome::pending;
    std::int64_t m_value = 0;
    std::vector<std::coroutine_handle<>> m_waiting;
};

using TransferWaiterPtr = std::shared_ptr<TransferWaiter>;

// Waits for the waiter at most `ms`; a waiter still pending then is settled as timed out.
QCoro::Task<WaitOutcome> waitWithin(TransferWaiterPtr waiter, TransferTimers& timers, int ms);
// Waits `ms` on the timers.
QCoro::Task<void> pauseFor(TransferTimers& timers, int ms);
