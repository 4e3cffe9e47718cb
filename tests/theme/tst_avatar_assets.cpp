// Avatar ids: legacy image paths, the kept ids and the fallback by platform; the app brightness.

#include <QTest>
#include <optional>

#include "support/test_metatypes.h"
#include "theme/app_assets.h"
#include "theme/app_colors.h"
#include "theme/avatar_assets.h"

using OptionalText = std::optional<QString>;
using OptionalPlatform = std::optional<DevicePlatform>;

// Checks which avatar id is chosen for an asset and a platform, along with the shared brightness
// setting. Qt Test runs a slot once for each row that its partner ending in _data adds, so a new
// case is a new row. Several rows of normalize use a platform whose fallback differs from the
// expected id, so that a pass shows the asset itself was recognised. Slots run in the order they
// are declared, which matters for the brightness because AppColors keeps its value between calls.
class TestAvatarAssets final : public QObject {
    Q_OBJECT

private slots:
    // Runs first: nothing has set the brightness yet.
    void brightnessStartsLightAndFollowsTheSetter() {
        QCOMPARE(AppColors::brightness(), AppBrightness::light);
        QVERIFY(!AppColors::isDark());
        AppColors::setBrightness(AppBrightness::dark);
        QVERIFY(AppColors::isDark());
        // Going back to light tests the return path too, and leaves the shared value as the later
        // slots would have found it at the start.
        AppColors::setBrightness(AppBrightness::light);
        QCOMPARE(AppColors::brightness(), AppBrightness::light);
    }

    void fallbackForPlatform_data() {
        QTest::addColumn<OptionalPlatform>("platform");
        QTest::addColumn<QString>("expected");
        QTest::newRow("macos") << OptionalPlatform(DevicePlatform::macos) << "avatar.desktop";
        QTest::newRow("windows") << OptionalPlatform(DevicePlatform::windows) << "avatar.desktop";
        QTest::newRow("web") << OptionalPlatform(DevicePlatform::web) << "avatar.desktop";
        QTest::newRow("ios") << OptionalPlatform(DevicePlatform::ios) << "symbol.phoneDevice";
        QTest::newRow("android") << OptionalPlatform(DevicePlatform::android) << "symbol.phoneDevice";
        // An empty optional means no platform at all, which has a fallback of its own and does not
        // count as a desktop.
        QTest::newRow("none") << OptionalPlatform() << "avatar.server";
    }
    void fallbackForPlatform() {
        QFETCH(OptionalPlatform, platform);
        QFETCH(QString, expected);
        QCOMPARE(AvatarAssets::fallbackForPlatform(platform), expected);
    }

    void normalize_data() {
        // QFETCH must name the same type as the column here, since Qt Test compares the two when
        // it fetches.
        QTest::addColumn<OptionalText>("asset");
        QTest::addColumn<OptionalPlatform>("platform");
        QTest::addColumn<QString>("expected");
        const OptionalPlatform windows = DevicePlatform::windows;
        const OptionalPlatform android = DevicePlatform::android;
        const OptionalPlatform ios = DevicePlatform::ios;
        // The fallback for android is symbol.phoneDevice, so avatar.cloud can come only from the
        // path being recognised.
        QTest::newRow("legacy cloud path")
            << OptionalText("assets/images/icons/wifi-2@3x.png") << android << "avatar.cloud";
        QTest::newRow("legacy server path")
            << OptionalText("assets/images/icons/wifi-6@3x.png") << OptionalPlatform() << "avatar.server";
        QTest::newRow("legacy phone path")
            << OptionalText("assets/images/icons/icon_phone@3x.png") << windows << "symbol.phoneDevice";
        QTest::newRow("legacy qr path falls back")
            << OptionalText("assets/images/icons/icon_erweima@3x.png") << ios << "symbol.phoneDevice";
        QTest::newRow("built-in kept") << OptionalText("avatar.lightning") << windows << "avatar.lightning";
        QTest::newRow("camera kept") << OptionalText("avatar.camera") << android << "avatar.camera";
        // The ios fallback would be symbol.phoneDevice, so this row shows that a kept id wins over
        // the platform.
        QTest::newRow("computer symbol kept on ios")
            << OptionalText("symbol.computerDevice") << ios << "symbol.computerDevice";
        // The same id gives three results over three platforms, which shows that it is replaced by
        // the fallback and not kept.
        QTest::newRow("qr symbol windows") << OptionalText("symbol.qr") << windows << "avatar.desktop";
        QTest::newRow("qr symbol android") << OptionalText("symbol.qr") << android << "symbol.phoneDevice";
        QTest::newRow("qr symbol no platform") << OptionalText("symbol.qr") << OptionalPlatform() << "avatar.server";
        QTest::newRow("empty") << OptionalText("") << windows << "avatar.desktop";
        QTest::newRow("absent") << OptionalText() << ios << "symbol.phoneDevice";
        // Ids are compared with case: avatar.cloud would be kept, this spelling falls back.
        QTest::newRow("case differs") << OptionalText("Avatar.Cloud") << windows << "avatar.desktop";
        QTest::newRow("unknown path") << OptionalText("/home/me/face.png") << OptionalPlatform() << "avatar.server";
    }
    void normalize() {
        QFETCH(OptionalText, asset);
        QFETCH(OptionalPlatform, platform);
        QFETCH(QString, expected);
        QCOMPARE(AvatarAssets::normalize(asset, platform), expected);
    }

    void appAssets() {
        QCOMPARE(AvatarAssets::builtIn().size(), std::size_t(6));
        // The position is part of the check, so reordering the built-in list fails here even when
        // its size stays 6.
        QCOMPARE(QString::fromLatin1(AvatarAssets::builtIn()[2].asset), QStringLiteral("avatar.desktop"));
    }
};

QTEST_GUILESS_MAIN(TestAvatarAssets)
#include "tst_avatar_assets.moc"
