#include "state/changes/message_counts.h"

#include "state/changes/change_bus.h"
#include "state/changes/recent_message.h"
#include "state/history/history_data.h"

void MessageCounts::apply(const ChangeBus& bus) {
    if (bus.allMessages()) {
        recountAll();
        return;
    }
    for (const QString& conversationId : bus.conversations()) {
        recountConversation(conversationId);
    }
    for (auto it = bus.messages().cbegin(); it != bus.messages().cend(); ++it) {
        if (bus.conversations().contains(it.key())) {
            continue;
        }
        for (const QString& messageId : it.value()) {
            updateMessage(it.key(), messageId);
        }
    }
}

void MessageCounts::recountAll() {
    m_counted.clear();
    m_pending = 0;
    m_failed = 0;
    for (const QString& conversationId : m_data.messages.keys()) {
        recountConversation(conversationId);
    }
}

void MessageCounts::recountConversation(const QString& conversationId) {
    if (const auto old = m_counted.constFind(conversationId); old != m_counted.cend()) {
        for (const TransferStatus status : old.value()) {
            (status == TransferStatus::pending ? m_pending : m_failed) -= 1;
        }
        m_counted.remove(conversationId);
    }
    if (const QList<TransferMessage>* list = m_data.messages.find(conversationId)) {
        for (const TransferMessage& message : *list) {
            count(conversationId, message.id, message.status);
        }
    }
}

void MessageCounts::updateMessage(const QString& conversationId, const QString& messageId) {
    forget(conversationId, messageId);
    if (const TransferMessage* message = recentMessage(m_data.messages.find(conversationId), messageId)) {
        count(conversationId, messageId, message->status);
    }
}

void MessageCounts::forget(const QString& conversationId, const QString& messageId) {
    const auto list = m_counted.find(conversationId);
    if (list == m_counted.end()) {
        return;
    }
    const auto at = list->constFind(messageId);
    if (at == list->cend()) {
        return;
    }
    (at.value() == TransferStatus::pending ? m_pending : m_failed) -= 1;
    list->erase(at);
    if (list->isEmpty()) {
        m_counted.erase(list);
    }
}

void MessageCounts::count(const QString& conversationId, const QString& messageId, TransferStatus status) {
    if (!isNotification(status)) {
        return;
    }
    auto& list = m_counted[conversationId];
    if (list.contains(messageId)) {
        return; // a repeated id counts once
    }
    list.insert(messageId, status);
    (status == TransferStatus::pending ? m_pending : m_failed) += 1;
}

QList<MessageCounts::Key> MessageCounts::notifying() const {
    QList<Key> out;
    for (auto conversation = m_counted.cbegin(); conversation != m_counted.cend(); ++conversation) {
        for (auto message = conversation->cbegin(); message != conversation->cend(); ++message) {
            out.append({conversation.key(), message.key()});
        }
    }
    return out;
}
