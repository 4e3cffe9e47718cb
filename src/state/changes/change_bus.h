#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <utility>

#include "state/changes/state_changes.h"

// The state's change notifications, coalesced: whatever is marked between two frames is announced
// once, with the union of its flags and the messages and conversations it named. Listeners read
// the sets only while `changes()` is being emitted.
class ChangeBus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangeBus)

public:
    static constexpr int kFrameMs = 16; // one announcement per frame at 60 Hz

    explicit ChangeBus(QObject* parent = nullptr);

    void mark(StateChanges what);
    // One message was added, removed or changed (its status or fields; the counts may follow).
    void markMessage(const QString& conversationId, const QString& messageId);
    // Only the byte count of a running transfer moved.
    void markProgress(const QString& conversationId, const QString& messageId);
    // A conversation's whole list was replaced (a deletion, a merge).
    void markConversation(const QString& conversationId);
    // The same, with what is counted already brought up to the new list: only the screens take it.
    void markConversationCounted(const QString& conversationId);
    // One conversation's list went to another id that had none, its messages unchanged but for
    // that id: the screens take both lists again, what is counted moves with it.
    void markConversationMoved(const QString& from, const QString& to);
    // Every list may have changed (the history was loaded or replaced).
    void markAllMessages();
    // Announces what waits now instead of at the next frame.
    void flush();
    // Ends every announcement (the state went).
    void stop();

    // Valid while `changes()` is emitted.
    StateChanges current() const { return m_current.what; }
    bool allMessages() const { return m_current.allMessages; }
    const QSet<QString>& conversations() const { return m_current.conversations; }
    // Messages named by conversation; `progress` holds those of which only the byte count moved.
    const QHash<QString, QSet<QString>>& messages() const { return m_current.messages; }
    const QHash<QString, QSet<QString>>& progress() const { return m_current.progress; }
    // Whether anything of this conversation's list changed (beyond progress).
    bool touches(const QString& conversationId) const;
    int announcements() const { return m_announcements; }

    // What was marked of the messages since the last call (also before any announcement): what the
    // state derives from the history follows each mark once, whenever it is asked.
    struct Marks {
        bool allMessages = false;
        QSet<QString> conversations;
        QHash<QString, QSet<QString>> messages;
        QList<std::pair<QString, QString>> moves; // (from, to), in order
    };
    Marks takeMarks() { return std::exchange(m_marks, Marks{}); }

signals:
    void changes(StateChanges what);
    // Before listeners hear of it: the state brings what it derives (counts) up to date.
    void aboutToAnnounce();

private:
    struct Batch {
        StateChanges what;
        bool allMessages = false;
        QSet<QString> conversations;
        QHash<QString, QSet<QString>> messages;
        QHash<QString, QSet<QString>> progress;
    };
    void schedule();

    QTimer m_timer;
    Batch m_next;
    Batch m_current;
    Marks m_marks;
    bool m_stopped = false;
    bool m_announcing = false;
    int m_announcements = 0;
};
