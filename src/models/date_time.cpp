#include "models/date_time.h"

#include <algorithm>
#include <chrono>

#include <QRegularExpression>

#include "models/local_zone_offsets.h"
#include "utils/clock.h"

namespace {

constexpr std::int64_t kMicrosPerMilli = 1000;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
// Years outside four digits cannot be written in the stored form, so they are not read either.
constexpr int kMinYear = 0;
constexpr int kMaxYear = 9999;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999Z: the range the written form can hold.
constexpr std::int64_t kMinMicros = -62'167'219'200'000'000;
constexpr std::int64_t kMaxMicros = 253'402'300'799'999'999;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

struct Civil {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int micro = 0; // 0..999999
};

// Civil fields of an instant shifted by an offset (UTC when the offset is 0).
Civil civilFromMicros(std::int64_t micros) {
    using namespace std::chrono;
    const std::int64_t days = floorDiv(micros, kMicrosPerDay);
    std::int64_t rest = micros - days * kMicrosPerDay;
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    Civil c;
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    c.hour = static_cast<int>(rest / (3600 * kMicrosPerSecond));
    rest %= 3600 * kMicrosPerSecond;
    c.minute = static_cast<int>(rest / (60 * kMicrosPerSecond));
    rest %= 60 * kMicrosPerSecond;
    c.second = static_cast<int>(rest / kMicrosPerSecond);
    c.micro = static_cast<int>(rest % kMicrosPerSecond);
    return c;
}

// Micros of the civil fields read as UTC.
std::int64_t microsFromCivil(const Civil& c) {
    using namespace std::chrono;
    const sys_days day{year{c.year} / month{static_cast<unsigned>(c.month)} / std::chrono::day{static_cast<unsigned>(c.day)}};
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * kMicrosPerDay
        + (static_cast<std::int64_t>(c.hour) * 3600 + c.minute * 60 + c.second) * kMicrosPerSecond + c.micro;
}

// Offset of this machine's zone from UTC at the given instant, in seconds.
int localOffsetSeconds(std::int64_t micros) {
    return LocalZoneOffsets::forThisThread().offsetSecondsAt(floorDiv(micros, kMicrosPerMilli));
}

// The instant at which this machine's clock shows the wall time `wall` (civil fields read as UTC).
// No local time is refused for a transition of its zone: in a daylight-saving gap the time is read with the offset
// in force before the gap (02:30 in a gap from 02:00 to 03:00 is 03:30 of the new offset), in an
// overlap the earlier of its two instants is taken.
std::int64_t instantOfLocalWall(std::int64_t wall) {
    const auto withOffsetAt = [wall](std::int64_t probe) {
        return wall - std::int64_t{localOffsetSeconds(probe)} * kMicrosPerSecond;
    };
    const auto shows = [wall](std::int64_t instant) {
        return instant + std::int64_t{localOffsetSeconds(instant)} * kMicrosPerSecond == wall;
    };
    // The offsets a day before and a day after: the two sides of any transition near this time.
    const std::int64_t before = withOffsetAt(wall - kMicrosPerDay);
    const std::int64_t after = withOffsetAt(wall + kMicrosPerDay);
    const bool beforeShows = shows(before);
    const bool afterShows = shows(after);
    if (beforeShows && afterShows) {
        return std::min(before, after);
    }
    if (afterShows) {
        return after;
    }
    if (!beforeShows) {
        // Neither side shows it: nearer than a day to the transition on its own side, or a gap.
        const std::int64_t here = withOffsetAt(wall);
        if (shows(here)) {
            return here;
        }
    }
    return before;
}

QString pad(int value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

} // namespace

DateTime DateTime::nowLocal(const Clock& clock) { return DateTime{clock.wallMicros(), false}; }

DateTime DateTime::nowUtc(const Clock& clock) { return DateTime{clock.wallMicros(), true}; }

DateTime DateTime::fromQDateTime(const QDateTime& value) {
    return DateTime{value.toMSecsSinceEpoch() * kMicrosPerMilli, value.timeSpec() == Qt::UTC};
}

std::int64_t DateTime::millis() const { return floorDiv(micros, kMicrosPerMilli); }

QString DateTime::toIso8601() const {
    // Clamped so that shifting by the zone offset can never overflow.
    const std::int64_t instant = std::clamp(micros, kMinMicros, kMaxMicros);
    const std::int64_t shifted = std::clamp(
        isUtc ? instant : instant + std::int64_t{localOffsetSeconds(instant)} * kMicrosPerSecond, kMinMicros, kMaxMicros);
    const Civil c = civilFromMicros(shifted);
    QString out;
    out.reserve(27);
    out += pad(c.year, 4) + QLatin1Char('-') + pad(c.month, 2) + QLatin1Char('-') + pad(c.day, 2) + QLatin1Char('T')
        + pad(c.hour, 2) + QLatin1Char(':') + pad(c.minute, 2) + QLatin1Char(':') + pad(c.second, 2) + QLatin1Char('.')
        + pad(c.micro / 1000, 3);
    if (c.micro % 1000 != 0) {
        out += pad(c.micro % 1000, 3);
    }
    if (isUtc) {
        out += QLatin1Char('Z');
    }
    return out;
}

std::optional<DateTime> DateTime::parseIso8601(const QString& text) {
    // Date, then optionally "T" (or a blank) and a time with optional seconds and fraction, then an
    // optional zone. The separators are left out all together (basic form) or all written
    // (extended form), never mixed; nothing may follow, not even a line end.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})(-?)(\d\d)(-?)(\d\d)(?:[Tt ](\d\d)(?:(:?)(\d\d)(?:(:?)(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]|[+-]\d\d(?::?\d\d)?)?)?\z)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const bool extended = !match.capturedView(2).isEmpty();
    const QLatin1String timeSeparator(extended ? ":" : "");
    if (match.capturedView(4) != match.capturedView(2) ||
        (match.hasCaptured(8) && match.capturedView(7) != timeSeparator) ||
        (match.hasCaptured(10) && match.capturedView(9) != timeSeparator)) {
        return std::nullopt;
    }
    Civil c;
    c.year = match.capturedView(1).toInt();
    c.month = match.capturedView(3).toInt();
    c.day = match.capturedView(5).toInt();
    c.hour = match.hasCaptured(6) ? match.capturedView(6).toInt() : 0;
    c.minute = match.hasCaptured(8) ? match.capturedView(8).toInt() : 0;
    c.second = match.hasCaptured(10) ? match.capturedView(10).toInt() : 0;
    if (match.hasCaptured(11)) {
        // Digits beyond microseconds are cut off.
        QString digits = match.captured(11).left(6);
        digits = digits.leftJustified(6, QLatin1Char('0'));
        c.micro = digits.toInt();
    }
    using namespace std::chrono;
    const year_month_day ymd{year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}};
    if (c.year < kMinYear || c.year > kMaxYear || !ymd.ok()) {
        return std::nullopt;
    }
    // "24:00:00" is the end of the day, which is the next midnight.
    bool endOfDay = false;
    if (c.hour == 24 && c.minute == 0 && c.second == 0 && c.micro == 0) {
        endOfDay = true;
        c.hour = 0;
    }
    // A leap second is folded into the last second of its minute.
    if (c.second == 60) {
        c.second = 59;
    }
    if (c.hour > 23 || c.minute > 59 || c.second > 59) {
        return std::nullopt;
    }
    const std::int64_t wall = microsFromCivil(c) + (endOfDay ? kMicrosPerDay : 0);
    // What cannot be written back unchanged is not read ("9999-12-31T24:00:00Z" is one
    // microsecond past the last time the written form holds).
    if (wall < kMinMicros || wall > kMaxMicros) {
        return std::nullopt;
    }
    if (match.hasCaptured(12)) {
        const QString zone = match.captured(12).trimmed();
        std::int64_t offsetSeconds = 0;
        if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
            const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
            const QString digits = zone.mid(1).remove(QLatin1Char(':'));
            const int hours = digits.left(2).toInt();
            const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
            if (minutes > 59) {
                return std::nullopt;
            }
            offsetSeconds = sign * (hours * 3600 + minutes * 60);
        }
        const std::int64_t instant = wall - offsetSeconds * kMicrosPerSecond;
        if (instant < kMinMicros || instant > kMaxMicros) {
            return std::nullopt;
        }
        return DateTime{instant, true};
    }
    // A local time near either end may lie outside the range once the zone's offset is applied:
    // it would be written back as another time.
    const std::int64_t instant = instantOfLocalWall(wall);
    if (instant < kMinMicros || instant > kMaxMicros) {
        return std::nullopt;
    }
    const std::int64_t written = instant + std::int64_t{localOffsetSeconds(instant)} * kMicrosPerSecond;
    if (written < kMinMicros || written > kMaxMicros) {
        return std::nullopt;
    }
    return DateTime{instant, false};
}

QDateTime DateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millis(), isUtc ? Qt::UTC : Qt::LocalTime);
}
