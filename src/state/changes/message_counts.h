#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "models/transfer_status.h"
#include "state/changes/change_bus.h"
#include "utils/ordered_map.h"

class MessageList;
struct HistoryData;
struct TransferMessage;

// What the screens and the state derive from every conversation, kept as changes arrive: the
// pending and failed messages (the notifications), the running transfers, the bytes of
// payloads held in the history and of the texts peers sent. One changed message costs a look at
// that message, a replaced list a pass over that list (a list moved to another id nothing), and
// only a whole new history a pass over everything.
class MessageCounts final {
public:
    struct Key {
        QString conversationId;
        QString messageId;
    };

    explicit MessageCounts(const HistoryData& data) : m_data(data) {}

    // Brings the counts to what the bus announces (called before it announces).
    void apply(const ChangeBus& bus);
    // Brings the counts to every mark made so far, announced or not.
    void settle(ChangeBus& bus);
    void recountAll();

    // A whole new history is counted off the loop once `countWholeHistoriesApart` is set: such a
    // mark leaves the counts following the later marks from what they held, and `isCurrent` false,
    // until `adoptTally` takes a tally of a copy taken at `beginTally` and applies every mark made
    // since the copy on top.
    struct HistoryTally;
    void countWholeHistoriesApart() { m_countApart = true; }
    bool isCurrent() const { return !m_awaitingTally; }
    // Called right after a settle, beside taking the copy; a later whole mark or tally makes it stale.
    std::uint64_t beginTally();
    // On a worker: what recountAll would count of these lists.
    static HistoryTally tallyOfHistory(const OrderedMap<MessageList>& messages);
    // None, and nothing taken, when the tally's copy is stale; else the marks applied on top, and
    // `tally` holds what was counted before (to be dropped off the loop).
    std::optional<ChangeBus::Marks> adoptTally(std::uint64_t generation, HistoryTally& tally);

    void recountConversation(const QString& conversationId);
    void updateMessage(const QString& conversationId, const QString& messageId);

    int pending() const { return m_pending; }
    int failed() const { return m_failed; }
    // Pending or failed, both directions, every conversation.
    int notifications() const { return m_pending + m_failed; }
    // The messages counted as notifications, in no particular order.
    QList<Key> notifying() const;
    // Messages "sending" or "receiving".
    int running() const { return m_running; }
    // Decoded bytes of the payloads the history holds inline.
    std::int64_t payloadBytes() const { return m_payloadBytes; }
    // Outgoing messages "queued" for the peer's link.
    int queuedFor(const QString& conversationId) const { return m_queued.value(conversationId); }
    // Decoded bytes of the payloads of incoming messages that wait for the user's decision.
    std::int64_t pendingIncomingBytesFor(const QString& conversationId) const {
        return m_pendingIncoming.value(conversationId);
    }
    // Bytes of the texts received in the conversation, and in all of them (see textBytesOf).
    std::int64_t textBytesFor(const QString& conversationId) const { return m_textBytes.value(conversationId); }
    std::int64_t textBytes() const { return m_allTextBytes; }

    // Whether the conversation may hold a message of that id; false only when it surely does not.
    // The ids of a conversation are gathered on its first question and then follow the marks.
    bool mayHold(const QString& conversationId, const QString& messageId); // true while not current
    // Lists this long have their ids gathered off the loop once the history is in (idsOf on a copy).
    static constexpr qsizetype kGatherIdsOffLoopAt = 4096;
    static QSet<QString> idsOf(const MessageList& list);
    // Ids gathered from `snapshot`, a copy of the conversation's list taken earlier: kept when its
    // ids were not gathered since, with the ids its list gained meanwhile (an id that left stays:
    // "may hold" only costs a look). Dropped when the list changed too much to tell.
    void adoptIds(const QString& conversationId, const MessageList& snapshot, QSet<QString> ids);

    static bool isNotification(TransferStatus status) {
        return status == TransferStatus::pending || status == TransferStatus::failed;
    }
    static bool isRunning(TransferStatus status) {
        return status == TransferStatus::sending || status == TransferStatus::receiving;
    }
    static std::int64_t payloadBytesOf(const TransferMessage& message);
    // What a base64 payload decodes to (about).
    static std::int64_t decodedBytes(const std::optional<QString>& base64);
    // What clean base64 decodes to, exactly (every payload held was checked on arrival).
    static std::int64_t cleanDecodedBytes(const std::optional<QString>& base64);
    // The bytes a message's files hold inline: its attachments', else its own payload's.
    static std::int64_t inlineFileBytesOf(const TransferMessage& message);
    // What a received text or clipboard text takes where it is kept: its UTF-16 form in memory,
    // its file when it is kept apart, and its record; 0 for anything else.
    static std::int64_t textBytesOf(const TransferMessage& message);

    struct Counted {
        TransferStatus status = TransferStatus::sent;
        std::int64_t payloadBytes = 0;
        std::int64_t pendingIncomingBytes = 0;
        std::int64_t textBytes = 0;
        bool queued = false;
    };
    // What one conversation's counted messages add up to.
    struct Totals {
        int pending = 0;
        int failed = 0;
        int running = 0;
        std::int64_t payloadBytes = 0;
        int queued = 0;
        std::int64_t pendingIncomingBytes = 0;
        std::int64_t textBytes = 0;
    };
    // What a list adds to the counts, gathered from a copy on a worker.
    struct Tally {
        QHash<QString, Counted> counted;
        Totals totals;
    };
    static Tally tallyOf(const MessageList& list);
    // Two lists were made one under `to`: what was counted of both goes, `tally` (gathered from
    // `snapshot`, the joined list as it was built) takes its place, and what the list gained at its
    // end since is counted here. No pass over the list on the loop.
    void adoptJoined(const QString& from, const QString& to, const MessageList& snapshot, Tally tally);

private:
    static std::optional<Counted> countedOf(const TransferMessage& message);
    // Takes what is counted of the conversation out of every sum.
    void dropConversation(const QString& conversationId);
    void applyMarks(bool allMessages, const QSet<QString>& conversations,
                    const QHash<QString, QSet<QString>>& messages,
                    const QList<std::pair<QString, QString>>& moves = {});
    // Moves what is counted of `from` to `to`; false, and nothing moved, when `to` has counts of its own.
    bool moveCounts(const QString& from, const QString& to);
    void forget(const QString& conversationId, const QString& messageId);
    void count(const QString& conversationId, const TransferMessage& message);
    void add(const QString& conversationId, const Counted& counted, int sign);

    void recordSinceTally(const QSet<QString>& conversations, const QHash<QString, QSet<QString>>& messages,
                          const QList<std::pair<QString, QString>>& moves);
    void clearCounts();

    const HistoryData& m_data;
    // Entries of a dropped conversation's tables from which they are freed on a worker.
    static constexpr qsizetype kFreeOffLoopFrom = 4096;
    QHash<QString, QHash<QString, Counted>> m_counted; // by conversation, by message id
    QHash<QString, QSet<QString>> m_ids;               // by conversation, once asked about
    int m_pending = 0;
    int m_failed = 0;
    int m_running = 0;
    std::int64_t m_payloadBytes = 0;
    QHash<QString, int> m_queued; // by conversation
    QHash<QString, std::int64_t> m_pendingIncoming; // by conversation
    QHash<QString, std::int64_t> m_textBytes; // by conversation
    std::int64_t m_allTextBytes = 0;
    QHash<QString, Totals> m_totals; // by conversation: its share of the sums above
    bool m_countApart = false;
    bool m_awaitingTally = false;
    std::uint64_t m_tallyGeneration = 0;
    ChangeBus::Marks m_sinceTally; // what was marked since the copy the awaited tally counts

public:
    struct HistoryTally {
        QHash<QString, QHash<QString, Counted>> counted;
        int pending = 0;
        int failed = 0;
        int running = 0;
        std::int64_t payloadBytes = 0;
        QHash<QString, int> queued;
        QHash<QString, std::int64_t> pendingIncoming;
        QHash<QString, std::int64_t> textBytes;
        std::int64_t allTextBytes = 0;
        QHash<QString, Totals> totals;
    };
};
