#pragma once

#include <QVariantMap>

#include "models/contact.h"
#include "models/device_platform.h"
#include "models/peer_link_state.h"

// A contact's fields by the names the chat views read ("name", "online", ...), so the conversation
// list and a conversation describe a contact alike.
inline QVariantMap contactFields(const Contact& c) {
    return {{QStringLiteral("contactId"), c.id},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("avatarAsset"), c.avatarAsset},
            {QStringLiteral("avatarImageBase64"), c.avatarImageBase64},
            {QStringLiteral("platform"), devicePlatformName(c.platform)},
            {QStringLiteral("deviceName"), c.deviceName},
            {QStringLiteral("signature"), c.signature},
            {QStringLiteral("online"), c.isOnline},
            {QStringLiteral("linkState"), peerLinkStateName(c.linkState)},
            {QStringLiteral("trusted"), c.isTrusted}};
}
