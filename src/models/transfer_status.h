/*
 * Defines the states of a conversation item and the mapping between each state and its name. The
 * switch is the one place where the names are spelled, and the reverse lookup searches the value
 * array through it. A new state therefore has to be added to the enum, the array and the switch
 * together.
 */
#pragma once

#include <array>
#include <optional>

#include <QString>

// State of a conversation item or transfer.
// Stored and sent by value name; the order is the declaration order.
enum class TransferStatus {
    sending,
    sent,
    receiving,
    received,
    pending,
    paused,
    failed,
    rejected,
    cancelled,
    queued,
};

// A state left out here still gets a name when written but is not found when read, and
// TransferMessage::fromJson would then turn it into sent.
inline constexpr std::array<TransferStatus, 10> kTransferStatusValues{
    TransferStatus::sending,
    TransferStatus::sent,
    TransferStatus::receiving,
    TransferStatus::received,
    TransferStatus::pending,
    TransferStatus::paused,
    TransferStatus::failed,
    TransferStatus::rejected,
    TransferStatus::cancelled,
    TransferStatus::queued,
};

// These texts are in stored messages, so changing one makes older records with that status read
// back as sent.
inline QString transferStatusName(TransferStatus value) {
    switch (value) {
    case TransferStatus::sending: return QStringLiteral("sending");
    case TransferStatus::sent: return QStringLiteral("sent");
    case TransferStatus::receiving: return QStringLiteral("receiving");
    case TransferStatus::received: return QStringLiteral("received");
    case TransferStatus::pending: return QStringLiteral("pending");
    case TransferStatus::paused: return QStringLiteral("paused");
    case TransferStatus::failed: return QStringLiteral("failed");
    case TransferStatus::rejected: return QStringLiteral("rejected");
    case TransferStatus::cancelled: return QStringLiteral("cancelled");
    case TransferStatus::queued: return QStringLiteral("queued");
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return {};
}

// The value whose name is exactly `name` (case-sensitive); absent for any other text.
inline std::optional<TransferStatus> transferStatusFromName(const QString& name) {
    for (const auto value : kTransferStatusValues) {
        if (transferStatusName(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}
