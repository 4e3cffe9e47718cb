/*
 * Compares each progress report with the last one announced for the same key, so skipped reports
 * add up until together they reach a limit.
 */
#include "state/history/progress_throttle.h"

#include <cstdlib>

QString ProgressThrottle::transferKey(const QString& conversationId, const QString& messageId) {
    return conversationId + QStringLiteral("::") + messageId;
}

bool ProgressThrottle::announce(const QString& key, bool statusChanged, std::int64_t bytes, std::int64_t total,
                                std::int64_t nowMicros) {
    const auto found = m_records.constFind(key);
    const bool recorded = found != m_records.cend();
    const std::int64_t lastBytes = recorded ? found->bytes : 0;
    // After 100,000 bytes announced, 300,000 bytes 0.1 seconds later stay unannounced, while
    // 362,144 reach the jump. A total below 1 never counts as complete.
    const bool due = statusChanged || (total >= 1 && bytes >= total) || bytes < 1 || !recorded ||
                     nowMicros - found->micros >= kIntervalMicros || std::llabs(bytes - lastBytes) >= kByteJump;
    if (due) {
        m_records.insert(key, Record{nowMicros, bytes});
    }
    return due;
}

void ProgressThrottle::forgetConversation(const QString& conversationId) {
    // The separator keeps id 12 from matching the keys of 123.
    const QString prefix = conversationId + QStringLiteral("::");
    m_records.removeIf([&prefix](const auto& entry) { return entry.key().startsWith(prefix); });
}
