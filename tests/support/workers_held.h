#pragma once

#include <QFuture>
#include <QList>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

// Holds every worker of the shared pool: a step that hands work to one waits there until the
// release, however quick the work.
class WorkersHeld {
public:
    WorkersHeld() {
        QThreadPool* pool = QThreadPool::globalInstance();
        QSemaphore started;
        const int count = pool->maxThreadCount();
        for (int i = 0; i < count; ++i) {
            m_holders.append(QtConcurrent::run(pool, [this, &started]() {
                started.release();
                m_gate.acquire();
            }));
        }
        started.acquire(count);
    }
    ~WorkersHeld() { release(); }
    WorkersHeld(const WorkersHeld&) = delete;
    WorkersHeld& operator=(const WorkersHeld&) = delete;
    void release() {
        m_gate.release(static_cast<int>(m_holders.size()));
        for (QFuture<void>& holder : m_holders) {
            holder.waitForFinished();
        }
        m_holders.clear();
    }

private:
    QSemaphore m_gate;
    QList<QFuture<void>> m_holders;
};
