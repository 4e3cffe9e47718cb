#pragma once

#include <optional>

class QWidget;

// The light or dark look of the main window's title bar. On Windows the window's immersive dark
// mode, following the user's app theme until the app library says otherwise; on Linux the
// window manager draws the title bar, so only the hint is recorded.
class TitleBar final {
public:
    explicit TitleBar(QWidget* window) : m_window(window) {}

    // The system's own setting (at creation and when it changes).
    void applySystemSetting();
    // An override from the app library; not stored, so the next system change wins again.
    void apply(bool dark);

    // The last look applied, none before the first.
    std::optional<bool> isDark() const { return m_dark; }
    int applyCount() const { return m_applyCount; }

private:
    void applyPlatform(bool dark);

    QWidget* m_window;
    std::optional<bool> m_dark;
    int m_applyCount = 0;
};
