#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "binary_messenger.h"
#include "encodable_value.h"
#include "standard_codec.h"

// Host side: the sink through which events reach the listening app side.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void success(const EncodableValue& event) = 0;
    virtual void error(const std::string& code, const std::string& message = {},
                       const EncodableValue& details = {}) = 0;
    virtual void endOfStream() = 0;
};

struct StreamHandler {
    // A new listen replaces the previous sink (the previous one is cancelled first). Returning an
    // error refuses the listen.
    std::function<std::optional<StandardCodec::MethodError>(const EncodableValue& arguments,
                                                            std::unique_ptr<EventSink> sink)>
        onListen;
    std::function<std::optional<StandardCodec::MethodError>(const EncodableValue& arguments)> onCancel;
};

// The host-side end of an event channel.
class EventChannel {
public:
    EventChannel(BinaryMessenger& messenger, std::string name);
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    void setStreamHandler(StreamHandler handler);

    struct State;

private:
    BinaryMessenger& m_messenger;
    std::string m_name;
    std::shared_ptr<State> m_state;
};

// The app-side end: listens to an event channel served by the host.
class EventStream {
public:
    using EventCallback = std::function<void(const EncodableValue& event)>;
    using ErrorCallback = std::function<void(const StandardCodec::MethodError& error)>;
    using DoneCallback = std::function<void()>;

    EventStream(BinaryMessenger& messenger, std::string name);
    ~EventStream(); // cancels a running listen
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Starts listening; `onListenResult` tells whether the host accepted (a missing handler or a
    // refused listen gives false).
    void listen(const EncodableValue& arguments, EventCallback onEvent, ErrorCallback onError = {},
                DoneCallback onDone = {}, std::function<void(bool accepted)> onListenResult = {});
    void cancel(const EncodableValue& arguments = {});
    bool isListening() const { return m_listening; }

private:
    BinaryMessenger& m_messenger;
    std::string m_name;
    bool m_listening = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
