#pragma once

#include <array>
#include <optional>

#include <QString>

// State of the TCP link to a peer; memory only. A peer without a recorded state is disconnected.
// Stored and sent by value name; the order is the declaration order.
enum class PeerLinkState {
    disconnected,
    connecting,
    connected,
    failed,
};

inline constexpr std::array<PeerLinkState, 4> kPeerLinkStateValues{
    PeerLinkState::disconnected,
    PeerLinkState::connecting,
    PeerLinkState::connected,
    PeerLinkState::failed,
};

inline QString peerLinkStateName(PeerLinkState value) {
    switch (value) {
    case PeerLinkState::disconnected: return QStringLiteral("disconnected");
    case PeerLinkState::connecting: return QStringLiteral("connecting");
    case PeerLinkState::connected: return QStringLiteral("connected");
    case PeerLinkState::failed: return QStringLiteral("failed");
    }
    return {};
}

// The value whose name is exactly `name` (case-sensitive); absent for any other text.
inline std::optional<PeerLinkState> peerLinkStateFromName(const QString& name) {
    for (const auto value : kPeerLinkStateValues) {
        if (peerLinkStateName(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}
