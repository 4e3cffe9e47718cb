#pragma once

#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/transfer_kind.h"

// What a received item is filed under; stored by value name.
enum class ReceiveSaveCategory { image, video, audio, file, folder };

inline constexpr std::array<ReceiveSaveCategory, 5> kReceiveSaveCategoryValues{
    ReceiveSaveCategory::image, ReceiveSaveCategory::video, ReceiveSaveCategory::audio, ReceiveSaveCategory::file,
    ReceiveSaveCategory::folder};

QString receiveSaveCategoryName(ReceiveSaveCategory category);
std::optional<ReceiveSaveCategory> receiveSaveCategoryFromName(const QString& name);
// Texts and clipboard texts count as files; a folder travels as folderZip.
ReceiveSaveCategory saveCategoryForKind(TransferKind kind);

// The receive folders the user chose: one common folder and optional ones per category. A value;
// every change makes a new one.
class ReceiveSaveLocations {
public:
    using CategoryPaths = QList<std::pair<ReceiveSaveCategory, QString>>; // in insertion order

    ReceiveSaveLocations() = default;
    ReceiveSaveLocations(std::optional<QString> commonPath, CategoryPaths categoryPaths);

    const std::optional<QString>& commonPath() const { return m_commonPath; }
    const CategoryPaths& categoryPaths() const { return m_categoryPaths; }
    // The category's own folder, else the common one (which may be absent).
    std::optional<QString> pathFor(ReceiveSaveCategory category) const;
    std::optional<QString> ownPathFor(ReceiveSaveCategory category) const;

    ReceiveSaveLocations withCommonPath(std::optional<QString> path) const;
    // An empty path removes the category's entry.
    ReceiveSaveLocations withCategoryPath(ReceiveSaveCategory category, const QString& path) const;
    // The non-empty common and category paths.
    QList<QString> referencedPaths() const;

    nlohmann::ordered_json toJson() const;
    // Not an object: the empty value; malformed members are dropped.
    static ReceiveSaveLocations fromJson(const nlohmann::ordered_json& value);

    bool operator==(const ReceiveSaveLocations&) const = default;

private:
    std::optional<QString> m_commonPath;
    CategoryPaths m_categoryPaths;
};

// Folder-access bookmarks a host's folder picker may hand back, by folder path, in insertion order.
using ReceiveLocationBookmarks = QList<std::pair<QString, QString>>;

// Members with a non-empty text key and value; anything else reads as empty.
ReceiveLocationBookmarks receiveLocationBookmarksFromJson(const nlohmann::ordered_json& value);
nlohmann::ordered_json receiveLocationBookmarksToJson(const ReceiveLocationBookmarks& bookmarks);
// Only the bookmarks of folders the locations still refer to.
ReceiveLocationBookmarks prunedBookmarks(const ReceiveLocationBookmarks& bookmarks,
                                         const ReceiveSaveLocations& locations);
