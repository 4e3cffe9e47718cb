#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <QDateTime>


// The offset of this machine's zone from UTC, remembered per hour of UTC so that a burst of times
// does not ask the C library (which looks at the zone file on every call) for each one. What is
// remembered ends when the zone may have changed: at once when TZ changes, and when the zone file
// that applies without TZ changes, which is looked at at most once a second.
class LocalZoneOffsets {
public:
    struct Sources {
        // The offset in seconds at an instant in milliseconds since the epoch, as the C library says.
        std::function<int(std::int64_t millis)> offsetAt;
        std::function<std::int64_t()> steadyMillis;
        std::string zoneFile; // read when TZ is not set
    };

    LocalZoneOffsets(); // the C library, the steady clock and /etc/localtime
    explicit LocalZoneOffsets(Sources sources);

    int offsetSecondsAt(std::int64_t millis);

    // The calling thread's own (no lock: each thread remembers its own hours).
    static LocalZoneOffsets& forThisThread();
    // The instant at this machine's offset from UTC then, to millisecond precision: its date and
    // time are the local ones, and reading them asks nothing of the zone again.
    static QDateTime localWallClock(std::int64_t millis);
    // What the C library says, asked every time.
    static int askedOffsetSecondsAt(std::int64_t millis);

private:
    // An hour of UTC in which the offset is the same at its first and last millisecond. No zone has
    // changed its offset twice within an hour, so it holds for the whole hour.
    struct Hour {
        std::int64_t index = 0;
        int offset = 0;
        bool known = false;
    };
    struct ZoneFileState {
        bool present = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modifiedNanos = 0;
        std::int64_t changedNanos = 0;
        std::int64_t size = 0;
        bool operator==(const ZoneFileState&) const = default;
    };

    void forgetIfZoneChanged();
    ZoneFileState zoneFileState() const;

    static constexpr std::int64_t kZoneFileCheckMs = 1000; // a zone changed by hand is seen within it
    static constexpr std::size_t kHours = 8; // a parse looks at up to three days around a time

    Sources m_sources;
    std::array<Hour, kHours> m_hours{};
    std::size_t m_nextSlot = 0;
    bool m_zoneRead = false;
    bool m_tzSet = false;
    std::string m_tz;
    ZoneFileState m_zoneFile;
    std::int64_t m_zoneFileCheckedMs = 0;
};
