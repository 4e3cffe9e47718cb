#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

class Clock;

// A point in time with microsecond resolution and a flag telling whether it is held as UTC or as
// local time. Both forms denote the same instant; the flag only decides how it is written.
struct DateTime {
    std::int64_t micros = 0; // since 1970-01-01T00:00:00Z
    bool isUtc = false;

    static DateTime fromMicros(std::int64_t micros, bool isUtc = false) { return DateTime{micros, isUtc}; }
    // The current time of the clock as local time (the form of every time made on this device).
    static DateTime nowLocal(const Clock& clock);
    static DateTime nowUtc(const Clock& clock);
    static DateTime fromQDateTime(const QDateTime& value);

    DateTime toLocal() const { return DateTime{micros, false}; }
    DateTime toUtc() const { return DateTime{micros, true}; }
    // Milliseconds since the epoch, rounded toward negative infinity.
    std::int64_t millis() const;

    // "YYYY-MM-DDTHH:MM:SS.mmm", then "uuu" when the microseconds are not zero, then "Z" for UTC.
    // Local times are written in this machine's zone at that instant.
    QString toIso8601() const;
    // Parses an ISO-8601 date-time (extended or basic form, optional fraction, "Z" or a numeric
    // offset). With a zone designator the result is UTC; without one it is read as local time.
    static std::optional<DateTime> parseIso8601(const QString& text);

    // The same instant as a QDateTime in local time (or UTC), to millisecond precision.
    QDateTime toQDateTime() const;

    bool operator==(const DateTime&) const = default;
    // Orders by instant only.
    std::strong_ordering operator<=>(const DateTime& other) const { return micros <=> other.micros; }
};
