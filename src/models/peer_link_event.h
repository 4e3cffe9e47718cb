#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "models/device_platform.h"
#include "models/file_transfer_event.h"
#include "models/peer_link_state.h"
#include "models/transfer_message.h"
#include "models/utf8_text.h"

// What the link service publishes. State-only events carry peerId and state alone; packet events
// (state connected) carry the profile keys of the packet, a platform, and a message or a transfer
// control event.
struct PeerLinkEvent {
    QString peerId; // the id the link is bound to
    PeerLinkState state = PeerLinkState::disconnected;
    std::optional<QString> stableDeviceId;
    std::optional<QString> name;
    std::optional<QString> avatarAsset;
    std::optional<QString> avatarImageBase64;
    // The packet had the key "avatarImageBase64" (even with null): tells "no picture" apart from
    // "says nothing about the picture".
    bool avatarImageIncluded = false;
    std::optional<QString> deviceName;
    std::optional<DevicePlatform> platform; // set on every packet event
    std::optional<std::int64_t> port;
    std::optional<TransferMessage> message;
    // A message's long text, read as UTF-8 straight from its line; `message->text` is "" meanwhile.
    std::optional<Utf8Text> messageText;
    std::optional<FileTransferEvent> fileTransfer;

    static PeerLinkEvent stateOnly(const QString& peerId, PeerLinkState state) {
        PeerLinkEvent event;
        event.peerId = peerId;
        event.state = state;
        return event;
    }

    bool operator==(const PeerLinkEvent&) const = default;
};
