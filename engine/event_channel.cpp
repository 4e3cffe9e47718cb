/*
 * Runs event streams over a messenger, with EventChannel as the sending side and EventStream as
 * the listening side of one channel name. Listen and cancel travel as method calls, which the
 * stream handler can refuse. On listen it gets a sink whose events go back as envelopes on the
 * same channel, and an empty message marks the end. Sinks hold the channel's state weakly, with
 * the generation they were made for, so an outdated sink goes quiet by itself. EventStream guards
 * its callbacks in the same way with an alive flag.
 */
#include "event_channel.h"

#include <map>
#include <utility>

#include "method_channel.h"

struct EventChannel::State {
    StreamHandler handler;
    // Bumped by every listen and cancel, so a replaced sink stops sending.
    std::uint64_t generation = 0;
    bool listening = false;
};

namespace {

class ChannelEventSink final : public EventSink {
public:
    ChannelEventSink(BinaryMessenger& messenger, std::string name, std::weak_ptr<EventChannel::State> state,
                     std::uint64_t generation)
        : m_messenger(messenger), m_name(std::move(name)), m_state(std::move(state)), m_generation(generation) {}

    void success(const EncodableValue& event) override { send(StandardCodec::encodeSuccessEnvelope(event)); }
    void error(const std::string& code, const std::string& message, const EncodableValue& details) override {
        send(StandardCodec::encodeErrorEnvelope({code, message, details}));
    }
    // EventStream takes an empty message as the end. The state stays listening until a cancel
    // arrives.
    void endOfStream() override { send(ByteBuffer{}); }

private:
    template <typename S>
    bool current(const S& state) const {
        // A sink made by the first listen has generation 1; a second listen makes the state's 2,
        // and the first sink no longer matches.
        return state && state->listening && state->generation == m_generation;
    }
    void send(ByteBuffer bytes) {
        // Once the channel is destroyed the lock gives null, and the event is dropped without
        // touching the messenger.
        if (!current(m_state.lock())) return;
        m_messenger.send(m_name, std::move(bytes));
    }

    BinaryMessenger& m_messenger;
    std::string m_name;
    std::weak_ptr<EventChannel::State> m_state;
    std::uint64_t m_generation;
};

// The stream whose handler each app-side channel holds now: a stream replaced by a newer listen on
// the same channel must not remove its successor's handler when it cancels.
std::map<std::pair<const BinaryMessenger*, std::string>, const EventStream*>& streamOwners() {
    // The messenger's address is part of the key, so the same name on two messengers has two
    // separate owners.
    static std::map<std::pair<const BinaryMessenger*, std::string>, const EventStream*> owners;
    return owners;
}

} // namespace

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)), m_state(std::make_shared<State>()) {}

// Uses the messenger, which must therefore outlive the channel.
EventChannel::~EventChannel() { m_messenger.setMessageHandler(m_name, {}); }

void EventChannel::setStreamHandler(StreamHandler handler) {
    m_state->handler = std::move(handler);
    // The handler captures the state weakly and not the channel itself, so a call that outlives
    // the channel gets an error answer.
    std::weak_ptr<State> weak = m_state;
    BinaryMessenger& messenger = m_messenger;
    const std::string name = m_name;
    m_messenger.setMessageHandler(m_name, [weak, &messenger, name](const ByteBuffer& message, BinaryReply reply) {
        MethodResultSink result(std::move(reply));
        auto state = weak.lock();
        const auto call = StandardCodec::decodeMethodCall(message);
        if (!state || !call) {
            result.error("error", "Malformed event channel call.");
            return;
        }
        if (call->method == "listen") {
            // A listen on a running stream first cancels the old one, with null arguments and its
            // result ignored, so the handler gets a cancel between two listens.
            if (state->listening && state->handler.onCancel) {
                state->handler.onCancel(EncodableValue());
            }
            // Both fields change before onListen runs: the sink then carries the new generation,
            // and events it sends from inside onListen already pass.
            state->generation += 1;
            state->listening = true;
            std::optional<StandardCodec::MethodError> refused;
            if (state->handler.onListen) {
                refused = state->handler.onListen(
                    call->arguments, std::make_unique<ChannelEventSink>(messenger, name, weak, state->generation));
            }
            if (refused) {
                // Silences the sink that a refusing handler may have kept.
                state->listening = false;
                result.error(refused->code, refused->message, refused->details);
            } else {
                result.success();
            }
        } else if (call->method == "cancel") {
            if (!state->listening) {
                result.error("error", "No active stream to cancel.");
                return;
            }
            // Ended before onCancel runs, so nothing more is sent from inside it. A refused cancel
            // is reported to the caller, but the stream stays ended.
            state->listening = false;
            state->generation += 1;
            std::optional<StandardCodec::MethodError> refused;
            if (state->handler.onCancel) {
                refused = state->handler.onCancel(call->arguments);
            }
            if (refused) {
                result.error(refused->code, refused->message, refused->details);
            } else {
                result.success();
            }
        } else {
            result.notImplemented();
        }
    });
}

EventStream::EventStream(BinaryMessenger& messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)) {}

EventStream::~EventStream() {
    *m_alive = false;
    // The flag is already false here, so no callback of this stream runs any more while the other
    // side is told to stop.
    if (m_listening) {
        cancel();
    }
}

void EventStream::listen(const EncodableValue& arguments, EventCallback onEvent, ErrorCallback onError,
                         DoneCallback onDone, std::function<void(bool)> onListenResult) {
    std::weak_ptr<bool> alive = m_alive;
    // Takes the channel over from any earlier stream, whose cancel then finds another owner and
    // leaves this handler in place.
    streamOwners()[{&m_messenger, m_name}] = this;
    m_messenger.setMessageHandler(
        m_name, [alive, onEvent = std::move(onEvent), onError = std::move(onError),
                 onDone = std::move(onDone)](const ByteBuffer& message, BinaryReply reply) {
            // Answered before the alive check, so the sender gets its reply even when this stream
            // is gone.
            if (reply) reply(ByteBuffer{});
            const auto live = alive.lock();
            if (!live || !*live) return;
            // Must come before decoding. The stream still counts as listening afterwards, so its
            // destructor sends a cancel.
            if (message.empty()) {
                if (onDone) onDone();
                return;
            }
            const auto envelope = StandardCodec::decodeEnvelope(message);
            if (!envelope) return;
            if (envelope->success) {
                if (onEvent) onEvent(envelope->result);
            } else if (onError) {
                onError(envelope->error);
            }
        });
    m_listening = true;
    // Sent only after the handler is in place, or the first events could find none. Events sent
    // inside onListen can arrive before onListenResult is called.
    m_messenger.send(m_name, StandardCodec::encodeMethodCall({"listen", arguments}),
                     [alive, onListenResult = std::move(onListenResult)](std::optional<ByteBuffer> reply) {
                         const auto live = alive.lock();
                         if (!live || !*live) return;
                         if (onListenResult) onListenResult(decodeMethodReply(reply).isSuccess());
                     });
}

void EventStream::cancel(const EncodableValue& arguments) {
    if (!m_listening) return;
    // Cleared first, so a second cancel, such as the destructor's after an explicit one, does
    // nothing.
    m_listening = false;
    const auto owner = streamOwners().find({&m_messenger, m_name});
    if (owner != streamOwners().end() && owner->second == this) {
        // Also keeps the table from pointing to a destroyed stream, as a listening stream's
        // destructor passes through here.
        streamOwners().erase(owner);
        m_messenger.setMessageHandler(m_name, {});
    }
    m_messenger.send(m_name, StandardCodec::encodeMethodCall({"cancel", arguments}));
}
