#include "models/transfer_ranges.h"

#include "models/transfer_message.h"

namespace TransferRanges {

std::optional<QString> messageRangeError(const TransferMessage& message) {
    if (message.bytes && !isFileSize(*message.bytes)) {
        return QStringLiteral("size %1 out of range").arg(*message.bytes);
    }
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
    if (total > kMaxFileBytes) {
        return QStringLiteral("attachments of %1 bytes in all, out of range").arg(total);
    }
    return std::nullopt;
}

} // namespace TransferRanges
