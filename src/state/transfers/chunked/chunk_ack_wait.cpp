/*
 * Decides for each outgoing chunk whether to wait for the peer's acknowledgement or just to pause.
 * arm() makes the waiter of one chunk index, acknowledge() or release() settles it, and
 * awaitOrPace() turns the outcome into a Result and updates the mode. An acknowledgement that
 * comes before arm() finds no waiter and is dropped.
 */
#include "state/transfers/chunked/chunk_ack_wait.h"

#include "utils/transfer_debug_log.h"

TransferWaiterPtr ChunkAckWait::arm(std::int64_t chunkIndex) {
    // The mode has three states: while it is unset the peer is still probed, so an explicit false
    // is needed to skip the waiter.
    if (m_mode == false) {
        return {};
    }
    m_waiter = std::make_shared<TransferWaiter>();
    m_awaitedIndex = chunkIndex;
    return m_waiter;
}

void ChunkAckWait::clear(const TransferWaiterPtr& waiter) {
    // A null waiter clears unconditionally. A stale one is ignored, so a wait that ends late
    // cannot remove the waiter of a newer chunk.
    if (waiter && m_waiter != waiter) {
        return;
    }
    m_waiter.reset();
    m_awaitedIndex.reset();
}

bool ChunkAckWait::acknowledge(std::int64_t chunkIndex) {
    if (!m_waiter || m_awaitedIndex != chunkIndex) {
        return false;
    }
    return m_waiter->settle(WaitOutcome::acknowledged);
}

void ChunkAckWait::release() {
    if (m_waiter) {
        m_waiter->settle(WaitOutcome::released);
    }
}

// Holds the state by shared pointer, so it outlives the suspensions even if the transfer is
// dropped meanwhile.
QCoro::Task<ChunkAckWait::Result> ChunkAckWait::awaitOrPace(std::shared_ptr<ChunkAckWait> self,
                                                            TransferWaiterPtr waiter, std::int64_t chunkIndex,
                                                            bool slowPeer, TransferTimers& timers, QString contactId,
                                                            QString transferId) {
    const int pace = slowPeer ? kSlowPeerPaceMs : kFastPeerPaceMs;
    if (!waiter) {
        co_await pauseFor(timers, pace);
        co_return Result::counted;
    }
    // Taken before the wait, so limit and verdict rest on the same knowledge: 20000 ms for a slow
    // or acknowledging peer, 5000 ms for a probe.
    const bool ackKnown = self->m_mode == true;
    const int limit = (slowPeer || ackKnown) ? kSlowPeerAckWaitMs : kProbeAckWaitMs;
    const WaitOutcome outcome = co_await waitWithin(waiter, timers, limit);
    self->clear(waiter);
    if (outcome == WaitOutcome::acknowledged) {
        self->m_mode = true;
        self->m_missedProbes = 0;
        TransferDebugLog::ackSupportedOnce(chunkIndex, contactId, transferId);
        co_return Result::counted;
    }
    if (outcome != WaitOutcome::timedOut) {
        // A release is no acknowledgement: the mode stays as it was.
        co_return Result::released;
    }
    if (ackKnown || slowPeer) {
        TransferDebugLog::tx(QStringLiteral("ack_timeout"), contactId, transferId,
                             {{QStringLiteral("chunk"), static_cast<long long>(chunkIndex)},
                              {QStringLiteral("timeoutMs"), limit},
                              {QStringLiteral("slowPeer"), slowPeer},
                              {QStringLiteral("ackKnown"), ackKnown}});
        co_return Result::fatal;
    }
    self->m_missedProbes += 1;
    TransferDebugLog::tx(QStringLiteral("ack_probe_miss"), contactId, transferId,
                         {{QStringLiteral("chunk"), static_cast<long long>(chunkIndex)},
                          {QStringLiteral("misses"), self->m_missedProbes},
                          {QStringLiteral("limit"), kMissedProbesToDegrade},
                          {QStringLiteral("timeoutMs"), limit}});
    // Misses one and two pace 12 ms and leave the mode unset; the third sets it to false, after
    // which arm() gives no waiter.
    if (self->m_missedProbes >= kMissedProbesToDegrade) {
        TransferDebugLog::tx(QStringLiteral("ack_degrade_no_ack"), contactId, transferId,
                             {{QStringLiteral("chunk"), static_cast<long long>(chunkIndex)},
                              {QStringLiteral("misses"), self->m_missedProbes},
                              {QStringLiteral("paceMs"), kDegradePauseMs}});
        self->m_mode = false;
        co_await pauseFor(timers, kDegradePauseMs);
    } else {
        co_await pauseFor(timers, pace);
    }
    co_return Result::counted;
}
