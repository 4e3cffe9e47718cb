/*
 * Reduces any avatar reference to an id from two fixed lists, or to a fallback chosen by platform.
 * Legacy paths are translated by AppAssets first, and the result is then checked against both
 * lists.
 */
#include "theme/avatar_assets.h"

#include "theme/app_assets.h"

namespace {

constexpr std::array<AvatarOption, 6> kBuiltIn{{
    {"Lightning", "avatar.lightning"},
    {"Cloud", "avatar.cloud"},
    {"Computer", "avatar.desktop"},
    {"Router", "avatar.router"},
    {"Camera", "avatar.camera"},
    {"Server", "avatar.server"},
}};

// Ids that count as avatars beside the built-in ones.
constexpr std::array<const char*, 2> kDeviceSymbols{"symbol.phoneDevice", "symbol.computerDevice"};

} // namespace

const std::array<AvatarOption, 6>& AvatarAssets::builtIn() {
    return kBuiltIn;
}

QString AvatarAssets::fallbackForPlatform(std::optional<DevicePlatform> platform) {
    if (!platform) {
        return QStringLiteral("avatar.server");
    }
    switch (*platform) {
    case DevicePlatform::ios:
    case DevicePlatform::android:
        return QStringLiteral("symbol.phoneDevice");
    case DevicePlatform::macos:
    case DevicePlatform::windows:
    case DevicePlatform::web:
        return QStringLiteral("avatar.desktop");
    }
    // Reached only by a value that matches no case, and answers as if no platform were given.
    return QStringLiteral("avatar.server");
}

QString AvatarAssets::normalize(const std::optional<QString>& asset, std::optional<DevicePlatform> platform) {
    if (asset) {
        // Must come before the comparisons, since the lists hold ids and an old path would never
        // match.
        const QString id = AppAssets::normalize(*asset);
        for (const auto& option : kBuiltIn) {
            if (id == QLatin1String(option.asset)) {
                return id;
            }
        }
        for (const char* symbol : kDeviceSymbols) {
            if (id == QLatin1String(symbol)) {
                return id;
            }
        }
    }
    // A missing asset and an id outside both lists end here: "symbol.qr" from an android device
    // becomes "symbol.phoneDevice".
    return fallbackForPlatform(platform);
}
