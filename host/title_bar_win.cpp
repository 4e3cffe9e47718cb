/*
 * Sets the dark mode attribute of the native window, from the user's registry setting or from an
 * explicit choice. The registry route leaves the recorded look and the count untouched.
 */
#include "title_bar.h"

#include <QWidget>

#include <dwmapi.h>
#include <windows.h>

namespace {

constexpr DWORD kUseImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE

void setDark(QWidget* window, bool dark) {
    const BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), kUseImmersiveDarkMode, &value, sizeof(value));
}

} // namespace

void TitleBar::applySystemSetting() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return; // an unreadable value leaves the title bar as it is
    }
    // The value says whether apps use the light theme, so 0 means dark.
    setDark(m_window, value == 0);
}

void TitleBar::applyPlatform(bool dark) {
    setDark(m_window, dark);
}
