#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "models/transfer_status.h"

class ChangeBus;
struct HistoryData;

// The pending and failed messages of every conversation (the notifications), kept as changes
// arrive: one changed message costs a look at that message, a replaced list a pass over that
// list, and only a whole new history a pass over everything.
class MessageCounts final {
public:
    struct Key {
        QString conversationId;
        QString messageId;
    };

    explicit MessageCounts(const HistoryData& data) : m_data(data) {}

    // Brings the counts to what the bus names (called before it announces).
    void apply(const ChangeBus& bus);
    void recountAll();
    void recountConversation(const QString& conversationId);
    void updateMessage(const QString& conversationId, const QString& messageId);

    int pending() const { return m_pending; }
    int failed() const { return m_failed; }
    // Pending or failed, both directions, every conversation.
    int notifications() const { return m_pending + m_failed; }
    // The messages counted, in no particular order.
    QList<Key> notifying() const;

    static bool isNotification(TransferStatus status) {
        return status == TransferStatus::pending || status == TransferStatus::failed;
    }

private:
    void forget(const QString& conversationId, const QString& messageId);
    void count(const QString& conversationId, const QString& messageId, TransferStatus status);

    const HistoryData& m_data;
    QHash<QString, QHash<QString, TransferStatus>> m_counted; // by conversation, by message id
    int m_pending = 0;
    int m_failed = 0;
};
