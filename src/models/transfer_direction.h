#pragma once

#include <array>
#include <optional>

#include <QString>

// Whether an item came from the peer or goes to it.
// Stored and sent by value name; the order is the declaration order.
enum class TransferDirection {
    incoming,
    outgoing,
};

inline constexpr std::array<TransferDirection, 2> kTransferDirectionValues{
    TransferDirection::incoming,
    TransferDirection::outgoing,
};

inline QString transferDirectionName(TransferDirection value) {
    switch (value) {
    case TransferDirection::incoming: return QStringLiteral("incoming");
    case TransferDirection::outgoing: return QStringLiteral("outgoing");
    }
    return {};
}

// The value whose name is exactly `name` (case-sensitive); absent for any other text.
inline std::optional<TransferDirection> transferDirectionFromName(const QString& name) {
    for (const auto value : kTransferDirectionValues) {
        if (transferDirectionName(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}
