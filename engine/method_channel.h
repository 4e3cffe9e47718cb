#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "binary_messenger.h"
#include "encodable_value.h"
#include "standard_codec.h"

// The outcome of a method call: a value, an error reply, or not implemented (no handler serves
// the channel or the method). Callers turn the last into their neutral result.
struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    EncodableValue value;
    std::string errorCode;
    std::string errorMessage;
    EncodableValue errorDetails;

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }

    static MethodResult success(EncodableValue value);
    static MethodResult error(std::string code, std::string message = {}, EncodableValue details = {});
    static MethodResult notImplemented();
};

// What a handler answers a call with. Exactly one answer counts; a sink dropped without an answer
// answers not implemented.
class MethodResultSink {
public:
    explicit MethodResultSink(BinaryReply reply) : m_reply(std::move(reply)) {}
    ~MethodResultSink();
    MethodResultSink(const MethodResultSink&) = delete;
    MethodResultSink& operator=(const MethodResultSink&) = delete;

    void success(const EncodableValue& value = {});
    void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
    void notImplemented();

private:
    void answer(std::optional<ByteBuffer> bytes);
    BinaryReply m_reply;
    bool m_answered = false;
};

using MethodCallHandler =
    std::function<void(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result)>;

class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name);

    const std::string& name() const { return m_name; }

    // Calls the method; `callback` runs later on the event loop, and not at all when `context`
    // is destroyed first.
    void invokeMethod(const std::string& method, const EncodableValue& arguments, QObject* context,
                      std::function<void(MethodResult)> callback) const;

    // Awaitable form of invokeMethod. A coroutine that can outlive its object must re-check its
    // guard after the co_await.
    QCoro::Task<MethodResult> invoke(const std::string& method, const EncodableValue& arguments = {}) const;

    // Host side: serves the calls on this channel; an empty handler stops serving.
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    BinaryMessenger& m_messenger;
    std::string m_name;
};

// Turns raw reply bytes into a result: absent or empty bytes mean not implemented.
MethodResult decodeMethodReply(const std::optional<ByteBuffer>& reply);
