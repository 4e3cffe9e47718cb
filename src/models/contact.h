#pragma once

#include <optional>

#include <QString>

#include "models/date_time.h"
#include "models/device_platform.h"
#include "models/peer_link_state.h"

// Optional replacements for Contact::copyWith. An ipAddress once set cannot be cleared.
struct ContactChanges {
    std::optional<QString> name{};
    std::optional<QString> avatarAsset{};
    std::optional<QString> avatarImageBase64{};
    std::optional<QString> deviceName{};
    std::optional<DevicePlatform> platform{};
    std::optional<QString> signature{};
    std::optional<bool> isTrusted{};
    std::optional<QString> ipAddress{};
};

// A remote device as the conversation lists show it. Never stored.
struct Contact {
    QString id; // the peer id; also the conversation id
    QString name;
    QString avatarAsset;
    QString avatarImageBase64; // "" when none is known
    QString deviceName;
    DevicePlatform platform = DevicePlatform::windows;
    QString signature;
    bool isOnline = false;
    PeerLinkState linkState = PeerLinkState::disconnected;
    bool isTrusted = false;
    DateTime lastActivity;
    std::optional<QString> ipAddress;

    Contact copyWith(PeerLinkState newLinkState, bool newIsOnline, DateTime newLastActivity,
                     const ContactChanges& changes = {}) const;

    bool operator==(const Contact&) const = default;
};
