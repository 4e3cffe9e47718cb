#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include "models/transfer_message.h"

// The stored form of each message of the last save, so that a save of a large history dumps only
// the messages that changed since (comparing a message is far cheaper than writing it out). Used
// by one save at a time; entries of messages that are gone are dropped at each pass.
class MessageBytesCache {
public:
    // The message's stored JSON, from the last pass when it is unchanged.
    const QByteArray& bytesFor(const QString& conversationId, const TransferMessage& message);
    // Ends a pass: what it did not ask for is forgotten.
    void endPass();

private:
    struct Entry {
        TransferMessage message;
        QByteArray bytes;
    };
    QHash<QString, Entry> m_previous;
    QHash<QString, Entry> m_current;
};
