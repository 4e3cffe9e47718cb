/*
 * Composes the what() text as "channel method: code", with a non-empty message added in brackets,
 * and keeps the parts for separate reading.
 */
#include "services/host_channels/host_channel_error.h"

// The base class is initialised first, so the text is built before the strings are moved into the
// members.
HostChannelError::HostChannelError(std::string channel, std::string method, std::string code, std::string message,
                                   EncodableValue details)
    : std::runtime_error(channel + " " + method + ": " + code + (message.empty() ? "" : " (" + message + ")")),
      m_channel(std::move(channel)),
      m_method(std::move(method)),
      m_code(std::move(code)),
      m_message(std::move(message)),
      m_details(std::move(details)) {}
