#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <any>
#include <deque>
#include <functional>
#include <memory>

#include "state/history/message_list.h"

class QThreadPool;
struct HistoryData;

// Gives a conversation's list to another id, or joins two lists into one, at a bounded cost to
// the event loop whatever the lists hold. A moved list goes to its new id at once and its
// messages take the id a few chunks a turn (what is stored takes the list's id meanwhile). Two
// lists are joined on a worker from copies that share their chunks; the joined list replaces both
// only when neither changed meanwhile, or when all the kept one gained was appended (it is then
// appended to the joined list too); else the lists are joined again from what they hold now. A
// move or join asked while a join is under way waits behind it, so they end in the order asked.
class ConversationListMoves final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConversationListMoves)

public:
    // Messages given their new id per turn of the loop: a few chunks, each copied at most once.
    static constexpr qsizetype kNamedPerTurn = 4 * MessageList::kChunkSize;

    // What else is gathered from a joined list on the join's worker (it runs there: copies only).
    using Gather = std::function<std::any(const MessageList& joined)>;
    // Hears of two lists made one: `built` is the joined list as the worker built it (the list now
    // holds it and, after it, what was stored since), `gathered` what `gather` made of it.
    using Joined = std::function<void(const QString& from, const QString& to, const MessageList& built,
                                      std::any gathered)>;

    // `moved` hears of a list given to an id that had none, `joined` of two lists made one.
    ConversationListMoves(HistoryData& data, std::function<void(const QString&, const QString&)> moved, Joined joined,
                          Gather gather = {}, QObject* parent = nullptr);
    ~ConversationListMoves() override;

    void move(const QString& from, const QString& to);
    // Both ids' lists made one under `to` (the same as a move when `to` has none).
    void join(const QString& from, const QString& to);
    // One pass over two lists, each kept in its order, every message naming `to`; on equal times
    // the kept list's message goes first, and a message of `moving` whose id the kept list has
    // (or that came before in `moving`) is dropped.
    static MessageList joinByTime(const MessageList& kept, const MessageList& moving, const QString& to);
    // Nothing is waiting: every list is where it was asked to go and every message names its list.
    bool idle() const { return m_ops.empty() && m_naming.empty(); }

signals:
    void settled();

private:
    struct Op {
        QString from;
        QString to;
    };
    struct Naming {
        QString id;
        qsizetype next = 0;
        bool renamed = false; // this pass gave an id: one more finds what a removal moved behind it
    };
    struct Running;
    struct Built {
        MessageList list;
        std::any gathered;
    };

    void ask(Op op);
    void runNext();
    void moveNow(const QString& from, const QString& to);
    void startJoin(const MessageList& kept, const MessageList& moving);
    void joinEnded(const std::shared_ptr<Running>& running, Built built);
    void nameLater(const QString& id);
    void nameSome();
    void checkSettled();

    HistoryData& m_data;
    std::function<void(const QString&, const QString&)> m_moved;
    Joined m_joined;
    Gather m_gather;
    std::deque<Op> m_ops; // the front one is a join under way
    std::shared_ptr<Running> m_running;
    std::deque<Naming> m_naming;
    QTimer m_namingTimer;
    std::unique_ptr<QThreadPool> m_pool;
};
