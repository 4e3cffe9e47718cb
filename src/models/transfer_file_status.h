#pragma once

#include <array>
#include <optional>

#include <QString>

// State of one file inside a folder transfer.
// Stored and sent by value name; the order is the declaration order.
enum class TransferFileStatus {
    pending,
    transferring,
    completed,
    failed,
    cancelled,
};

inline constexpr std::array<TransferFileStatus, 5> kTransferFileStatusValues{
    TransferFileStatus::pending,
    TransferFileStatus::transferring,
    TransferFileStatus::completed,
    TransferFileStatus::failed,
    TransferFileStatus::cancelled,
};

inline QString transferFileStatusName(TransferFileStatus value) {
    switch (value) {
    case TransferFileStatus::pending: return QStringLiteral("pending");
    case TransferFileStatus::transferring: return QStringLiteral("transferring");
    case TransferFileStatus::completed: return QStringLiteral("completed");
    case TransferFileStatus::failed: return QStringLiteral("failed");
    case TransferFileStatus::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

// The value whose name is exactly `name` (case-sensitive); absent for any other text.
inline std::optional<TransferFileStatus> transferFileStatusFromName(const QString& name) {
    for (const auto value : kTransferFileStatusValues) {
        if (transferFileStatusName(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}
