#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

// When this side received each incoming item its sender may still recall: the recall window is
// counted from here, never from the time the peer claims. Kept with the history, so a restart
// within the window keeps it; a time older than the window serves no recall and is dropped.
// Stored as {"<conversation id>": {"<message id>": microseconds since 1970 UTC}}.
class ReceiptTimes {
public:
    // As long as a sender may recall what it sent (ContactBook's window).
    static constexpr std::int64_t kRecallWindowMicros = 120'000'000;
    // Times kept at once; when full, those past the window go first, then new ones are not kept.
    static constexpr int kMaxEntries = 4096;

    // False when the table is full of times still inside the window.
    bool note(const QString& conversationId, const QString& messageId, std::int64_t micros);
    std::optional<std::int64_t> at(const QString& conversationId, const QString& messageId) const;
    // True while `now` is within the window of the item's receipt.
    bool isRecallable(const QString& conversationId, const QString& messageId, std::int64_t now) const;
    void remove(const QString& conversationId, const QString& messageId);
    void dropExpired(std::int64_t now);
    // Takes the other's times; its own replace these for the same item.
    void merge(const ReceiptTimes& other);
    bool isEmpty() const { return m_count == 0; }
    int size() const { return m_count; }

    nlohmann::ordered_json toJson() const;
    // Takes every well-formed entry of a stored object (later ones replace earlier ones of the
    // same item); anything else in it is passed over.
    void read(const nlohmann::ordered_json& value);

private:
    QHash<QString, QHash<QString, std::int64_t>> m_times; // conversation -> message -> micros
    int m_count = 0;
};
