#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include "models/date_time.h"
#include "models/kept_text_file.h"
#include "models/transfer_attachment.h"
#include "models/transfer_direction.h"
#include "models/transfer_file_record.h"
#include "models/transfer_kind.h"
#include "models/transfer_status.h"

class Clock;
class IdSource;

// Replacements for TransferMessage::copyWith. A replacement cannot make a field absent; the
// clear flags do that and win over a given value.
struct TransferMessageChanges {
    std::optional<QString> contactId{};
    std::optional<TransferStatus> status{};
    std::optional<std::int64_t> bytes{};
    std::optional<std::int64_t> transferredBytes{};
    std::optional<QString> payloadBase64{};
    std::optional<QString> localPath{};
    std::optional<QList<TransferAttachment>> attachments{};
    std::optional<QList<TransferFileRecord>> folderFiles{};
    bool clearPayloadBase64 = false;
    bool clearLocalPath = false;
    bool clearAttachmentsPayloadBase64 = false;
    bool clearAttachmentsLocalPath = false;
};

struct StoredMessagesRead;

// One chat item or transfer of a conversation. Changes are made by copyWith.
struct TransferMessage {
    QString id;
    QString contactId;
    TransferKind kind = TransferKind::text;
    TransferDirection direction = TransferDirection::outgoing;
    DateTime timestamp;
    TransferStatus status = TransferStatus::sent;
    std::optional<QString> text;
    std::optional<QString> fileName; // a file or folder name, or the title of a group of images
    std::optional<std::int64_t> bytes;
    std::optional<QString> payloadBase64;
    std::optional<QString> localPath;
    std::optional<std::int64_t> transferredBytes;
    QList<TransferAttachment> attachments;
    QList<TransferFileRecord> folderFiles;
    // A long text kept in a file of its own; `text` is then its start.
    std::optional<KeptTextFile> textFile;

    // The stored form: fourteen keys in field order, every key always present (null when absent),
    // and "textFile" after them only when there is one (older readers pass it over and show the
    // start of the text).
    nlohmann::ordered_json toJson() const;
    // Reads a stored object. Nothing when "kind", "direction", "status" or "timestamp" is missing
    // or null (or the value is not an object). Throws JsonFormatError when a text key holds another
    // type. A missing id becomes "stored-" + a fresh value of `ids`; an unparsable timestamp the
    // clock's current local time.
    static std::optional<TransferMessage> fromJson(const nlohmann::ordered_json& value, IdSource& ids,
                                                   const Clock& clock);
    // Reads an array of stored objects. An object that throws is reported in `errors` and the
    // others are still read; objects that give nothing are counted in `skipped`.
    static StoredMessagesRead fromJsonList(const nlohmann::ordered_json& array, IdSource& ids, const Clock& clock);

    TransferMessage copyWith(const TransferMessageChanges& changes) const;

    // The message's files: `attachments` when not empty; else one made of fileName, bytes,
    // payloadBase64 and localPath when fileName and bytes are present; else none.
    QList<TransferAttachment> fileAttachments() const;
    int completedFileCount() const;
    int failedFileCount() const; // failed or cancelled

    bool operator==(const TransferMessage&) const = default;
};

// One stored object that could not be read.
struct StoredRecordError {
    qsizetype index = 0; // position in the array
    QString error;
    bool operator==(const StoredRecordError&) const = default;
};

struct StoredMessagesRead {
    QList<TransferMessage> messages; // in array order
    QList<StoredRecordError> errors;
    qsizetype skipped = 0; // objects (or non-objects) that gave no message
};
