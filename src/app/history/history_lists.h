#pragma once

#include <QList>
#include <QStringList>

#include "models/transfer_message.h"

class HistoryRows;
class MessageHistory;
struct HistoryData;

// The history's lists as they are now: copies that share the lists until the history writes one, so
// taking them is cheap and a worker may read them while the history goes on.
struct HistoryLists {
    QStringList conversations;
    QList<QList<TransferMessage>> messages; // by conversation

    static HistoryLists of(const HistoryData& data);
    // Whether these are still the very lists of `other` (the names are compared, since the history
    // rewrites its key list freely; the lists by identity).
    bool sameAs(const HistoryLists& other) const;
    qsizetype count() const;
    // Every record, newest first: reads only these copies, so it may run on a worker.
    QList<TransferMessage> gather() const;
    // One record of `history` changed: `rows`, built from these lists, redraw it in place where
    // they can, and these lists become the history's again unless `rebuildComing` (a rebuild is
    // already on its way for another change). False: the caller rebuilds.
    bool stepInPlace(const MessageHistory& history, HistoryRows& rows, const QString& conversationId,
                     const QString& messageId, bool rebuildComing);
};
