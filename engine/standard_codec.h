#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encodable_value.h"

// The standard message codec's byte format (little-endian):
//   value   := type-byte payload
//   types   := 0 null | 1 true | 2 false | 3 int32 | 4 int64 | 6 float64 | 7 string (size, UTF-8)
//              | 8 uint8[] (size, bytes) | 9 int32[] (size, align 4, items) | 10 int64[] (size, align 8)
//              | 11 float64[] (size, align 8) | 12 list (size, values) | 13 map (size, key value ...)
//   size    := byte < 254 | 254 uint16 | 255 uint32
//   float64 payloads and typed arrays are padded with zero bytes to their alignment, counted from
//   the start of the message.
// The standard method codec wraps it:
//   method call      := string(name) value(arguments)
//   success envelope := byte 0, value
//   error envelope   := byte 1, string(code), string-or-null(message), value(details)
namespace StandardCodec {

std::vector<std::uint8_t> encodeMessage(const EncodableValue& value);
// Absent when the bytes are not exactly one well-formed value.
std::optional<EncodableValue> decodeMessage(const std::vector<std::uint8_t>& bytes);

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

struct MethodError {
    std::string code;
    std::string message;
    EncodableValue details;
};

std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call);
std::optional<MethodCall> decodeMethodCall(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> encodeSuccessEnvelope(const EncodableValue& result);
std::vector<std::uint8_t> encodeErrorEnvelope(const MethodError& error);

// A decoded envelope: a value on success, or the error.
struct Envelope {
    bool success = false;
    EncodableValue result;
    MethodError error;
};
std::optional<Envelope> decodeEnvelope(const std::vector<std::uint8_t>& bytes);

} // namespace StandardCodec
