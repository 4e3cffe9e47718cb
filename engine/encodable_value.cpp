/*
 * Reads integers and map entries leniently: a value of another type gives 0 or null instead of an
 * error, so 0 alone doesn't prove an integer was there.
 */
#include "encodable_value.h"

std::int64_t EncodableValue::toInt64() const {
    if (const auto* v = getIf<std::int32_t>()) {
        return *v;
    }
    if (const auto* v = getIf<std::int64_t>()) {
        return *v;
    }
    return 0;
}

const EncodableValue& EncodableValue::operator[](const std::string& key) const {
    // Static, so the returned reference stays valid and lookups can be chained through missing
    // keys.
    static const EncodableValue null;
    const auto* map = getIf<EncodableMap>();
    if (!map) {
        return null;
    }
    const auto it = map->find(EncodableValue(key));
    return it == map->end() ? null : it->second;
}
