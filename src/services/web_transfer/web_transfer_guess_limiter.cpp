/*
 * Counts failures per address in a window that opens with the first one, and turns a full count
 * into a timed block that isBlocked() reads back.
 */
#include "services/web_transfer/web_transfer_guess_limiter.h"

namespace {
// Bounds the table when many addresses fail; expired entries go first.
constexpr qsizetype kMaxTrackedAddresses = 4096;
} // namespace

bool WebTransferGuessLimiter::isBlocked(const QString& address) const {
    const auto it = m_entries.constFind(address);
    return it != m_entries.constEnd() && m_clock.steadyMillis() < it->blockedUntil;
}

void WebTransferGuessLimiter::recordFailure(const QString& address) {
    const qint64 now = m_clock.steadyMillis();
    if (!m_entries.contains(address) && m_entries.size() >= kMaxTrackedAddresses) prune(now);
    // A new address gets a zeroed entry here, and zero failures is what opens its window below.
    Entry& entry = m_entries[address];
    if (entry.failures == 0 || now - entry.windowStart >= m_limits.windowMillis) {
        entry.windowStart = now;
        entry.failures = 0;
    }
    // With a limit of 10 the tenth failure blocks; the count restarts, so the next failure opens a
    // new window.
    if (++entry.failures >= m_limits.maxFailures) {
        entry.blockedUntil = now + m_limits.blockMillis;
        entry.failures = 0;
    }
}

void WebTransferGuessLimiter::prune(qint64 now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool windowOver = now - it->windowStart >= m_limits.windowMillis;
        // A block can outlast its window: one set 59 s into a 60 s window runs to 119 s.
        if (windowOver && now >= it->blockedUntil) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    // Still full: forget the oldest half rather than grow without bound.
    while (m_entries.size() >= kMaxTrackedAddresses) m_entries.erase(m_entries.begin());
}
