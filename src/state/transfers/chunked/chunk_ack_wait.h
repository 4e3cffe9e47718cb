#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "state/transfers/chunked/transfer_waiter.h"

// The acknowledgement wait of one outgoing transfer: the waiter of the chunk in flight, whether
// the peer is known to acknowledge, and the probes it missed while that is unknown. Belongs to one
// transfer; nothing of it is carried over to another transfer or stored.
class ChunkAckWait final {
public:
    static constexpr int kSlowPeerAckWaitMs =
        20000;                                   // every platform but the browser's, or a peer that acknowledged once
    static constexpr int kProbeAckWaitMs = 5000; // a browser peer not yet known to acknowledge
    static constexpr int kSlowPeerPaceMs = 48;   // between chunks without a waiter, and after a miss
    static constexpr int kFastPeerPaceMs = 12;
    static constexpr int kMissedProbesToDegrade = 3; // then the peer is sent to without waiting
    static constexpr int kDegradePauseMs = 48;

    enum class Result {
        counted,  // acknowledged, paced or a non-fatal miss: the chunk counts as sent
        released, // let go by a pause, cancel, decision or lost link: counted, nothing more happens
        fatal,    // "Chunk ack timeout"
    };

    // A new waiter for the chunk, or none once the peer is known not to acknowledge.
    TransferWaiterPtr arm(std::int64_t chunkIndex);
    // Forgets the waiter when it is still the armed one.
    void clear(const TransferWaiterPtr& waiter);
    // Completes the armed waiter when it belongs to this chunk index; false otherwise.
    bool acknowledge(std::int64_t chunkIndex);
    // Lets the armed waiter go without an acknowledgement.
    void release();

    std::optional<bool> mode() const { return m_mode; }
    int missedProbes() const { return m_missedProbes; }
    std::optional<std::int64_t> awaitedChunkIndex() const { return m_awaitedIndex; }

    // Waits for the acknowledgement, or paces when no waiter was armed.
    static QCoro::Task<Result> awaitOrPace(std::shared_ptr<ChunkAckWait> self, TransferWaiterPtr waiter,
                                           std::int64_t chunkIndex, bool slowPeer, TransferTimers& timers,
                                           QString contactId, QString transferId);

private:
    TransferWaiterPtr m_waiter;
    std::optional<std::int64_t> m_awaitedIndex;
    std::optional<bool> m_mode;
    int m_missedProbes = 0;
};
