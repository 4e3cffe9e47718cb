#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

// Typed access to the keys of a decoded JSON object, shared by the record readers and the link
// packet decoder. Every "Text"/"Bool" reader throws JsonFormatError when the key holds another type.
namespace JsonFields {

using Json = nlohmann::ordered_json;

// The value under `key`, or nullptr when the object lacks the key (or is not an object).
const Json* find(const Json& object, const char* key);
// True when the key is absent or null.
bool isMissing(const Json& object, const char* key);

// Text or null; absent when missing or null.
std::optional<QString> optionalText(const Json& object, const char* key);
// Text or null; true/false or absent.
std::optional<bool> optionalBool(const Json& object, const char* key);

// An integer written without fraction or exponent that fits a signed 64-bit value; anything else
// (12.0, "12", a literal beyond 64 bits) is absent. Never throws.
std::optional<std::int64_t> strictInteger(const Json* value);
// Any number: integers as they are, fractions cut toward zero, values beyond 64 bits clamped to
// the nearest 64-bit value; anything that is not a number is absent. A non-finite number throws.
std::optional<std::int64_t> truncatedInteger(const Json* value);

QString text(const Json& value); // a JSON string as QString (no type check)
std::string utf8(const QString& text);

} // namespace JsonFields
