#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

// A value that crosses the channels between the app library and the host: null, bool, int32,
// int64, double, string, byte array, int32/int64/float64 arrays, list, and map with value keys.
class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

class EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                                 std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                                 std::vector<double>, EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::monostate) {}
    EncodableValue(bool value) : m_value(value) {}
    EncodableValue(std::int32_t value) : m_value(value) {}
    EncodableValue(std::int64_t value) : m_value(value) {}
    EncodableValue(double value) : m_value(value) {}
    EncodableValue(const char* value) : m_value(std::string(value)) {}
    EncodableValue(std::string value) : m_value(std::move(value)) {}
    EncodableValue(std::vector<std::uint8_t> value) : m_value(std::move(value)) {}
    EncodableValue(std::vector<std::int32_t> value) : m_value(std::move(value)) {}
    EncodableValue(std::vector<std::int64_t> value) : m_value(std::move(value)) {}
    EncodableValue(std::vector<double> value) : m_value(std::move(value)) {}
    EncodableValue(EncodableList value) : m_value(std::move(value)) {}
    EncodableValue(EncodableMap value) : m_value(std::move(value)) {}

    const Variant& variant() const { return m_value; }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T& as() const {
        return std::get<T>(m_value);
    }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&m_value);
    }

    // An integer of either width, if this is one.
    bool isInteger() const { return is<std::int32_t>() || is<std::int64_t>(); }
    std::int64_t toInt64() const;

    // A map lookup by text key; null when this is not a map or the key is missing.
    const EncodableValue& operator[](const std::string& key) const;

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return a.m_value == b.m_value; }
    friend bool operator<(const EncodableValue& a, const EncodableValue& b) { return a.m_value < b.m_value; }

private:
    Variant m_value;
};
