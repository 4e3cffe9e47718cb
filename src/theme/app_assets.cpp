#include "theme/app_assets.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<const char*, const char*>, 12> kLegacyPaths{{
    {"assets/images/icons/wifi-1@3x.png", "avatar.lightning"},
    {"assets/images/icons/wifi-2@3x.png", "avatar.cloud"},
    {"assets/images/icons/wifi-3@3x.png", "avatar.desktop"},
    {"assets/images/icons/wifi-4@3x.png", "avatar.router"},
    {"assets/images/icons/wifi-5@3x.png", "avatar.camera"},
    {"assets/images/icons/wifi-6@3x.png", "avatar.server"},
    {"assets/images/icons/icon_mine@3x.png", "symbol.centerUser"},
    {"assets/images/icons/icon_phone@3x.png", "symbol.phoneDevice"},
    {"assets/images/icons/icon_computer@3x.png", "symbol.computerDevice"},
    {"assets/images/icons/icon_erweima@3x.png", "symbol.qr"},
    {"assets/images/icons/icon_scan@3x.png", "symbol.scan"},
    {"assets/images/icons/icon_wifi@3x.png", "symbol.wifi"},
}};

} // namespace

QString AppAssets::normalize(const QString& asset) {
    for (const auto& [path, id] : kLegacyPaths) {
        if (asset == QLatin1String(path)) {
            return QString::fromLatin1(id);
        }
    }
    return asset;
}

std::optional<QString> AppAssets::imagePath(const QString& asset) {
    const QString id = normalize(asset);
    if (id == QLatin1String("profile.tarvell")) {
        return QStringLiteral("assets/images/apps/tarvell.png");
    }
    if (id == QLatin1String("profile.pellory")) {
        return QStringLiteral("assets/images/apps/pellory.png");
    }
    return std::nullopt;
}
