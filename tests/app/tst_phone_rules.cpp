/*
 * Checks plain rules by calling them with fixed inputs and comparing the answers. Many checks come
 * in pairs: a slot whose name ends in _data fills a table, and Qt Test then runs the slot without
 * that ending once per row, where QFETCH reads the columns by name and type. The history dates are
 * built in local time, so the zone chosen in initTestCase has to be in force before the tables are
 * filled; Qt Test runs that slot ahead of them. The class has no fields, so the tests pass nothing
 * to each other.
 */
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "app/phone/accent_title.h"
#include "app/phone/phone_history_format.h"
#include "app/phone/phone_radar_geometry.h"
#include "app/phone/phone_radar_painter.h"
#include "app/phone/phone_session.h"
#include "support/test_messages.h"
#include "support/test_zone.h"

namespace {

// Reads the parts as wall-clock time in the process's local zone, so the instant it yields depends
// on that zone. Calling it from a static initialiser, before initTestCase has run, would give
// other instants on a machine set to another zone.
DateTime localAt(int year, int month, int day, int hour, int minute) {
    return DateTime::fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

} // namespace

// The phone screens' rules that need no window: the radar's geometry and painting, the accented
// title, the phone session, and the history's chips, day groups, status words and open rule.
class PhoneRulesTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useTestTimeZone(); }

    void radarSide_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("side");
        QTest::addColumn<QSizeF>("box");
        QTest::newRow("roomy: capped at 330") << 390.0 << 500.0 << 330.0 << QSizeF(330, 330);
        // side() keeps its lower limit even where there is no room for it, and box() then cuts
        // each direction by itself: 240 x 200 gives a side of 224 but a box of 224 x 200, which is
        // no longer square.
        QTest::newRow("short: clamped up to 224, cut to the height") << 240.0 << 200.0 << 224.0 << QSizeF(224, 200);
        QTest::newRow("width decides") << 300.0 << 600.0 << 258.0 << QSizeF(258, 258);
        QTest::newRow("height decides") << 390.0 << 300.0 << 246.0 << QSizeF(246, 246);
        QTest::newRow("narrow: cut to the width") << 200.0 << 600.0 << 224.0 << QSizeF(200, 224);
        // A negative height stands for no limit. It is read as the width, 300, so the height rule
        // still applies and gives 246, the same as for a real height of 300, and less than the 258
        // that the width alone would allow.
        QTest::newRow("unbounded height: taken as the width") << 300.0 << -1.0 << 246.0 << QSizeF(246, 246);
    }
    void radarSide() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, side);
        QFETCH(QSizeF, box);
        QCOMPARE(PhoneRadarGeometry::side(width, height), side);
        QCOMPARE(PhoneRadarGeometry::box(width, height), box);
    }

    void radarRingsFollowTheCutSquare() {
        // A 224 x 200 square: the rings follow its shorter side, the markers keep s = 224.
        QCOMPARE(PhoneRadarGeometry::ringRadius(QSizeF(224, 200)), 88.0);
        // The offset is a fraction of the side passed in, not of the cut box, so a radar cut to
        // 200 high still places its first marker 0.10 x 224 = 22.4 above the centre.
        QCOMPARE(PhoneRadarGeometry::markerOffset(0, 224), QPointF(-0.32 * 224, -0.10 * 224));
    }

    void markers() {
        // Offsets run from the radar's centre with y pointing down. At a side of 300 the three
        // places are -0.32 and -0.10, 0.30 and -0.34, and 0.36 and -0.08 of the side; a changed
        // fraction has to be changed here too.
        QCOMPARE(PhoneRadarGeometry::markerOffset(0, 300), QPointF(-96, -30));
        QCOMPARE(PhoneRadarGeometry::markerOffset(1, 300), QPointF(90, -102));
        QCOMPARE(PhoneRadarGeometry::markerOffset(2, 300), QPointF(108, -24));
        // An index past the last place gets the last place instead of reading out of range.
        QCOMPARE(PhoneRadarGeometry::markerOffset(5, 300), QPointF(108, -24));
        QCOMPARE(PhoneRadarGeometry::markerOpacity(0), 1.0);
        QCOMPARE(PhoneRadarGeometry::markerOpacity(2), 0.86);
        // The width is 0.36 of the screen's up to a cap: 400 would give 144 and is held at 106,
        // while 250 gives 90 and stays below the cap.
        QCOMPARE(PhoneRadarGeometry::markerWidth(400), 106.0);
        QCOMPARE(PhoneRadarGeometry::markerWidth(250), 90.0);
    }

    // Placed for a small radar (the permission hint shrinks it at 360 px) or a large one, the
    // cards never overlap; where the plain offsets would, the two cards move apart vertically
    // by halves, so their middle stays where it was; in a cut room all cards move together to
    // stay inside it.
    void markersNeverOverlap_data() {
        QTest::addColumn<double>("side");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("room"); // above and below the centre, each; 0 for no limit
        // 0.36 x 360 is 129.6, so this width is already at the cap of 106; the row for a 250 px
        // screen is the one with cards below it.
        const double narrow = PhoneRadarGeometry::markerWidth(360);
        QTest::newRow("smallest radar, 360 px screen") << 224.0 << narrow << 3 << 0.0;
        QTest::newRow("middle radar, 360 px screen") << 262.0 << narrow << 3 << 0.0;
        QTest::newRow("largest radar, 390 px screen") << 330.0 << PhoneRadarGeometry::markerWidth(390) << 3 << 0.0;
        QTest::newRow("narrow cards, 250 px screen") << 224.0 << PhoneRadarGeometry::markerWidth(250) << 3 << 0.0;
        QTest::newRow("two markers") << 224.0 << narrow << 2 << 0.0;
        QTest::newRow("one marker") << 224.0 << narrow << 1 << 0.0;
        QTest::newRow("more than three: three places") << 224.0 << narrow << 5 << 0.0;
        // The room above and below adds up to exactly one markerSpan, so this row leaves no slack
        // for the stack of cards to be placed wrongly.
        QTest::newRow("a radar cut short: the cards move down into the room")
            << 224.0 << narrow << 3 << PhoneRadarGeometry::markerSpan(narrow) / 2;
        QTest::newRow("roomy: nothing moves") << 224.0 << narrow << 3 << 400.0;
    }
    void markersNeverOverlap() {
        QFETCH(double, side);
        QFETCH(double, width);
        QFETCH(int, count);
        QFETCH(double, room);
        const QList<QPointF> placed = room > 0 ? PhoneRadarGeometry::markerOffsets(count, side, width, room, room)
                                               : PhoneRadarGeometry::markerOffsets(count, side, width);
        // The same cards without any limit serve as the baseline: a limited room may move them as
        // a block but may not change their distances from each other.
        const QList<QPointF> free = PhoneRadarGeometry::markerOffsets(count, side, width);
        QCOMPARE(placed.size(), std::min(count, PhoneRadarGeometry::kMaxMarkers));
        const auto card = [&](const QPointF& at) {
            return QRectF(at.x() - width / 2, at.y() - PhoneRadarGeometry::kMarkerHeight / 2, width,
                          PhoneRadarGeometry::kMarkerHeight);
        };
        const double shift = placed.first().y() - free.first().y();
        for (qsizetype a = 0; a < placed.size(); ++a) {
            QCOMPARE(placed[a].x(), PhoneRadarGeometry::markerOffset(int(a), side).x());
            QCOMPARE(placed[a].y() - free[a].y(), shift); // all move together
            if (room > 0) {
                QVERIFY(card(placed[a]).top() >= -room - 0.01 && card(placed[a]).bottom() <= room + 0.01);
            }
            for (qsizetype b = a + 1; b < placed.size(); ++b) {
                // Growing one card by 2.9 on every side before testing for an intersection demands
                // that much clear space between the two, not merely that they do not touch.
                const QRectF spaced = card(placed[a]).adjusted(-2.9, -2.9, 2.9, 2.9);
                QVERIFY2(!spaced.intersects(card(placed[b])), qPrintable(QStringLiteral("%1 and %2").arg(a).arg(b)));
            }
        }
        QCOMPARE(free[0], PhoneRadarGeometry::markerOffset(0, side));
        // Only the row with the tight room may shift. How far it does is not fixed here; the
        // bounds checked in the loop decide whether it was enough.
        if (room == 0 || room >= 400) {
            QCOMPARE(shift, 0.0);
        }
        // At a side of 224 the plain offsets of the second and third card are -76.16 and -17.92,
        // only 58.24 apart, with a middle of -47.04. The two are pushed apart around that middle
        // until they are exactly one card height plus the gap apart, which holds for each row with
        // three cards, even at a side of 330.
        if (placed.size() == 3) {
            const double middle = (PhoneRadarGeometry::markerOffset(1, side).y() +
                                   PhoneRadarGeometry::markerOffset(2, side).y()) / 2;
            QCOMPARE((free[1].y() + free[2].y()) / 2, middle);
            QCOMPARE(placed[2].y() - placed[1].y(), PhoneRadarGeometry::kMarkerHeight + PhoneRadarGeometry::kMarkerGap);
        }
    }

    void sweepOnlyWhileScanning() {
        // The sweep's alpha at a clockwise angle (y down) from the leading edge, inside the inner ring.
        const auto alphaAt = [](bool scanning, qreal progress, double fromEdge) {
            QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            PhoneRadarPainter::paintPhoneRadar(painter, image.rect(), progress, scanning, false);
            // The painter has to be finished before the image is read, so that everything drawn
            // has reached its pixels.
            painter.end();
            // One unit of progress is a full turn starting at three o'clock. At 0.25 the edge
            // points straight down, so 0.1 behind it the sample 40 px from the centre is pixel
            // (154, 190), and 0.1 ahead of it is (146, 190), about 4 px to the other side.
            const double a = progress * 2 * M_PI + fromEdge;
            return qAlpha(
                image.pixel(150 + int(std::lround(40 * std::cos(a))), 150 + int(std::lround(40 * std::sin(a)))));
        };
        QCOMPARE(alphaAt(false, 0.25, -0.1), 0);
        // Brightest just behind the leading edge, clear just ahead of it: it turns clockwise.
        for (const qreal progress : {0.0, 0.25, 0.6}) {
            QVERIFY2(alphaAt(true, progress, -0.1) > 45, qPrintable(QString::number(progress)));
            QVERIFY2(alphaAt(true, progress, 0.1) < 8, qPrintable(QString::number(progress)));
        }
    }

    void accentTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("accented");
        QTest::newRow("English: its last two letters") << QStringLiteral("Discover devices") << QStringLiteral("es");
        QTest::newRow("Chinese: its last two signs") << QStringLiteral("发现设备") << QStringLiteral("设备");
        QTest::newRow("Hindi: the two last whole syllables")
            << QString::fromUtf8("डिवाइस खोजें") << QString::fromUtf8("खोजें");
        // The family is three emoji held together by joiners and counts as one sign, so the second
        // sign from the end is the space before it. Counting code points or UTF-16 units would cut
        // the family apart.
        QTest::newRow("emoji family: never split")
            << QString::fromUtf8("Find 👨‍👩‍👧") << QString::fromUtf8(" 👨‍👩‍👧");
        QTest::newRow("flags: two signs of two code points each")
            << QString::fromUtf8("Go 🇩🇪🇫🇷") << QString::fromUtf8("🇩🇪🇫🇷");
        QTest::newRow("toned emoji: two signs") << QString::fromUtf8("a👍🏽👍🏽") << QString::fromUtf8("👍🏽👍🏽");
        QTest::newRow("three letters") << QStringLiteral("abc") << QStringLiteral("bc");
        // The accent needs at least one sign left in front of it, so titles of two signs or fewer
        // get none. That holds for signs, not units: the two toned emoji further down are eight
        // UTF-16 units long and still get nothing.
        QTest::newRow("two letters: nothing") << QStringLiteral("ab") << QString();
        QTest::newRow("one letter: nothing") << QStringLiteral("a") << QString();
        QTest::newRow("two emoji: nothing") << QString::fromUtf8("👍🏽👍🏽") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void accentTitle() {
        QFETCH(QString, title);
        QFETCH(QString, accented);
        // accentStart gives an index in UTF-16 units. For "abc" it is 1; for a title without an
        // accent it has to be at or past the end, where mid() yields an empty string.
        QCOMPARE(title.mid(AccentTitle::accentStart(title)), accented);
    }

    void phoneSession_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("mobile");
        QTest::addColumn<bool>("phone");
        QTest::newRow("nothing set") << QString() << QString() << false;
        QTest::newRow("GNOME") << "GNOME" << QString() << false;
        QTest::newRow("KDE") << "KDE" << QString() << false;
        QTest::newRow("Phosh") << "Phosh" << QString() << true;
        // The desktop variable is a list separated by colons. Each element is compared as a whole
        // and without regard to case, so "GNOME:phosh" matches by its second element while
        // "NotPhoshAtAll" does not match at all.
        QTest::newRow("Phosh first of a list") << "Phosh:GNOME" << QString() << true;
        QTest::newRow("phosh later, lower case") << "GNOME:phosh" << QString() << true;
        QTest::newRow("Plasma Mobile") << "Plasma Mobile" << QString() << true;
        QTest::newRow("plasma-mobile after KDE") << "KDE:plasma-mobile" << QString() << true;
        QTest::newRow("PLASMAMOBILE") << "PLASMAMOBILE" << QString() << true;
        QTest::newRow("a name that only contains phosh") << "NotPhoshAtAll" << QString() << false;
        QTest::newRow("plain Plasma") << "KDE:Plasma" << QString() << false;
        QTest::newRow("empty elements") << "::" << QString() << false;
        QTest::newRow("mobile controls set") << "GNOME" << "1" << true;
        QTest::newRow("mobile controls set without a desktop") << QString() << "true" << true;
        QTest::newRow("mobile controls off") << "GNOME" << "0" << false;
    }
    void phoneSession() {
        QFETCH(QString, desktop);
        QFETCH(QString, mobile);
        QFETCH(bool, phone);
        // Starts out empty and is passed in, so the desktop that the tests themselves run under
        // has no influence on the result.
        QProcessEnvironment environment;
        // A null string leaves the variable out altogether, which is not the same as setting it to
        // an empty value.
        if (!desktop.isNull()) {
            environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        }
        if (!mobile.isNull()) {
            environment.insert(QStringLiteral("QT_QUICK_CONTROLS_MOBILE"), mobile);
        }
        QCOMPARE(PhoneSession::isPhoneSession(environment), phone);
    }

    void dayGroups_data() {
        QTest::addColumn<DateTime>("record");
        QTest::addColumn<DateTime>("now");
        QTest::addColumn<int>("day");
        const auto today = int(PhoneHistoryDay::today);
        const auto yesterday = int(PhoneHistoryDay::yesterday);
        const auto earlier = int(PhoneHistoryDay::earlier);
        // The calendar date decides, not the time passed: two minutes lie between these, yet the
        // record belongs to yesterday.
        QTest::newRow("yesterday 23:59 at 00:01")
            << localAt(2026, 6, 9, 23, 59) << localAt(2026, 6, 10, 0, 1) << yesterday;
        QTest::newRow("same day") << localAt(2026, 6, 10, 0, 0) << localAt(2026, 6, 10, 23, 59) << today;
        // A record dated after now, as from a peer whose clock runs ahead, is put under today
        // instead of getting a group of its own.
        QTest::newRow("future") << localAt(2026, 6, 12, 8, 0) << localAt(2026, 6, 10, 8, 0) << today;
        QTest::newRow("two days") << localAt(2026, 6, 8, 23, 0) << localAt(2026, 6, 10, 1, 0) << earlier;
        // Spring forward (29 March 2026): midnight to midnight is only 23 hours.
        QTest::newRow("across spring change: yesterday")
            << localAt(2026, 3, 29, 0, 30) << localAt(2026, 3, 30, 0, 10) << yesterday;
        QTest::newRow("across spring change: two days")
            << localAt(2026, 3, 28, 12, 0) << localAt(2026, 3, 30, 0, 10) << earlier;
        // Fall back (25 October 2026): midnight to midnight is 25 hours.
        QTest::newRow("across autumn change: yesterday")
            << localAt(2026, 10, 25, 0, 30) << localAt(2026, 10, 26, 23, 50) << yesterday;
    }
    void dayGroups() {
        QFETCH(DateTime, record);
        QFETCH(DateTime, now);
        QFETCH(int, day);
        QCOMPARE(int(PhoneHistoryFormat::dayOf(record, now)), day);
    }

    void chips_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<int>>("admittedBy");
        using F = PhoneHistoryFilter;
        QTest::newRow("text") << int(TransferKind::text) << QList<int>{int(F::all), int(F::files)};
        QTest::newRow("clipboard") << int(TransferKind::clipboard) << QList<int>{int(F::all), int(F::files)};
        QTest::newRow("file") << int(TransferKind::file) << QList<int>{int(F::all), int(F::files)};
        QTest::newRow("folder") << int(TransferKind::folderZip) << QList<int>{int(F::all), int(F::files)};
        QTest::newRow("audio: not a file") << int(TransferKind::audio) << QList<int>{int(F::all), int(F::audio)};
        QTest::newRow("image") << int(TransferKind::image) << QList<int>{int(F::all), int(F::images)};
        QTest::newRow("video") << int(TransferKind::video) << QList<int>{int(F::all), int(F::videos)};
    }
    void chips() {
        QFETCH(int, kind);
        QFETCH(QList<int>, admittedBy);
        // Goes through every filter, so a row also fails when a chip admits a kind that its list
        // leaves out. The cast from the counter needs the filter values to run from 0 without
        // gaps.
        for (int f = 0; f < PhoneHistoryFormat::kFilterCount; ++f) {
            QCOMPARE(PhoneHistoryFormat::admits(PhoneHistoryFilter(f), TransferKind(kind)), admittedBy.contains(f));
        }
        QVERIFY(!PhoneHistoryFormat::isMediaGrid(PhoneHistoryFilter::audio));
        QVERIFY(PhoneHistoryFormat::isMediaGrid(PhoneHistoryFilter::videos));
    }

    void statusWords_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("key");
        // The direction changes the word for the same stored status: what the peer has received is
        // "sent" for the one who sent it. The answer is a text key, not the translated word.
        QTest::newRow("received, outgoing") << int(TransferStatus::received) << true << "sent";
        QTest::newRow("received, incoming") << int(TransferStatus::received) << false << "received";
        QTest::newRow("pending") << int(TransferStatus::pending) << false << "pendingReceive";
        QTest::newRow("receiving") << int(TransferStatus::receiving) << false << "pendingReceive";
        QTest::newRow("rejected, outgoing") << int(TransferStatus::rejected) << true << "rejectedByPeer";
        QTest::newRow("rejected, incoming") << int(TransferStatus::rejected) << false << "rejected";
        QTest::newRow("queued") << int(TransferStatus::queued) << true << "queued";
    }
    void statusWords() {
        QFETCH(int, status);
        QFETCH(bool, outgoing);
        QFETCH(QString, key);
        QCOMPARE(PhoneHistoryFormat::statusKey(TransferStatus(status), outgoing), key);
    }

    void canOpen_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hasPath");
        QTest::addColumn<bool>("open");
        QTest::newRow("received file") << int(TransferKind::file) << false << int(TransferStatus::received) << true
                                       << true;
        QTest::newRow("received, no path")
            << int(TransferKind::file) << false << int(TransferStatus::received) << false << false;
        QTest::newRow("incoming, pending")
            << int(TransferKind::file) << false << int(TransferStatus::pending) << true << false;
        QTest::newRow("outgoing, sent") << int(TransferKind::image) << true << int(TransferStatus::sent) << true
                                        << true;
        // A failed transfer still opens on the sending side, while one that is still sending or
        // paused does not. On the receiving side the status has to be received.
        QTest::newRow("outgoing, failed")
            << int(TransferKind::image) << true << int(TransferStatus::failed) << true << true;
        QTest::newRow("outgoing, sending")
            << int(TransferKind::image) << true << int(TransferStatus::sending) << true << false;
        QTest::newRow("outgoing, paused")
            << int(TransferKind::file) << true << int(TransferStatus::paused) << true << false;
        QTest::newRow("text") << int(TransferKind::text) << true << int(TransferStatus::sent) << true << false;
    }
    void canOpen() {
        QFETCH(int, kind);
        QFETCH(bool, outgoing);
        QFETCH(int, status);
        QFETCH(bool, hasPath);
        QFETCH(bool, open);
        TransferMessage m =
            testMessage(TransferKind(kind), outgoing ? TransferDirection::outgoing : TransferDirection::incoming,
                        TransferStatus(status));
        m.localPath = hasPath ? std::optional<QString>(QStringLiteral("/tmp/x")) : std::nullopt;
        // With the payload gone, the path set above is all the content the message has, so the
        // hasPath column alone makes the difference. Nothing here creates that path on disk.
        m.payloadBase64.reset();
        QCOMPARE(PhoneHistoryFormat::canOpen(m), open);
    }

    void searchLeavesOutTheStatus() {
        TransferMessage m = testMessage(TransferKind::folderZip, TransferDirection::incoming, TransferStatus::failed);
        m.fileName = QStringLiteral("Photos");
        TransferFileRecord file;
        file.relativePath = QStringLiteral("trip\\Beach.JPG");
        m.folderFiles = {file};
        // The text comes back in lower case, so whatever is looked up in it has to be lowered
        // first. It covers the paths of a folder's files and the description line handed in, here
        // the size.
        const QString haystack = PhoneHistoryFormat::searchText(m, QStringLiteral("Folder · 2.0 MB"));
        QVERIFY(haystack.contains(QStringLiteral("beach.jpg")));
        QVERIFY(haystack.contains(QStringLiteral("2.0 mb")));
        QVERIFY(!haystack.contains(QStringLiteral("failed")));
    }
};

// Runs with a QCoreApplication only. Painting shapes into a QImage works that way, but drawing
// text would need fonts and with them a QGuiApplication.
QTEST_GUILESS_MAIN(PhoneRulesTest)
#include "tst_phone_rules.moc"
