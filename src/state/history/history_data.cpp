/*
 * Keeps the registry of conversations and turns the whole history into one JSON object.
 * Registration and lookups go through a set that mirrors the ordered id list, so that a lookup
 * need not scan it. Saving walks the messages first and the registry after them, leaves out ids
 * that are not valid conversation ids, and hands the text to a sink in pieces; the in-memory form
 * is the same walk with a sink that appends to one buffer.
 */
#include "state/history/history_data.h"

#include "utils/json_file.h"

namespace {
constexpr qsizetype kTypicalMessageBytes = 400; // a first guess for the output buffer, not a limit
}

bool isValidConversationId(const QString& id, const QString& localPeerId) {
    const QString trimmed = id.trimmed();
    return !trimmed.isEmpty() && id != QLatin1String("unknown") && id != localPeerId;
}

void HistoryData::addConversation(const QString& id, const QString& localPeerId, std::optional<DateTime> createdAt,
                                  const DateTime& now) {
    if (!isValidConversationId(id, localPeerId)) {
        return;
    }
    registerConversationId(id);
    const DateTime time = createdAt.value_or(now);
    const DateTime* known = conversationCreatedAt.find(id);
    if (!known || time < *known) {
        conversationCreatedAt.insert(id, time);
    }
}

const QSet<QString>& HistoryData::conversationIndex() const {
    // The size starts at -1, which no list has, so the first lookup builds the index even for an
    // empty list. A const call can write the index here, so one object must not be queried from
    // two threads at once.
    if (m_indexedSize != conversationIds.size() || m_indexedBuffer != conversationIds.constData()) {
        m_conversationIndex = QSet<QString>(conversationIds.cbegin(), conversationIds.cend());
        m_indexedBuffer = conversationIds.constData();
        m_indexedSize = conversationIds.size();
    }
    return m_conversationIndex;
}

bool HistoryData::hasConversation(const QString& id) const {
    return conversationIndex().contains(id);
}

bool HistoryData::registerConversationId(const QString& id) {
    if (conversationIndex().contains(id)) {
        return false;
    }
    conversationIds.append(id);
    m_conversationIndex.insert(id);
    // The append may have moved the list to a new buffer. Without taking its address and size
    // again, the next lookup could rebuild the whole set, and so on for each id registered.
    m_indexedBuffer = conversationIds.constData();
    m_indexedSize = conversationIds.size();
    return true;
}

bool HistoryData::unregisterConversationId(const QString& id) {
    if (!conversationIndex().contains(id)) {
        return false;
    }
    conversationIds.removeOne(id);
    m_conversationIndex.remove(id);
    m_indexedBuffer = conversationIds.constData();
    m_indexedSize = conversationIds.size();
    return true;
}

void HistoryData::backfillCreatedAt(const DateTime& now) {
    for (const QString& id : conversationIds) {
        if (conversationCreatedAt.contains(id)) {
            continue;
        }
        // Lists are in insertion order, not time order, so the first message need not be the
        // earliest and all are compared.
        std::optional<DateTime> earliest;
        if (const auto* list = messages.find(id)) {
            for (const auto& message : *list) {
                if (!earliest || message.timestamp < *earliest) {
                    earliest = message.timestamp;
                }
            }
        }
        conversationCreatedAt.insert(id, earliest.value_or(now));
    }
}

qsizetype HistoryData::messageCount() const {
    qsizetype count = 0;
    for (const QString& id : messages.keys()) {
        count += messages.find(id)->size();
    }
    return count;
}

QByteArray HistoryData::toBytes(const QString& localPeerId, const QStringList& conversationOrder) const {
    QByteArray out;
    out.reserve(messageCount() * kTypicalMessageBytes);
    writeBytes(
        [&out](QByteArrayView piece) {
            out.append(piece);
            return true;
        },
        localPeerId, conversationOrder);
    return out;
}

bool HistoryData::writeBytes(const std::function<bool(QByteArrayView piece)>& sink, const QString& localPeerId,
                             const QStringList& conversationOrder) const {
    QByteArray out;
    // A piece is passed on only after the message that crosses the limit is in it. The extra
    // quarter (1,310,720 bytes in all) leaves room for that overshoot; a larger message makes the
    // buffer grow.
    out.reserve(kWritePieceBytes + kWritePieceBytes / 4);
    const auto pass = [&] {
        // The piece is a view of `out`, whose bytes are overwritten after this call, so a sink
        // must copy or write them before it returns.
        const bool ok = sink(out);
        out.resize(0); // keeps its capacity
        return ok;
    };
    out.append("{\"messages\":[");
    bool first = true;
    for (const QString& id : messages.keys()) {
        if (!isValidConversationId(id, localPeerId)) {
            continue;
        }
        // The list names the conversation: a moved list's messages may not have taken its id yet.
        const std::string contactId = toStd(id);
        for (const auto& message : *messages.find(id)) {
            // One flag spans all conversations, since their messages share one array: the first
            // message of a second list needs a comma too.
            if (!first) {
                out.append(',');
            }
            first = false;
            nlohmann::ordered_json stored = message.toJson();
            if (message.contactId != id) {
                stored["contactId"] = contactId;
            }
            out.append(dumpJsonBytes(stored));
            if (out.size() >= kWritePieceBytes && !pass()) {
                return false;
            }
        }
    }
    nlohmann::ordered_json conversations = nlohmann::ordered_json::array();
    // A given order replaces the registered list rather than sorting it: an id missing from it is
    // not written here, though its messages above are.
    for (const QString& id : conversationOrder.isEmpty() ? conversationIds : conversationOrder) {
        if (isValidConversationId(id, localPeerId)) {
            conversations.push_back(toStd(id));
        }
    }
    out.append("],\"conversations\":");
    out.append(dumpJsonBytes(conversations));
    nlohmann::ordered_json devices = nlohmann::ordered_json::object();
    for (const QString& id : stableDeviceIds.keys()) {
        const QString& value = *stableDeviceIds.find(id);
        if (isValidConversationId(id, localPeerId) && !value.trimmed().isEmpty()) {
            devices[toStd(id)] = toStd(value);
        }
    }
    out.append(",\"stableDeviceIds\":");
    out.append(dumpJsonBytes(devices));
    nlohmann::ordered_json created = nlohmann::ordered_json::object();
    for (const QString& id : conversationCreatedAt.keys()) {
        if (isValidConversationId(id, localPeerId)) {
            created[toStd(id)] = toStd(conversationCreatedAt.find(id)->toIso8601());
        }
    }
    out.append(",\"conversationCreatedAt\":");
    out.append(dumpJsonBytes(created));
    if (!receipts.isEmpty()) {
        out.append(",\"receivedAt\":");
        out.append(dumpJsonBytes(receipts.toJson()));
    }
    out.append('}');
    // What is left since the last full piece goes out here with the closing brace, so a walk that
    // gets this far calls the sink at least once, even for an empty history.
    return pass();
}
