#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

// Replacements for TransferAttachment::copyWith. The payload can only be dropped, not replaced.
struct TransferAttachmentChanges {
    std::optional<QString> localPath{};
    bool clearPayloadBase64 = false;
    bool clearLocalPath = false; // wins over localPath
};

// One attached file of a multi-file message (a group of images).
struct TransferAttachment {
    QString name;
    std::int64_t bytes = 0;
    std::optional<QString> payloadBase64;
    std::optional<QString> localPath;

    // {"name", "bytes", "payloadBase64", "localPath"}; absent values as null.
    nlohmann::ordered_json toJson() const;
    // The object as it travels in a "message" packet: the local path is never sent.
    nlohmann::ordered_json toWireJson() const;
    // Needs a map with a text "name" and an integer "bytes", else nothing. Throws JsonFormatError
    // when "payloadBase64" or "localPath" is neither text nor null.
    static std::optional<TransferAttachment> fromJson(const nlohmann::ordered_json& value);
    // As fromJson, but a peer never chooses a path on this disk: "localPath" is not read at all.
    static std::optional<TransferAttachment> fromWireJson(const nlohmann::ordered_json& value);

    TransferAttachment copyWith(const TransferAttachmentChanges& changes) const;

    bool operator==(const TransferAttachment&) const = default;
};
