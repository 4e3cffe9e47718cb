/*
 * Chooses font families, packs shadows for QML and announces brightness and language changes. Both
 * setters store the new value before they emit and stay silent when nothing changed, so a handler
 * that reads back sees the new state. The shadows are looked up by m_brightness on each read, so a
 * brightness change has no cached copy to refresh.
 */
#include "app/theme/app_theme.h"

#include <algorithm>

#include <QFontDatabase>
#include <QVariantMap>

#include "theme/app_assets.h"

namespace {

// Debian's Material Design icon font (fonts-material-design-icons-iconfont).
constexpr const char* kIconFontFile =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
constexpr const char* kIconFontFallbackFamily = "Material Icons";

QString loadIconFont() {
    // The static runs the lambda once per process, so a second AppTheme doesn't register the font
    // again. addApplicationFont gives -1 when the file can't be loaded; the fallback name then
    // leaves the choice to an installed font.
    static const QString family = []() {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kIconFontFile));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString::fromLatin1(kIconFontFallbackFamily) : families.first();
    }();
    return family;
}

} // namespace

AppTheme::AppTheme(QObject* parent)
    : QObject(parent), m_fontFamily(fontFamilyForLanguage(QStringLiteral("zh-Hans"))),
      m_iconFontFamily(loadIconFont()) {}

void AppTheme::setBrightness(ThemeBrightness brightness) {
    if (brightness == m_brightness) {
        return;
    }
    m_brightness = brightness;
    emit brightnessChanged();
}

// Compares families, not codes: going from "en" to "fr" stays on "Noto Sans" and emits nothing,
// while "en" to "ja" does.
void AppTheme::setLanguageCode(const QString& languageCode) {
    const QString family = fontFamilyForLanguage(languageCode);
    if (family == m_fontFamily) {
        return;
    }
    m_fontFamily = family;
    emit fontFamilyChanged();
}

// Codes are matched exactly and anything unlisted gets "Noto Sans", so the result is never empty.
QString AppTheme::fontFamilyForLanguage(const QString& languageCode) {
    if (languageCode == QLatin1String("zh-Hans")) {
        return QStringLiteral("Noto Sans CJK SC");
    }
    if (languageCode == QLatin1String("ja")) {
        return QStringLiteral("Noto Sans CJK JP");
    }
    if (languageCode == QLatin1String("ko")) {
        return QStringLiteral("Noto Sans CJK KR");
    }
    if (languageCode == QLatin1String("hi")) {
        return QStringLiteral("Noto Sans Devanagari");
    }
    return QStringLiteral("Noto Sans");
}

// Keeps the order of the array. The map keys are what QML reads, so a renamed key turns into
// undefined there without a compile error.
QVariantList AppTheme::shadowList(const std::array<BoxShadow, 2>& shadows) {
    QVariantList list;
    for (const BoxShadow& shadow : shadows) {
        list.append(QVariantMap{{QStringLiteral("color"), QColor::fromRgba(shadow.argb)},
                                {QStringLiteral("x"), shadow.offsetX},
                                {QStringLiteral("y"), shadow.offsetY},
                                {QStringLiteral("blur"), shadow.blur},
                                {QStringLiteral("spread"), shadow.spread}});
    }
    return list;
}

QVariantList AppTheme::softShadow() const {
    return shadowList(AppColors::forBrightness(m_brightness).softShadow);
}

QVariantList AppTheme::floatingShadow() const {
    return shadowList(AppColors::forBrightness(m_brightness).floatingShadow);
}

// The inner max keeps the upper bound from dropping below 0 for a negative height; std::clamp is
// undefined when its bounds cross.
qreal AppTheme::clampRadius(qreal radius, qreal height) {
    return std::clamp(radius, 0.0, std::max(0.0, height / 2));
}

QString AppTheme::normalizeAsset(const QString& asset) {
    return AppAssets::normalize(asset);
}

QString AppTheme::assetImagePath(const QString& asset) {
    return AppAssets::imagePath(asset);
}
