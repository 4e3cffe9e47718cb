#pragma once

#include <QObject>
#include <QVariant>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusVariant;

// Whether the desktop prefers dark colours. Qt 6.4 cannot ask; the desktop's settings portal can
// (org.freedesktop.appearance / color-scheme). The question is asynchronous, so start-up never
// waits on it; until an answer arrives (or when there is no portal) the palette's lightness decides.
class SystemBrightness final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemBrightness)

public:
    static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* kColorSchemeKey = "color-scheme";
    static constexpr int kPortalTimeoutMs = 2000; // a portal that hangs must not keep the palette's answer away

    explicit SystemBrightness(QObject* parent = nullptr);

    // True for a dark preference. From the portal when it answered, else from the palette.
    bool isDark() const;
    // Asks the portal and follows its changes; without a session bus nothing happens.
    void start();

    // The portal's "color-scheme" value (possibly wrapped in variants): 1 prefers dark, 2 light,
    // anything else states no preference (none).
    static std::optional<bool> darkFromColorScheme(const QVariant& value);
    // The application palette's window colour is dark.
    static bool paletteIsDark();

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void take(std::optional<bool> dark);

    std::optional<bool> m_portalDark;
};
