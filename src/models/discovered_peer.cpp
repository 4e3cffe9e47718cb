/*
 * Derives a new peer record from an old one: a change left unset keeps the present value, while a
 * set one replaces it, even with "" or 0.
 */
#include "models/discovered_peer.h"

DiscoveredPeer DiscoveredPeer::copyWith(const DiscoveredPeerChanges& changes) const {
    DiscoveredPeer copy = *this;
    copy.name = changes.name.value_or(name);
    copy.avatarAsset = changes.avatarAsset.value_or(avatarAsset);
    // Cleared whatever the changes hold, so no copy carries a picture.
    copy.avatarImageBase64 = QString();
    copy.hasAvatarImageBase64 = changes.hasAvatarImageBase64.value_or(hasAvatarImageBase64);
    copy.avatarImageHash = changes.avatarImageHash.value_or(avatarImageHash);
    copy.deviceName = changes.deviceName.value_or(deviceName);
    copy.address = changes.address.value_or(address);
    copy.port = changes.port.value_or(port);
    return copy;
}
