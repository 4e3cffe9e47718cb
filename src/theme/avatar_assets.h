#pragma once

#include <QString>
#include <array>
#include <optional>

#include "models/device_platform.h"

// One built-in avatar: its display name and asset id.
struct AvatarOption {
    const char* name;
    const char* asset;
};

// Keeps every avatar id the system shows or sends valid.
class AvatarAssets final {
public:
    AvatarAssets() = delete;

    // The six built-in avatars in the order the pickers show them.
    static const std::array<AvatarOption, 6>& builtIn();

    // "avatar.desktop" for macos, windows and web; "symbol.phoneDevice" for ios and android;
    // "avatar.server" without a platform.
    static QString fallbackForPlatform(std::optional<DevicePlatform> platform);

    // A stored or received avatar id, with a legacy image path first turned into its id: kept when
    // it is a built-in avatar or a device symbol, else the platform's fallback.
    static QString normalize(const std::optional<QString>& asset, std::optional<DevicePlatform> platform);
};
