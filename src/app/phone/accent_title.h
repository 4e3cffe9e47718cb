#pragma once

#include <QString>

// A title whose last two signs are drawn in the accent colour. A sign is a whole grapheme cluster,
// so a Devanagari syllable with its vowel marks or an emoji with its modifiers is never split.
namespace AccentTitle {

// Clusters drawn in the accent colour at the end of the title.
constexpr int kAccentClusters = 2;

// Where the accent part starts (a UTF-16 index); the text's length when nothing is accented,
// which is the case for a title of kAccentClusters clusters or fewer.
int accentStart(const QString& text);

} // namespace AccentTitle
