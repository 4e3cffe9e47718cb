#pragma once

#include <QVariantMap>

#include "app/views/bounded_text.h"
#include "models/contact.h"
#include "models/device_platform.h"
#include "models/peer_link_state.h"

// A contact's fields by the names the chat views read ("name", "online", ...), so the conversation
// list and a conversation describe a contact alike.
inline QVariantMap contactFields(const Contact& c) {
    return {{QStringLiteral("contactId"), c.id},
            {QStringLiteral("name"), BoundedText::cut(c.name, BoundedText::kLineChars)},
            {QStringLiteral("avatarAsset"), c.avatarAsset},
            {QStringLiteral("avatarImageBase64"), c.avatarImageBase64},
            {QStringLiteral("platform"), devicePlatformName(c.platform)},
            {QStringLiteral("deviceName"), BoundedText::cut(c.deviceName, BoundedText::kLineChars)},
            {QStringLiteral("signature"), BoundedText::cut(c.signature, BoundedText::kLineChars)},
            {QStringLiteral("online"), c.isOnline},
            {QStringLiteral("linkState"), peerLinkStateName(c.linkState)},
            {QStringLiteral("trusted"), c.isTrusted}};
}
