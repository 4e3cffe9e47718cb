#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "state/changes/message_counts.h"

// What the local-file components need of the message history: read every message, look one up
// by id, and replace messages that changed. The history component implements it.
class FileMessageStore {
public:
    virtual ~FileMessageStore() = default;
    // Every message of every conversation, as it stands now (a shared snapshot, cheap to take).
    virtual QList<TransferMessage> allMessages() const = 0;
    // Decoded bytes of the payloads held inline in the history.
    virtual std::int64_t payloadCacheBytes() const {
        std::int64_t total = 0;
        for (const TransferMessage& message : allMessages()) {
            total += MessageCounts::payloadBytesOf(message);
        }
        return total;
    }
    // The current version of a message, or none when it is no longer in its conversation.
    virtual std::optional<TransferMessage> currentMessage(const QString& id) const = 0;
    // Replaces each message still in its conversation (matched by id; others are dropped), saves
    // "messages.json" and announces the change; completes once the history was saved.
    virtual QCoro::Task<void> replaceMessages(QList<TransferMessage> messages) = 0;
};

// What the local-file components need of the transfers: the files that running or paused sends
// still read (their sources and working copies), which nothing here may delete.
class ActiveTransferFiles {
public:
    virtual ~ActiveTransferFiles() = default;
    virtual QStringList filesInUse() const = 0;
};
