/*
 * Gathers marks in two stores and announces one of them on a timer. m_next holds what the next
 * announcement tells listeners; m_marks holds what takeMarks() hands out and gets only marks that
 * may change what is counted. The first mark starts the timer; flush() then moves m_next to
 * m_current, emits aboutToAnnounce() and changes(), and empties m_current again.
 */
#include "state/changes/change_bus.h"

#include <utility>

ChangeBus::ChangeBus(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, &ChangeBus::flush);
}

void ChangeBus::schedule() {
    // A running timer is left alone, so a stream of marks cannot put the announcement off: marks
    // at 0, 10 and 15 ms share the one due at about 16 ms.
    if (!m_stopped && !m_timer.isActive()) {
        m_timer.start();
    }
}

void ChangeBus::mark(StateChanges what) {
    m_next.what |= what;
    schedule();
}

void ChangeBus::markMessage(const QString& conversationId, const QString& messageId) {
    m_next.what |= StateChange::messages | StateChange::counts;
    if (!m_next.allMessages) {
        m_next.messages[conversationId].insert(messageId);
    }
    if (!m_marks.allMessages) {
        m_marks.messages[conversationId].insert(messageId);
    }
    schedule();
}

void ChangeBus::markProgress(const QString& conversationId, const QString& messageId) {
    m_next.what |= StateChange::progress;
    if (!m_next.allMessages) {
        m_next.progress[conversationId].insert(messageId);
    }
    schedule();
}

void ChangeBus::markConversation(const QString& conversationId) {
    m_next.what |= StateChange::messages | StateChange::counts | StateChange::contacts;
    if (!m_next.allMessages) {
        m_next.conversations.insert(conversationId);
    }
    if (!m_marks.allMessages) {
        m_marks.conversations.insert(conversationId);
    }
    schedule();
}

void ChangeBus::markConversationCounted(const QString& conversationId) {
    // m_marks stays untouched, or the next takeMarks() would have the list counted a second time.
    m_next.what |= StateChange::messages | StateChange::counts | StateChange::contacts;
    if (!m_next.allMessages) {
        m_next.conversations.insert(conversationId);
    }
    schedule();
}

void ChangeBus::markConversationMoved(const QString& from, const QString& to) {
    m_next.what |= StateChange::messages | StateChange::counts | StateChange::contacts;
    if (!m_next.allMessages) {
        m_next.conversations.insert(from);
        m_next.conversations.insert(to);
    }
    if (!m_marks.allMessages) {
        m_marks.moves.append({from, to});
    }
    schedule();
}

void ChangeBus::markAllMessages() {
    m_next.what |= StateChange::messages | StateChange::progress | StateChange::counts | StateChange::contacts;
    m_next.allMessages = true;
    // The sets would name a part of what changed: every list is read again anyway.
    m_next.conversations.clear();
    m_next.messages.clear();
    m_next.progress.clear();
    m_marks = Marks{};
    m_marks.allMessages = true;
    schedule();
}

bool ChangeBus::touches(const QString& conversationId) const {
    return m_current.allMessages || m_current.conversations.contains(conversationId) ||
           m_current.messages.contains(conversationId);
}

void ChangeBus::flush() {
    m_timer.stop();
    if (m_stopped || !m_next.what) {
        return;
    }
    // A nested announcement would replace m_current while the outer one's listeners still read it.
    if (m_announcing) {
        schedule(); // a listener asked: what it marked goes out with the next frame
        return;
    }
    // Swapped out before the signals, so what a listener marks meanwhile lands in a fresh m_next
    // instead of being cleared with m_current.
    m_current = std::exchange(m_next, Batch{});
    ++m_announcements;
    m_announcing = true;
    emit aboutToAnnounce();
    emit changes(m_current.what);
    m_announcing = false;
    m_current = Batch{};
}

void ChangeBus::stop() {
    m_stopped = true;
    m_timer.stop();
    m_next = Batch{};
    m_marks = Marks{};
}
