#pragma once

#include <functional>

#include "state/files/file_message_store.h"
#include "utils/async_guard.h"

class MessageHistoryPort;

// The message history as the local-file components see it.
class HistoryFileMessages final : public FileMessageStore {
public:
    // `announce` tells the screens after a saved replacement; `payloadBytes`, when given, is the
    // payload total kept as messages change (else the history is walked for it).
    HistoryFileMessages(MessageHistoryPort& history, std::function<void()> announce,
                        std::function<std::int64_t()> payloadBytes = {});
    ~HistoryFileMessages() override;

    QList<TransferMessage> allMessages() const override;
    std::int64_t payloadCacheBytes() const override;
    std::optional<TransferMessage> currentMessage(const QString& id) const override;
    QCoro::Task<void> replaceMessages(QList<TransferMessage> messages) override;

private:
    MessageHistoryPort& m_history;
    std::function<void()> m_announce;
    std::function<std::int64_t()> m_payloadBytes;
    AliveFlag m_alive;
};
