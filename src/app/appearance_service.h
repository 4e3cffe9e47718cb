#pragma once

#include <optional>
#include <string>

#include "theme/app_colors.h"

class BinaryMessenger;

// Tells the host whether the window is light or dark, once per change of brightness.
class AppearanceService final {
public:
    static inline const std::string kChannelName = "ondalix/appearance";

    AppearanceService() = delete;

    // Sends "setBrightness" when the brightness differs from the one last sent. The value counts
    // as sent before the call goes out, so two quick requests with one brightness send once; a
    // failed or unserved call is not retried.
    static void syncWindowBrightness(BinaryMessenger& messenger, ThemeBrightness brightness);
    static std::optional<ThemeBrightness> lastSent();
    static void resetForTesting();
};
