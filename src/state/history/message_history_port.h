#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "models/transfer_status.h"

struct HistoryData;

// What the conversations and the transfers need of the message history.
class MessageHistoryPort {
public:
    virtual ~MessageHistoryPort() = default;

    // Reads every source once, at start-up.
    virtual QCoro::Task<void> load() = 0;
    // The messages and the conversations' registry; changes become stored with the next save.
    virtual HistoryData& data() = 0;
    virtual const HistoryData& data() const = 0;
    // The conversation's list; none when it has none.
    virtual const QList<TransferMessage>* messagesFor(const QString& conversationId) const = 0;
    virtual std::optional<TransferMessage> messageFor(const QString& conversationId,
                                                      const QString& messageId) const = 0;
    // Replaces the first message with that id; no save, no announcement.
    virtual void replaceMessage(const QString& conversationId, const QString& messageId,
                                const TransferMessage& message) = 0;
    virtual void requestSave() = 0;
    virtual QCoro::Task<bool> saveAndWait() = 0;
    // Makes the message's current form durable and completes once it is; true when it reached
    // the disk. A store with a journal writes this one message, not the whole history.
    virtual QCoro::Task<bool> saveMessageAndWait(const QString& conversationId, const QString& messageId) {
        (void)conversationId;
        (void)messageId;
        co_return co_await saveAndWait();
    }
    // Keeps when an incoming item that its sender may recall was received here (local wall time),
    // with the history, so the recall window outlives a restart.
    virtual void noteReceipt(const QString& conversationId, const QString& messageId, std::int64_t micros) = 0;
    // Changes a message's status (and byte count), saves and announces.
    virtual void updateMessageStatus(const QString& conversationId, const QString& messageId, TransferStatus status,
                                     std::optional<std::int64_t> transferredBytes = std::nullopt) = 0;
    // Changes a running message's count; announces when due, never saves.
    virtual void updateMessageProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                                       TransferStatus status) = 0;
};
