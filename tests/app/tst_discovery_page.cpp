/*
 * Checks the desktop discovery page at several levels: the radar's geometry, the painted sweep,
 * the texts and layout on screen, and what clicks and searches lead to. A test sets the public
 * fields of FakeDiscovery, calls refresh() so that the page model reads them, and then looks at
 * the model, at QML items on a PageStage or at the pixels of a grabbed picture. Calls made by the
 * page go the other way and end up in the fake's lists. One application root and one fake serve
 * the whole run, so init() resets the fake and the search text before each row, while the language
 * and theme a test sets stay until something sets them again.
 */
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/discovery/discovery_page_model.h"
#include "app/discovery/discovery_page_source.h"
#include "app/discovery/radar_geometry.h"
#include "app/discovery/radar_painter.h"
#include "app/localization/app_texts.h"
#include "app/page_models.h"
#include "engine/binary_messenger.h"
#include "support/app_root_fixture.h"
#include "support/fake_lan_services.h"
#include "support/page_stage.h"
#include "support/picture_avatar.h"

namespace {

// Devices, link states and the operations the page calls, recorded.
class FakeDiscovery final : public DiscoveryPageSource {
public:
    bool scanning = true;
    // Shown only while scanning is true, see discoverableContacts(): a test can stop the scan and
    // leave this list filled, and the page still finds no device.
    QList<Contact> devices;
    QHash<QString, PeerLinkState> states;
    bool connectResult = true;
    // This list and the next two record the page's calls in order, so a test can check both how
    // often a call came and with what argument.
    QStringList connects;
    QStringList selected;
    QList<bool> scanningSet;

    bool isScanning() const override { return scanning; }
    QList<Contact> discoverableContacts() const override { return scanning ? devices : QList<Contact>(); }
    PeerLinkState connectionStateFor(const QString& id) const override {
        // An id without an entry counts as disconnected, so a test needs to fill in states only
        // for the devices whose link matters to it.
        return states.value(id, PeerLinkState::disconnected);
    }
    // Only records the request and leaves the scanning field as it is. A click on the scan button
    // therefore does not stop the fake's scan; a test that wants it stopped sets the field and
    // refreshes the model.
    void setScanning(bool on) override { scanningSet.append(on); }
    // The id is taken by value because a coroutine keeps its own copy of such a parameter, while a
    // reference could outlive its string. Nothing is awaited here, so the attempt runs through
    // without waiting, and the new link state is stored before the result reaches the caller.
    QCoro::Task<bool> connectToPeer(QString id) override {
        connects.append(id);
        states[id] = connectResult ? PeerLinkState::connected : PeerLinkState::failed;
        co_return connectResult;
    }
    void selectContact(const QString& id) override { selected.append(id); }

    // The number i goes into the id, the name and the device name, so each can be searched for
    // separately: device(2) is od-windows-peer2, Desk 2 and Windows-00000002. No address is set
    // here; the search test adds one itself.
    static Contact device(int i) {
        Contact c;
        c.id = QStringLiteral("od-windows-peer%1").arg(i);
        c.name = QStringLiteral("Desk %1").arg(i);
        c.deviceName = QStringLiteral("Windows-0000000%1").arg(i);
        c.avatarAsset = QStringLiteral("avatar.desktop");
        return c;
    }
};

// How much of the accent the sweep left at a clockwise angle (0 = the +x axis, y down).
int sweepAt(const QImage& image, double clockwiseDegrees) {
    // Picture coordinates have y pointing down, so a growing angle with plain cos and sin runs
    // clockwise on screen. The sample lies at 0.42 of the width from the centre: in a 400 px
    // picture that is 168 px, so 0 degrees reads the pixel (368, 200). The picture has to be
    // square and hold nothing but the disc, or the point misses it.
    const double a = clockwiseDegrees * M_PI / 180;
    const QPointF c(image.width() / 2.0, image.height() / 2.0);
    const double r = image.width() * 0.42;
    const QColor px = image.pixelColor(QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a)).toPoint());
    return 255 - px.red(); // white minus the red share: zero where nothing is painted
}

// Pixels of the light theme's accent ring (0xFF4C91E8, its anti-aliased edges included) in a
// rectangle. The accent texts and glyphs blend with the page's near-white ground at full blue, and
// the plain rings are far paler, so neither counts.
int ringPixels(const QImage& image, const QRect& rect) {
    // The full accent has blue 232 and red 76, a difference of 156, and counts. An edge pixel
    // mixed half with white has about blue 243 and red 165, a difference of 78, and counts too.
    // Both loops include the last row and column because QRect's bottom() and right() lie inside
    // the rectangle.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor px = image.pixelColor(x, y);
            count += px.blue() < 248 && px.blue() - px.red() > 60 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// Every test that needs QML puts its own PageStage on the shared root, and that stage ends with
// the test. Functions ending in _data supply the rows for the test of the same name, and init()
// and cleanup() run around each row, not just around each function.
class DiscoveryPageTest final : public QObject {
    Q_OBJECT

private:
    AppRootFixture m_app;
    FakeDiscovery m_source;

    // Looked up through the root on each call, so it may be used only between start() in
    // initTestCase() and the reset in cleanupTestCase().
    DiscoveryPageModel& model() { return m_app.root->pages().discovery(); }

private slots:
    void initTestCase() {
        QVERIFY(m_app.install());
        QVERIFY(m_app.start(1000, 800));
        // The model goes on reading this same object, which is why later tests only change
        // m_source's fields and call refresh(), without setting the source again.
        model().setSource(m_source);
    }
    // m_source is declared after m_app and so is destroyed before it. Letting the root go here
    // keeps the page model from outliving the source it reads.
    void cleanupTestCase() { m_app.root.reset(); }
    void init() {
        m_source.scanning = true;
        m_source.devices.clear();
        m_source.states.clear();
        m_source.connects.clear();
        m_source.selected.clear();
        m_source.scanningSet.clear();
        m_source.connectResult = true;
        m_app.root->shell().setDiscoverySearchText(QString());
        // Has to come after the resets above: it makes the model read the emptied fake, so no card
        // or count of the previous row is left when the test begins.
        model().refresh();
    }
    // Runs after each row, so a QML warning is reported against the row that caused it.
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    void radarGeometry_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("side");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<double>("radius");
        QTest::addColumn<QPointF>("firstCard");
        const double inf = std::numeric_limits<double>::infinity();
        // The side does not go below 420 here although the area is smaller; only the box is cut,
        // to 400 x 300. The radius is then half the box's shorter edge, 150, instead of 0.47 x 420
        // = 197.4. Cards still scale with the side: -210 x 420 / 700 = -126 and -175 x 420 / 700 =
        // -105.
        QTest::newRow("small area cut") << 400.0 << 300.0 << 420.0 << QSizeF(400, 300) << 150.0 << QPointF(-126, -105);
        QTest::newRow("unbounded") << inf << inf << 691.2 << QSizeF(691.2, 691.2) << 0.47 * 691.2
                                   << QPointF(-210 * 691.2 / 700, -175 * 691.2 / 700);
        // At a side of 700 the scale is 1, so the card offset is the plain (-210, -175), and the
        // radius is 0.47 x 700 = 329.
        QTest::newRow("large window") << 1000.0 << 800.0 << 700.0 << QSizeF(700, 700) << 329.0 << QPointF(-210, -175);
        // The height decides here: 0.96 x 500 = 480. The first card follows at 480 / 700 of its
        // full offset, -144 and -120.
        QTest::newRow("wide and low") << 1400.0 << 500.0 << 480.0 << QSizeF(480, 480) << 0.47 * 480
                                      << QPointF(-144, -120);
    }
    void radarGeometry() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, side);
        QFETCH(QSizeF, box);
        QFETCH(double, radius);
        QFETCH(QPointF, firstCard);
        // qFuzzyCompare measures the difference relative to the values and is of no use against
        // zero, so a new row needs expected numbers other than 0.
        QVERIFY(qFuzzyCompare(RadarGeometry::side(width, height), side));
        QCOMPARE(RadarGeometry::box(width, height), box);
        QVERIFY(qFuzzyCompare(RadarGeometry::radius(width, height), radius));
        const QPointF offset = RadarGeometry::peerOffset(0, side);
        QVERIFY(qFuzzyCompare(offset.x(), firstCard.x()) && qFuzzyCompare(offset.y(), firstCard.y()));
        QCOMPARE(RadarGeometry::peerOffset(5, 700), QPointF(230, 205));
        QCOMPARE(RadarGeometry::peerOffset(1, 700), QPointF(295, -44));
    }

    void theSweepTurnsClockwiseAndTrailsItsBrightEdge() {
        QImage image(400, 400, QImage::Format_RGB32);
        const auto paintAt = [&](qreal progress) {
            image.fill(Qt::white);
            // The painter ends with the lambda, so the picture is finished by the time the checks
            // read it.
            QPainter painter(&image);
            RadarPainter::paintRadar(painter, QRectF(0, 0, 400, 400), progress, true, false);
        };
        // With 28 % of 360 degrees the wedge is 100.8 degrees wide and spans about 259 to 360. So
        // 300 and 355 lie inside it, the latter nearer the bright edge, while 10 and 200 lie
        // outside.
        paintAt(0);
        // The wedge covers the last 28 % of the clockwise turn: brightest just before 360 deg.
        QVERIFY(sweepAt(image, 355) > sweepAt(image, 300));
        QVERIFY(sweepAt(image, 300) > 0);
        QCOMPARE(sweepAt(image, 10), 0);
        QCOMPARE(sweepAt(image, 200), 0);
        // A quarter period later it has moved a quarter turn clockwise.
        paintAt(0.25);
        // The wedge has moved on by 90 degrees and now runs from about 349 through 0 to 90: 30 and
        // 85 are inside, 100 is just past the bright edge and 250 is well behind the tail.
        QVERIFY(sweepAt(image, 85) > sweepAt(image, 30));
        QCOMPARE(sweepAt(image, 100), 0);
        QCOMPARE(sweepAt(image, 250), 0);
        // Not scanning: no sweep at all.
        image.fill(Qt::white);
        QPainter painter(&image);
        RadarPainter::paintRadar(painter, QRectF(0, 0, 400, 400), 0, false, false);
        // This painter lives until the end of the test, so it is ended by hand before the picture
        // is read.
        painter.end();
        QCOMPARE(sweepAt(image, 355), 0);
    }

    // On screen the wedge is a layer that turns with the progress; it must land where the whole
    // disc painted at that progress has it.
    void theTurningLayerShowsTheSweepWhereThePainterDrawsIt() {
        PageStage stage(*m_app.root,
                        QStringLiteral("Rectangle { color: \"white\"; RadarPainter { objectName: \"disc\"; "
                                       "width: 400; height: 400; scanning: true; progress: 0.25 } }"),
                        QSizeF(400, 400));
        QVERIFY(stage.item());
        // sweepAt() derives the centre and radius from the picture's size, so the grab is cut to
        // the disc's own 400 x 400 first. The angles checked are those of the painter test at
        // progress 0.25.
        const QImage image = stage.grab().copy(0, 0, 400, 400);
        QVERIFY(sweepAt(image, 85) > sweepAt(image, 30));
        QVERIFY(sweepAt(image, 30) > 0);
        QCOMPARE(sweepAt(image, 100), 0);
        QCOMPARE(sweepAt(image, 250), 0);
        stage.find(QStringLiteral("disc"))->setProperty("scanning", false);
        const QImage stopped = stage.grab().copy(0, 0, 400, 400);
        QCOMPARE(sweepAt(stopped, 85), 0);
    }

    void theSweepPausesWithScanning() {
        PageStage stage(*m_app.root, QStringLiteral("DesktopDiscoveryPage {}"), QSizeF(1000, 800));
        QVERIFY(stage.item());
        // Looked up as a QObject because the test only needs its running and paused properties.
        // The pointer is kept across the refreshes below, so the same animation is watched from
        // start to resume.
        auto* sweep = stage.find<QObject>(QStringLiteral("radarSweep"));
        QVERIFY(sweep);
        QVERIFY(sweep->property("running").toBool());
        QVERIFY(!sweep->property("paused").toBool());
        m_source.scanning = false;
        model().refresh();
        // Paused where it is, not stopped and restarted.
        QVERIFY(sweep->property("running").toBool());
        QVERIFY(sweep->property("paused").toBool());
        QVERIFY(!stage.find(QStringLiteral("radarPainter"))->property("scanning").toBool());
        m_source.scanning = true;
        model().refresh();
        QVERIFY(!sweep->property("paused").toBool());
    }

    void textsFollowScanningAndTheDeviceCount() {
        PageStage stage(*m_app.root, QStringLiteral("DesktopDiscoveryPage {}"), QSizeF(1000, 800));
        m_app.root->state().setLanguage(QStringLiteral("en"));
        m_source.scanning = false;
        model().refresh();
        // Finds the item anew on each call and reads its current text, so the same helper serves
        // before and after every refresh and language change.
        const auto text = [&](const char* name) {
            return stage.find(QString::fromLatin1(name))->property("text").toString();
        };
        QCOMPARE(text("radarTitle"), m_app.root->texts().t(QStringLiteral("scanStopped")));
        QCOMPARE(text("radarDescription"), m_app.root->texts().t(QStringLiteral("scanningPaused")));
        QCOMPARE(text("stripCount"), m_app.root->texts().t(QStringLiteral("connected")) + QStringLiteral(": 0"));
        stage.renderAll(QStringLiteral("discovery-stopped"));
        m_source.scanning = true;
        model().refresh();
        QCOMPARE(text("radarTitle"), m_app.root->texts().t(QStringLiteral("discoveringDevices")));
        QCOMPARE(text("radarDescription"), m_app.root->texts().t(QStringLiteral("discoveryDescription")));
        for (int i = 0; i < 5; ++i)
            m_source.devices.append(FakeDiscovery::device(i));
        m_source.states[m_source.devices[1].id] = PeerLinkState::connected;
        m_source.states[m_source.devices[2].id] = PeerLinkState::failed;
        model().refresh();
        // The number follows the devices found, five, and not the link states set above, of which
        // only one is connected.
        QCOMPARE(text("radarDescription"), m_app.root->texts().t(QStringLiteral("connected")) + QStringLiteral(": 5"));
        QCOMPARE(text("stripCount"), m_app.root->texts().t(QStringLiteral("connected")) + QStringLiteral(": 5"));
        // Each language punctuates the count its own way: French with its no-break space, Japanese
        // with the full-width colon after kanji.
        for (const auto& [language, expected] :
             {std::pair{"fr", QStringLiteral("Connectés\u00a0: 5")}, std::pair{"ja", QStringLiteral("接続済み：5")}}) {
            m_app.root->state().setLanguage(QString::fromLatin1(language));
            QCOMPARE(text("radarDescription"), expected);
            QCOMPARE(text("stripCount"), expected);
        }
        m_app.root->state().setLanguage(QStringLiteral("en"));
        // The radar shows three cards at most: of five devices, peer0 to peer2 get one and peer3
        // does not, while the counts above still say five.
        QVERIFY(stage.find(QStringLiteral("radarCard_od-windows-peer2")));
        QVERIFY(!stage.find(QStringLiteral("radarCard_od-windows-peer3")));
        stage.renderAll(QStringLiteral("discovery-devices"));
        QVERIFY(stage.click(QStringLiteral("scanButton")));
        // The scan was on, so the click asks for it to be turned off, exactly once.
        QCOMPARE(m_source.scanningSet, QList<bool>{false});
    }

    void theRadarIsCutToASmallArea() {
        PageStage stage(*m_app.root, QStringLiteral("DesktopRadar { availableWidth: 400; availableHeight: 300 }"),
                        QSizeF(400, 300));
        QCOMPARE(stage.item()->size(), QSizeF(400, 300));
        auto* painter = stage.find(QStringLiteral("radarPainter"));
        // The same 150 as in the geometry row for 400 x 300, this time taken from the laid-out
        // item.
        QCOMPARE(std::min(painter->width(), painter->height()) / 2, 150.0);
    }

    // The start/stop button and the website button never overlap, in any window the host allows
    // (at least 720 x 500) and in the languages with the longest texts.
    void startStopAndWebsiteButtonsNeverOverlap_data() {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QString>("language");
        for (const QSizeF window : {QSizeF(800, 600), QSizeF(720, 500), QSizeF(1000, 640), QSizeF(1280, 720)}) {
            for (const char* language : {"en", "de", "ru"}) {
                QTest::addRow("%dx%d %s", int(window.width()), int(window.height()), language) << window << language;
            }
        }
    }
    void startStopAndWebsiteButtonsNeverOverlap() {
        QFETCH(QSizeF, window);
        QFETCH(QString, language);
        m_app.root->state().setLanguage(language);
        // ringPixels() knows the accent of the light theme only, so the theme is fixed before
        // anything is drawn.
        m_app.root->state().setThemeMode(ThemeMode::light);
        // The page gets the window less the compact sidebar; the radar the page less its top bar
        // and the status strip.
        const QSizeF area(window.width() - 73, window.height() - 64 - 78);
        PageStage stage(*m_app.root,
                        QStringLiteral("DesktopRadar { availableWidth: %1; availableHeight: %2 }")
                            .arg(area.width())
                            .arg(area.height()),
                        area);
        for (const bool scanning : {false, true}) {
            m_source.scanning = scanning;
            model().refresh();
            // Lets bindings and layout that wait for the event loop settle before positions are
            // measured.
            QCoreApplication::processEvents();
            QQuickItem* scan = stage.find(QStringLiteral("scanButton"));
            QQuickItem* website = stage.find(QStringLiteral("websiteButton"));
            QVERIFY(scan && website);
            // Both rectangles are brought into the stage item's coordinates; in their parents' own
            // coordinates they could not be compared.
            const QRectF a = scan->mapRectToItem(stage.item(), QRectF(0, 0, scan->width(), scan->height()));
            const QRectF b = website->mapRectToItem(stage.item(), QRectF(0, 0, website->width(), website->height()));
            QVERIFY2(!a.intersects(b), qPrintable(QStringLiteral("%1 %2 %3 %4 / %5 %6 %7 %8")
                                                      .arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height())
                                                      .arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height())));
            if (!scanning) {
                // The accent ring passes under the website button: none of its line shows through
                // the label (no sweep is drawn while scanning is off).
                auto* label = PageStage::findIn(website, QStringLiteral("buttonLabel"));
                QVERIFY(label);
                const QRect text =
                    label->mapRectToItem(stage.item(), QRectF(0, 0, label->width(), label->height())).toRect();
                // The label's rectangle is used directly as pixels of the grab, which requires the
                // stage item at the top left and one pixel per unit.
                QCOMPARE(ringPixels(stage.grab(), text), 0);
            }
        }
        // With three devices, every card stays whole inside the area, 12 px from its edges, and
        // covers neither the title nor a button.
        m_source.scanning = true;
        for (int i = 0; i < 3; ++i)
            m_source.devices.append(FakeDiscovery::device(i));
        m_source.states[m_source.devices[0].id] = PeerLinkState::connecting;
        model().refresh();
        QCoreApplication::processEvents();
        // Half a pixel less than the 12 px asked for, so that a card placed exactly on the margin
        // does not fail through rounding.
        const QRectF inside = QRectF(QPointF(0, 0), area).adjusted(11.5, 11.5, -11.5, -11.5);
        for (int i = 0; i < 3; ++i) {
            QQuickItem* card = stage.find(QStringLiteral("radarCard_") + m_source.devices[i].id);
            QVERIFY(card);
            const QRectF c = card->mapRectToItem(stage.item(), QRectF(0, 0, card->width(), card->height()));
            QVERIFY2(inside.contains(c), qPrintable(card->objectName()));
            for (const char* name : {"radarTitle", "scanButton", "websiteButton"}) {
                QQuickItem* other = stage.find(QString::fromLatin1(name));
                const QRectF o = other->mapRectToItem(stage.item(), QRectF(0, 0, other->width(), other->height()));
                QVERIFY2(!c.intersects(o), qPrintable(card->objectName() + QStringLiteral(" covers ") + name));
            }
        }
        m_source.devices.clear();
        m_source.states.clear();
        model().refresh();
        // init() does not touch the language, so it is put back here for the tests that follow.
        m_app.root->state().setLanguage(QStringLiteral("en"));
    }

    // A device's picture avatar on its card keeps corners of 10.
    void aCardRoundsAPictureAvatar() {
        m_app.root->state().setThemeMode(ThemeMode::light);
        PageStage stage(*m_app.root,
                        QStringLiteral("Item { RadarDeviceCard { x: 20; y: 20; device: ({ id: \"p\", name: \"Ada\", "
                                       "deviceName: \"PC\", platform: \"windows\", avatarImageBase64: \"%1\" }) } }")
                            .arg(pictureAvatar(QColor(0x2F, 0xA0, 0x6A))),
                        QSizeF(240, 124));
        QQuickItem* avatar = stage.find(QStringLiteral("cardAvatar"));
        QVERIFY(avatar);
        QCoreApplication::processEvents();
        // The box is taken in scene coordinates because the picture below shows the whole window
        // and not just the stage item.
        const QRect box = avatar->mapRectToScene(QRectF(0, 0, avatar->width(), avatar->height())).toRect();
        const double radius = shownCornerRadius(m_app.root->grabWindow(), box);
        // The radius is estimated from pixels, so a range around 10 is accepted: square corners
        // fall below it and a round avatar of any larger radius above it.
        QVERIFY2(radius > 7 && radius < 14, qPrintable(QString::number(radius)));
    }

    void cardClicks_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("connectResult");
        QTest::addColumn<bool>("showsChats");
        QTest::newRow("connected opens at once") << int(PeerLinkState::connected) << false << true << true;
        QTest::newRow("disconnected connects first") << int(PeerLinkState::disconnected) << true << true << true;
        QTest::newRow("failed attempt stays") << int(PeerLinkState::failed) << true << false << false;
        // The fake would let this attempt succeed, so a click that wrongly got through would show
        // up as a recorded connection.
        QTest::newRow("connecting ignores clicks") << int(PeerLinkState::connecting) << false << true << false;
    }
    void cardClicks() {
        QFETCH(int, state);
        QFETCH(bool, connects);
        QFETCH(bool, connectResult);
        QFETCH(bool, showsChats);
        m_source.devices = {FakeDiscovery::device(0)};
        const QString id = m_source.devices[0].id;
        m_source.states[id] = PeerLinkState(state);
        m_source.connectResult = connectResult;
        PageStage stage(*m_app.root, QStringLiteral("DesktopDiscoveryPage {}"), QSizeF(1000, 800));
        model().refresh();
        // showChats is a signal declared in QML and has no C++ member to point to, hence the spy
        // by signature. It has to exist before the click, as it counts only what comes after it.
        QSignalSpy chats(stage.item(), SIGNAL(showChats()));
        QVERIFY(stage.click(QStringLiteral("radarCard_") + id));
        // Gives whatever the click left in the event queue its turn, so the counts below are
        // final.
        QCoreApplication::processEvents();
        QCOMPARE(m_source.connects.size(), connects ? 1 : 0);
        QCOMPARE(m_source.selected, showsChats ? QStringList{id} : QStringList());
        QCOMPARE(chats.size(), showsChats ? 1 : 0);
    }

    // The cards keep the devices whose name, device name or address hold the search, any case.
    void theSearchFiltersTheCards_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("cards");
        const QStringList all{"od-windows-peer0", "od-windows-peer1", "od-windows-peer2"};
        QTest::newRow("empty shows all") << QString() << all;
        QTest::newRow("blank shows all") << QStringLiteral("  ") << all;
        QTest::newRow("name, other case") << QStringLiteral("desk 1") << QStringList{"od-windows-peer1"};
        QTest::newRow("device name") << QStringLiteral("windows-00000002") << QStringList{"od-windows-peer2"};
        // Device 3 gets no card without a search, being the fourth. That it appears here shows
        // that the search is applied to all devices before the list is cut to three.
        QTest::newRow("address") << QStringLiteral("10.0.0.3") << QStringList{"od-windows-peer3"};
        QTest::newRow("unknown address") << QStringLiteral("192.") << QStringList{};
        QTest::newRow("nothing matches") << QStringLiteral("zebra") << QStringList{};
    }
    void theSearchFiltersTheCards() {
        QFETCH(QString, search);
        QFETCH(QStringList, cards);
        for (int i = 0; i < 5; ++i)
            m_source.devices.append(FakeDiscovery::device(i));
        m_source.devices[3].ipAddress = QStringLiteral("10.0.0.3");
        model().refresh();
        PageStage stage(*m_app.root, QStringLiteral("DesktopDiscoveryPage {}"), QSizeF(1000, 800));
        // The page's own search field writes the shell's search text, which the cards follow.
        QObject* topBar = stage.find<QObject>(QStringLiteral("discoveryTopBar"));
        QVERIFY(topBar);
        // Emits the signal the search field sends, by name. The text then has to make the full
        // round: from the top bar into the shell, and back into the bar's searchText.
        QVERIFY(QMetaObject::invokeMethod(topBar, "searchEdited", Q_ARG(QString, search)));
        QCOMPARE(m_app.root->shell().discoverySearchText(), search);
        QCOMPARE(topBar->property("searchText").toString(), search);
        QStringList shown;
        for (const QVariant& card : model().cards())
            shown.append(card.toMap().value(QStringLiteral("id")).toString());
        // Compares the order as well as the ids, so the cards must keep the order of the source.
        QCOMPARE(shown, cards);
        for (const QString& id : cards)
            QVERIFY(stage.find(QStringLiteral("radarCard_") + id));
        // Every discovered device still counts.
        QCOMPARE(model().deviceCount(), 5);
    }

    // The page is refreshed on every change of contacts or peers (each text is one): only a
    // refresh that finds something else announces, so the radar's cards are not built anew.
    void aRefreshThatFindsTheSameAnnouncesNothing() {
        for (int i = 0; i < 2; ++i)
            m_source.devices.append(FakeDiscovery::device(i));
        model().refresh();
        // Created after the first refresh, which does find new devices, so that its announcement
        // is not counted. The counts below add up from step to step.
        QSignalSpy changed(&model(), &DiscoveryPageModel::changed);
        for (int i = 0; i < 5; ++i)
            model().refresh();
        QCOMPARE(changed.count(), 0);
        m_source.states[FakeDiscovery::device(1).id] = PeerLinkState::connecting;
        model().refresh();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model().cards().at(1).toMap().value(QStringLiteral("stateKey")).toString(), QStringLiteral("connecting"));
        m_source.devices.append(FakeDiscovery::device(2));
        model().refresh();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(model().deviceCount(), 3);
        // Stopping the scan changes two things at once, the scanning flag and the device list,
        // which the fake now reports as empty, yet it is announced once: the count goes from 2 to
        // 3.
        m_source.scanning = false;
        model().refresh();
        QCOMPARE(changed.count(), 3);
        QVERIFY(!model().scanning());
        QCOMPARE(model().deviceCount(), 0);
        // The search text is announced even when it leaves the same cards.
        m_app.root->shell().setDiscoverySearchText(QStringLiteral("desk"));
        // No refresh() is called here: the model follows the shell's search text by itself. With
        // the scan off there are no cards before or after the change, and it is announced all the
        // same.
        QCOMPARE(changed.count(), 4);
    }
};

// The test class is declared in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included after it.
QTEST_MAIN(DiscoveryPageTest)
#include "tst_discovery_page.moc"
