#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

// The file of its own in which a long text is kept beside the history; the message's `text` then
// holds only the text's start. Local data, like a local path: it never travels.
struct KeptTextFile {
    QString name;          // a file name in the kept-texts folder, never a path
    std::int64_t bytes = 0; // the file's size: the whole text in UTF-8

    // A name this program makes ("t" and lower-case letters, digits and "-", then ".txt"), so a
    // stored name can never lead outside the folder.
    static bool isOwnName(const QString& name);

    // {"name", "bytes"}.
    nlohmann::ordered_json toJson() const;
    // Needs a map with an own name and a size of 0 or more, else nothing. Never throws.
    static std::optional<KeptTextFile> fromJson(const nlohmann::ordered_json& value);

    bool operator==(const KeptTextFile&) const = default;
};
