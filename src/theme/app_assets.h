#pragma once

#include <QString>

// Symbolic image ids ("area.name") and the packaged pictures some of them have. Earlier versions
// stored image paths instead of ids; normalize() is the one place that turns them into ids.
class AppAssets final {
public:
    AppAssets() = delete;

    // The id of a legacy image path; any other text comes back unchanged.
    static QString normalize(const QString& asset);
    // The packaged picture of an id (after normalize), or an empty text when it has none.
    static QString imagePath(const QString& asset);
};
