/*
 * Gives the transfer components one way to read and change conversations in the shared history.
 * Edits are made in memory, and each one reports the ids it touched through messageChanged. Saving
 * and the general notification through announce are left to the caller, so several edits can go
 * out as one.
 */
#include "state/transfers/transfer_context.h"

#include <algorithm>

#include "state/changes/recent_message.h"
#include "state/history/history_data.h"
#include "state/history/message_history_port.h"
#include "utils/clock.h"

QString TransferContext::newLocalId() const {
    return QStringLiteral("local-") + QString::number(ids->nextMicros());
}

MessageList TransferContext::messagesOf(const QString& contactId) const {
    const auto* list = history->messagesFor(contactId);
    return list ? *list : MessageList();
}

std::optional<TransferMessage> TransferContext::messageOf(const QString& contactId, const QString& messageId) const {
    return history->messageFor(contactId, messageId);
}

void TransferContext::appendMessage(const QString& contactId, const TransferMessage& message,
                                    const std::optional<QString>& replaces) const {
    // The index operator creates the list for a contact that has none yet.
    auto& list = history->data().messages[contactId];
    // The replacement takes the replaced message's place, so queued items keep their order.
    if (replaces) {
        // With a, b, c in the list, a message d replacing b gives a, d, c and reports b, then d.
        // When the replaced id is not found, the message is appended at the end instead.
        const qsizetype at = recentIndexOf(&list, *replaces);
        if (at >= 0) {
            list[at] = message;
            messageTouched(contactId, *replaces);
            messageTouched(contactId, message.id);
            return;
        }
    }
    list.append(message);
    messageTouched(contactId, message.id);
}

void TransferContext::removeMessage(const QString& contactId, const QString& messageId) const {
    // A contact without a list is left alone and nothing is reported; with a list, the id is
    // reported even when no message matched.
    if (auto* list = history->data().messages.find(contactId)) {
        list->removeIf([&](const TransferMessage& m) { return m.id == messageId; });
        messageTouched(contactId, messageId);
    }
}

void TransferContext::replaceMessage(const QString& contactId, const QString& messageId,
                                     const TransferMessage& message) const {
    history->replaceMessage(contactId, messageId, message);
    messageTouched(contactId, messageId);
    // A replacement may carry a new id. Both are then reported, so that followers drop the old one
    // and pick up the new one.
    if (message.id != messageId) {
        messageTouched(contactId, message.id);
    }
}

void TransferContext::messageTouched(const QString& contactId, const QString& messageId) const {
    if (messageChanged) {
        messageChanged(contactId, messageId);
    }
}

void TransferContext::announce() const {
    if (notify) {
        notify();
    }
}

// The parameters are taken by value because a coroutine may outlive its caller's variables.
// Without a cache hook, or for a kind other than image and video, it finishes at once.
QCoro::Task<void> TransferContext::cachePreviews(TransferMessage message, QStringList sources) const {
    if (!previewCache || (message.kind != TransferKind::image && message.kind != TransferKind::video)) {
        co_return;
    }
    QCoro::Task<void> caching = previewCache(std::move(message), std::move(sources));
    co_await caching;
}
