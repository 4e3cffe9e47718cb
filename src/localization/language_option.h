#pragma once

#include <QStringView>

// One selectable interface language: the code that settings store and the table is keyed by, and
// its names for the language chooser.
struct LanguageOption {
    QStringView code;
    QStringView regionName;  // the language's region, in that language
    QStringView nativeName;  // the language's name in itself
    QStringView englishName; // the language's name in English
};
