/*
 * Lists the kinds of transfer control event and converts them to names and back. The switch is the
 * one place where the texts are written; the reverse lookup walks the value array and compares
 * names made by that switch. A new kind therefore needs an entry in the enum, the array and the
 * switch.
 */
#pragma once

#include <array>
#include <optional>

#include <QString>

// Tags a FileTransferEvent; never stored or sent.
// Stored and sent by value name; the order is the declaration order.
enum class FileTransferEventType {
    start,
    chunk,
    chunkAck,
    pause,
    resume,
    complete,
    folderStart,
    folderFile,
    folderComplete,
    decision,
    recall,
};

// The lookup by name finds only what is listed here. One entry too few still compiles: the last
// slot would then hold the zero value, start, a second time.
inline constexpr std::array<FileTransferEventType, 11> kFileTransferEventTypeValues{
    FileTransferEventType::start,
    FileTransferEventType::chunk,
    FileTransferEventType::chunkAck,
    FileTransferEventType::pause,
    FileTransferEventType::resume,
    FileTransferEventType::complete,
    FileTransferEventType::folderStart,
    FileTransferEventType::folderFile,
    FileTransferEventType::folderComplete,
    FileTransferEventType::decision,
    FileTransferEventType::recall,
};

inline QString fileTransferEventTypeName(FileTransferEventType value) {
    switch (value) {
    case FileTransferEventType::start: return QStringLiteral("start");
    case FileTransferEventType::chunk: return QStringLiteral("chunk");
    case FileTransferEventType::chunkAck: return QStringLiteral("chunkAck");
    case FileTransferEventType::pause: return QStringLiteral("pause");
    case FileTransferEventType::resume: return QStringLiteral("resume");
    case FileTransferEventType::complete: return QStringLiteral("complete");
    case FileTransferEventType::folderStart: return QStringLiteral("folderStart");
    case FileTransferEventType::folderFile: return QStringLiteral("folderFile");
    case FileTransferEventType::folderComplete: return QStringLiteral("folderComplete");
    case FileTransferEventType::decision: return QStringLiteral("decision");
    case FileTransferEventType::recall: return QStringLiteral("recall");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return {};
}

// The value whose name is exactly `name` (case-sensitive); absent for any other text.
inline std::optional<FileTransferEventType> fileTransferEventTypeFromName(const QString& name) {
    // "folderFile" matches on the eighth pass; "FolderFile" matches none and runs through to the
    // absent result.
    for (const auto value : kFileTransferEventTypeValues) {
        if (fileTransferEventTypeName(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}
