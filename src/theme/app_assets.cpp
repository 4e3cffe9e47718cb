/*
 * Turns stored image references into symbolic ids and finds the packaged picture for the few ids
 * that have one. Both lookups go through the same table of old paths, so callers may pass either
 * form.
 */
#include "theme/app_assets.h"

#include <QHash>

namespace {

// Built once, on first use. The avatar ids on the right must also stand in the built-in list of
// AvatarAssets, or its normalize would replace them with a fallback.
const QHash<QString, QString>& legacyPaths() {
    static const QHash<QString, QString> map{
        {QStringLiteral("assets/images/icons/wifi-1@3x.png"), QStringLiteral("avatar.lightning")},
        {QStringLiteral("assets/images/icons/wifi-2@3x.png"), QStringLiteral("avatar.cloud")},
        {QStringLiteral("assets/images/icons/wifi-3@3x.png"), QStringLiteral("avatar.desktop")},
        {QStringLiteral("assets/images/icons/wifi-4@3x.png"), QStringLiteral("avatar.router")},
        {QStringLiteral("assets/images/icons/wifi-5@3x.png"), QStringLiteral("avatar.camera")},
        {QStringLiteral("assets/images/icons/wifi-6@3x.png"), QStringLiteral("avatar.server")},
        {QStringLiteral("assets/images/icons/icon_mine@3x.png"), QStringLiteral("symbol.centerUser")},
        {QStringLiteral("assets/images/icons/icon_phone@3x.png"), QStringLiteral("symbol.phoneDevice")},
        {QStringLiteral("assets/images/icons/icon_computer@3x.png"), QStringLiteral("symbol.computerDevice")},
        {QStringLiteral("assets/images/icons/icon_erweima@3x.png"), QStringLiteral("symbol.qr")},
        {QStringLiteral("assets/images/icons/icon_scan@3x.png"), QStringLiteral("symbol.scan")},
        {QStringLiteral("assets/images/icons/icon_wifi@3x.png"), QStringLiteral("symbol.wifi")},
    };
    return map;
}

} // namespace

QString AppAssets::normalize(const QString& asset) {
    // The key doubles as the default: the wifi-2 path gives "avatar.cloud", while "avatar.cloud"
    // is no key and comes back as it is. Normalizing twice therefore changes nothing.
    return legacyPaths().value(asset, asset);
}

QString AppAssets::imagePath(const QString& asset) {
    const QString id = normalize(asset);
    if (id == QLatin1String("profile.tarvell")) {
        return QStringLiteral("assets/images/apps/tarvell.png");
    }
    if (id == QLatin1String("profile.pellory")) {
        return QStringLiteral("assets/images/apps/pellory.png");
    }
    // Known ids such as "avatar.cloud" end here too, so an empty result does not mean an invalid
    // id.
    return {};
}
