#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "models/device_platform.h"

// The texts and avatar rules the contact lists need, handed in so that the state does not depend
// on the interface layer. What is not given falls back to a small built-in English and Simplified
// Chinese table and to the built-in avatar ids.
struct ContactTexts {
    // The text of `key` in the language `languageCode` ("en", "zh-Hans", ...).
    std::function<QString(const QString& languageCode, const QString& key)> lookup;
    // A valid avatar id for an announced one (absent: the platform's fallback).
    std::function<QString(const std::optional<QString>& asset, std::optional<DevicePlatform> platform)> normalizeAvatar;
    std::function<QString(std::optional<DevicePlatform> platform)> fallbackAvatar;

    // `given` with the built-in forms in place of what it leaves unset.
    static ContactTexts withFallbacks(ContactTexts given);

    // The keys used by the contact lists: "defaultUserName", "history", "noMessages",
    // "textMessage", "clipboard" and "kindText" to "kindFolderZip". Simplified Chinese for
    // "zh-Hans", English for every other language; the key itself for an unknown key.
    static QString builtInText(const QString& languageCode, const QString& key);
};
