#pragma once

#include <cstdint>

// Wall time in microseconds since the epoch (UTC) and a steady clock for expiry, back-off and
// time-outs. Services take a Clock& so tests can drive time without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t wallMicros() const = 0;
    virtual std::int64_t steadyMillis() const = 0;

    // The real clocks of this machine.
    static Clock& system();
};

// A clock that moves only when a test tells it to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wallMicros = 1'700'000'000'000'000, std::int64_t steadyMillis = 1'000)
        : m_wallMicros(wallMicros), m_steadyMillis(steadyMillis) {}

    std::int64_t wallMicros() const override { return m_wallMicros; }
    std::int64_t steadyMillis() const override { return m_steadyMillis; }

    void setWallMicros(std::int64_t value) { m_wallMicros = value; }
    void setSteadyMillis(std::int64_t value) { m_steadyMillis = value; }
    // Moves both clocks forward together.
    void advanceMillis(std::int64_t ms) {
        m_wallMicros += ms * 1000;
        m_steadyMillis += ms;
    }

private:
    std::int64_t m_wallMicros;
    std::int64_t m_steadyMillis;
};

// Strictly increasing microsecond values for every id made from the time ("local-", "remote-",
// "stored-", "web-", browser file ids): max(now, last + 1), so two ids of one tick never collide.
class IdSource {
public:
    explicit IdSource(const Clock& clock) : m_clock(clock) {}
    std::int64_t nextMicros();

    // The one source of the process, on the system clock.
    static IdSource& process();

private:
    const Clock& m_clock;
    std::int64_t m_last = 0;
};
