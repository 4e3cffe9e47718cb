/*
 * Serves the contact components' message lists straight from the history store's map, and passes
 * moves and joins to ConversationListMoves, which works on the same data. The end of a move or
 * join comes back through two callbacks, which report the changed ids and then request a save.
 * Until movesIdle() is true, a requested move or join may still be under way.
 */
#include "state/contacts/history_conversation_messages.h"

#include "state/history/message_history.h"

HistoryConversationMessages::HistoryConversationMessages(MessageHistory& history,
                                                         std::function<void(const QString&)> replaced,
                                                         std::function<void(const QString&, const QString&)> moved,
                                                         ConversationListMoves::Joined joined,
                                                         ConversationListMoves::Gather gather)
    : m_history(history), m_replaced(std::move(replaced)), m_moved(std::move(moved)), m_joined(std::move(joined)) {
    // The callbacks capture this and use the members set above; m_moves is the last member, so it
    // is destroyed before them.
    m_moves = std::make_unique<ConversationListMoves>(
        m_history.data(),
        [this](const QString& from, const QString& to) {
            if (m_moved) {
                m_moved(from, to);
            } else if (m_replaced) {
                m_replaced(from);
                m_replaced(to);
            }
            m_history.requestSave(); // a move that waited behind a join ends after its caller saved
        },
        [this](const QString& from, const QString& to, const MessageList& built, std::any gathered) {
            if (m_joined) {
                m_joined(from, to, built, std::move(gathered));
            } else if (m_replaced) {
                m_replaced(from);
                m_replaced(to);
            }
            m_history.requestSave();
        },
        std::move(gather));
}

HistoryConversationMessages::~HistoryConversationMessages() = default;

QStringList HistoryConversationMessages::conversationsWithMessages() const {
    return m_history.data().messages.keys();
}

MessageList HistoryConversationMessages::messagesFor(const QString& conversationId) const {
    const MessageList* list = m_history.messagesFor(conversationId);
    return list ? *list : MessageList();
}

void HistoryConversationMessages::setMessages(const QString& conversationId, MessageList messages) {
    // An empty list is removed rather than stored, which keeps its id out of
    // conversationsWithMessages(). The callback runs even if there was no list to remove.
    if (messages.isEmpty()) {
        m_history.data().messages.remove(conversationId);
    } else {
        m_history.data().messages.insert(conversationId, std::move(messages));
    }
    if (m_replaced) {
        m_replaced(conversationId);
    }
}

// Unlike the base class this does not go through setMessages, so the owner hears of the move from
// the callback given to m_moves.
void HistoryConversationMessages::moveMessages(const QString& from, const QString& to) {
    m_moves->move(from, to);
}

void HistoryConversationMessages::joinMessages(const QString& from, const QString& to) {
    m_moves->join(from, to);
}

bool HistoryConversationMessages::movesIdle() const {
    return m_moves->idle();
}

void HistoryConversationMessages::forgetProgress(const QString& conversationId) {
    m_history.forgetProgress(conversationId);
}

void HistoryConversationMessages::requestSave() {
    m_history.requestSave();
}

QCoro::Task<bool> HistoryConversationMessages::save() {
    // The named task lives in the coroutine's frame until the wait is over.
    auto saving = m_history.saveAndWait();
    co_return co_await saving;
}
