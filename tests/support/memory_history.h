/*
 * Keeps the message history in one HistoryData member, so code that needs the history port can run
 * without a disk. Lookups give a pointer into that member or a copy of one message; status and
 * progress changes edit such a copy and put it back by id. Loading and saving end at once, and a
 * save reports success.
 */
#pragma once

#include "state/history/history_data.h"
#include "state/history/message_history_port.h"

// Messages in memory; nothing is written.
class MemoryHistory final : public MessageHistoryPort {
public:
    QCoro::Task<void> load() override { co_return; }
    HistoryData& data() override { return m_data; }
    const HistoryData& data() const override { return m_data; }
    const QList<TransferMessage>* messagesFor(const QString& id) const override { return m_data.messages.find(id); }
    std::optional<TransferMessage> messageFor(const QString& conversationId, const QString& messageId) const override {
        if (const auto* list = messagesFor(conversationId)) {
            for (const auto& m : *list) {
                if (m.id == messageId)
                    return m;
            }
        }
        return std::nullopt;
    }
    // Overwrites the first message whose id is messageId; an unknown conversation or id changes
    // nothing.
    void replaceMessage(const QString& conversationId, const QString& messageId, const TransferMessage& m) override {
        if (auto* list = m_data.messages.find(conversationId)) {
            for (auto& x : *list) {
                if (x.id == messageId) {
                    x = m;
                    return;
                }
            }
        }
    }
    void requestSave() override {}
    QCoro::Task<bool> saveAndWait() override { co_return true; }
    void noteReceipt(const QString& conversationId, const QString& messageId, std::int64_t micros) override {
        m_data.receipts.note(conversationId, messageId, micros);
    }
    void updateMessageStatus(const QString& conversationId, const QString& messageId, TransferStatus status,
                             std::optional<std::int64_t> transferred) override {
        // This is a copy, so the edit takes effect only through replaceMessage below. Without a
        // transferred value the earlier byte count stays, while a value of 0 overwrites it.
        if (auto m = messageFor(conversationId, messageId)) {
            m->status = status;
            if (transferred)
                m->transferredBytes = transferred;
            replaceMessage(conversationId, messageId, *m);
        }
    }
    void updateMessageProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                               TransferStatus status) override {
        updateMessageStatus(conversationId, messageId, status, bytes);
    }

private:
    HistoryData m_data;
};
