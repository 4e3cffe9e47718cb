#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "models/date_time.h"
#include "models/device_platform.h"

// Optional replacements for DiscoveredPeer::copyWith. avatarImageBase64 is accepted and ignored:
// pictures never travel by discovery.
struct DiscoveredPeerChanges {
    std::optional<QString> name{};
    std::optional<QString> avatarAsset{};
    std::optional<QString> avatarImageBase64{};
    std::optional<bool> hasAvatarImageBase64{};
    std::optional<QString> avatarImageHash{};
    std::optional<QString> deviceName{};
    std::optional<QString> address{};
    std::optional<std::int64_t> port{};
};

// A device heard on the LAN. A peer heard again is a new record; id, stableDeviceId, platform and
// lastSeen never change in a copy.
struct DiscoveredPeer {
    QString id;
    QString stableDeviceId; // the peer id when the device announces none
    QString name;
    QString avatarAsset;       // "" when none
    QString avatarImageBase64; // always ""
    bool hasAvatarImageBase64 = false;
    QString avatarImageHash; // 8 lower-case hex digits, "" when unknown
    QString deviceName;
    DevicePlatform platform = DevicePlatform::windows;
    QString address;
    std::int64_t port = 0;
    DateTime lastSeen;

    DiscoveredPeer copyWith(const DiscoveredPeerChanges& changes) const;

    bool operator==(const DiscoveredPeer&) const = default;
};
