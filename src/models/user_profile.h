#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

// Replacements for UserProfile::copyWith; avatarInitials and linkId never change by a copy.
struct UserProfileChanges {
    std::optional<QString> name{};
    std::optional<QString> signature{};
    std::optional<QString> avatarAsset{};
    std::optional<QString> avatarImageBase64{};
    std::optional<bool> requireReceiveConfirmation{};
    std::optional<bool> autoImportImages{};
    std::optional<bool> autoImportVideos{};
};

// The local user's profile.
struct UserProfile {
    QString name;
    QString signature;
    QString avatarInitials; // stored and copied, not shown
    QString avatarAsset;    // id of the built-in avatar, e.g. "avatar.desktop"
    QString avatarImageBase64; // PNG as base64; "" when there is none
    QString linkId;
    bool requireReceiveConfirmation = false;
    bool autoImportImages = false;
    bool autoImportVideos = false;

    // The nine keys in field order; never null.
    nlohmann::ordered_json toJson() const;
    // Key by key: a present, non-null value is taken, anything else comes from `fallback`. Throws
    // JsonFormatError when a key holds the wrong type. A value that is not an object gives `fallback`.
    static UserProfile fromJson(const nlohmann::ordered_json& value, const UserProfile& fallback);

    UserProfile copyWith(const UserProfileChanges& changes) const;

    bool operator==(const UserProfile&) const = default;
};
