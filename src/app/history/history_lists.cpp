#include "app/history/history_lists.h"

#include "app/history/history_rows.h"
#include "state/history/history_data.h"
#include "state/history/message_history.h"
#include "utils/newest_first.h"

HistoryLists HistoryLists::of(const HistoryData& data) {
    HistoryLists out;
    out.conversations = data.messages.keys();
    out.messages.reserve(out.conversations.size());
    for (const QString& id : out.conversations) {
        out.messages.append(*data.messages.find(id));
    }
    return out;
}

bool HistoryLists::sameAs(const HistoryLists& other) const {
    if (conversations != other.conversations || messages.size() != other.messages.size()) {
        return false;
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (!messages[i].isSharedWith(other.messages[i])) {
            return false;
        }
    }
    return true;
}

qsizetype HistoryLists::count() const {
    qsizetype count = 0;
    for (const QList<TransferMessage>& list : messages) {
        count += list.size();
    }
    return count;
}

QList<TransferMessage> HistoryLists::gather() const {
    QList<TransferMessage> all;
    all.reserve(count());
    for (const QList<TransferMessage>& list : messages) {
        all.append(list);
    }
    sortNewestFirst(all, [](const TransferMessage& m) { return m.timestamp; });
    return all;
}

bool HistoryLists::stepInPlace(const MessageHistory& history, HistoryRows& rows, const QString& conversationId,
                               const QString& messageId, bool rebuildComing) {
    const std::optional<TransferMessage> message = history.messageFor(conversationId, messageId);
    if (!message || !rows.updateMessage(*message)) {
        return false;
    }
    if (!rebuildComing) {
        *this = of(history.data());
    }
    return true;
}
