/*
 * Builds a changed copy of a contact and leaves the original as it was.
 */
#include "models/contact.h"

// The id has no replacement and always carries over. An empty string in the changes still counts
// as a value and overwrites.
Contact Contact::copyWith(PeerLinkState newLinkState, bool newIsOnline, DateTime newLastActivity,
                          const ContactChanges& changes) const {
    Contact copy = *this;
    copy.linkState = newLinkState;
    copy.isOnline = newIsOnline;
    copy.lastActivity = newLastActivity;
    copy.name = changes.name.value_or(name);
    copy.avatarAsset = changes.avatarAsset.value_or(avatarAsset);
    copy.avatarImageBase64 = changes.avatarImageBase64.value_or(avatarImageBase64);
    copy.deviceName = changes.deviceName.value_or(deviceName);
    copy.platform = changes.platform.value_or(platform);
    copy.signature = changes.signature.value_or(signature);
    copy.isTrusted = changes.isTrusted.value_or(isTrusted);
    // Assigning without this test would erase a known address.
    if (changes.ipAddress) {
        copy.ipAddress = changes.ipAddress;
    }
    return copy;
}
