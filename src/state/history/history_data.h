#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "models/date_time.h"
#include "models/transfer_message.h"
#include "state/history/message_list.h"
#include "state/history/receipt_times.h"
#include "utils/ordered_map.h"

// Not blank, not "unknown", not this device's own peer id.
bool isValidConversationId(const QString& id, const QString& localPeerId);

// Everything "messages.json" holds: the messages of every conversation and the conversations'
// registry (ids, stable device ids, creation times). A value: copying it is cheap (implicitly
// shared) and is how a save takes its snapshot; a write to a list the snapshot shares copies one
// chunk of it, never the conversation.
struct HistoryData {
    OrderedMap<MessageList> messages; // by conversation id, lists in insertion order
    QStringList conversationIds;                 // registered conversations, first registration first
    OrderedMap<QString> stableDeviceIds;
    OrderedMap<DateTime> conversationCreatedAt;
    ReceiptTimes receipts; // when recallable incoming items were received here

    // Whether the id is registered, in constant time (an index kept beside the ordered list).
    bool hasConversation(const QString& id) const;
    // Registers an id without a creation time; true when it was not registered.
    bool registerConversationId(const QString& id);
    // True when the id was registered.
    bool unregisterConversationId(const QString& id);
    // Registers a conversation; the earlier of a known and the given creation time stays
    // (none: `now` unless a time is known). An invalid id is ignored.
    void addConversation(const QString& id, const QString& localPeerId, std::optional<DateTime> createdAt,
                         const DateTime& now);
    // Conversations without a creation time get their earliest message's time, else `now`.
    void backfillCreatedAt(const DateTime& now);
    qsizetype messageCount() const;

    // The stored object: "messages", "conversations", "stableDeviceIds", "conversationCreatedAt",
    // and "receivedAt" while an item may still be recalled.
    // `conversationOrder` orders "conversations" (empty: registration order).
    // Written element by element: no document of the whole history is built.
    QByteArray toBytes(const QString& localPeerId, const QStringList& conversationOrder = {}) const;
    // The same bytes handed to `sink` in pieces of about kWritePieceBytes, so that writing the file
    // never holds all of it; false as soon as the sink refuses a piece.
    static constexpr qsizetype kWritePieceBytes = qsizetype{1} << 20;
    bool writeBytes(const std::function<bool(QByteArrayView piece)>& sink, const QString& localPeerId,
                    const QStringList& conversationOrder = {}) const;

private:
    // The index follows conversationIds; a list changed behind it (assigned or appended to
    // directly) is seen by its size or buffer and indexed again.
    const QSet<QString>& conversationIndex() const;
    mutable QSet<QString> m_conversationIndex;
    mutable const QString* m_indexedBuffer = nullptr;
    mutable qsizetype m_indexedSize = -1;
};
