#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// A one-shot completion for the chunk in flight: the peer's acknowledgement releases it, and so do
// a cancel, a negative decision and the loss of the link.
class FolderChunkAckWaiter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderChunkAckWaiter)

public:
    FolderChunkAckWaiter() = default;
    void release() {
        if (m_released)
            return;
        m_released = true;
        emit released();
    }
    bool isReleased() const { return m_released; }

signals:
    void released();

private:
    bool m_released = false;
};

// How long a chunk waits for its acknowledgement, and the pace when the peer does not acknowledge.
struct FolderChunkAckTimings {
    // A peer that acknowledged once, or a slow one, gets this for every chunk; a miss is fatal.
    std::chrono::milliseconds knownWait{20000};
    // A fast peer that never acknowledged is probed this long.
    std::chrono::milliseconds probeWait{5000};
    // Gap between chunks with no waiter, for slow and other peers.
    std::chrono::milliseconds slowPace{48};
    std::chrono::milliseconds fastPace{12};
    // Probes missed in a row before the peer is taken to never acknowledge.
    int probeLimit = 3;
};

// The acknowledgement state of one transfer (a whole folder shares one).
class FolderChunkAckWait final {
public:
    enum class Outcome { released, timedOut, paced };

    // Arms a waiter for `chunkIndex` unless the peer is known not to acknowledge.
    void arm(std::int64_t chunkIndex);
    void clear();
    // Releases the armed waiter when the acknowledgement is for the awaited chunk.
    bool acknowledge(std::int64_t chunkIndex);
    // Releases the armed waiter whatever it waits for (cancel, decision, link loss).
    void releaseAll();

    // Waits for the armed acknowledgement or paces. Throws nothing; a fatal time-out is reported
    // as timedOut, after which the transfer must fail.
    QCoro::Task<Outcome> awaitOrPace(std::int64_t chunkIndex, bool slowPeer, FolderChunkAckTimings timings);

    std::optional<bool> mode() const { return m_mode; }
    int missedProbes() const { return m_missedProbes; }

private:
    std::optional<bool> m_mode;
    int m_missedProbes = 0;
    std::shared_ptr<FolderChunkAckWaiter> m_waiter;
    std::optional<std::int64_t> m_awaitedChunk;
};
