#pragma once

#include "theme/app_brightness.h"

// The application-wide brightness that every colour accessor answers by. Light until first set;
// set by the state from the theme mode and by the app frame when it builds its pages. Read and
// written on the event-loop thread only.
class AppColors final {
public:
    AppColors() = delete;

    static AppBrightness brightness() { return s_brightness; }
    static void setBrightness(AppBrightness brightness) { s_brightness = brightness; }
    static bool isDark() { return s_brightness == AppBrightness::dark; }

private:
    static inline AppBrightness s_brightness = AppBrightness::light;
};
