#pragma once

#include <QString>

// The interface's theme mode, stored in "settings.json" by name.
enum class ThemeMode { system, light, dark };

// The mode whose name equals the text exactly; system when none does.
inline ThemeMode themeModeFromName(const QString& name) {
    if (name == QLatin1String("light")) {
        return ThemeMode::light;
    }
    if (name == QLatin1String("dark")) {
        return ThemeMode::dark;
    }
    return ThemeMode::system;
}

inline QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}
