#pragma once

#include <cstdint>
#include <optional>

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The system's symbolic icon names, drawn as glyphs of Debian's Material Design icon font, and
// the built-in avatars. Exposed to QML as the "Icons" singleton.
class IconCatalog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconCatalog)

public:
    enum class Family { blue, cyan, green, gray, indigo, orange, pink, purple, red, teal, yellow };

    struct IconSpec {
        char32_t glyph = 0; // 0: a name without a glyph, drawn as a 3 x 3 dot grid
        std::uint32_t color = 0;
        std::uint32_t tileBackground = 0;
        std::uint32_t tileBorder = 0;
    };

    struct AvatarSpec {
        char32_t glyph = 0;
        std::uint32_t gradient[3] = {};
        std::uint32_t dot = 0;
    };

    static constexpr std::uint32_t kSelectedColor = 0xFF2F7DFF;

    explicit IconCatalog(QObject* parent = nullptr) : QObject(parent) {}

    // The glyph and family colours of a name (after the legacy paths became ids).
    static IconSpec forAsset(const QString& name);
    static Family familyOf(const QString& name);
    // The avatar look of an id that AvatarAssets yields (others look like the desktop avatar).
    static AvatarSpec avatarFor(const QString& id);
    // Every name with a glyph.
    static QStringList names();
    // A built-in avatar's id for a stored one: the six avatars and the two device symbols stay,
    // anything else becomes the platform's fallback (the desktop avatar on this build).
    static QString avatarId(const QString& asset, const QString& platform);

    // For QML: {glyph, color, tileBackground, tileBorder, neutral (the gray family), image}.
    Q_INVOKABLE QVariantMap icon(const QString& name) const;
    // For QML: {glyph, gradient0..2, dot}.
    Q_INVOKABLE QVariantMap avatar(const QString& asset, const QString& platform) const;
};
