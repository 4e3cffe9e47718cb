#pragma once

#include <array>
#include <cstdint>

#include "theme/app_brightness.h"

// Light or dark: the brightness every colour below answers for.
using ThemeBrightness = AppBrightness;

// One box shadow in logical pixels.
struct BoxShadow {
    std::uint32_t argb = 0;
    double offsetX = 0;
    double offsetY = 0;
    double blur = 0;
    double spread = 0;
};

// The colours views read, for one brightness. All constants; nothing allocates.
struct AppColorSet {
    bool isDark = false;
    // The palette the theme is built from.
    std::uint32_t background = 0;
    std::uint32_t surface = 0;
    std::uint32_t elevatedSurface = 0;
    std::uint32_t text = 0;
    std::uint32_t secondaryText = 0;
    std::uint32_t softBorder = 0;
    std::uint32_t capsule = 0;
    std::uint32_t divider = 0;
    // The further accessors.
    std::uint32_t disabledText = 0;
    std::uint32_t groupedBackground = 0;
    std::uint32_t selectedCapsule = 0;
    std::uint32_t hairline = 0;
    std::uint32_t chevron = 0;
    std::array<BoxShadow, 2> softShadow{};
    std::array<BoxShadow, 2> floatingShadow{};
};

class AppColors final {
public:
    AppColors() = delete;

    // The application-wide brightness that every colour accessor answers by. Light until first
    // set; set by the state from the theme mode and by the app frame when it builds its pages.
    // Read and written on the event-loop thread only.
    static AppBrightness brightness() { return s_brightness; }
    static void setBrightness(AppBrightness brightness) { s_brightness = brightness; }
    static bool isDark() { return s_brightness == AppBrightness::dark; }

    // Fixed in both brightnesses: the accent (buttons, selections, connected states) and the red
    // of errors, destructive actions and unread badges.
    static constexpr std::uint32_t kAccent = 0xFF2F7DFF;
    static constexpr std::uint32_t kError = 0xFFFF3B30;

    static const AppColorSet& forBrightness(ThemeBrightness brightness);
    // The colours of the current brightness.
    static const AppColorSet& current() { return forBrightness(s_brightness); }

private:
    static inline AppBrightness s_brightness = AppBrightness::light;
};
