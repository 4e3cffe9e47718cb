/*
 * Maps a conversation item to and from its stored JSON object and derives changed copies of it.
 * When reading, fromJsonList passes each array element to fromJson, which fills the nested lists
 * through readList and puts defaults in place of unknown names. An element can give a message,
 * give nothing or throw, and fromJsonList sorts these three outcomes into its result. The keys
 * written by toJson are the ones fromJson looks up, so the two must change together.
 */
#include "models/transfer_message.h"

#include "models/json_fields.h"
#include "models/json_format_error.h"
#include "utils/clock.h"

using namespace JsonFields;

namespace {

// An absent value is written as null rather than left out, which keeps the set of keys the same
// for every message.
Json optionalToJson(const std::optional<QString>& value) { return value ? Json(utf8(*value)) : Json(nullptr); }
Json optionalToJson(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// A missing key or a non-array gives an empty list. Elements from which T::fromJson gives nothing
// are left out, so the result can be shorter than the array. A JsonFormatError from an element is
// not caught here and ends the reading of the whole message.
template <typename T>
QList<T> readList(const Json& object, const char* key) {
    QList<T> out;
    const Json* array = find(object, key);
    if (array == nullptr || !array->is_array()) {
        return out;
    }
    for (const auto& element : *array) {
        if (auto record = T::fromJson(element)) {
            out.append(std::move(*record));
        }
    }
    return out;
}

} // namespace

nlohmann::ordered_json TransferMessage::toJson() const {
    Json out = Json::object();
    out["id"] = utf8(id);
    out["contactId"] = utf8(contactId);
    out["kind"] = utf8(transferKindName(kind));
    out["direction"] = utf8(transferDirectionName(direction));
    out["timestamp"] = utf8(timestamp.toIso8601());
    out["status"] = utf8(transferStatusName(status));
    out["text"] = optionalToJson(text);
    out["fileName"] = optionalToJson(fileName);
    out["bytes"] = optionalToJson(bytes);
    out["payloadBase64"] = optionalToJson(payloadBase64);
    out["localPath"] = optionalToJson(localPath);
    out["transferredBytes"] = optionalToJson(transferredBytes);
    Json attachmentArray = Json::array();
    for (const auto& attachment : attachments) {
        attachmentArray.push_back(attachment.toJson());
    }
    out["attachments"] = std::move(attachmentArray);
    Json fileArray = Json::array();
    for (const auto& file : folderFiles) {
        fileArray.push_back(file.toJson());
    }
    out["folderFiles"] = std::move(fileArray);
    if (textFile) {
        out["textFile"] = textFile->toJson();
    }
    return out;
}

std::optional<TransferMessage> TransferMessage::fromJson(const nlohmann::ordered_json& value, IdSource& ids,
                                                         const Clock& clock) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto kindName = optionalText(value, "kind");
    const auto directionName = optionalText(value, "direction");
    const auto statusName = optionalText(value, "status");
    const auto timestampText = optionalText(value, "timestamp");
    // These four must be present as text, but their content may be unknown: the name lookups and
    // the timestamp parse below each have a default.
    if (!kindName || !directionName || !statusName || !timestampText) {
        return std::nullopt;
    }
    TransferMessage message;
    const auto id = optionalText(value, "id");
    // ids is asked for a value only when the id is absent, so reading a message that has one uses
    // none up.
    message.id = id ? *id : QStringLiteral("stored-") + QString::number(ids.nextMicros());
    message.contactId = optionalText(value, "contactId").value_or(QStringLiteral("unknown"));
    // An unknown name does not lose the message: a kind of "sticker" is read as text, an unknown
    // direction as outgoing and an unknown status as sent.
    message.kind = transferKindFromName(*kindName).value_or(TransferKind::text);
    message.direction = transferDirectionFromName(*directionName).value_or(TransferDirection::outgoing);
    message.status = transferStatusFromName(*statusName).value_or(TransferStatus::sent);
    // value_or evaluates its argument first, so the clock is read even when the timestamp parses.
    message.timestamp = DateTime::parseIso8601(*timestampText).value_or(DateTime::nowLocal(clock));
    message.text = optionalText(value, "text");
    message.fileName = optionalText(value, "fileName");
    message.payloadBase64 = optionalText(value, "payloadBase64");
    message.localPath = optionalText(value, "localPath");
    message.bytes = strictInteger(find(value, "bytes"));
    message.transferredBytes = strictInteger(find(value, "transferredBytes"));
    message.attachments = readList<TransferAttachment>(value, "attachments");
    message.folderFiles = readList<TransferFileRecord>(value, "folderFiles");
    if (const Json* file = find(value, "textFile")) {
        message.textFile = KeptTextFile::fromJson(*file);
    }
    return message;
}

StoredMessagesRead TransferMessage::fromJsonList(const nlohmann::ordered_json& array, IdSource& ids,
                                                 const Clock& clock) {
    StoredMessagesRead out;
    if (!array.is_array()) {
        return out;
    }
    // Counts every element, also the skipped and failing ones, so an error names the position in
    // the array. For [good, 5, wrong type] the result is one message, skipped 1 and an error with
    // index 2.
    qsizetype index = 0;
    for (const auto& element : array) {
        try {
            if (auto message = fromJson(element, ids, clock)) {
                out.messages.append(std::move(*message));
            } else {
                ++out.skipped;
            }
        } catch (const JsonFormatError& error) {
            out.errors.append(StoredRecordError{index, QString::fromUtf8(error.what())});
        }
        ++index;
    }
    return out;
}

// Replacements are applied first and the clear flags after them. This order is what lets a flag
// win when both are given for the same field.
TransferMessage TransferMessage::copyWith(const TransferMessageChanges& changes) const {
    TransferMessage copy = *this;
    if (changes.contactId) {
        copy.contactId = *changes.contactId;
    }
    if (changes.status) {
        copy.status = *changes.status;
    }
    if (changes.bytes) {
        copy.bytes = changes.bytes;
    }
    if (changes.transferredBytes) {
        copy.transferredBytes = changes.transferredBytes;
    }
    if (changes.payloadBase64) {
        copy.payloadBase64 = changes.payloadBase64;
    }
    if (changes.localPath) {
        copy.localPath = changes.localPath;
    }
    if (changes.attachments) {
        copy.attachments = *changes.attachments;
    }
    if (changes.folderFiles) {
        copy.folderFiles = *changes.folderFiles;
    }
    if (changes.clearPayloadBase64) {
        copy.payloadBase64.reset();
    }
    if (changes.clearLocalPath) {
        copy.localPath.reset();
    }
    // Works on copy.attachments, so a list given in the same changes is stripped too.
    // Message-level payload and path have their own flags and are not affected.
    if (changes.clearAttachmentsPayloadBase64 || changes.clearAttachmentsLocalPath) {
        const TransferAttachmentChanges strip{std::nullopt, changes.clearAttachmentsPayloadBase64,
                                              changes.clearAttachmentsLocalPath};
        QList<TransferAttachment> stripped;
        stripped.reserve(copy.attachments.size());
        for (const auto& attachment : copy.attachments) {
            stripped.append(attachment.copyWith(strip));
        }
        copy.attachments = std::move(stripped);
    }
    return copy;
}

QList<TransferAttachment> TransferMessage::fileAttachments() const {
    if (!attachments.isEmpty()) {
        return attachments;
    }
    if (fileName && bytes) {
        // The braces fill the fields by position, so this depends on the declaration order in
        // TransferAttachment.
        return {TransferAttachment{*fileName, *bytes, payloadBase64, localPath}};
    }
    return {};
}

int TransferMessage::completedFileCount() const {
    int count = 0;
    for (const auto& file : folderFiles) {
        count += file.status == TransferFileStatus::completed ? 1 : 0;
    }
    return count;
}

// Cancelled files count as failed here, while pending and transferring ones are in neither count.
// With completed, failed, cancelled and pending files this gives 2 and completedFileCount gives 1,
// so the two need not add up to the list size.
int TransferMessage::failedFileCount() const {
    int count = 0;
    for (const auto& file : folderFiles) {
        count += (file.status == TransferFileStatus::failed || file.status == TransferFileStatus::cancelled) ? 1 : 0;
    }
    return count;
}
