#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ByteBuffer = std::vector<std::uint8_t>;
// The reply to a message: absent when no handler serves the channel.
using BinaryReply = std::function<void(std::optional<ByteBuffer> reply)>;
using BinaryMessageHandler = std::function<void(const ByteBuffer& message, BinaryReply reply)>;

// One end of a channel connection. Messages sent on one end reach the handler registered for the
// channel on the other end. Handlers, replies and events always run later on the event loop,
// never inside the sender's stack.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    // `reply` may be empty when the sender does not want an answer.
    virtual void send(const std::string& channel, ByteBuffer message, BinaryReply reply = {}) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

// The in-process connection between the host and the app library: the host keeps hostSide() and
// hands appSide() to the app library's entry point.
class InProcessMessenger final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InProcessMessenger)

public:
    explicit InProcessMessenger(QObject* parent = nullptr);
    ~InProcessMessenger() override;

    BinaryMessenger& hostSide();
    BinaryMessenger& appSide();

private:
    class End;
    // A reply that is answered once: by the other side, or with no answer when the messenger
    // goes first, so no caller waits for it for ever.
    BinaryReply track(BinaryReply reply);

    std::unique_ptr<End> m_host;
    std::unique_ptr<End> m_app;
    std::map<quint64, BinaryReply> m_pending;
    quint64 m_nextReply = 0;
};
