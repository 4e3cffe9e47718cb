#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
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
    // Drops the progress-announcement records whose key begins with the id and "::".
    virtual void forgetProgress(const QString& conversationId) = 0;
    // Starts a write of the whole history without waiting for it.
    virtual void requestSave() = 0;
    // Writes the whole history; true once it is written, false when the write failed.
    virtual QCoro::Task<bool> save() = 0;
};
