#pragma once

#include <QList>

#include "state/files/file_message_store.h"

// The history as the local-file components see it: a list of messages; replacements are
// recorded and applied at once.
class FakeFileMessageStore final : public FileMessageStore {
public:
    QList<TransferMessage> messages;
    // Counts calls of replaceMessages, not messages: a call with an empty list, or with ids that
    // match nothing, adds one too.
    int saves = 0;

    // When set, the payload total the history keeps; reads counts every copy of all messages.
    std::optional<std::int64_t> keptPayloadBytes;
    // Mutable because allMessages is const and still has to count.
    mutable int reads = 0;

    QList<TransferMessage> allMessages() const override {
        ++reads;
        return messages;
    }
    std::int64_t payloadCacheBytes() const override {
        return keptPayloadBytes ? *keptPayloadBytes : FileMessageStore::payloadCacheBytes();
    }
    std::optional<TransferMessage> currentMessage(const QString& id) const override {
        for (const auto& message : messages) {
            if (message.id == id)
                return message;
        }
        return std::nullopt;
    }
    // Replaces stored messages by id and keeps their positions. A message whose id is not stored
    // is dropped, not appended. Nothing is awaited, so the coroutine never suspends midway.
    QCoro::Task<void> replaceMessages(QList<TransferMessage> changed) override {
        for (const auto& message : changed) {
            for (auto& stored : messages) {
                if (stored.id == message.id)
                    stored = message;
            }
        }
        ++saves;
        co_return;
    }
};

class FakeActiveTransferFiles final : public ActiveTransferFiles {
public:
    QStringList files;
    QStringList filesInUse() const override { return files; }
};

inline TransferMessage fileMessage(const QString& id, TransferKind kind, TransferDirection direction,
                                   TransferStatus status, std::optional<QString> localPath = {},
                                   std::optional<QString> fileName = {}) {
    TransferMessage message;
    message.id = id;
    message.contactId = QStringLiteral("contact");
    message.kind = kind;
    message.direction = direction;
    message.status = status;
    message.localPath = std::move(localPath);
    message.fileName = std::move(fileName);
    return message;
}
