#pragma once

#include <QList>
#include <QStringList>
#include <utility>

#include "models/transfer_message.h"
#include "state/history/message_list.h"

class ChangeBus;
class HistoryRows;
class MessageHistory;
struct HistoryData;

// Which lists the rows were built from, without holding them: the names, and each list by identity
// and size. A held copy would make the history's next write to a list copy a chunk of it, and a
// running transfer writes its list at every chunk.
struct HistoryStamp {
    QStringList conversations;
    QList<std::pair<const void*, qsizetype>> lists;
    bool operator==(const HistoryStamp&) const = default;
};

// The history's lists as they are now: copies that share the lists until the history writes one, so
// taking them is cheap and a worker may read them while the history goes on.
struct HistoryLists {
    QStringList conversations;
    QList<MessageList> messages; // by conversation

    static HistoryLists of(const HistoryData& data);
    // These lists by identity (the names are kept, since the history rewrites its key list freely).
    HistoryStamp stamp() const;
    qsizetype count() const;
    // Every record, newest first: reads only these copies, so it may run on a worker.
    QList<TransferMessage> gather() const;
    // The records the bus names (changed ones and progress steps) redrawn in place by `rows`. False
    // when that cannot be: a list was replaced, a record added or removed, or moves; the caller then
    // rebuilds from the history, since a list written in place keeps its stamp.
    static bool stepNamed(const ChangeBus& bus, const MessageHistory& history, HistoryRows& rows);
};
