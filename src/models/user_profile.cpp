/*
 * Converts the profile to and from JSON and makes changed copies. Both fromJson and copyWith work
 * field by field and fall back only when a value is absent, so an empty text or a false counts as
 * a real value.
 */
#include "models/user_profile.h"

#include "models/json_fields.h"

using namespace JsonFields;

nlohmann::ordered_json UserProfile::toJson() const {
    Json out = Json::object();
    out["name"] = utf8(name);
    out["signature"] = utf8(signature);
    out["avatarInitials"] = utf8(avatarInitials);
    out["avatarAsset"] = utf8(avatarAsset);
    out["avatarImageBase64"] = utf8(avatarImageBase64);
    out["linkId"] = utf8(linkId);
    out["requireReceiveConfirmation"] = requireReceiveConfirmation;
    out["autoImportImages"] = autoImportImages;
    out["autoImportVideos"] = autoImportVideos;
    return out;
}

// The result is built in a local object, so when a key of the wrong type throws, the caller gets
// no half-filled profile and fallback is unchanged.
UserProfile UserProfile::fromJson(const nlohmann::ordered_json& value, const UserProfile& fallback) {
    UserProfile profile;
    profile.name = optionalText(value, "name").value_or(fallback.name);
    profile.signature = optionalText(value, "signature").value_or(fallback.signature);
    profile.avatarInitials = optionalText(value, "avatarInitials").value_or(fallback.avatarInitials);
    profile.avatarAsset = optionalText(value, "avatarAsset").value_or(fallback.avatarAsset);
    profile.avatarImageBase64 = optionalText(value, "avatarImageBase64").value_or(fallback.avatarImageBase64);
    profile.linkId = optionalText(value, "linkId").value_or(fallback.linkId);
    profile.requireReceiveConfirmation =
        optionalBool(value, "requireReceiveConfirmation").value_or(fallback.requireReceiveConfirmation);
    // A stored false wins over a fallback of true; only a missing or null key takes the fallback.
    profile.autoImportImages = optionalBool(value, "autoImportImages").value_or(fallback.autoImportImages);
    profile.autoImportVideos = optionalBool(value, "autoImportVideos").value_or(fallback.autoImportVideos);
    return profile;
}

UserProfile UserProfile::copyWith(const UserProfileChanges& changes) const {
    // Starting from a full copy carries avatarInitials and linkId over, which have no replacement
    // below. A new field is likewise kept even before it gets a line here.
    UserProfile copy = *this;
    copy.name = changes.name.value_or(name);
    copy.signature = changes.signature.value_or(signature);
    copy.avatarAsset = changes.avatarAsset.value_or(avatarAsset);
    // An empty text removes the picture, while an absent value keeps the current one.
    copy.avatarImageBase64 = changes.avatarImageBase64.value_or(avatarImageBase64);
    copy.requireReceiveConfirmation = changes.requireReceiveConfirmation.value_or(requireReceiveConfirmation);
    copy.autoImportImages = changes.autoImportImages.value_or(autoImportImages);
    copy.autoImportVideos = changes.autoImportVideos.value_or(autoImportVideos);
    return copy;
}
