#pragma once

#include <QList>
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "models/transfer_message.h"

// One conversation's messages, in order, held in chunks that are shared apart. A copy (a save's
// snapshot, a screen's) costs two pointers; a write while a copy is held copies the chunk it
// touches and the index of chunks, never the whole conversation. Iteration and reads never copy.
class MessageList {
public:
    // Messages per chunk: what one write copies at most while a snapshot shares the list.
    static constexpr qsizetype kChunkSize = 256;

    using value_type = TransferMessage;
    using size_type = qsizetype;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TransferMessage;
        using difference_type = qsizetype;
        using pointer = const TransferMessage*;
        using reference = const TransferMessage&;

        const_iterator() = default;
        reference operator*() const { return m_list->m_chunks.at(m_chunk).at(m_offset); }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++();
        const_iterator& operator--();
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --*this;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            *this = m_list->iteratorAt(m_index + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.m_index - b.m_index;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_index <=> b.m_index; }
        // The position in the list.
        qsizetype index() const { return m_index; }

    private:
        friend class MessageList;
        const_iterator(const MessageList* list, qsizetype index, qsizetype chunk, qsizetype offset)
            : m_list(list), m_index(index), m_chunk(chunk), m_offset(offset) {}
        const MessageList* m_list = nullptr;
        qsizetype m_index = 0;
        qsizetype m_chunk = 0;
        qsizetype m_offset = 0;
    };
    using iterator = const_iterator; // writes go through operator[] or replace, one message at a time
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    MessageList() = default;
    MessageList(std::initializer_list<TransferMessage> messages);
    // From a plain list, chunk by chunk (a plain list can stand where a conversation's list is set).
    MessageList(const QList<TransferMessage>& messages); // NOLINT(google-explicit-constructor)

    qsizetype size() const { return m_ends.isEmpty() ? 0 : m_ends.constLast(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }

    const TransferMessage& at(qsizetype i) const;
    const TransferMessage& operator[](qsizetype i) const { return at(i); }
    // The message to change in place: only its chunk stops being shared.
    TransferMessage& operator[](qsizetype i);
    void replace(qsizetype i, TransferMessage message) { (*this)[i] = std::move(message); }
    const TransferMessage& first() const { return at(0); }
    const TransferMessage& last() const { return at(size() - 1); }
    TransferMessage& first() { return (*this)[0]; }
    TransferMessage& last() { return (*this)[size() - 1]; }
    const TransferMessage& constFirst() const { return first(); }
    const TransferMessage& constLast() const { return last(); }

    void append(TransferMessage message);
    void append(const MessageList& other);
    void prepend(TransferMessage message) { insert(0, std::move(message)); }
    void insert(qsizetype i, TransferMessage message);
    void removeAt(qsizetype i);
    void removeFirst() { removeAt(0); }
    void removeLast() { removeAt(size() - 1); }
    // Removes every message the predicate holds for; only the chunks that lose one are copied.
    template <typename Predicate> qsizetype removeIf(Predicate pred);
    void clear();
    void reserve(qsizetype) {} // chunks grow as messages come

    const_iterator begin() const { return iteratorAt(0); }
    const_iterator end() const { return const_iterator(this, size(), m_chunks.size(), 0); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const { return rbegin(); }
    const_reverse_iterator crend() const { return rend(); }

    QList<TransferMessage> toList() const;
    // Stays the same while the list is written in place and nothing else shares it.
    const void* identity() const { return m_chunks.constData(); }
    bool operator==(const MessageList& other) const;

    // Messages this list and `other` still share (held in the same chunks): a copy shares all of
    // them until one of the two is written.
    qsizetype messagesSharedWith(const MessageList& other) const;
    // How many messages at the start (the end) of both lists are alike: chunks the two still
    // share are passed whole, and past them at most `compareAtMost` messages are compared, so a
    // screen finds what an edit changed without a pass over the conversation.
    qsizetype commonPrefix(const MessageList& other, qsizetype compareAtMost) const;
    qsizetype commonSuffix(const MessageList& other, qsizetype compareAtMost) const;

private:
    using Chunk = QList<TransferMessage>;

    // The chunk that holds message i.
    qsizetype chunkOf(qsizetype i) const;
    qsizetype chunkStart(qsizetype chunk) const { return chunk == 0 ? 0 : m_ends.at(chunk - 1); }
    const_iterator iteratorAt(qsizetype i) const;
    void recountFrom(qsizetype chunk);
    // Drops a chunk left empty and splits one grown past twice the chunk size.
    void tidy(qsizetype chunk);

    QList<Chunk> m_chunks;
    QList<qsizetype> m_ends; // m_ends[c]: the index after chunk c's last message
};

template <typename Predicate> qsizetype MessageList::removeIf(Predicate pred) {
    const qsizetype before = size();
    qsizetype changedFrom = -1;
    for (qsizetype c = 0; c < m_chunks.size();) {
        const Chunk& chunk = m_chunks.at(c);
        const bool any = std::any_of(chunk.cbegin(), chunk.cend(), [&](const TransferMessage& m) { return pred(m); });
        if (!any) {
            ++c;
            continue;
        }
        m_chunks[c].removeIf([&](const TransferMessage& m) { return pred(m); });
        if (changedFrom < 0) {
            changedFrom = c;
        }
        if (m_chunks.at(c).isEmpty()) {
            m_chunks.removeAt(c);
            m_ends.removeAt(c);
        } else {
            ++c;
        }
    }
    if (changedFrom >= 0) {
        recountFrom(changedFrom);
    }
    return before - size();
}
