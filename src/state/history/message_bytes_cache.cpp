/*
 * Reuses a message's JSON from the previous pass when conversation, id and content match,
 * otherwise dumps it anew; the returned reference holds only until the next call.
 */
#include "state/history/message_bytes_cache.h"

#include "utils/json_file.h"

const QByteArray& MessageBytesCache::bytesFor(const QString& conversationId, const TransferMessage& message) {
    const QString key = conversationId + QChar(u'\n') + message.id;
    const auto known = m_previous.constFind(key);
    if (known != m_previous.cend() && known->message == message) {
        return m_current.insert(key, *known)->bytes;
    }
    return m_current.insert(key, Entry{message, dumpJsonBytes(message.toJson())})->bytes;
}

void MessageBytesCache::endPass() {
    m_previous = std::move(m_current);
    m_current = {};
}
