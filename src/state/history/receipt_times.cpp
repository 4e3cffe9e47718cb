/*
 * Keeps receipt times in a hash per conversation, with a separate running count that every insert
 * and removal adjusts, so the limit is checked without walking the table. Merging and reading go
 * through note, which enforces that limit, so both may leave entries out when the table is full. A
 * conversation whose last entry goes is erased with it.
 */
#include "state/history/receipt_times.h"

#include "utils/json_file.h"

namespace {
// 9999-12-31T23:59:59.999999Z: no clock of this program shows a later time; a stored time past
// it, or before 1970, is no receipt of this program's.
constexpr std::int64_t kLastMicros = 253'402'300'799'999'999;
} // namespace

bool ReceiptTimes::note(const QString& conversationId, const QString& messageId, std::int64_t micros) {
    const auto known = m_times.constFind(conversationId);
    // A replacement leaves the count alone and so goes in even at 4096 entries.
    const bool replaces = known != m_times.cend() && known->contains(messageId);
    if (!replaces && m_count >= kMaxEntries) {
        // The new receipt time serves as the clock here: entries more than 120 seconds older than
        // it go.
        dropExpired(micros);
        if (m_count >= kMaxEntries) {
            return false;
        }
    }
    m_times[conversationId].insert(messageId, micros);
    m_count += replaces ? 0 : 1;
    return true;
}

std::optional<std::int64_t> ReceiptTimes::at(const QString& conversationId, const QString& messageId) const {
    const auto conversation = m_times.constFind(conversationId);
    if (conversation == m_times.cend()) {
        return std::nullopt;
    }
    const auto time = conversation->constFind(messageId);
    if (time == conversation->cend()) {
        return std::nullopt;
    }
    return *time;
}

bool ReceiptTimes::isRecallable(const QString& conversationId, const QString& messageId, std::int64_t now) const {
    const auto time = at(conversationId, messageId);
    // The limit is inclusive: received at 1,000,000, an item is recallable at 121,000,000 but not
    // one microsecond later. dropExpired draws the same line, removing only what is past it.
    return time && now - *time <= kRecallWindowMicros;
}

void ReceiptTimes::remove(const QString& conversationId, const QString& messageId) {
    const auto conversation = m_times.find(conversationId);
    if (conversation == m_times.end() || !conversation->remove(messageId)) {
        return;
    }
    --m_count;
    if (conversation->isEmpty()) {
        m_times.erase(conversation);
    }
}

void ReceiptTimes::merge(const ReceiptTimes& other) {
    for (auto conversation = other.m_times.cbegin(); conversation != other.m_times.cend(); ++conversation) {
        for (auto time = conversation->cbegin(); time != conversation->cend(); ++time) {
            note(conversation.key(), time.key(), time.value());
        }
    }
}

void ReceiptTimes::dropExpired(std::int64_t now) {
    for (auto conversation = m_times.begin(); conversation != m_times.end();) {
        m_count -= static_cast<int>(
            conversation->removeIf([now](const auto& entry) { return now - entry.value() > kRecallWindowMicros; }));
        // Erasing returns the next conversation, so the loop advances just once either way.
        conversation = conversation->isEmpty() ? m_times.erase(conversation) : std::next(conversation);
    }
}

nlohmann::ordered_json ReceiptTimes::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto conversation = m_times.cbegin(); conversation != m_times.cend(); ++conversation) {
        nlohmann::ordered_json times = nlohmann::ordered_json::object();
        for (auto time = conversation->cbegin(); time != conversation->cend(); ++time) {
            times[toStd(time.key())] = time.value();
        }
        out[toStd(conversation.key())] = std::move(times);
    }
    return out;
}

void ReceiptTimes::read(const nlohmann::ordered_json& value) {
    if (!value.is_object()) {
        return;
    }
    for (const auto& [conversationId, times] : value.items()) {
        if (!times.is_object()) {
            continue;
        }
        for (const auto& [messageId, micros] : times.items()) {
            // Parsed JSON gives integers from 0 up the unsigned type, so negative numbers,
            // fractions and strings fail the first test; a value built in memory from a signed
            // integer fails it too. The range is compared unsigned, before the conversion, so a
            // number too large for a signed 64-bit integer cannot wrap into a plausible time.
            if (micros.is_number_unsigned() && micros.get<std::uint64_t>() <= std::uint64_t{kLastMicros}) {
                note(fromStd(conversationId), fromStd(messageId), micros.get<std::int64_t>());
            }
        }
    }
}
