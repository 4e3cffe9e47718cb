/*
 * Answers what offset from UTC applies at an instant, using a small ring of remembered hours. Each
 * query first drops the ring if the zone may have changed, then looks for the instant's hour, and
 * only on a miss asks the source. Each thread has its own object, so the state needs no lock.
 */
#include "models/local_zone_offsets.h"

#include <chrono>
#include <cstdlib>

#include <QDateTime>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace {

constexpr std::int64_t kMillisPerHour = 3'600'000;

// The hour of UTC an instant lies in, counted from the epoch (toward negative infinity).
std::int64_t hourOf(std::int64_t millis) {
    // Division cuts toward zero, so a negative remainder needs one step down: -1 ms gives 0 with
    // remainder -1, hence hour -1.
    const std::int64_t hour = millis / kMillisPerHour;
    return millis % kMillisPerHour < 0 ? hour - 1 : hour;
}

std::int64_t zoneSteadyMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

LocalZoneOffsets::LocalZoneOffsets()
    : LocalZoneOffsets(Sources{&LocalZoneOffsets::askedOffsetSecondsAt, &zoneSteadyMillis, "/etc/localtime"}) {}

LocalZoneOffsets::LocalZoneOffsets(Sources sources) : m_sources(std::move(sources)) {}

LocalZoneOffsets& LocalZoneOffsets::forThisThread() {
    thread_local LocalZoneOffsets offsets;
    return offsets;
}

QDateTime LocalZoneOffsets::localWallClock(std::int64_t millis) {
    // The offset is fixed in the result, so date and time follow from plain arithmetic.
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::OffsetFromUTC, forThisThread().offsetSecondsAt(millis));
}

int LocalZoneOffsets::askedOffsetSecondsAt(std::int64_t millis) {
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime).offsetFromUtc();
}

int LocalZoneOffsets::offsetSecondsAt(std::int64_t millis) {
    // Must precede the search, or an hour remembered under the former zone could be returned.
    forgetIfZoneChanged();
    const std::int64_t index = hourOf(millis);
    for (const Hour& hour : m_hours) {
        // An empty slot has index 0, which is also the real first hour of 1970; the flag tells
        // them apart.
        if (hour.known && hour.index == index) {
            return hour.offset;
        }
    }
    const std::int64_t first = index * kMillisPerHour;
    const int offset = m_sources.offsetAt(first);
    // Differing ends mean a change inside this hour, so no single offset may be stored for it.
    if (m_sources.offsetAt(first + kMillisPerHour - 1) != offset) {
        return m_sources.offsetAt(millis); // the hour of a change is asked every time
    }
    m_hours[m_nextSlot] = Hour{index, offset, true};
    // Moves round the ring, so the ninth new hour overwrites the first.
    m_nextSlot = (m_nextSlot + 1) % kHours;
    return offset;
}

void LocalZoneOffsets::forgetIfZoneChanged() {
    // The C library reads TZ on every call, and the zone file only when TZ is not set.
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one count as different states.
    bool changed = !m_zoneRead || m_tzSet != (tz != nullptr) || (tz && m_tz != tz);
    const std::int64_t now = m_sources.steadyMillis();
    // When TZ has just been unset, the file is looked at without waiting, so later checks compare
    // with its present state.
    if (!tz && (changed || now - m_zoneFileCheckedMs >= kZoneFileCheckMs)) {
        const ZoneFileState state = zoneFileState();
        changed = changed || !(state == m_zoneFile);
        m_zoneFile = state;
        m_zoneFileCheckedMs = now;
    }
    if (!changed) {
        return;
    }
    m_zoneRead = true;
    m_tzSet = tz != nullptr;
    m_tz = tz ? tz : "";
    m_hours.fill(Hour{});
    m_nextSlot = 0;
}

LocalZoneOffsets::ZoneFileState LocalZoneOffsets::zoneFileState() const {
#if defined(Q_OS_UNIX)
    struct stat info {};
    // A failed look gives the default state; a file that stays absent thus counts as unchanged.
    if (::stat(m_sources.zoneFile.c_str(), &info) != 0) {
        return {};
    }
    return ZoneFileState{true,
                         static_cast<std::uint64_t>(info.st_dev),
                         static_cast<std::uint64_t>(info.st_ino),
                         std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                         std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec,
                         static_cast<std::int64_t>(info.st_size)};
#else
    // No file to look at: what is remembered lasts a second.
    return ZoneFileState{true, 0, 0, m_sources.steadyMillis() / kZoneFileCheckMs, 0, 0};
#endif
}
