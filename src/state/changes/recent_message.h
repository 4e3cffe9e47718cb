#pragma once

#include <QString>
#include <algorithm>

#include "models/transfer_message.h"
#include "state/history/message_list.h"

// The newest message of that id in a list (none without one): what changes is nearly always near
// the end of its list, so the walk starts there.
inline qsizetype recentIndexOf(const MessageList* list, const QString& messageId) {
    if (!list) {
        return -1;
    }
    for (qsizetype i = list->size() - 1; i >= 0; --i) {
        if (list->at(i).id == messageId) {
            return i;
        }
    }
    return -1;
}

// The same among the newest `within` messages only.
inline qsizetype recentIndexOf(const MessageList* list, const QString& messageId, qsizetype within) {
    if (!list) {
        return -1;
    }
    const qsizetype oldest = std::max<qsizetype>(0, list->size() - within);
    for (qsizetype i = list->size() - 1; i >= oldest; --i) {
        if (list->at(i).id == messageId) {
            return i;
        }
    }
    return -1;
}

inline const TransferMessage* recentMessage(const MessageList* list, const QString& messageId) {
    const qsizetype at = recentIndexOf(list, messageId);
    return at >= 0 ? &list->at(at) : nullptr;
}
