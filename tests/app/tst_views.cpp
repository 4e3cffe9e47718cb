/*
 * Draws QML views in the window of the real application root and judges them by the pixels read
 * back, next to plain checks of asset names, theme values and image sources. One root of 400 by
 * 400 serves all the tests; render() puts a view into it, grabs the window and takes the view out
 * of the scene again. Settings on the shared root, such as the theme mode, last beyond a test, so
 * a test that changes one has to put it back. cleanup() then looks for QML warnings after each
 * test.
 */
#include <QQmlComponent>
#include <QQuickItem>
#include <QRawFont>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/nimbra_app.h"
#include "app/theme/app_theme.h"
#include "app/views/icon_catalog.h"
#include "app/views/image_store.h"
#include "engine/binary_messenger.h"
#include "support/app_root_fixture.h"
#include "support/fake_lan_services.h"
#include "support/quick_test_support.h"
#include "theme/app_assets.h"
#include "theme/app_colors.h"

// The shared views drawn for real: icons, avatars and the theme they read.
class ViewsTest final : public QObject {
    Q_OBJECT

private:
    AppRootFixture m_app;

    // Places one view on a plain white stage in the frame's window and draws it.
    QImage render(const QString& qml, int side) {
        // The root's own engine is used, so a view resolves its modules, theme and images as it
        // does in the application. A view that cannot be created is logged and gives a null image.
        QQmlComponent component(m_app.root->engine());
        component.setData(("import QtQuick\nimport Parlio\nimport Parlio.Core\n" + qml).toUtf8(), QUrl());
        auto* item = qobject_cast<QQuickItem*>(component.create());
        if (!item) {
            qWarning("%s", qPrintable(component.errorString()));
            return {};
        }
        auto* stage = new QQuickItem(m_app.root->contentItem());
        // Raises the stage above the page's items with a lower z, which would otherwise cover the
        // view in the grab.
        stage->setZ(100);
        // Leaves 20 around the view on each side. For a side of 60 the stage is 100 wide and the
        // copy below takes pixels 20 to 79, which presumes one window pixel per unit.
        stage->setSize(QSizeF(side + 40, side + 40));
        item->setParentItem(stage);
        item->setPosition(QPointF(20, 20));
        // Must come before the stage is deleted, as the view is drawn through it.
        const QImage window = m_app.root->grabWindow();
        delete stage;
        return window.copy(20, 20, side, side);
    }

    // Compares red, green and blue separately and ignores alpha. With the default tolerance a
    // green of 0x7A matches 0x7D but not 0x7E.
    static bool near(const QColor& a, QRgb b, int tolerance = 3) {
        return std::abs(a.red() - qRed(b)) <= tolerance && std::abs(a.green() - qGreen(b)) <= tolerance &&
               std::abs(a.blue() - qBlue(b)) <= tolerance;
    }

    // Smoothed edge pixels blend with the ground and drop out of the count, so callers ask for
    // more than 50 matches instead of an exact number.
    static int countNear(const QImage& image, QRgb colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near(image.pixelColor(x, y), colour, 2))
                    ++n;
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_app.install());
        QVERIFY(m_app.start(400, 400));
    }
    void cleanupTestCase() { m_app.root.reset(); }
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    void assetNames_data() {
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("imagePath");
        QTest::newRow("legacy qr") << "assets/images/icons/icon_erweima@3x.png"
                                   << "symbol.qr"
                                   << "";
        // The whole file name decides: wifi-2 becomes an avatar, while icon_wifi in the next row
        // becomes a symbol.
        QTest::newRow("legacy avatar") << "assets/images/icons/wifi-2@3x.png"
                                       << "avatar.cloud"
                                       << "";
        QTest::newRow("legacy wifi") << "assets/images/icons/icon_wifi@3x.png"
                                     << "symbol.wifi"
                                     << "";
        QTest::newRow("id stays") << "symbol.qr"
                                  << "symbol.qr"
                                  << "";
        QTest::newRow("empty stays") << ""
                                     << ""
                                     << "";
        // A path without a known replacement is passed through unchanged, not emptied.
        QTest::newRow("unknown path stays") << "assets/images/icons/other@3x.png"
                                            << "assets/images/icons/other@3x.png"
                                            << "";
        QTest::newRow("tarvell") << "profile.tarvell"
                                 << "profile.tarvell"
                                 << "assets/images/apps/tarvell.png";
        QTest::newRow("pellory") << "profile.pellory"
                                 << "profile.pellory"
                                 << "assets/images/apps/pellory.png";
        QTest::newRow("avatar has no picture") << "avatar.cloud"
                                               << "avatar.cloud"
                                               << "";
    }
    void assetNames() {
        QFETCH(QString, asset);
        QFETCH(QString, normalized);
        QFETCH(QString, imagePath);
        QCOMPARE(AppAssets::normalize(asset), normalized);
        // Gets the name as it was given, not the normalized one. An empty path means that there is
        // no picture file for it.
        QCOMPARE(AppAssets::imagePath(asset), imagePath);
    }

    void themeIsLightBeforeAnythingSetsIt() {
        // Built on its own, without the application or a state, so the light values are the
        // defaults of the class.
        AppTheme theme;
        QVERIFY(!theme.isDark());
        QCOMPARE(theme.background(), QColor::fromRgba(0xFFF4F8FF));
        QCOMPARE(theme.elevatedSurface(), QColor::fromRgba(0xF7FFFFFF));
        theme.setBrightness(ThemeBrightness::dark);
        QCOMPARE(theme.text(), QColor::fromRgba(0xFFF2F5FB));
        QCOMPARE(theme.softShadow().size(), 2);
        // The radius is limited to half the side: 28 on a side of 40 becomes 20, while on 60 the
        // limit is 30 and 28 stays.
        QCOMPARE(AppTheme::clampRadius(28, 40), 20.0);
        QCOMPARE(AppTheme::clampRadius(28, 60), 28.0);
    }

    void everyIconNameHasItsGlyphInTheFont() {
        const QRawFont font(
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"), 24);
        // The font is read from the system, so this test needs it installed at that path.
        QVERIFY(font.isValid());
        const QStringList names = IconCatalog::names();
        // A fixed count: adding or removing an icon name means changing this number as well.
        QCOMPARE(names.size(), 49);
        for (const QString& name : names) {
            QVERIFY2(font.supportsCharacter(IconCatalog::forAsset(name).glyph), qPrintable(name));
        }
    }

    void anUnknownNameDrawsTheDotGridInBlue() {
        // Must match the size written in the QML text, as render() cuts out exactly this square.
        const int side = 60;
        const QImage image = render(QStringLiteral("AssetIcon { name: \"no.such\"; size: 60 }"), side);
        QVERIFY(!image.isNull());
        image.save(renderPath(QStringLiteral("icon-unknown.png")));
        // The centre dot of the grid: 3 dots of 0.18 and 2 gaps of 0.13 of the size, centred.
        QVERIFY2(near(image.pixelColor(side / 2, side / 2), 0xFF007AFF), qPrintable(image.pixelColor(30, 30).name()));
        // The height is 5.4 + 5.4 = 10.8, rounded to 11. The grid takes 0.8 of 60 and so starts at
        // 6, which puts the point inside the top middle dot, from 6 to 16.8.
        QVERIFY(near(image.pixelColor(side / 2, qRound(side * 0.09 + 0.5 * 0.18 * side)), 0xFF007AFF));
    }

    void aSelectedIconTakesTheAccent() {
        const QImage normal = render(QStringLiteral("AssetIcon { name: \"file.image\"; size: 60 }"), 60);
        const QImage selected =
            render(QStringLiteral("AssetIcon { name: \"file.image\"; size: 60; selected: true }"), 60);
        QVERIFY(countNear(normal, 0xFFFF2D55) > 50); // pink family
        // No pixel may keep the family's pink: the accent replaces the colour and is not laid over
        // it.
        QCOMPARE(countNear(selected, 0xFFFF2D55), 0);
        QVERIFY(countNear(selected, 0xFF2F7DFF) > 50);
    }

    void aTileIconHasItsScaledGlyphAndCorners() {
        QQmlComponent component(m_app.root->engine());
        component.setData("import Parlio\nAssetIcon { name: \"tab.chat\"; size: 40; tile: true }", QUrl());
        // This icon is never placed in a window, since its properties are read and not its pixels.
        // The pointer owns it.
        std::unique_ptr<QObject> icon(component.create());
        QVERIFY(icon);
        // For a size of 40 the glyph is 23.2, and the tile's radius below is 11.2.
        QCOMPARE(icon->property("glyphSize").toReal(), 40 * 0.58);
        auto* tile = icon->findChild<QQuickItem*>(QStringLiteral("assetTile"));
        QVERIFY(tile && tile->isVisible());
        QCOMPARE(tile->property("radius").toReal(), 40 * 0.28);
    }

    // The family tiles are pale: on a dark page the tile takes the theme's raised surface, and the
    // gray family's glyph the theme's muted colour; on a ground that stays pale they stay as they are.
    void aTileFollowsTheTheme_data() {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("paleGround");
        QTest::addColumn<uint>("tile");
        QTest::addColumn<uint>("glyph");
        const auto light = int(ThemeMode::light);
        const auto dark = int(ThemeMode::dark);
        const AppColorSet& night = AppColors::forBrightness(ThemeBrightness::dark);
        // A streamed value must have exactly the type of its column, hence the int() around the
        // modes above and the u on the colours.
        QTest::newRow("blue, light") << light << "tab.chat" << false << 0xFFEAF3FFu << 0xFF007AFFu;
        // The dark colours come from the theme's own set, so these rows follow a change of the
        // palette; the family colours are fixed here.
        QTest::newRow("blue, dark") << dark << "tab.chat" << false << night.elevatedSurface << 0xFF007AFFu;
        QTest::newRow("gray, light") << light << "file.text" << false << 0xFFF1F1F4u << 0xFF6E6E73u;
        QTest::newRow("gray, dark") << dark << "file.text" << false << night.elevatedSurface << night.secondaryText;
        QTest::newRow("gray, dark, pale ground") << dark << "file.text" << true << 0xFFF1F1F4u << 0xFF6E6E73u;
    }
    void aTileFollowsTheTheme() {
        QFETCH(int, theme);
        QFETCH(QString, name);
        QFETCH(bool, paleGround);
        QFETCH(uint, tile);
        QFETCH(uint, glyph);
        m_app.root->state().setThemeMode(ThemeMode(theme));
        const QImage image = render(QStringLiteral("AssetIcon { name: \"%1\"; size: 60; tile: true; paleGround: %2 }")
                                        .arg(name, paleGround ? "true" : "false"),
                                    60);
        // Put back before the first check, because a failing check leaves the function at once and
        // the dark theme would stay for the tests that follow.
        m_app.root->state().setThemeMode(ThemeMode::light);
        // Inside the border, left of the centred glyph (0.58 of the size).
        const QColor ground = image.pixelColor(6, 30);
        // At 60 the glyph is 34.8 wide and spans 12.6 to 47.4, so x = 6 falls on the bare tile.
        QVERIFY2(near(ground, tile), qPrintable(ground.name()));
        QVERIFY(countNear(image, glyph) > 50);
    }

    void avatarTextsThatAreNoPictureDrawTheGradient_data() {
        QTest::addColumn<QString>("text");
        // The three rows fail at different stages: nothing but blanks, text that is no base64, and
        // valid base64 whose bytes are no image.
        QTest::newRow("spaces") << "   ";
        QTest::newRow("not base64") << "@@not base64@@";
        QTest::newRow("base64 but no picture") << QString::fromLatin1(QByteArray("hello world").toBase64());
    }
    void avatarTextsThatAreNoPictureDrawTheGradient() {
        QFETCH(QString, text);
        const QImage image = render(
            QStringLiteral("AvatarImage { asset: \"avatar.desktop\"; size: 80; imageBase64: \"%1\" }").arg(text), 80);
        // Left of the highlight circle, inside the desktop avatar's blue gradient.
        const QColor c = image.pixelColor(5, 60);
        // A gradient has no single colour to compare with, so this asks for strong blue and
        // limited red.
        QVERIFY2(c.blue() > 200 && c.red() < 180, qPrintable(c.name()));
    }

    void aCustomAvatarFillsTheSquareAndIsDecodedOnce() {
        // Deliberately not square. Filling 80 by 80 scales it to 80 by 160 and crops it, while
        // fitting it inside would make it 40 wide and leave the corners bare.
        QImage red(30, 60, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        red.save(&buffer, "PNG");
        const QString text = QString::fromLatin1(png.toBase64());
        // The image store is shared with the other tests, so the count is compared with its value
        // from before.
        const int before = m_app.root->images().decodeCount();
        const QString qml = QStringLiteral("AvatarImage { size: 80; imageBase64: \"%1\" }").arg(text);
        QImage image = render(qml, 80);
        // A second, newly created view with the same text has to find the decoded picture again,
        // so both draws add one decode.
        image = render(qml, 80);
        QCOMPARE(m_app.root->images().decodeCount(), before + 1);
        // Cover fit: the corners are filled too, and square without a radius.
        QVERIFY(near(image.pixelColor(1, 1), 0xFFFF0000));
        QVERIFY(near(image.pixelColor(78, 78), 0xFFFF0000));
    }

    void fileSourcesChangeWithTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.png"));
        // Just the sizes matter here, so the pixels are left unset.
        QImage(4, 4, QImage::Format_RGB32).save(path);
        const QString first = ImageStore::fileSource(path);
        QVERIFY(first.startsWith(QLatin1String("image://parlio/file/")));
        // Same path, new content: the source must differ, or a view bound to it would have no
        // change to react to.
        QImage(8, 8, QImage::Format_RGB32).save(path);
        QVERIFY(ImageStore::fileSource(path) != first);
        QCOMPARE(ImageStore::fileSource(dir.filePath(QStringLiteral("missing.png"))), QString());
        QCOMPARE(m_app.root->images().image(ImageStore::fileSource(path).mid(15)).size(), QSize(8, 8));
    }
};

QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
