#include "state/contacts/history_conversation_messages.h"

#include "state/history/message_history.h"

QStringList HistoryConversationMessages::conversationsWithMessages() const {
    return m_history.data().messages.keys();
}

MessageList HistoryConversationMessages::messagesFor(const QString& conversationId) const {
    const MessageList* list = m_history.messagesFor(conversationId);
    return list ? *list : MessageList();
}

void HistoryConversationMessages::setMessages(const QString& conversationId, MessageList messages) {
    if (messages.isEmpty()) {
        m_history.data().messages.remove(conversationId);
    } else {
        m_history.data().messages.insert(conversationId, std::move(messages));
    }
    if (m_replaced) {
        m_replaced(conversationId);
    }
}

void HistoryConversationMessages::forgetProgress(const QString& conversationId) {
    m_history.forgetProgress(conversationId);
}

void HistoryConversationMessages::requestSave() {
    m_history.requestSave();
}

QCoro::Task<bool> HistoryConversationMessages::save() {
    auto saving = m_history.saveAndWait();
    co_return co_await saving;
}
