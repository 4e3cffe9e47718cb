/*
 * Paces a transfer's chunks by acknowledgements and learns on the way whether the peer sends them.
 * arm has to come before awaitOrPace with the same index; a release may arrive before or during
 * that wait. m_mode starts unset, turns true on a release and false after enough missed probes,
 * from when arm makes no waiter and chunks are only spaced by a pause.
 */
#include "state/transfers/folders/folder_chunk_ack_wait.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

void FolderChunkAckWait::arm(std::int64_t chunkIndex) {
    if (m_mode == false) {
        clear();
        return;
    }
    m_waiter = std::make_shared<FolderChunkAckWaiter>();
    m_awaitedChunk = chunkIndex;
}

// Drops the waiter without releasing it, so a coroutine already waiting on it stays until its
// limit.
void FolderChunkAckWait::clear() {
    m_waiter.reset();
    m_awaitedChunk.reset();
}

bool FolderChunkAckWait::acknowledge(std::int64_t chunkIndex) {
    if (!m_waiter || m_awaitedChunk != chunkIndex)
        return false;
    m_waiter->release();
    return true;
}

void FolderChunkAckWait::releaseAll() {
    if (m_waiter)
        m_waiter->release();
}

QCoro::Task<FolderChunkAckWait::Outcome> FolderChunkAckWait::awaitOrPace(std::int64_t chunkIndex, bool slowPeer,
                                                             FolderChunkAckTimings timings) {
    const auto pace = slowPeer ? timings.slowPace : timings.fastPace;
    // The waiter stays alive in this frame even when the wait is cleared meanwhile.
    const std::shared_ptr<FolderChunkAckWaiter> waiter = m_awaitedChunk == chunkIndex ? m_waiter : nullptr;
    if (!waiter) {
        co_await QCoro::sleepFor(pace);
        co_return Outcome::paced;
    }
    const bool known = slowPeer || m_mode == true;
    // An earlier release has already emitted its signal, so waiting for it now would run to the
    // limit.
    if (!waiter->isReleased()) {
        const auto limit = known ? timings.knownWait : timings.probeWait;
        co_await qCoro(waiter.get(), &FolderChunkAckWaiter::released, limit);
    }
    if (waiter->isReleased()) {
        m_mode = true;
        m_missedProbes = 0;
        // A newer arm may have replaced the waiter during the wait; that one must stay.
        if (m_waiter == waiter)
            clear();
        co_return Outcome::released;
    }
    if (m_waiter == waiter)
        clear();
    if (known)
        co_return Outcome::timedOut;
    ++m_missedProbes;
    // With the default timings, misses one and two each add a 12 ms pause; the third switches to
    // pacing.
    if (m_missedProbes >= timings.probeLimit) {
        m_mode = false;
        co_await QCoro::sleepFor(timings.slowPace);
    } else {
        co_await QCoro::sleepFor(pace);
    }
    co_return Outcome::paced;
}
