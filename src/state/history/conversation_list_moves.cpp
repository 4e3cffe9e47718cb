#include "state/history/conversation_list_moves.h"

#include <QFutureWatcher>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <array>
#include <utility>

#include "state/history/history_data.h"

namespace {

// A worker that has been idle this long ends; joins are rare.
constexpr int kPoolExpiryMs = 5000;

// Past the chunks the two share, the messages compared to tell that a list only gained messages
// at its end: the kept copy's last chunk, which an append copies.
constexpr qsizetype kAppendCompareAtMost = 2 * MessageList::kChunkSize;

bool unchangedSince(const MessageList& now, const MessageList& then) {
    return now.size() == then.size() && now.commonPrefix(then, 0) == now.size();
}

} // namespace

struct ConversationListMoves::Running {
    QString from;
    QString to;
    MessageList kept;
    MessageList moving;
};

ConversationListMoves::ConversationListMoves(HistoryData& data,
                                             std::function<void(const QString&, const QString&)> moved, Joined joined,
                                             Gather gather, QObject* parent)
    : QObject(parent), m_data(data), m_moved(std::move(moved)), m_joined(std::move(joined)),
      m_gather(std::move(gather)), m_pool(std::make_unique<QThreadPool>()) {
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(kPoolExpiryMs);
    m_namingTimer.setSingleShot(true);
    m_namingTimer.setInterval(0);
    connect(&m_namingTimer, &QTimer::timeout, this, &ConversationListMoves::nameSome);
}

ConversationListMoves::~ConversationListMoves() = default;

MessageList ConversationListMoves::joinByTime(const MessageList& kept, const MessageList& moving, const QString& to) {
    QSet<QString> ids;
    ids.reserve(kept.size());
    for (const TransferMessage& message : kept) {
        ids.insert(message.id);
    }
    const auto named = [&](const TransferMessage& message) {
        TransferMessage copy = message;
        copy.contactId = to;
        return copy;
    };
    MessageList joined;
    auto k = kept.begin();
    auto m = moving.begin();
    while (k != kept.end() || m != moving.end()) {
        if (m != moving.end() && ids.contains(m->id)) {
            ++m;
            continue;
        }
        const bool takeKept = m == moving.end() || (k != kept.end() && !(m->timestamp < k->timestamp));
        if (takeKept) {
            joined.append(named(*k++));
        } else {
            ids.insert(m->id); // the same id twice in the moving list is kept once
            joined.append(named(*m++));
        }
    }
    return joined;
}

void ConversationListMoves::move(const QString& from, const QString& to) {
    ask(Op{from, to});
}

void ConversationListMoves::join(const QString& from, const QString& to) {
    ask(Op{from, to});
}

void ConversationListMoves::ask(Op op) {
    m_ops.push_back(std::move(op));
    if (m_ops.size() == 1) {
        runNext();
    }
}

void ConversationListMoves::runNext() {
    while (!m_ops.empty()) {
        const Op& op = m_ops.front();
        const MessageList* from = m_data.messages.find(op.from);
        if (op.from == op.to || !from || from->isEmpty()) {
            m_ops.pop_front(); // nothing (left) to move
            continue;
        }
        const MessageList* to = m_data.messages.find(op.to);
        if (!to || to->isEmpty()) {
            moveNow(op.from, op.to);
            m_ops.pop_front();
            continue;
        }
        startJoin(*to, *from);
        return;
    }
    checkSettled();
}

void ConversationListMoves::moveNow(const QString& from, const QString& to) {
    m_data.messages.insert(to, m_data.messages.take(from));
    nameLater(to);
    if (m_moved) {
        m_moved(from, to);
    }
}

void ConversationListMoves::startJoin(const MessageList& kept, const MessageList& moving) {
    const Op& op = m_ops.front();
    auto running = std::make_shared<Running>(Running{op.from, op.to, kept, moving});
    m_running = running;
    auto* watcher = new QFutureWatcher<Built>(this);
    connect(watcher, &QFutureWatcher<Built>::finished, this, [this, watcher, running] {
        watcher->deleteLater();
        joinEnded(running, watcher->future().takeResult());
    });
    // The copies share the lists' chunks: the worker only reads them, a write on the loop copies.
    watcher->setFuture(QtConcurrent::run(m_pool.get(), [running, gather = m_gather] {
        Built built{joinByTime(running->kept, running->moving, running->to), {}};
        if (gather) {
            built.gathered = gather(built.list);
        }
        return built;
    }));
}

void ConversationListMoves::joinEnded(const std::shared_ptr<Running>& running, Built built) {
    if (running != m_running) {
        return;
    }
    m_running.reset();
    const MessageList* from = m_data.messages.find(running->from);
    const MessageList* to = m_data.messages.find(running->to);
    const bool fromSame = from && unchangedSince(*from, running->moving);
    MessageList joined = built.list; // shares the built one's chunks until appended to
    bool swap = fromSame && to && unchangedSince(*to, running->kept);
    if (fromSame && to && !swap && to->size() > running->kept.size() &&
        to->commonPrefix(running->kept, kAppendCompareAtMost) == running->kept.size()) {
        // Stored meanwhile: newer than anything joined, and naming `to` already.
        for (qsizetype i = running->kept.size(); i < to->size(); ++i) {
            joined.append(to->at(i));
        }
        swap = true;
    }
    if (!swap) {
        runNext(); // joined again from what the two hold now
        return;
    }
    // The lists as they were are let go on the worker: freeing them is a pass over both.
    MessageList oldFrom = m_data.messages.take(running->from);
    MessageList oldTo = m_data.messages.take(running->to);
    m_data.messages.insert(running->to, std::move(joined));
    [[maybe_unused]] const QFuture<void> releasing =
        QtConcurrent::run(m_pool.get(), [lists = std::array{std::move(oldFrom), std::move(oldTo),
                                                            std::move(running->kept), std::move(running->moving)}]() mutable {
            for (MessageList& list : lists) {
                list = MessageList();
            }
        });
    m_ops.pop_front();
    if (m_joined) {
        m_joined(running->from, running->to, built.list, std::move(built.gathered));
    }
    runNext();
}

void ConversationListMoves::nameLater(const QString& id) {
    for (Naming& naming : m_naming) {
        if (naming.id == id) {
            naming.next = 0; // a list that came since: all of it
            naming.renamed = false;
            return;
        }
    }
    m_naming.push_back(Naming{id});
    m_namingTimer.start();
}

void ConversationListMoves::nameSome() {
    qsizetype budget = kNamedPerTurn;
    while (budget > 0 && !m_naming.empty()) {
        Naming& naming = m_naming.front();
        MessageList* list = m_data.messages.find(naming.id);
        if (!list) {
            m_naming.pop_front(); // gone, or moved on and named there
            continue;
        }
        const qsizetype end = std::min(list->size(), naming.next + budget);
        for (qsizetype i = naming.next; i < end; ++i) {
            if (list->at(i).contactId != naming.id) {
                (*list)[i].contactId = naming.id;
                naming.renamed = true;
            }
        }
        budget -= end - naming.next;
        naming.next = end;
        if (naming.next < list->size()) {
            continue;
        }
        if (naming.renamed) {
            naming.next = 0;
            naming.renamed = false;
        } else {
            m_naming.pop_front();
        }
        --budget; // a pass that found nothing to do still costs a turn's share
    }
    if (!m_naming.empty()) {
        m_namingTimer.start();
    }
    checkSettled();
}

void ConversationListMoves::checkSettled() {
    if (idle()) {
        emit settled();
    }
}
