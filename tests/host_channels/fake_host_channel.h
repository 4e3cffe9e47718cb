#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

// A host end of one method channel for tests: records every call and answers the methods it was
// given an answer for; any other method goes unanswered, which the app side sees as not
// implemented, as with a host that does not serve it.
class FakeHostChannel {
public:
    using Answer = std::function<void(const EncodableValue& arguments, MethodResultSink& result)>;

    FakeHostChannel(BinaryMessenger& hostSide, std::string name) : m_channel(hostSide, std::move(name)) {
        m_channel.setMethodCallHandler(
            [state = m_state](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result) {
                state->calls.push_back(call);
                const auto it = state->answers.find(call.method);
                if (it != state->answers.end()) it->second(call.arguments, *result);
            });
    }
    ~FakeHostChannel() { m_channel.setMethodCallHandler({}); }
    FakeHostChannel(const FakeHostChannel&) = delete;
    FakeHostChannel& operator=(const FakeHostChannel&) = delete;

    void answer(const std::string& method, Answer answer) { m_state->answers[method] = std::move(answer); }
    void reply(const std::string& method, EncodableValue value) {
        answer(method, [value](const EncodableValue&, MethodResultSink& result) { result.success(value); });
    }
    void fail(const std::string& method, std::string code, std::string message = {}) {
        answer(method, [code, message](const EncodableValue&, MethodResultSink& result) { result.error(code, message); });
    }

    const std::vector<StandardCodec::MethodCall>& calls() const { return m_state->calls; }

private:
    struct State {
        std::map<std::string, Answer> answers;
        std::vector<StandardCodec::MethodCall> calls;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    MethodChannel m_channel;
};

inline EncodableValue textMap(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
    EncodableMap map;
    for (const auto& [key, value] : entries) map.emplace(EncodableValue(key), value);
    return EncodableValue(std::move(map));
}
