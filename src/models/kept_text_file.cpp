/*
 * Writes and reads the record of a kept text, and admits a stored name only if it passes the same
 * check that defines the program's own names.
 */
#include "models/kept_text_file.h"

#include "models/json_fields.h"

using namespace JsonFields;

namespace {

constexpr qsizetype kMaxNameLength = 64; // ours are about 40

} // namespace

bool KeptTextFile::isOwnName(const QString& name) {
    // Five is the shortest form, "t.txt"; the bound also keeps the loop's size minus 4 positive.
    if (name.size() < 5 || name.size() > kMaxNameLength || !name.startsWith(QLatin1Char('t')) ||
        !name.endsWith(QLatin1String(".txt"))) {
        return false;
    }
    // Checks all before ".txt": "t-1a.txt" passes, while "t/../a.txt" stops at the slash and
    // "tA.txt" at the capital.
    for (qsizetype i = 0; i < name.size() - 4; ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')) {
            return false;
        }
    }
    return true;
}

nlohmann::ordered_json KeptTextFile::toJson() const {
    Json out = Json::object();
    out["name"] = utf8(name);
    out["bytes"] = bytes;
    return out;
}

std::optional<KeptTextFile> KeptTextFile::fromJson(const nlohmann::ordered_json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const Json* name = find(value, "name");
    const auto bytes = strictInteger(find(value, "bytes"));
    if (name == nullptr || !name->is_string() || !bytes || *bytes < 0) {
        return std::nullopt;
    }
    KeptTextFile file{text(*name), *bytes};
    if (!isOwnName(file.name)) {
        return std::nullopt;
    }
    return file;
}
