#pragma once

#include <cstdint>
#include <optional>

#include <QString>

struct TransferMessage;

// What the numbers a peer sends can be: sizes and counts that no file system holds are not a
// transfer but a fault or an attack, and are refused before anything is stored.
namespace TransferRanges {

// The largest file NTFS on Windows holds (8 PiB), beyond what other file systems in use hold, and
// the largest integer a double (the views' numbers) holds exactly.
inline constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 53;
// No volume holds more files than this (NTFS: 2^32 - 1).
inline constexpr std::int64_t kMaxFolderFiles = (std::int64_t{1} << 32) - 1;
// Images in one inline group: a sender splits larger selections into several groups.
inline constexpr std::int64_t kMaxAttachments = 1000;

constexpr bool isFileSize(std::int64_t bytes) {
    return bytes >= 0 && bytes <= kMaxFileBytes;
}
constexpr bool isFolderFileCount(std::int64_t count) {
    return count >= 0 && count <= kMaxFolderFiles;
}

// Why an arriving message's sizes or counts cannot be real ("bytes", every attachment's "bytes"
// and their sum, the number of attachments); none when they can.
std::optional<QString> messageRangeError(const TransferMessage& message);
// The same for a stored message, whose byte count done and folder file records count too.
std::optional<QString> storedRangeError(const TransferMessage& message);

} // namespace TransferRanges
