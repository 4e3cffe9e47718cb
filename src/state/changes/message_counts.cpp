/*
 * Keeps running sums over the history's messages, so asking for them needs no walk over the lists.
 * settle() takes the bus's marks and applyMarks() turns them into single-message updates, recounts
 * or moves. Each message that counts has a record in m_counted with the amounts added for it, so
 * they can be taken off after the message changed or went. For a history replaced whole,
 * beginTally(), tallyOfHistory() and adoptTally() follow in that order, and marks settled in
 * between are replayed on the result. adoptJoined() takes in the tally of one joined conversation
 * in a similar way. m_ids is separate: sets of message ids, gathered when first asked for.
 */
#include "state/changes/message_counts.h"

#include <QtConcurrent>
#include <algorithm>

#include "state/changes/change_bus.h"
#include "state/changes/recent_message.h"
#include "state/history/history_data.h"
#include "state/history/message_list.h"
#include "state/transfers/text_budget.h"

// An estimate from the length alone that rounds up and counts padding as data: 4 characters give
// (12 + 2) / 4 = 3 bytes, even when they end in "==" and decode to one.
std::int64_t MessageCounts::decodedBytes(const std::optional<QString>& base64) {
    if (!base64 || base64->isEmpty()) {
        return 0;
    }
    return (static_cast<std::int64_t>(base64->size()) * 3 + 2) / 4;
}

// Exact for padded base64, whose length is a multiple of 4: 8 characters ending in "==" give 8 / 4
// * 3 - 2 = 4 bytes.
std::int64_t MessageCounts::cleanDecodedBytes(const std::optional<QString>& base64) {
    if (!base64 || base64->isEmpty()) {
        return 0;
    }
    const qsizetype padding = base64->endsWith(QStringLiteral("==")) ? 2 : base64->endsWith(QLatin1Char('=')) ? 1 : 0;
    return static_cast<std::int64_t>(base64->size()) / 4 * 3 - padding;
}

std::int64_t MessageCounts::inlineFileBytesOf(const TransferMessage& message) {
    // With attachments present the message's own payload is left out; payloadBytesOf() adds both.
    std::int64_t total = message.attachments.isEmpty() ? cleanDecodedBytes(message.payloadBase64) : 0;
    for (const TransferAttachment& attachment : message.attachments) {
        total += cleanDecodedBytes(attachment.payloadBase64);
    }
    return total;
}

std::int64_t MessageCounts::payloadBytesOf(const TransferMessage& message) {
    std::int64_t total = decodedBytes(message.payloadBase64);
    for (const TransferAttachment& attachment : message.attachments) {
        total += decodedBytes(attachment.payloadBase64);
    }
    return total;
}

std::int64_t MessageCounts::textBytesOf(const TransferMessage& message) {
    if (message.direction != TransferDirection::incoming || !isTextKind(message.kind) || !message.text) {
        return 0;
    }
    // QString holds UTF-16, two bytes per unit, so 100 units count as 200 bytes plus the record's
    // share.
    const std::int64_t inMemory =
        static_cast<std::int64_t>(message.text->size()) * 2 + TextBudget::recordBytes(message.id.size());
    return message.textFile ? inMemory + message.textFile->bytes : inMemory;
}

void MessageCounts::apply(const ChangeBus& bus) {
    // Reads the batch being announced, so it has an effect only while changes() is emitted. A move
    // needs no list here: the batch names both its ends as conversations.
    applyMarks(bus.allMessages(), bus.conversations(), bus.messages());
}

// Each mark is handed out once, so a second call with nothing marked in between changes nothing.
void MessageCounts::settle(ChangeBus& bus) {
    const ChangeBus::Marks marks = bus.takeMarks();
    applyMarks(marks.allMessages, marks.conversations, marks.messages, marks.moves);
}

void MessageCounts::applyMarks(bool allMessages, const QSet<QString>& conversations,
                               const QHash<QString, QSet<QString>>& messages,
                               const QList<std::pair<QString, QString>>& moves) {
    if (allMessages && m_countApart) {
        // Every list may be new: its ids are gathered again, its counts come with the next tally.
        m_ids.clear();
        m_awaitingTally = true;
        // Makes a tally already under way stale: adoptTally() refuses its older number. Until a
        // new one is adopted the previous sums stay in place.
        ++m_tallyGeneration;
        m_sinceTally = ChangeBus::Marks{};
        return;
    }
    if (allMessages) {
        recountAll();
        return;
    }
    // The marks are applied to the present sums below and also kept, because the tally to come was
    // gathered from a copy that may lack them.
    if (m_awaitingTally) {
        recordSinceTally(conversations, messages, moves);
    }
    QSet<QString> recount = conversations;
    // Moves run in order, and one that fails puts both ids into recount. For A to B and then B to
    // C, a failed first move makes the second a recount too, since B is already in the set.
    for (const auto& [from, to] : moves) {
        // Anything else marked of the two since: counted again from their lists.
        const bool alone = !recount.contains(from) && !recount.contains(to) && !messages.contains(from) &&
                           !messages.contains(to);
        if (!alone || !moveCounts(from, to)) {
            recount.insert(from);
            recount.insert(to);
        }
    }
    for (const QString& conversationId : std::as_const(recount)) {
        recountConversation(conversationId);
    }
    for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
        // The recount has read the whole list as it is now, so its single messages need no further
        // update.
        if (recount.contains(it.key())) {
            continue;
        }
        for (const QString& messageId : it.value()) {
            updateMessage(it.key(), messageId);
        }
    }
}

void MessageCounts::clearCounts() {
    m_counted.clear();
    m_pending = 0;
    m_failed = 0;
    m_running = 0;
    m_payloadBytes = 0;
    m_queued.clear();
    m_pendingIncoming.clear();
    m_textBytes.clear();
    m_allTextBytes = 0;
    m_totals.clear();
}

// Unlike clearCounts() alone, this also drops the id sets, since the lists they were gathered from
// may be gone.
void MessageCounts::recountAll() {
    clearCounts();
    m_ids.clear();
    for (const QString& conversationId : m_data.messages.keys()) {
        recountConversation(conversationId);
    }
}

// The copy for the tally has to be taken together with this call: marks recorded earlier are
// dropped here, so the copy must already hold their changes. The returned number goes back to
// adoptTally().
std::uint64_t MessageCounts::beginTally() {
    m_awaitingTally = true;
    m_sinceTally = ChangeBus::Marks{};
    return ++m_tallyGeneration;
}

MessageCounts::HistoryTally MessageCounts::tallyOfHistory(const OrderedMap<MessageList>& messages) {
    // Works on a history object and counter of its own and touches no running sums, so it can run
    // on a worker. The braces below fill HistoryTally by position, so their order must match its
    // fields.
    HistoryData data;
    data.messages = messages;
    MessageCounts counts(data);
    counts.recountAll();
    return HistoryTally{std::move(counts.m_counted), counts.m_pending,
                        counts.m_failed,             counts.m_running,
                        counts.m_payloadBytes,       std::move(counts.m_queued),
                        std::move(counts.m_pendingIncoming), std::move(counts.m_textBytes),
                        counts.m_allTextBytes,       std::move(counts.m_totals)};
}

std::optional<ChangeBus::Marks> MessageCounts::adoptTally(std::uint64_t generation, HistoryTally& tally) {
    // Only the latest tally is taken: if number 4 was begun and the lists were replaced again, the
    // number is 5 and the result of 4 is dropped.
    if (!m_awaitingTally || generation != m_tallyGeneration) {
        return std::nullopt;
    }
    // Swapped in whole: taking it costs nothing per message, nor does dropping what it replaces.
    m_counted.swap(tally.counted);
    std::swap(m_pending, tally.pending);
    std::swap(m_failed, tally.failed);
    std::swap(m_running, tally.running);
    std::swap(m_payloadBytes, tally.payloadBytes);
    m_queued.swap(tally.queued);
    m_pendingIncoming.swap(tally.pendingIncoming);
    m_textBytes.swap(tally.textBytes);
    std::swap(m_allTextBytes, tally.allTextBytes);
    m_totals.swap(tally.totals);
    // Cleared before the replay, or applyMarks() would record the same marks again. Replaying a
    // change the copy already held does no harm: the message is taken off and counted afresh from
    // its list.
    m_awaitingTally = false;
    ChangeBus::Marks since = std::exchange(m_sinceTally, ChangeBus::Marks{});
    applyMarks(false, since.conversations, since.messages, since.moves);
    return since;
}

void MessageCounts::recordSinceTally(const QSet<QString>& conversations,
                                     const QHash<QString, QSet<QString>>& messages,
                                     const QList<std::pair<QString, QString>>& moves) {
    m_sinceTally.conversations.unite(conversations);
    for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
        m_sinceTally.messages[it.key()].unite(it.value());
    }
    m_sinceTally.moves.append(moves);
}

void MessageCounts::recountConversation(const QString& conversationId) {
    // The old amounts come from the records and not from the list, which may already have changed.
    // add() leaves m_counted alone, so the iterator stays valid through the loop.
    if (const auto old = m_counted.constFind(conversationId); old != m_counted.cend()) {
        for (const Counted& counted : old.value()) {
            add(conversationId, counted, -1);
        }
        m_counted.remove(conversationId);
    }
    m_ids.remove(conversationId);
    if (const MessageList* list = m_data.messages.find(conversationId)) {
        for (const TransferMessage& message : *list) {
            count(conversationId, message);
        }
    }
}

// Hands the tables over under the new id without visiting a message; the overall sums stay as they
// are. It refuses when the target has an entry in some table, as inserting would overwrite it, and
// the caller then recounts both.
bool MessageCounts::moveCounts(const QString& from, const QString& to) {
    if (m_counted.contains(to) || m_ids.contains(to) || m_queued.contains(to) || m_pendingIncoming.contains(to) ||
        m_textBytes.contains(to) || m_totals.contains(to)) {
        return false;
    }
    const auto moveEntry = [&](auto& byConversation) {
        // Without this test, take() would yield a default value for a missing key and leave an
        // empty entry under the new id.
        if (byConversation.contains(from)) {
            byConversation.insert(to, byConversation.take(from));
        }
    };
    moveEntry(m_counted);
    moveEntry(m_ids);
    moveEntry(m_queued);
    moveEntry(m_pendingIncoming);
    moveEntry(m_textBytes);
    moveEntry(m_totals);
    return true;
}

void MessageCounts::updateMessage(const QString& conversationId, const QString& messageId) {
    // The old record goes first, whatever became of the message: a removed one is then simply not
    // counted again, a changed one is counted with its new amounts.
    forget(conversationId, messageId);
    const TransferMessage* message = recentMessage(m_data.messages.find(conversationId), messageId);
    if (message) {
        count(conversationId, *message);
    }
    // Only a set already gathered is kept up; a missing one is gathered whole by the next
    // mayHold().
    if (const auto ids = m_ids.find(conversationId); ids != m_ids.end()) {
        if (message) {
            ids->insert(message->id);
        } else {
            ids->remove(messageId);
        }
    }
}

QSet<QString> MessageCounts::idsOf(const MessageList& list) {
    QSet<QString> ids;
    ids.reserve(list.size());
    for (const TransferMessage& message : list) {
        ids.insert(message.id);
    }
    return ids;
}

// A no is firm as of the last settled marks, while a yes during a tally only means that the list
// has to be searched. The first question about a conversation walks its whole list; later ones are
// a hash lookup.
bool MessageCounts::mayHold(const QString& conversationId, const QString& messageId) {
    if (m_awaitingTally) {
        return true; // the lists are new: a look tells
    }
    auto ids = m_ids.find(conversationId);
    if (ids == m_ids.end()) {
        const MessageList* list = m_data.messages.find(conversationId);
        ids = m_ids.insert(conversationId, list ? idsOf(*list) : QSet<QString>());
    }
    return ids->contains(messageId);
}

// Takes ids gathered from a snapshot and adds those stored since. A set that exists already wins,
// because marks have kept it current.
void MessageCounts::adoptIds(const QString& conversationId, const MessageList& snapshot, QSet<QString> ids) {
    const MessageList* list = m_data.messages.find(conversationId);
    if (m_ids.contains(conversationId) || !list) {
        return;
    }
    // What the list holds beyond the snapshot lies where the two stopped sharing.
    const qsizetype head = snapshot.commonPrefix(*list, kGatherIdsOffLoopAt);
    // The cap keeps head and tail from overlapping in the shorter list. With a snapshot of 5000, a
    // list of 5003 and a head of 5000, the tail is 0 and the loop below reads indexes 5000 to
    // 5002.
    const qsizetype tail = std::min(snapshot.commonSuffix(*list, kGatherIdsOffLoopAt),
                                    std::min(snapshot.size(), list->size()) - head);
    if (list->size() - head - tail > kGatherIdsOffLoopAt) {
        return; // asked again, it is gathered then
    }
    for (qsizetype i = head; i < list->size() - tail; ++i) {
        ids.insert(list->at(i).id);
    }
    m_ids.insert(conversationId, std::move(ids));
}

namespace {

// The sign is 1 to add a record and -1 to take it off. The status falls into at most one of the
// three groups.
void addTo(MessageCounts::Totals& totals, const MessageCounts::Counted& counted, int sign) {
    totals.queued += counted.queued ? sign : 0;
    totals.pendingIncomingBytes += sign * counted.pendingIncomingBytes;
    if (counted.status == TransferStatus::pending) {
        totals.pending += sign;
    } else if (counted.status == TransferStatus::failed) {
        totals.failed += sign;
    } else if (MessageCounts::isRunning(counted.status)) {
        totals.running += sign;
    }
    totals.payloadBytes += sign * counted.payloadBytes;
    totals.textBytes += sign * counted.textBytes;
}

bool isEmpty(const MessageCounts::Totals& t) {
    return t.pending == 0 && t.failed == 0 && t.running == 0 && t.payloadBytes == 0 && t.queued == 0 &&
           t.pendingIncomingBytes == 0 && t.textBytes == 0;
}

} // namespace

// Adds one message's record to its conversation's sums and the overall ones, or takes it off again
// with -1. Both calls must get the same amounts, or the sums drift.
void MessageCounts::add(const QString& conversationId, const Counted& counted, int sign) {
    Totals& totals = m_totals[conversationId];
    addTo(totals, counted, sign);
    // Entries that reach zero are removed, because moveCounts() takes a present key as a sign that
    // the target is in use. The reference is dead after the removal and must not be read below.
    if (isEmpty(totals)) {
        m_totals.remove(conversationId);
    }
    if (counted.queued) {
        int& queued = m_queued[conversationId];
        queued += sign;
        if (queued <= 0) {
            m_queued.remove(conversationId);
        }
    }
    if (counted.pendingIncomingBytes != 0) {
        std::int64_t& bytes = m_pendingIncoming[conversationId];
        bytes += sign * counted.pendingIncomingBytes;
        if (bytes <= 0) {
            m_pendingIncoming.remove(conversationId);
        }
    }
    if (counted.status == TransferStatus::pending) {
        m_pending += sign;
    } else if (counted.status == TransferStatus::failed) {
        m_failed += sign;
    } else if (isRunning(counted.status)) {
        m_running += sign;
    }
    m_payloadBytes += sign * counted.payloadBytes;
    if (counted.textBytes != 0) {
        std::int64_t& text = m_textBytes[conversationId];
        text += sign * counted.textBytes;
        if (text <= 0) {
            m_textBytes.remove(conversationId);
        }
        m_allTextBytes += sign * counted.textBytes;
    }
}

void MessageCounts::forget(const QString& conversationId, const QString& messageId) {
    const auto list = m_counted.find(conversationId);
    if (list == m_counted.end()) {
        return;
    }
    const auto at = list->constFind(messageId);
    if (at == list->cend()) {
        return;
    }
    // Subtracted before the erase, since the record is read through the iterator.
    add(conversationId, at.value(), -1);
    list->erase(at);
    if (list->isEmpty()) {
        m_counted.erase(list);
    }
}

std::optional<MessageCounts::Counted> MessageCounts::countedOf(const TransferMessage& message) {
    const bool waiting = message.direction == TransferDirection::incoming && message.status == TransferStatus::pending;
    const Counted counted{message.status, payloadBytesOf(message), waiting ? inlineFileBytesOf(message) : 0,
                          textBytesOf(message),
                          message.direction == TransferDirection::outgoing && message.status == TransferStatus::queued};
    // The pending incoming bytes need no test of their own: they differ from zero only with a
    // non-empty payload, and that makes payloadBytes non-zero too.
    if (!isNotification(counted.status) && !isRunning(counted.status) && counted.payloadBytes == 0 &&
        counted.textBytes == 0 && !counted.queued) {
        return std::nullopt; // most messages: nothing to keep
    }
    return counted;
}

void MessageCounts::count(const QString& conversationId, const TransferMessage& message) {
    const std::optional<Counted> counted = countedOf(message);
    if (!counted) {
        return;
    }
    auto& list = m_counted[conversationId];
    // Without this test a repeated id would be added to the sums twice while the table keeps one
    // record, and forget() could take off only one.
    if (list.contains(message.id)) {
        return; // a repeated id counts once
    }
    list.insert(message.id, *counted);
    add(conversationId, *counted, 1);
}

// Reads nothing but the given list. As in count(), the first message with an id wins, so the
// records match the sums when adoptJoined() takes both.
MessageCounts::Tally MessageCounts::tallyOf(const MessageList& list) {
    Tally tally;
    for (const TransferMessage& message : list) {
        const std::optional<Counted> counted = countedOf(message);
        if (counted && !tally.counted.contains(message.id)) {
            tally.counted.insert(message.id, *counted);
            addTo(tally.totals, *counted, 1);
        }
    }
    return tally;
}

void MessageCounts::dropConversation(const QString& conversationId) {
    // The conversation's totals take it off the overall sums in one step, where
    // recountConversation() goes record by record. A missing entry yields zeros and changes
    // nothing.
    const Totals totals = m_totals.take(conversationId);
    m_pending -= totals.pending;
    m_failed -= totals.failed;
    m_running -= totals.running;
    m_payloadBytes -= totals.payloadBytes;
    m_allTextBytes -= totals.textBytes;
    m_queued.remove(conversationId);
    m_pendingIncoming.remove(conversationId);
    m_textBytes.remove(conversationId);
    QSet<QString> ids = m_ids.take(conversationId);
    QHash<QString, Counted> counted = m_counted.take(conversationId);
    if (ids.size() + counted.size() >= kFreeOffLoopFrom) {
        // A long conversation's tables take milliseconds to free: a join drops two of them at once.
        (void)QtConcurrent::run([ids = std::move(ids), counted = std::move(counted)]() {});
    }
}

// The snapshot is the joined list the tally was gathered from. Both conversations' old sums go
// first; the target then gets the tally plus what was stored after the snapshot.
void MessageCounts::adoptJoined(const QString& from, const QString& to, const MessageList& snapshot, Tally tally) {
    if (m_awaitingTally) {
        // The history's tally was taken before the join: both are counted again once it is in.
        m_sinceTally.conversations.insert(from);
        m_sinceTally.conversations.insert(to);
    }
    dropConversation(from);
    dropConversation(to);
    const MessageList* list = m_data.messages.find(to);
    // The list must be at least as long as the snapshot and share its beginning, up to one chunk
    // short of the snapshot's end. Otherwise the tally may describe other messages.
    if (!list || list->size() < snapshot.size() || list->commonPrefix(snapshot, 0) < snapshot.size() - MessageList::kChunkSize) {
        recountConversation(to); // not the list the tally was gathered from
        return;
    }
    const Totals& t = tally.totals;
    m_pending += t.pending;
    m_failed += t.failed;
    m_running += t.running;
    m_payloadBytes += t.payloadBytes;
    m_allTextBytes += t.textBytes;
    // Zero amounts get no entry, the same rule add() keeps.
    if (t.queued > 0) {
        m_queued.insert(to, t.queued);
    }
    if (t.pendingIncomingBytes > 0) {
        m_pendingIncoming.insert(to, t.pendingIncomingBytes);
    }
    if (t.textBytes > 0) {
        m_textBytes.insert(to, t.textBytes);
    }
    if (!isEmpty(t)) {
        m_totals.insert(to, t);
    }
    if (!tally.counted.isEmpty()) {
        m_counted.insert(to, std::move(tally.counted));
    }
    // With a snapshot of 500 and a list of 502, indexes 500 and 501 are counted here; an id the
    // tally already has a record for is skipped by count().
    for (qsizetype i = snapshot.size(); i < list->size(); ++i) {
        count(to, list->at(i)); // stored since the join was built
    }
}

// Walks the kept records instead of the history, so its cost follows the messages that count. The
// keys come in hash order, not by time.
QList<MessageCounts::Key> MessageCounts::notifying() const {
    QList<Key> out;
    for (auto conversation = m_counted.cbegin(); conversation != m_counted.cend(); ++conversation) {
        for (auto message = conversation->cbegin(); message != conversation->cend(); ++message) {
            if (isNotification(message.value().status)) {
                out.append({conversation.key(), message.key()});
            }
        }
    }
    return out;
}
