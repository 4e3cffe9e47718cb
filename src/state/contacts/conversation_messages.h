#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "state/history/conversation_list_moves.h"
#include "state/history/message_list.h"

// The message lists of the conversations as the history store keeps them ("messages.json"). The
// contact components read and rewrite lists through this; the history store implements it.
class ConversationMessages {
public:
    virtual ~ConversationMessages() = default;

    // Ids of the conversations that have a list, in the order the store holds them.
    virtual QStringList conversationsWithMessages() const = 0;
    // One conversation's list, in stored order (a copy shares it); empty when there is none.
    virtual MessageList messagesFor(const QString& conversationId) const = 0;
    // Replaces one conversation's list; an empty list removes it.
    virtual void setMessages(const QString& conversationId, MessageList messages) = 0;
    // Gives `from`'s list to `to`, which has none: the same messages, each now naming `to`.
    virtual void moveMessages(const QString& from, const QString& to) {
        MessageList list = messagesFor(from);
        setMessages(from, {}); // the list is then this function's own: changed in place, not copied
        giveConversationId(list, to);
        setMessages(to, std::move(list));
    }
    static void giveConversationId(MessageList& list, const QString& to) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            list[i].contactId = to;
        }
    }
    // Makes `from`'s list and `to`'s one under `to` (ConversationListMoves::joinByTime); both have one.
    virtual void joinMessages(const QString& from, const QString& to) {
        const MessageList kept = messagesFor(to);
        const MessageList moving = messagesFor(from);
        setMessages(from, {});
        setMessages(to, {}); // the lists are then the join's own
        setMessages(to, ConversationListMoves::joinByTime(kept, moving, to));
    }
    // Every move and join asked for has ended (a store that does them later says so).
    virtual bool movesIdle() const { return true; }
    // Drops the progress-announcement records whose key begins with the id and "::".
    virtual void forgetProgress(const QString& conversationId) = 0;
    // Starts a write of the whole history without waiting for it.
    virtual void requestSave() = 0;
    // Writes the whole history; true once it is written, false when the write failed.
    virtual QCoro::Task<bool> save() = 0;
};
