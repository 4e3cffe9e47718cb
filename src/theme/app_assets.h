#pragma once

#include <QString>
#include <optional>

// Symbolic asset ids ("avatar.cloud", "symbol.qr") in place of the image paths earlier versions stored.
class AppAssets final {
public:
    AppAssets() = delete;

    // The id of one of the twelve legacy image paths; any other value comes back unchanged.
    static QString normalize(const QString& asset);
    // The packaged image of an asset id, after normalize: only the icons of the maker's two other apps.
    static std::optional<QString> imagePath(const QString& asset);
};
