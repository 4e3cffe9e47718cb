#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "models/date_time.h"
#include "models/file_transfer_event_type.h"
#include "models/transfer_kind.h"

// A received transfer control packet. Each packet type sets only its own fields.
struct FileTransferEvent {
    FileTransferEventType type = FileTransferEventType::start;
    QString id;                              // never empty
    std::optional<TransferKind> kind;        // "fileStart"
    std::optional<QString> fileName;         // "fileStart", "folderStart" (from "folderName")
    std::optional<std::int64_t> bytes;       // "fileStart", "folderStart", "folderFile"
    std::optional<DateTime> timestamp;       // "fileStart", "folderStart"
    std::optional<std::int64_t> chunkIndex;  // "fileChunk", "fileChunkAck"
    std::optional<std::int64_t> offset;      // "fileChunk", "fileChunkAck", "fileResume"
    std::optional<QByteArray> payloadBase64; // "fileChunk": the base64 text as it came (bytes, never widened)
    std::optional<QByteArray> payload;       // "fileChunk": its bytes, when the link decoded them already
    std::optional<QString> relativePath;     // "folderFile"
    std::optional<std::int64_t> fileCount;   // "folderStart"
    std::optional<bool> accepted;            // "messageDecision"
    std::optional<QString> reason;           // "messageDecision", only when given as text

    bool operator==(const FileTransferEvent&) const = default;
};
