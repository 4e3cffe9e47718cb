/*
 * Keeps message lists in an ordered map and answers saves without writing anything, while counting
 * saves and recording forgotten progress ids so that a caller can read both back.
 */
#pragma once

#include "state/contacts/conversation_messages.h"
#include "utils/ordered_map.h"

// Message lists held in memory only; serves until the history store is in place, and in tests.
class InMemoryConversationMessages final : public ConversationMessages {
public:
    QStringList conversationsWithMessages() const override { return m_lists.keys(); }
    MessageList messagesFor(const QString& conversationId) const override { return m_lists.value(conversationId); }
    void setMessages(const QString& conversationId, MessageList messages) override {
        // An empty list drops the entry, so conversationsWithMessages names only conversations
        // that hold messages.
        if (messages.isEmpty()) {
            m_lists.remove(conversationId);
        } else {
            m_lists.insert(conversationId, std::move(messages));
        }
    }
    void forgetProgress(const QString& conversationId) override { m_forgottenProgress.append(conversationId); }
    void requestSave() override { ++m_saveCount; }
    // Finishes without waiting and reports success; saveCount adds these calls to those of
    // requestSave.
    QCoro::Task<bool> save() override {
        ++m_saveCount;
        co_return true;
    }

    int saveCount() const { return m_saveCount; }
    const QStringList& forgottenProgress() const { return m_forgottenProgress; }

private:
    OrderedMap<MessageList> m_lists;
    QStringList m_forgottenProgress;
    int m_saveCount = 0;
};
