/*
 * Reads the machine's clocks and derives rising ids from wall time.
 */
#include "utils/clock.h"

#include <algorithm>
#include <chrono>

namespace {

class SystemClock final : public Clock {
public:
    std::int64_t wallMicros() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t steadyMillis() const override {
        using namespace std::chrono;
        // The steady clock's starting point is arbitrary, so only differences between readings
        // mean anything.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

std::int64_t IdSource::nextMicros() {
    // With 1000 as the last value, a clock at 1000 or set back to 990 gives 1001.
    m_last = std::max(m_clock.wallMicros(), m_last + 1);
    return m_last;
}

IdSource& IdSource::process() {
    static IdSource source(Clock::system());
    return source;
}
