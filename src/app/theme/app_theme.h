/*
 * Declares the values QML binds to and how each of them refreshes. What depends on m_brightness
 * shares the brightnessChanged signal, the text font has fontFamilyChanged, and the rest is
 * CONSTANT because nothing alters it after construction. The brightness-dependent colours go
 * through color(), which reads one field of the current colour set, and the shadows come from that
 * same set through shadowList().
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "theme/app_colors.h"

// One text role: size and line height in logical pixels' terms, weight as in CSS (400, 600 ...).
struct TextRole {
    // Makes the struct a value type with readable properties, so QML can write
    // Theme.bodyLarge.size without a QObject behind each role.
    Q_GADGET
    Q_PROPERTY(int size MEMBER size CONSTANT)
    Q_PROPERTY(int weight MEMBER weight CONSTANT)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight CONSTANT)
public:
    // These defaults apply to a default-constructed role; the roles of AppTheme set all three
    // fields.
    int size = 14;
    int weight = 400;
    // A proportion rather than a pixel height, as the roles below use values between 1.12 and
    // 1.34.
    qreal lineHeight = 1.0;
};

// The look every view shares, exposed to QML as the "Theme" singleton: the colours of the current
// brightness, the text roles, radii and shadows, and the asset names. A brightness or language
// change updates the bindings in place; nothing is rebuilt.
class AppTheme final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppTheme)
    Q_PROPERTY(bool dark READ isDark NOTIFY brightnessChanged)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor background READ background NOTIFY brightnessChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY brightnessChanged)
    Q_PROPERTY(QColor elevatedSurface READ elevatedSurface NOTIFY brightnessChanged)
    Q_PROPERTY(QColor text READ text NOTIFY brightnessChanged)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY brightnessChanged)
    Q_PROPERTY(QColor disabledText READ disabledText NOTIFY brightnessChanged)
    Q_PROPERTY(QColor groupedBackground READ groupedBackground NOTIFY brightnessChanged)
    Q_PROPERTY(QColor capsule READ capsule NOTIFY brightnessChanged)
    Q_PROPERTY(QColor selectedCapsule READ selectedCapsule NOTIFY brightnessChanged)
    Q_PROPERTY(QColor softBorder READ softBorder NOTIFY brightnessChanged)
    Q_PROPERTY(QColor divider READ divider NOTIFY brightnessChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY brightnessChanged)
    Q_PROPERTY(QColor chevron READ chevron NOTIFY brightnessChanged)
    Q_PROPERTY(QVariantList softShadow READ softShadow NOTIFY brightnessChanged)
    Q_PROPERTY(QVariantList floatingShadow READ floatingShadow NOTIFY brightnessChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)
    Q_PROPERTY(TextRole headlineLarge READ headlineLarge CONSTANT)
    Q_PROPERTY(TextRole titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(TextRole titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(TextRole bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(TextRole bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(TextRole bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(TextRole labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(TextRole labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(int cardRadius MEMBER kCardRadius CONSTANT)
    Q_PROPERTY(int fieldRadius MEMBER kFieldRadius CONSTANT)
    Q_PROPERTY(int buttonRadius MEMBER kButtonRadius CONSTANT)
    Q_PROPERTY(int toastRadius MEMBER kToastRadius CONSTANT)

public:
    // The radii reach QML through MEMBER, without getters. CONSTANT is required with that, since a
    // writable property could not assign to a constexpr.
    static constexpr int kCardRadius = 24;
    static constexpr int kFieldRadius = 18;
    // On a button 44 high clampRadius brings 28 down to 22; from a height of 56 on the full 28 is
    // kept.
    static constexpr int kButtonRadius = 28; // the pill of filled buttons, clamped to half the height
    static constexpr int kToastRadius = 14;

    // Loads the icon font, so a QGuiApplication has to exist before the first AppTheme is made.
    explicit AppTheme(QObject* parent = nullptr);

    // For C++ callers; QML sees the brightness as the bool property "dark".
    ThemeBrightness brightness() const { return m_brightness; }
    // Light until first set.
    void setBrightness(ThemeBrightness brightness);
    // The Noto family that writes this language best (CJK variants differ in their Han glyphs).
    void setLanguageCode(const QString& languageCode);
    // Static and free of side effects, so a family can be looked up without changing the theme's
    // language.
    static QString fontFamilyForLanguage(const QString& languageCode);

    bool isDark() const { return m_brightness == ThemeBrightness::dark; }
    // Accent and error have one value for both brightnesses, which is why they are static and
    // their properties CONSTANT.
    static QColor accent() { return QColor::fromRgba(AppColors::kAccent); }
    static QColor error() { return QColor::fromRgba(AppColors::kError); }
    // Each getter from here to chevron() names its field by member pointer and leaves the lookup
    // to color(). A new one also needs a Q_PROPERTY with NOTIFY brightnessChanged, or its bindings
    // keep the old colour after a switch.
    QColor background() const { return color(&AppColorSet::background); }
    QColor surface() const { return color(&AppColorSet::surface); }
    QColor elevatedSurface() const { return color(&AppColorSet::elevatedSurface); }
    QColor text() const { return color(&AppColorSet::text); }
    QColor secondaryText() const { return color(&AppColorSet::secondaryText); }
    QColor disabledText() const { return color(&AppColorSet::disabledText); }
    QColor groupedBackground() const { return color(&AppColorSet::groupedBackground); }
    QColor capsule() const { return color(&AppColorSet::capsule); }
    QColor selectedCapsule() const { return color(&AppColorSet::selectedCapsule); }
    QColor softBorder() const { return color(&AppColorSet::softBorder); }
    QColor divider() const { return color(&AppColorSet::divider); }
    QColor hairline() const { return color(&AppColorSet::hairline); }
    QColor chevron() const { return color(&AppColorSet::chevron); }
    // Each a list of two maps {color, x, y, blur, spread}.
    QVariantList softShadow() const;
    QVariantList floatingShadow() const;
    QString fontFamily() const { return m_fontFamily; }
    // Settled in the constructor and not changed by the language, unlike fontFamily().
    QString iconFontFamily() const { return m_iconFontFamily; }

    // The braces fill TextRole in field order: size, weight, line height. Reordering the fields
    // would swap size and weight without an error, as both are int.
    static TextRole headlineLarge() { return {30, 800, 1.12}; }
    static TextRole titleLarge() { return {20, 700, 1.18}; }
    static TextRole titleMedium() { return {17, 600, 1.2}; }
    static TextRole bodyLarge() { return {16, 400, 1.32}; }
    static TextRole bodyMedium() { return {14, 400, 1.34}; }
    static TextRole bodySmall() { return {13, 400, 1.3}; }
    static TextRole labelLarge() { return {16, 600, 1.2}; }
    static TextRole labelMedium() { return {13, 600, 1.2}; }

    // A corner radius no larger than half the height (a pill, never a distorted shape).
    Q_INVOKABLE static qreal clampRadius(qreal radius, qreal height);
    // This and assetImagePath() pass straight on to AppAssets, so QML resolves asset names by the
    // same rules as C++.
    Q_INVOKABLE static QString normalizeAsset(const QString& asset);
    Q_INVOKABLE static QString assetImagePath(const QString& asset);

signals:
    // Emitted after m_brightness has changed, so bindings that re-read their property get the new
    // colours.
    void brightnessChanged();
    void fontFamilyChanged();

private:
    // The argument picks the field: color(&AppColorSet::text) reads the text colour of the current
    // set. fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would replace with
    // full opacity.
    QColor color(std::uint32_t AppColorSet::*field) const {
        return QColor::fromRgba(AppColors::forBrightness(m_brightness).*field);
    }
    // Takes exactly two shadows, so a set with another number of layers needs a change here as
    // well.
    static QVariantList shadowList(const std::array<BoxShadow, 2>& shadows);

    // Because this starts as light, setBrightness(light) on a fresh theme emits nothing.
    ThemeBrightness m_brightness = ThemeBrightness::light;
    QString m_fontFamily;
    QString m_iconFontFamily;
};
