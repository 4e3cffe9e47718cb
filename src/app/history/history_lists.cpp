/*
 * Takes a snapshot of the history's conversations for building the rows, and offers a cheaper way
 * to redraw only the records a change names. A caller takes the lists with of(), keeps their
 * stamp() to compare later, and gets the sorted records from gather(). stepNamed() skips all that
 * and works on the live history.
 */
#include "app/history/history_lists.h"

#include "app/history/history_rows.h"
#include "state/changes/change_bus.h"
#include "state/history/history_data.h"
#include "state/history/message_history.h"
#include "utils/newest_first.h"

HistoryLists HistoryLists::of(const HistoryData& data) {
    HistoryLists out;
    out.conversations = data.messages.keys();
    out.messages.reserve(out.conversations.size());
    for (const QString& id : out.conversations) {
        // The lookup cannot miss, since the ids come from the same map. Appending in key order
        // keeps messages[i] belonging to conversations[i].
        out.messages.append(*data.messages.find(id));
    }
    return out;
}

HistoryStamp HistoryLists::stamp() const {
    HistoryStamp out;
    out.conversations = conversations;
    out.lists.reserve(messages.size());
    for (const MessageList& list : messages) {
        out.lists.append({list.identity(), list.size()});
    }
    return out;
}

qsizetype HistoryLists::count() const {
    qsizetype count = 0;
    for (const MessageList& list : messages) {
        count += list.size();
    }
    return count;
}

QList<TransferMessage> HistoryLists::gather() const {
    QList<TransferMessage> all;
    all.reserve(count());
    for (const MessageList& list : messages) {
        for (const TransferMessage& message : list) {
            all.append(message);
        }
    }
    sortNewestFirst(all, [](const TransferMessage& m) { return m.timestamp; });
    return all;
}

bool HistoryLists::stepNamed(const ChangeBus& bus, const MessageHistory& history, HistoryRows& rows) {
    // A change to all messages or to whole conversations names no single record, so nothing can be
    // redrawn in place.
    if (bus.allMessages() || !bus.conversations().isEmpty()) {
        return false;
    }
    for (const auto* named : {&bus.messages(), &bus.progress()}) {
        for (auto it = named->cbegin(); it != named->cend(); ++it) {
            for (const QString& messageId : it.value()) {
                const std::optional<TransferMessage> message = history.messageFor(it.key(), messageId);
                // Rows updated before this point stay updated; the rebuild that follows a false
                // result replaces them. If the bus names no record at all, the loops do nothing
                // and the result is true.
                if (!message || !rows.updateMessage(*message)) {
                    return false;
                }
            }
        }
    }
    return true;
}
