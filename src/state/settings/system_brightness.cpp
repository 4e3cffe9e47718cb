/*
 * Reads the desktop's colour preference over D-Bus and falls back on the palette while none is
 * known. start() subscribes to the portal's change signal and sends one Read; the reply and later
 * signals both go through darkFromColorScheme() into take(), which stores the result. isDark()
 * chooses between that stored answer and paletteIsDark(), and changed() is emitted when the
 * outcome flips.
 */
#include "state/settings/system_brightness.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {

constexpr int kPreferDark = 1;
constexpr int kPreferLight = 2;
constexpr int kMaxVariantNesting = 4;    // the portal wraps the value once or twice
constexpr int kDarkLightnessBelow = 128; // half of HSL lightness

} // namespace

SystemBrightness::SystemBrightness(QObject* parent) : QObject(parent) {}

bool SystemBrightness::isDark() const {
    // The optional is tested for presence, not for its value: a stored false means light and wins
    // over a dark palette.
    return m_portalDark ? *m_portalDark : paletteIsDark();
}

bool SystemBrightness::paletteIsDark() {
    // A palette needs a QGuiApplication; under a plain QCoreApplication, or before one exists,
    // light is assumed.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    return QGuiApplication::palette().color(QPalette::Window).lightness() < kDarkLightnessBelow;
}

std::optional<bool> SystemBrightness::darkFromColorScheme(const QVariant& value) {
    QVariant inner = value;
    // Unwraps one level per turn and stops after four. A variant in a variant around 1 takes two
    // turns and gives true.
    for (int depth = 0; depth < kMaxVariantNesting && inner.canConvert<QDBusVariant>() &&
                        inner.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    if (scheme == kPreferDark) {
        return true;
    }
    if (scheme == kPreferLight) {
        return false;
    }
    return std::nullopt;
}

void SystemBrightness::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Subscribed before the Read goes out, so a change made while the reply is under way is not
    // missed.
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(kColorSchemeKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QVariant> reply = *done;
        // An error or timeout leaves the stored value alone, so an answer the signal brought
        // meanwhile survives.
        if (!reply.isError()) {
            take(darkFromColorScheme(reply.value()));
        }
    });
}

void SystemBrightness::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (nameSpace == QLatin1String(kAppearanceNamespace) && key == QLatin1String(kColorSchemeKey)) {
        take(darkFromColorScheme(value.variant()));
    }
}

void SystemBrightness::take(std::optional<bool> dark) {
    // Compares the effective answer: going from none to true over a dark palette emits nothing.
    const bool before = isDark();
    m_portalDark = dark;
    if (isDark() != before) {
        emit changed();
    }
}
