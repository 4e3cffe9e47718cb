/*
 * Holds the chosen receive folders as a value and turns them, and the bookmarks that go with them,
 * into JSON and back. Changes go through the with... methods, which build a new object and leave
 * the old one as it was, so a caller can compare or keep both. Reading is lenient: a malformed
 * member is dropped and the others survive. Paths are compared as plain text throughout, so one
 * folder must be spelled the same way in the locations and in the bookmarks.
 */
#include "state/settings/receive_save_locations.h"

#include "utils/json_file.h"

// These names are the keys in the stored file. Renaming one makes existing entries unreadable, and
// fromJson then drops them.
QString receiveSaveCategoryName(ReceiveSaveCategory category) {
    switch (category) {
    case ReceiveSaveCategory::image:
        return QStringLiteral("image");
    case ReceiveSaveCategory::video:
        return QStringLiteral("video");
    case ReceiveSaveCategory::audio:
        return QStringLiteral("audio");
    case ReceiveSaveCategory::file:
        return QStringLiteral("file");
    case ReceiveSaveCategory::folder:
        return QStringLiteral("folder");
    }
    return {};
}

// Searches the value array with the writing function, so the two directions can't drift apart. The
// match is exact, and a new category has to be added to kReceiveSaveCategoryValues to be read
// back.
std::optional<ReceiveSaveCategory> receiveSaveCategoryFromName(const QString& name) {
    for (const auto category : kReceiveSaveCategoryValues) {
        if (receiveSaveCategoryName(category) == name) {
            return category;
        }
    }
    return std::nullopt;
}

// Without a default label the compiler can warn when a new kind is not handled; such a kind would
// be filed as a file.
ReceiveSaveCategory saveCategoryForKind(TransferKind kind) {
    switch (kind) {
    case TransferKind::image:
        return ReceiveSaveCategory::image;
    case TransferKind::video:
        return ReceiveSaveCategory::video;
    case TransferKind::audio:
        return ReceiveSaveCategory::audio;
    case TransferKind::folderZip:
        return ReceiveSaveCategory::folder;
    case TransferKind::file:
    case TransferKind::text:
    case TransferKind::clipboard:
        break;
    }
    return ReceiveSaveCategory::file;
}

ReceiveSaveLocations::ReceiveSaveLocations(std::optional<QString> commonPath, CategoryPaths categoryPaths)
    : m_commonPath(std::move(commonPath)), m_categoryPaths(std::move(categoryPaths)) {
    // An empty common path becomes an absent one, so both compare equal and pathFor never answers
    // with an empty common folder. Category paths are taken as given.
    if (m_commonPath && m_commonPath->isEmpty()) {
        m_commonPath.reset();
    }
}

std::optional<QString> ReceiveSaveLocations::ownPathFor(ReceiveSaveCategory category) const {
    for (const auto& [key, path] : m_categoryPaths) {
        if (key == category) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<QString> ReceiveSaveLocations::pathFor(ReceiveSaveCategory category) const {
    // An entry of the category wins over the common folder.
    if (auto own = ownPathFor(category)) {
        return own;
    }
    return m_commonPath;
}

ReceiveSaveLocations ReceiveSaveLocations::withCommonPath(std::optional<QString> path) const {
    return ReceiveSaveLocations(std::move(path), m_categoryPaths);
}

// With image "/a" and video "/b", setting image to "/c" gives image "/c", video "/b", in the same
// places. An empty path for image leaves only video, and audio "/d" is added at the end.
ReceiveSaveLocations ReceiveSaveLocations::withCategoryPath(ReceiveSaveCategory category, const QString& path) const {
    CategoryPaths paths;
    bool replaced = false;
    for (const auto& entry : m_categoryPaths) {
        if (entry.first != category) {
            paths.append(entry);
        } else if (!path.isEmpty()) {
            paths.append({category, path});
            replaced = true;
        }
    }
    // Reached with a path still unplaced only when the category had no entry before.
    if (!replaced && !path.isEmpty()) {
        paths.append({category, path});
    }
    return ReceiveSaveLocations(m_commonPath, std::move(paths));
}

// The common folder comes first, and a folder shared by several categories is listed once.
QList<QString> ReceiveSaveLocations::referencedPaths() const {
    QList<QString> paths;
    if (m_commonPath && !m_commonPath->isEmpty()) {
        paths.append(*m_commonPath);
    }
    for (const auto& entry : m_categoryPaths) {
        if (!entry.second.isEmpty() && !paths.contains(entry.second)) {
            paths.append(entry.second);
        }
    }
    return paths;
}

nlohmann::ordered_json ReceiveSaveLocations::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The key is written even without a common folder, as null, which fromJson reads as absent.
    out["commonPath"] = m_commonPath ? nlohmann::ordered_json(toStd(*m_commonPath)) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json categories = nlohmann::ordered_json::object();
    for (const auto& [category, path] : m_categoryPaths) {
        categories[toStd(receiveSaveCategoryName(category))] = toStd(path);
    }
    out["categoryPaths"] = std::move(categories);
    return out;
}

ReceiveSaveLocations ReceiveSaveLocations::fromJson(const nlohmann::ordered_json& value) {
    if (!value.is_object()) {
        return {};
    }
    std::optional<QString> common;
    const auto commonIt = value.find("commonPath");
    // The type test has to come first, because get_ref throws when the value is not a string.
    if (commonIt != value.end() && commonIt->is_string() && !commonIt->get_ref<const std::string&>().empty()) {
        common = fromStd(commonIt->get<std::string>());
    }
    ReceiveSaveLocations result(common, {});
    const auto categoriesIt = value.find("categoryPaths");
    if (categoriesIt != value.end() && categoriesIt->is_object()) {
        for (const auto& [key, path] : categoriesIt->items()) {
            const auto category = receiveSaveCategoryFromName(fromStd(key));
            // An unknown category name, a value that is no string or an empty path skips this
            // entry only.
            if (category && path.is_string() && !path.get_ref<const std::string&>().empty()) {
                // Adding through withCategoryPath keeps one entry per category.
                result = result.withCategoryPath(*category, fromStd(path.get<std::string>()));
            }
        }
    }
    return result;
}

ReceiveLocationBookmarks receiveLocationBookmarksFromJson(const nlohmann::ordered_json& value) {
    ReceiveLocationBookmarks out;
    if (!value.is_object()) {
        return out;
    }
    for (const auto& [key, bookmark] : value.items()) {
        if (!key.empty() && bookmark.is_string() && !bookmark.get_ref<const std::string&>().empty()) {
            out.append({fromStd(key), fromStd(bookmark.get<std::string>())});
        }
    }
    return out;
}

nlohmann::ordered_json receiveLocationBookmarksToJson(const ReceiveLocationBookmarks& bookmarks) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [path, bookmark] : bookmarks) {
        // Paths are the keys, so two entries with the same path would leave one member holding the
        // later bookmark.
        out[toStd(path)] = toStd(bookmark);
    }
    return out;
}

ReceiveLocationBookmarks prunedBookmarks(const ReceiveLocationBookmarks& bookmarks,
                                         const ReceiveSaveLocations& locations) {
    const auto referenced = locations.referencedPaths();
    ReceiveLocationBookmarks out;
    for (const auto& entry : bookmarks) {
        // An exact text match: a bookmark under "/a/" is dropped when the location says "/a".
        if (referenced.contains(entry.first)) {
            out.append(entry);
        }
    }
    return out;
}
