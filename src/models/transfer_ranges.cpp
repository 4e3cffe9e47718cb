/*
 * Checks the sizes and counts of a message against fixed limits and returns the text of the first
 * violation, or nothing when all fit. storedRangeError builds on messageRangeError and adds the
 * fields it does not look at.
 */
#include "models/transfer_ranges.h"

#include "models/transfer_message.h"

namespace TransferRanges {

std::optional<QString> messageRangeError(const TransferMessage& message) {
    if (message.bytes && !isFileSize(*message.bytes)) {
        return QStringLiteral("size %1 out of range").arg(*message.bytes);
    }
    // Must come before the summing loop, as it bounds the total: 1000 times 2^53 is about 9.01e18,
    // just below the int64 limit of about 9.22e18. A limit of 1024 could already reach 2^63.
    if (message.attachments.size() > kMaxAttachments) {
        return QStringLiteral("%1 attachments, more than %2").arg(message.attachments.size()).arg(kMaxAttachments);
    }
    std::int64_t total = 0;
    for (const TransferAttachment& attachment : message.attachments) {
        if (!isFileSize(attachment.bytes)) {
            return QStringLiteral("attachment size %1 out of range").arg(attachment.bytes);
        }
        total += attachment.bytes; // at most kMaxAttachments times kMaxFileBytes: no overflow
    }
    // Two attachments of 2^53 bytes each pass one by one but are refused here.
    if (total > kMaxFileBytes) {
        return QStringLiteral("attachments of %1 bytes in all, out of range").arg(total);
    }
    return std::nullopt;
}

std::optional<QString> storedRangeError(const TransferMessage& message) {
    if (auto error = messageRangeError(message)) {
        return error;
    }
    if (message.transferredBytes && !isFileSize(*message.transferredBytes)) {
        return QStringLiteral("%1 bytes done, out of range").arg(*message.transferredBytes);
    }
    if (!isFolderFileCount(message.folderFiles.size())) {
        return QStringLiteral("%1 folder files, out of range").arg(message.folderFiles.size());
    }
    // Each record is checked alone; unlike attachments, their sum has no limit here.
    for (const TransferFileRecord& record : message.folderFiles) {
        if (!isFileSize(record.bytes)) {
            return QStringLiteral("folder file size %1 out of range").arg(record.bytes);
        }
    }
    return std::nullopt;
}

} // namespace TransferRanges
