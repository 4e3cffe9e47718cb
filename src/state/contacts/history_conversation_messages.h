#pragma once

#include <functional>
#include <memory>

#include "state/contacts/conversation_messages.h"

class MessageHistory;

// The conversations' message lists as the history store keeps them in "messages.json". Moves and
// joins cost the event loop a bounded part (ConversationListMoves); each is saved once it ends.
class HistoryConversationMessages final : public ConversationMessages {
public:
    // `replaced` hears of every list replaced or removed, `moved` of a list given to another id,
    // `joined` of two lists made one once the join ended, with what `gather` made of the joined
    // list on the join's worker (without them, `replaced` hears of both ids).
    explicit HistoryConversationMessages(MessageHistory& history,
                                         std::function<void(const QString&)> replaced = {},
                                         std::function<void(const QString&, const QString&)> moved = {},
                                         ConversationListMoves::Joined joined = {},
                                         ConversationListMoves::Gather gather = {});
    ~HistoryConversationMessages() override;

    QStringList conversationsWithMessages() const override;
    MessageList messagesFor(const QString& conversationId) const override;
    void setMessages(const QString& conversationId, MessageList messages) override;
    void moveMessages(const QString& from, const QString& to) override;
    void joinMessages(const QString& from, const QString& to) override;
    bool movesIdle() const override;
    ConversationListMoves& moves() { return *m_moves; }
    void forgetProgress(const QString& conversationId) override;
    void requestSave() override;
    QCoro::Task<bool> save() override;

private:
    MessageHistory& m_history;
    std::function<void(const QString&)> m_replaced;
    std::function<void(const QString&, const QString&)> m_moved;
    ConversationListMoves::Joined m_joined;
    std::unique_ptr<ConversationListMoves> m_moves;
};
