/*
 * Serves the local-file components straight from the live history data, conversation by
 * conversation, with no copy or index of its own, so lookups and replacements scan linearly by id.
 * A replacement changes the messages in memory first, then waits for the save, and calls the
 * announcement last, provided this object still exists.
 */
#include "state/files/history_file_messages.h"

#include "state/history/history_data.h"
#include "state/history/message_history_port.h"

HistoryFileMessages::HistoryFileMessages(MessageHistoryPort& history, std::function<void()> announce,
                                         std::function<std::int64_t()> payloadBytes)
    : m_history(history), m_announce(std::move(announce)), m_payloadBytes(std::move(payloadBytes)) {}

HistoryFileMessages::~HistoryFileMessages() {
    // replaceMessages() may be suspended in its save at this point; its token then tells it to
    // leave the members alone.
    m_alive.clear();
}

QList<TransferMessage> HistoryFileMessages::allMessages() const {
    QList<TransferMessage> all;
    const auto& messages = m_history.data().messages;
    for (const QString& conversation : messages.keys()) {
        if (const auto* list = messages.find(conversation))
            all.append(list->toList());
    }
    return all;
}

std::int64_t HistoryFileMessages::payloadCacheBytes() const {
    if (m_payloadBytes) {
        return m_payloadBytes();
    }
    std::int64_t total = 0; // read in place: no copy of the history
    const auto& messages = m_history.data().messages;
    for (const QString& conversation : messages.keys()) {
        for (const TransferMessage& message : *messages.find(conversation)) {
            total += MessageCounts::payloadBytesOf(message);
        }
    }
    return total;
}

std::optional<TransferMessage> HistoryFileMessages::currentMessage(const QString& id) const {
    const auto& messages = m_history.data().messages;
    for (const QString& conversation : messages.keys()) {
        if (const auto* list = messages.find(conversation)) {
            for (const TransferMessage& message : *list) {
                // The first match ends the search. The result is a copy, which later replacements
                // do not touch.
                if (message.id == id)
                    return message;
            }
        }
    }
    return std::nullopt;
}

QCoro::Task<void> HistoryFileMessages::replaceMessages(QList<TransferMessage> messages) {
    bool replaced = false;
    auto& data = m_history.data().messages;
    for (const QString& conversation : data.keys()) {
        MessageList* list = data.find(conversation);
        for (qsizetype i = 0; list && i < list->size(); ++i) {
            // There is no break after a match: if two given messages share an id, the later one
            // wins, and an id present in two conversations is replaced in both.
            for (const TransferMessage& message : messages) {
                if (list->at(i).id == message.id) {
                    (*list)[i] = message;
                    replaced = true;
                }
            }
        }
    }
    // When no id matched, nothing changed, so there is neither a save nor an announcement.
    if (!replaced)
        co_return;
    // Taken before the wait, because this object may be gone after it; the token is tested first
    // below so that m_announce is not read in that case.
    const auto alive = m_alive.token();
    QCoro::Task<bool> saving = m_history.saveAndWait();
    co_await saving;
    if (alive && m_announce)
        m_announce();
}
