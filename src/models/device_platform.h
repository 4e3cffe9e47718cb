#pragma once

#include <array>
#include <optional>

#include <QString>

// The kind of device a peer runs on; travels as "platform" in beacons and link packets.
// Stored and sent by value name; the order is the declaration order.
enum class DevicePlatform {
    ios,
    android,
    macos,
    windows,
    web,
};

inline constexpr std::array<DevicePlatform, 5> kDevicePlatformValues{
    DevicePlatform::ios,
    DevicePlatform::android,
    DevicePlatform::macos,
    DevicePlatform::windows,
    DevicePlatform::web,
};

inline QString devicePlatformName(DevicePlatform value) {
    switch (value) {
    case DevicePlatform::ios: return QStringLiteral("ios");
    case DevicePlatform::android: return QStringLiteral("android");
    case DevicePlatform::macos: return QStringLiteral("macos");
    case DevicePlatform::windows: return QStringLiteral("windows");
    case DevicePlatform::web: return QStringLiteral("web");
    }
    return {};
}

// The value whose name is exactly `name` (case-sensitive); absent for any other text.
inline std::optional<DevicePlatform> devicePlatformFromName(const QString& name) {
    for (const auto value : kDevicePlatformValues) {
        if (devicePlatformName(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}
