#include <QtTest>

#include <ctime>
#include <optional>

#include "models/date_time.h"
#include "models/local_zone_offsets.h"

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// 2024-01-01T00:00:00Z: a year with both changes of the zones below.
constexpr std::int64_t kYearStart = 1'704'067'200'000;

// The written form of a local time as the C library's zone gives it, built without the library
// of this program: what stored files and peers have always got.
QString writtenAsTheLibrarySays(std::int64_t micros) {
    const std::int64_t millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const int rest = static_cast<int>(micros - millis * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (rest != 0) {
        text += QString::number(rest).rightJustified(3, QLatin1Char('0'));
    }
    return text;
}

void setZone(const QByteArray& zone) {
    qputenv("TZ", zone);
    tzset();
}

// Restores the zone the other tests of the program read.
struct ZoneKept {
    std::optional<QByteArray> tz = qEnvironmentVariableIsSet("TZ") ? std::optional(qgetenv("TZ")) : std::nullopt;
    ~ZoneKept() {
        if (tz) {
            qputenv("TZ", *tz);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
};

} // namespace

class LocalZoneOffsetsTest final : public QObject {
    Q_OBJECT

private slots:
    // Remembered offsets equal what the library says at every instant of a year (every ten
    // minutes, and every second next to each change), and times are written and read as before.
    void offsetsAreTheLibrarysEverywhere_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QList<qint64>>("changes"); // instants (ms) next to which every second is looked at
        QTest::newRow("UTC") << QByteArray("UTC") << QList<qint64>{};
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin")
                                << QList<qint64>{1'711'846'800'000, 1'729'990'800'000};
        QTest::newRow("New York") << QByteArray("America/New_York")
                                  << QList<qint64>{1'710'054'000'000, 1'730'613'600'000};
        // Half an hour of daylight saving, changed on the half hour of UTC.
        QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe")
                                   << QList<qint64>{1'712'415'600'000, 1'728'142'200'000};
        QTest::newRow("rule without a file") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
                                             << QList<qint64>{1'711'846'800'000, 1'729'990'800'000};
    }
    void offsetsAreTheLibrarysEverywhere() {
        QFETCH(QByteArray, zone);
        QFETCH(QList<qint64>, changes);
        const ZoneKept kept;
        setZone(zone);
        LocalZoneOffsets offsets;
        QList<qint64> instants;
        for (std::int64_t t = kYearStart - kDay; t < kYearStart + 367 * kDay; t += 10 * kMinute) {
            instants.append(t);
        }
        for (const qint64 change : changes) {
            for (std::int64_t t = change - kMinute; t <= change + kMinute; t += 1000) {
                instants.append(t - 1);
                instants.append(t);
            }
        }
        for (const qint64 t : instants) {
            if (offsets.offsetSecondsAt(t) != LocalZoneOffsets::askedOffsetSecondsAt(t)) {
                QFAIL(qPrintable(QStringLiteral("offset differs at %1 ms").arg(t)));
            }
        }
        for (const qint64 change : changes) {
            for (const std::int64_t t : {change - 1, change, change + 30 * kMinute, change - 30 * kMinute}) {
                const DateTime value = DateTime::fromMicros(t * 1000 + 7, false);
                QCOMPARE(value.toIso8601(), writtenAsTheLibrarySays(value.micros));
                const QDateTime local = QDateTime::fromMSecsSinceEpoch(t, Qt::LocalTime);
                QCOMPARE(LocalZoneOffsets::localWallClock(value.millis()).date(), local.date());
                QCOMPARE(LocalZoneOffsets::localWallClock(value.millis()).time(), local.time());
                QCOMPARE(LocalZoneOffsets::localWallClock(value.millis()).toMSecsSinceEpoch(), t);
                QCOMPARE(value.toUtc().toIso8601().right(1), QStringLiteral("Z"));
            }
        }
        // A time of an ordinary day reads back as itself.
        const DateTime noon = DateTime::fromMicros((kYearStart + 100 * kDay + 12 * kHour) * 1000 + 123'456, false);
        QCOMPARE(DateTime::parseIso8601(noon.toIso8601()), std::optional<DateTime>(noon));
    }

    // A zone changed while the program runs gives the new zone's time at once.
    void aChangedZoneIsUsedAtOnce() {
        const ZoneKept kept;
        const DateTime value = DateTime::fromMicros(1'700'000'000'000'000, false); // 2023-11-14T22:13:20Z
        const QString text = QStringLiteral("2023-11-14T12:00:00.000");
        setZone("Europe/Berlin");
        QCOMPARE(value.toIso8601(), QStringLiteral("2023-11-14T23:13:20.000"));
        const std::int64_t inBerlin = DateTime::parseIso8601(text)->micros;
        qputenv("TZ", "Asia/Tokyo"); // without tzset: nothing else is asked to notice
        QCOMPARE(value.toIso8601(), QStringLiteral("2023-11-15T07:13:20.000"));
        QCOMPARE(DateTime::parseIso8601(text)->micros, inBerlin - 8 * kHour * 1000);
        qputenv("TZ", "UTC");
        QCOMPARE(value.toIso8601(), QStringLiteral("2023-11-14T22:13:20.000"));
        qunsetenv("TZ");
        QCOMPARE(value.toIso8601(), writtenAsTheLibrarySays(value.micros));
    }

    // Without TZ the zone file decides: a change of it is seen within a second, and an hour in
    // which the offset changes is asked every time.
    void aChangedZoneFileIsSeenWithinASecond() {
        const ZoneKept kept;
        qunsetenv("TZ");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("localtime"));
        const auto writeZoneFile = [&](const QByteArray& content) {
            QFile::remove(path);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        writeZoneFile("one zone");
        int zoneOffset = 3600;
        std::int64_t changeAt = 0; // the zone's offset is one hour more from here
        std::int64_t now = 5000;
        int asked = 0;
        LocalZoneOffsets offsets(LocalZoneOffsets::Sources{
            [&](std::int64_t millis) {
                ++asked;
                return millis >= changeAt && changeAt != 0 ? zoneOffset + 3600 : zoneOffset;
            },
            [&] { return now; }, path.toStdString()});
        const std::int64_t t = kYearStart + 10 * kMinute;
        QCOMPARE(offsets.offsetSecondsAt(t), 3600);
        const int askedOnce = asked;
        QCOMPARE(offsets.offsetSecondsAt(t + 5 * kMinute), 3600);
        QCOMPARE(asked, askedOnce); // remembered for its hour

        zoneOffset = 9 * 3600;
        writeZoneFile("another zone, another file");
        now += 999;
        QCOMPARE(offsets.offsetSecondsAt(t), 3600); // not looked at again within the second
        now += 1;
        QCOMPARE(offsets.offsetSecondsAt(t), 9 * 3600);
        QFile::remove(path);
        zoneOffset = 0;
        now += 1000;
        QCOMPARE(offsets.offsetSecondsAt(t), 0); // no file is a change too

        changeAt = t + 20 * kMinute;
        now += 1000;
        writeZoneFile("a zone with a change");
        QCOMPARE(offsets.offsetSecondsAt(changeAt - 1), 0);
        QCOMPARE(offsets.offsetSecondsAt(changeAt), 3600);
        QCOMPARE(offsets.offsetSecondsAt(changeAt - kMinute), 0);
    }
};

QTEST_GUILESS_MAIN(LocalZoneOffsetsTest)
#include "tst_local_zone_offsets.moc"
