/*
 * Reads typed values out of decoded JSON. The readers by key go through find, which gives nullptr
 * for a lacking key, and treat null like absence. The integer readers take that pointer directly,
 * so a caller can pass the result of find on without a check of its own.
 */
#include "models/json_fields.h"

#include <cmath>
#include <limits>
#include <string>

#include "models/json_format_error.h"
#include "utils/json_file.h"

namespace JsonFields {

namespace {
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
// 2^63 as a double: the first value beyond the signed 64-bit range.
constexpr double kTwoPow63 = 9223372036854775808.0;
} // namespace

const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    // Points into the object itself, so it holds only while the object lives and gains or loses no
    // keys.
    return it == object.end() ? nullptr : &*it;
}

bool isMissing(const Json& object, const char* key) {
    const Json* value = find(object, key);
    return value == nullptr || value->is_null();
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        // The message names the key and the type found, as in "name" is number, not text.
        throw JsonFormatError(std::string("\"") + key + "\" is " + value->type_name() + ", not text");
    }
    return text(*value);
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        throw JsonFormatError(std::string("\"") + key + "\" is " + value->type_name() + ", not a boolean");
    }
    return value->get<bool>();
}

std::optional<std::int64_t> strictInteger(const Json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // Tested first because is_number_integer is also true for unsigned values. Read as signed,
    // 9223372036854775808 would turn negative; here it is absent.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kInt64Max)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<std::int64_t> truncatedInteger(const Json* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    // Only fractional or exponent forms get here: 12.9 gives 12 and -12.9 gives -12.
    const double d = value->get<double>();
    if (!std::isfinite(d)) {
        throw JsonFormatError("number is not finite");
    }
    const double cut = std::trunc(d);
    // Converting a double outside the range is undefined, so clamp first.
    if (cut >= kTwoPow63) {
        return kInt64Max;
    }
    // -2^63 is itself a valid result, so this test is strict while the upper one includes its
    // bound.
    if (cut < -kTwoPow63) {
        return kInt64Min;
    }
    return static_cast<std::int64_t>(cut);
}

QString text(const Json& value) {
    // For a value that is not a string, get_ref throws the JSON library's own error, not
    // JsonFormatError, so callers test the type first.
    return fromStd(value.get_ref<const std::string&>());
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The explicit length keeps text that follows an embedded NUL.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace JsonFields
