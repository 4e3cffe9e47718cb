/*
 * Converts attachments to and from JSON in two forms, local and wire. Both readers share one
 * function that differs only in whether it takes the local path, and the wire writer starts from
 * the local form and blanks that path.
 */
#include "models/transfer_attachment.h"

#include "models/json_fields.h"

using namespace JsonFields;

namespace {

// Absent becomes null, so the key is still written and stays distinct from "".
Json optionalToJson(const std::optional<QString>& value) { return value ? Json(utf8(*value)) : Json(nullptr); }

std::optional<TransferAttachment> readAttachment(const Json& value, bool readLocalPath) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const Json* name = find(value, "name");
    const auto bytes = strictInteger(find(value, "bytes"));
    if (name == nullptr || !name->is_string() || !bytes) {
        return std::nullopt;
    }
    TransferAttachment attachment;
    attachment.name = text(*name);
    attachment.bytes = *bytes;
    // Fails differently from the checks above: a payload of the wrong type throws JsonFormatError
    // instead of giving nothing.
    attachment.payloadBase64 = optionalText(value, "payloadBase64");
    // On the wire form the key is not even looked at, so a path sent by a peer is ignored whatever
    // its type.
    if (readLocalPath) {
        attachment.localPath = optionalText(value, "localPath");
    }
    return attachment;
}

} // namespace

nlohmann::ordered_json TransferAttachment::toJson() const {
    Json out = Json::object();
    out["name"] = utf8(name);
    out["bytes"] = bytes;
    out["payloadBase64"] = optionalToJson(payloadBase64);
    out["localPath"] = optionalToJson(localPath);
    return out;
}

nlohmann::ordered_json TransferAttachment::toWireJson() const {
    Json out = toJson();
    out["localPath"] = nullptr;
    return out;
}

std::optional<TransferAttachment> TransferAttachment::fromJson(const nlohmann::ordered_json& value) {
    return readAttachment(value, true);
}

std::optional<TransferAttachment> TransferAttachment::fromWireJson(const nlohmann::ordered_json& value) {
    return readAttachment(value, false);
}

TransferAttachment TransferAttachment::copyWith(const TransferAttachmentChanges& changes) const {
    TransferAttachment copy = *this;
    if (changes.localPath) {
        copy.localPath = changes.localPath;
    }
    // Comes after the replacement, so clearing wins when both are asked for.
    if (changes.clearLocalPath) {
        copy.localPath.reset();
    }
    if (changes.clearPayloadBase64) {
        copy.payloadBase64.reset();
    }
    return copy;
}
