/*
 * Keeps a long message list as two parallel arrays, the chunks and the running end index of each,
 * and turns a list index into a chunk and an offset by looking at the ends. An edit in the middle
 * changes one chunk, recounts the ends from there, then drops or splits that chunk, in this order
 * since the last step reads the ends. No chunk stays empty, which the iterators rely on. Chunks
 * are implicitly shared, so the comparisons recognise untouched ones by their data pointer.
 */
#include "state/history/message_list.h"

#include <QSet>

MessageList::MessageList(std::initializer_list<TransferMessage> messages) {
    for (const TransferMessage& message : messages) {
        append(message);
    }
}

MessageList::MessageList(const QList<TransferMessage>& messages) {
    for (const TransferMessage& message : messages) {
        append(message);
    }
}

qsizetype MessageList::chunkOf(qsizetype i) const {
    Q_ASSERT(i >= 0 && i < size());
    // Chunks are full but the last one until a message is inserted or removed in the middle.
    const qsizetype guess = i / kChunkSize;
    if (guess < m_chunks.size() && chunkStart(guess) <= i && i < m_ends.at(guess)) {
        return guess;
    }
    // With ends 256, 300 and 556, index 300 guesses chunk 1, whose range stops at 299, so the
    // search takes the first end greater than 300 and gives chunk 2.
    return std::upper_bound(m_ends.cbegin(), m_ends.cend(), i) - m_ends.cbegin();
}

const TransferMessage& MessageList::at(qsizetype i) const {
    const qsizetype chunk = chunkOf(i);
    return m_chunks.at(chunk).at(i - chunkStart(chunk));
}

TransferMessage& MessageList::operator[](qsizetype i) {
    const qsizetype chunk = chunkOf(i);
    return m_chunks[chunk][i - chunkStart(chunk)];
}

MessageList::const_iterator MessageList::iteratorAt(qsizetype i) const {
    if (i >= size()) {
        return end();
    }
    const qsizetype chunk = chunkOf(i);
    return const_iterator(this, i, chunk, i - chunkStart(chunk));
}

MessageList::const_iterator& MessageList::const_iterator::operator++() {
    ++m_index;
    // Leaving the last chunk gives chunk m_chunks.size() and offset 0, the same position end()
    // has, so operator-- can step back from it.
    if (++m_offset >= m_list->m_chunks.at(m_chunk).size()) {
        ++m_chunk;
        m_offset = 0;
    }
    return *this;
}

MessageList::const_iterator& MessageList::const_iterator::operator--() {
    --m_index;
    if (m_offset == 0) {
        --m_chunk;
        m_offset = m_list->m_chunks.at(m_chunk).size() - 1;
    } else {
        --m_offset;
    }
    return *this;
}

void MessageList::append(TransferMessage message) {
    if (m_chunks.isEmpty() || m_chunks.constLast().size() >= kChunkSize) {
        m_chunks.append(Chunk());
        // A list this long grows on: its chunks take their size at once, with no room to spare.
        if (m_chunks.size() > 1) {
            m_chunks.last().reserve(kChunkSize);
        }
        // The new chunk starts out ending where the list ends, so the increment below is right for
        // an old chunk and a new one.
        m_ends.append(size());
    }
    m_chunks.last().append(std::move(message));
    ++m_ends.last();
}

void MessageList::append(const MessageList& other) {
    if (isEmpty()) {
        *this = other; // shares every chunk
        return;
    }
    for (const TransferMessage& message : other) {
        append(message);
    }
}

void MessageList::insert(qsizetype i, TransferMessage message) {
    if (i >= size()) {
        append(std::move(message));
        return;
    }
    const qsizetype chunk = chunkOf(i);
    m_chunks[chunk].insert(i - chunkStart(chunk), std::move(message));
    recountFrom(chunk);
    tidy(chunk);
}

void MessageList::removeAt(qsizetype i) {
    const qsizetype chunk = chunkOf(i);
    m_chunks[chunk].removeAt(i - chunkStart(chunk));
    recountFrom(chunk);
    tidy(chunk);
}

void MessageList::clear() {
    m_chunks.clear();
    m_ends.clear();
}

void MessageList::recountFrom(qsizetype chunk) {
    // Goes upwards because each start is read from the end before it, which must already be
    // corrected.
    for (qsizetype c = chunk; c < m_chunks.size(); ++c) {
        const qsizetype end = chunkStart(c) + m_chunks.at(c).size();
        if (m_ends.at(c) != end) {
            m_ends[c] = end;
        }
    }
}

void MessageList::tidy(qsizetype chunk) {
    if (m_chunks.at(chunk).isEmpty()) {
        // The recount has made this chunk's end equal its start, so both entries can go without
        // touching the later ends.
        m_chunks.removeAt(chunk);
        m_ends.removeAt(chunk);
        return;
    }
    if (m_chunks.at(chunk).size() > 2 * kChunkSize) {
        // A chunk of 513 starting at 0 splits into 256 and 257; the new end 256 goes in front of
        // the old 513, which then belongs to the tail.
        Chunk tail = m_chunks.at(chunk).mid(kChunkSize);
        m_chunks[chunk].resize(kChunkSize);
        m_chunks.insert(chunk + 1, std::move(tail));
        m_ends.insert(chunk, chunkStart(chunk) + kChunkSize);
    }
}

QList<TransferMessage> MessageList::toList() const {
    QList<TransferMessage> out;
    out.reserve(size());
    for (const Chunk& chunk : m_chunks) {
        out.append(chunk);
    }
    return out;
}

bool MessageList::operator==(const MessageList& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

qsizetype MessageList::messagesSharedWith(const MessageList& other) const {
    QSet<const TransferMessage*> theirs;
    for (const Chunk& chunk : other.m_chunks) {
        theirs.insert(chunk.constData());
    }
    qsizetype shared = 0;
    for (const Chunk& chunk : m_chunks) {
        if (theirs.contains(chunk.constData())) {
            shared += chunk.size();
        }
    }
    return shared;
}

qsizetype MessageList::commonPrefix(const MessageList& other, qsizetype compareAtMost) const {
    const qsizetype most = std::min(size(), other.size());
    qsizetype alike = 0;
    for (qsizetype c = 0; c < m_chunks.size() && c < other.m_chunks.size(); ++c) {
        const Chunk& mine = m_chunks.at(c);
        const Chunk& theirs = other.m_chunks.at(c);
        if (mine.constData() != theirs.constData() || mine.size() != theirs.size()) {
            break;
        }
        alike += mine.size();
    }
    // After an edit in place at 300 in a list of 600, chunk 0 is still shared, so 256 messages are
    // passed whole and 44 compared to reach 300; with a compareAtMost of 10 the answer is 266, a
    // lower bound.
    const qsizetype limit = std::min(most, alike + compareAtMost);
    while (alike < limit && at(alike) == other.at(alike)) {
        ++alike;
    }
    return alike;
}

qsizetype MessageList::commonSuffix(const MessageList& other, qsizetype compareAtMost) const {
    const qsizetype most = std::min(size(), other.size());
    qsizetype alike = 0;
    // Chunks pair up from the back, so a list with one more chunk in front still matches. For
    // equal lists this count and commonPrefix can both cover everything, so the two may overlap.
    for (qsizetype c = m_chunks.size() - 1, d = other.m_chunks.size() - 1; c >= 0 && d >= 0; --c, --d) {
        const Chunk& mine = m_chunks.at(c);
        const Chunk& theirs = other.m_chunks.at(d);
        if (mine.constData() != theirs.constData() || mine.size() != theirs.size()) {
            break;
        }
        alike += mine.size();
    }
    alike = std::min(alike, most);
    const qsizetype limit = std::min(most, alike + compareAtMost);
    while (alike < limit && at(size() - 1 - alike) == other.at(other.size() - 1 - alike)) {
        ++alike;
    }
    return alike;
}
