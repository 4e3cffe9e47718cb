#pragma once

#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

// Coroutines suspended until their owner wakes them. They are resumed directly: a queued signal
// would be the other way, but its posted call outlives an awaiter that an earlier call already
// ended, so two quick emissions resumed freed memory.
class WaiterList final {
public:
    struct Awaiter {
        WaiterList* list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { list->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    // Suspends the caller until the next wakeAll().
    Awaiter next() { return Awaiter{this}; }
    // Resumes every waiter of this moment; a waiter that waits again waits for the next call.
    // The owner may be gone once this returns.
    void wakeAll() {
        const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
        for (const std::coroutine_handle<> waiter : waiters) {
            waiter.resume();
        }
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};
