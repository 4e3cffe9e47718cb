#pragma once

#include "localization/text_table_counts.h"

// The constant text table, generated at configure time from src/localization/texts/*.json.
namespace text_table_data {

// Every key of any language file, sorted byte-wise (ASCII), for binary search.
extern const char* const kKeys[kKeyCount];

// One column per language, in the order of the language list; UTF-8 texts, nullptr where the
// language has no text for the key.
extern const char* const kTexts[kLanguageCount][kKeyCount];

} // namespace text_table_data
