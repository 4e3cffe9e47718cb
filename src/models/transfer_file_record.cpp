/*
 * Converts one folder file entry to and from its JSON object and makes changed copies of it.
 */
#include "models/transfer_file_record.h"

#include "models/json_fields.h"

using namespace JsonFields;

nlohmann::ordered_json TransferFileRecord::toJson() const {
    Json out = Json::object();
    out["relativePath"] = utf8(relativePath);
    out["bytes"] = bytes;
    out["status"] = utf8(transferFileStatusName(status));
    return out;
}

std::optional<TransferFileRecord> TransferFileRecord::fromJson(const nlohmann::ordered_json& value) {
    const Json* path = find(value, "relativePath");
    const auto bytes = strictInteger(find(value, "bytes"));
    const Json* status = find(value, "status");
    if (path == nullptr || !path->is_string() || !bytes || status == nullptr || !status->is_string()) {
        return std::nullopt;
    }
    // A status name outside the enum, for example "paused", becomes pending, so the entry is kept
    // instead of dropped.
    return TransferFileRecord{text(*path), *bytes,
                              transferFileStatusFromName(text(*status)).value_or(TransferFileStatus::pending)};
}

TransferFileRecord TransferFileRecord::copyWith(TransferFileStatus newStatus, std::optional<std::int64_t> newBytes) const {
    // Only an absent newBytes keeps the current size; a given 0 replaces it.
    return TransferFileRecord{relativePath, newBytes.value_or(bytes), newStatus};
}
