#pragma once

#include <QTest>

#include <qcoro/qcorotask.h>

// Runs a task on the event loop until it has ended; one that does not end within `timeoutMs`
// ends the test program.
inline void runTask(QCoro::Task<void> task, int timeoutMs) {
    bool done = false;
    [](QCoro::Task<void> inner, bool& out) -> QCoro::Task<void> {
        co_await inner;
        out = true;
    }(std::move(task), done);
    if (!QTest::qWaitFor([&]() { return done; }, timeoutMs)) {
        qFatal("a step did not finish");
    }
}
