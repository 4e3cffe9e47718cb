#pragma once

#include <QHash>
#include <QString>
#include <cstdint>

// Decides when a transfer's progress is worth announcing, per transfer key
// ("<conversation id>::<message id>"). Progress is never saved; this only bounds how often
// screens are told.
class ProgressThrottle {
public:
    static constexpr std::int64_t kIntervalMicros = 240'000; // at most about four announcements a second
    static constexpr std::int64_t kByteJump = 262'144;       // a jump of 256 KiB is shown at once

    static QString transferKey(const QString& conversationId, const QString& messageId);

    // True when a status change, completion, a count below 1, the interval or a large jump calls
    // for an announcement; then the time and count are recorded for the key.
    bool announce(const QString& key, bool statusChanged, std::int64_t bytes, std::int64_t total,
                  std::int64_t nowMicros);
    // Drops the records of one conversation's transfers.
    void forgetConversation(const QString& conversationId);

private:
    struct Record {
        std::int64_t micros = 0;
        std::int64_t bytes = 0;
    };
    QHash<QString, Record> m_records;
};
