#pragma once

#include <ctime>

#include <QtGlobal>

// Local times in these tests are read and written in one fixed zone with daylight saving time,
// whatever zone the machine runs in.
inline void useTestTimeZone() {
    qputenv("TZ", "Europe/Berlin");
    tzset();
}
