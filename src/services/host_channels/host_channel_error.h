#pragma once

#include <stdexcept>
#include <string>

#include <QString>

#include "engine/encodable_value.h"

// An error reply of a host channel that the client does not turn into a neutral result, such as
// the picker's "file_selection_failed". Thrown out of the client's task to the caller.
class HostChannelError final : public std::runtime_error {
public:
    HostChannelError(std::string channel, std::string method, std::string code, std::string message,
                     EncodableValue details = {});

    const std::string& channel() const { return m_channel; }
    const std::string& method() const { return m_method; }
    QString code() const { return QString::fromStdString(m_code); }
    QString message() const { return QString::fromStdString(m_message); }
    const EncodableValue& details() const { return m_details; }

private:
    std::string m_channel;
    std::string m_method;
    std::string m_code;
    std::string m_message;
    EncodableValue m_details;
};
