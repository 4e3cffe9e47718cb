/*
 * Carries messages between two ends in one process by posting each delivery to the Qt event loop.
 * A message sent on one end is matched with the other end's handler when its event runs, and the
 * answer travels back as another posted event. Replies wait in a table of the messenger, where the
 * answer or the messenger's destruction, whichever comes first, takes them out. The messenger owns
 * both ends, so posted work checks that it still exists before using them.
 */
#include "binary_messenger.h"

#include <QPointer>
#include <QTimer>

class InProcessMessenger::End final : public BinaryMessenger {
public:
    explicit End(InProcessMessenger* owner) : m_owner(owner) {}

    void connectTo(End* other) { m_other = other; }

    void send(const std::string& channel, ByteBuffer message, BinaryReply reply) override {
        QPointer<InProcessMessenger> owner(m_owner);
        End* target = m_other;
        // Tracked before posting, so a message still in the queue when the messenger goes has its
        // reply ended too.
        if (reply)
            reply = m_owner->track(std::move(reply));
        QTimer::singleShot(0, m_owner, [owner, target, channel, message = std::move(message), reply]() {
            if (!owner)
                return;
            // The handler is looked up now, not at the time of sending: one registered in between
            // still gets the message.
            target->deliver(channel, message, reply);
        });
    }

    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        if (handler) {
            m_handlers[channel] = std::make_shared<BinaryMessageHandler>(std::move(handler));
        } else {
            m_handlers.erase(channel);
        }
    }

private:
    void deliver(const std::string& channel, const ByteBuffer& message, const BinaryReply& reply) {
        const auto it = m_handlers.find(channel);
        if (it == m_handlers.end()) {
            // No value means that nobody serves the channel, unlike an empty buffer, which is an
            // answer.
            post(reply, std::nullopt);
            return;
        }
        // Keep the handler alive while it runs, even if it replaces itself.
        const auto handler = it->second;
        // Shared, because the reply function can be copied and all copies must count as one
        // answer.
        auto answered = std::make_shared<bool>(false);
        QPointer<InProcessMessenger> owner(m_owner);
        (*handler)(message, [this, owner, reply, answered](std::optional<ByteBuffer> bytes) {
            if (!owner || *answered)
                return; // a reply is sent once, and never after teardown
            *answered = true;
            // A handler that answers with no value is turned into an empty buffer, so the sender
            // doesn't mistake it for a missing handler.
            post(reply, bytes ? std::move(bytes) : std::optional<ByteBuffer>(ByteBuffer{}));
        });
    }

    void post(const BinaryReply& reply, std::optional<ByteBuffer> bytes) {
        if (!reply)
            return;
        QTimer::singleShot(0, m_owner, [reply, bytes = std::move(bytes)]() { reply(bytes); });
    }

    InProcessMessenger* m_owner;
    End* m_other = nullptr;
    std::map<std::string, std::shared_ptr<BinaryMessageHandler>> m_handlers;
};

InProcessMessenger::InProcessMessenger(QObject* parent)
    : QObject(parent), m_host(std::make_unique<End>(this)), m_app(std::make_unique<End>(this)) {
    m_host->connectTo(m_app.get());
    m_app->connectTo(m_host.get());
}

InProcessMessenger::~InProcessMessenger() {
    // Calls still waiting for an answer get none: their callers end instead of waiting for good.
    std::map<quint64, BinaryReply> pending;
    // Emptied before any callback runs: a late answer made from inside one finds no entry, and the
    // loop's map can't change under it.
    pending.swap(m_pending);
    for (auto& [id, reply] : pending) {
        reply(std::nullopt);
    }
}

// Swaps the caller's reply for a function that only knows its id in the table. The first call
// takes the entry out; later calls, and calls after the messenger's end, find nothing and do
// nothing.
BinaryReply InProcessMessenger::track(BinaryReply reply) {
    const quint64 id = ++m_nextReply;
    m_pending.emplace(id, std::move(reply));
    QPointer<InProcessMessenger> self(this);
    return [self, id](std::optional<ByteBuffer> bytes) {
        if (!self)
            return;
        const auto it = self->m_pending.find(id);
        if (it == self->m_pending.end())
            return; // already answered
        // Moved out and erased before the call, so a callback that comes back here can't be
        // answered twice.
        BinaryReply original = std::move(it->second);
        self->m_pending.erase(it);
        original(std::move(bytes));
    };
}

BinaryMessenger& InProcessMessenger::hostSide() {
    return *m_host;
}
BinaryMessenger& InProcessMessenger::appSide() {
    return *m_app;
}
