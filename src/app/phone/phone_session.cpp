/*
 * Decides from the given environment alone whether a phone shell is running. The mobile switch is
 * read first, and the desktop names are folded and compared only if it does not settle the answer.
 */
#include "app/phone/phone_session.h"

#include <QString>
#include <QStringList>

namespace PhoneSession {

namespace {
// "Plasma Mobile", "plasma-mobile" and "PlasmaMobile" name the same shell.
QString folded(QString name) {
    name.remove(QLatin1Char(' ')).remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    return name.trimmed().toLower();
}
} // namespace

bool isPhoneSession(const QProcessEnvironment& environment) {
#if defined(Q_OS_WIN)
    Q_UNUSED(environment)
    return false;
#else
    const QString mobile = environment.value(QStringLiteral("QT_QUICK_CONTROLS_MOBILE"));
    // "0" does not force a no: with "0" and "GNOME:Phosh" the list below still answers true.
    if (!mobile.isEmpty() && mobile != QLatin1String("0")) {
        return true;
    }
    const QStringList desktops =
        environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        const QString name = folded(desktop);
        if (name == QLatin1String("phosh") || name == QLatin1String("plasmamobile")) {
            return true;
        }
    }
    return false;
#endif
}

} // namespace PhoneSession
