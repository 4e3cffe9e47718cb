#pragma once

#include <QHash>
#include <QString>

#include "utils/clock.h"

// Limits guessing of the session code: an address that failed the check too often within a
// window is refused, without a check, for a while.
class WebTransferGuessLimiter {
public:
    struct Limits {
        int maxFailures = 10;         // a person mistyping the code stays far below this
        qint64 windowMillis = 60'000; // failures counted together within this time
        qint64 blockMillis = 60'000;  // 32^6 codes take years to guess at this pace
    };

    WebTransferGuessLimiter(const Clock& clock, Limits limits) : m_clock(clock), m_limits(limits) {}

    bool isBlocked(const QString& address) const;
    void recordFailure(const QString& address);
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        qint64 windowStart = 0;
        int failures = 0;
        qint64 blockedUntil = 0;
    };
    void prune(qint64 now);

    const Clock& m_clock;
    Limits m_limits;
    QHash<QString, Entry> m_entries;
};
