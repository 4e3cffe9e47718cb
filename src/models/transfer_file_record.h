#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

#include "models/transfer_file_status.h"

// One file of a folder transfer.
struct TransferFileRecord {
    QString relativePath; // "/"-separated in outgoing folder messages, "\"-separated in incoming ones
    std::int64_t bytes = 0;
    TransferFileStatus status = TransferFileStatus::pending;

    // {"relativePath", "bytes", "status"}.
    nlohmann::ordered_json toJson() const;
    // Needs a map with a text "relativePath", an integer "bytes" and a text "status", else nothing;
    // an unknown status name reads as pending. Never throws.
    static std::optional<TransferFileRecord> fromJson(const nlohmann::ordered_json& value);

    TransferFileRecord copyWith(TransferFileStatus newStatus, std::optional<std::int64_t> newBytes = std::nullopt) const;

    bool operator==(const TransferFileRecord&) const = default;
};
