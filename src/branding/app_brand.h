#pragma once

#include <QString>

// The product name in place of the two earlier brand words.
class AppBrand final {
public:
    AppBrand() = delete;

    // Every "Velmora", then every "Drosset", replaced by "Parlio" (case-sensitive, plain matches).
    static QString localize(QString text);
};
