/*
 * Carries method calls over a named channel of a BinaryMessenger, on both the calling and the
 * serving end. A request is encoded and sent, and its reply goes through decodeMethodReply,
 * whether the caller passed a callback or awaits a coroutine. On the serving end a decoded call
 * reaches the handler with a MethodResultSink, which uses the reply function at most once. Empty
 * reply bytes mean not implemented, which cannot clash with an envelope because that has at least
 * a flag byte.
 */
#include "method_channel.h"

#include <optional>

MethodResult MethodResult::success(EncodableValue value) {
    MethodResult r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodResult MethodResult::error(std::string code, std::string message, EncodableValue details) {
    MethodResult r;
    r.kind = Kind::Error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

MethodResult MethodResult::notImplemented() { return MethodResult{}; }

MethodResultSink::~MethodResultSink() {
    if (!m_answered) {
        notImplemented();
    }
}

void MethodResultSink::answer(std::optional<ByteBuffer> bytes) {
    if (m_answered) return;
    // Set before the reply runs, so that an answer made from within it, or later by the
    // destructor, sends nothing more.
    m_answered = true;
    if (m_reply) m_reply(std::move(bytes));
}

void MethodResultSink::success(const EncodableValue& value) { answer(StandardCodec::encodeSuccessEnvelope(value)); }

void MethodResultSink::error(const std::string& code, const std::string& message, const EncodableValue& details) {
    answer(StandardCodec::encodeErrorEnvelope({code, message, details}));
}

void MethodResultSink::notImplemented() { answer(ByteBuffer{}); }

MethodResult decodeMethodReply(const std::optional<ByteBuffer>& reply) {
    // Tested before decoding because decodeEnvelope also rejects empty bytes, which would turn not
    // implemented into an invalid_reply error.
    if (!reply || reply->empty()) {
        return MethodResult::notImplemented();
    }
    const auto envelope = StandardCodec::decodeEnvelope(*reply);
    if (!envelope) {
        return MethodResult::error("invalid_reply", "The reply could not be decoded.");
    }
    if (envelope->success) {
        return MethodResult::success(envelope->result);
    }
    return MethodResult::error(envelope->error.code, envelope->error.message, envelope->error.details);
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)) {}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments, QObject* context,
                                 std::function<void(MethodResult)> callback) const {
    QPointer<QObject> guard(context);
    // A null guard alone cannot tell a destroyed context from one that was never given; without a
    // context the callback still runs.
    const bool hasContext = context != nullptr;
    m_messenger.send(m_name, StandardCodec::encodeMethodCall({method, arguments}),
                     [guard, hasContext, callback = std::move(callback)](std::optional<ByteBuffer> reply) {
                         if (hasContext && !guard) return; // the caller is gone: drop the reply
                         if (callback) callback(decodeMethodReply(reply));
                     });
}

namespace {

struct PendingReply {
    std::optional<MethodResult> result;
    std::coroutine_handle<> waiter;
};

struct ReplyAwaiter {
    std::shared_ptr<PendingReply> pending;
    // True when the reply arrived during send. Suspending then would store a waiter after the
    // callback had run, and nothing would resume it.
    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    MethodResult await_resume() { return std::move(*pending->result); }
};

} // namespace

// Sends the call outside any coroutine frame; the coroutine only waits on the shared state.
static std::shared_ptr<PendingReply> sendCall(BinaryMessenger& messenger, const std::string& channel,
                                              const std::string& method, const EncodableValue& arguments) {
    auto pending = std::make_shared<PendingReply>();
    messenger.send(channel, StandardCodec::encodeMethodCall({method, arguments}),
                   [pending](std::optional<ByteBuffer> reply) {
                       // Stored before resuming, since resume continues straight into
                       // await_resume, which dereferences the result.
                       pending->result = decodeMethodReply(reply);
                       if (auto waiter = std::exchange(pending->waiter, nullptr)) {
                           waiter.resume();
                       }
                   });
    return pending;
}

QCoro::Task<MethodResult> MethodChannel::invoke(const std::string& method, const EncodableValue& arguments) const {
    // The referenced method and arguments are read only here, before the coroutine can suspend, so
    // they need not outlive the wait.
    ReplyAwaiter awaiter{sendCall(m_messenger, m_name, method, arguments)};
    MethodResult result = co_await awaiter;
    co_return result;
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    // An empty handler is passed on as empty rather than wrapped below, where calling it would
    // throw.
    if (!handler) {
        m_messenger.setMessageHandler(m_name, {});
        return;
    }
    m_messenger.setMessageHandler(m_name, [handler = std::move(handler)](const ByteBuffer& message, BinaryReply reply) {
        auto sink = std::make_unique<MethodResultSink>(std::move(reply));
        const auto call = StandardCodec::decodeMethodCall(message);
        if (!call) {
            sink->error("malformed_call", "The method call could not be decoded.");
            return;
        }
        // The handler owns the sink and may keep it to answer later, but `call` refers to a local
        // that ends with this lambda.
        handler(*call, std::move(sink));
    });
}
