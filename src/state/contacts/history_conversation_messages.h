#pragma once

#include <functional>

#include "state/contacts/conversation_messages.h"

class MessageHistory;

// The conversations' message lists as the history store keeps them in "messages.json".
class HistoryConversationMessages final : public ConversationMessages {
public:
    // `replaced` hears of every list replaced or removed.
    explicit HistoryConversationMessages(MessageHistory& history,
                                         std::function<void(const QString&)> replaced = {})
        : m_history(history), m_replaced(std::move(replaced)) {}

    QStringList conversationsWithMessages() const override;
    MessageList messagesFor(const QString& conversationId) const override;
    void setMessages(const QString& conversationId, MessageList messages) override;
    void forgetProgress(const QString& conversationId) override;
    void requestSave() override;
    QCoro::Task<bool> save() override;

private:
    MessageHistory& m_history;
    std::function<void(const QString&)> m_replaced;
};
