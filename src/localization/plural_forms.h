#pragma once

#include <QString>
#include <QStringView>

// A text that depends on a count holds one form per plural category of its language, joined by
// "|" in the order below; a text without "|" serves every count.
//   zh-Hans, ja, ko: one form
//   en, de, es: 1 | other          fr, pt: 0 and 1 | other          hi: 0 and 1 | other
//   ru: 1, 21, 31 … | 2-4, 22-24 … | 0, 5-20, 25-30 …
namespace PluralForms {

// The separator between the forms of a counted text.
inline constexpr QChar kSeparator = u'|';

// How many forms a counted text of the language holds; 1 for a code outside the list.
int formCount(QStringView languageCode);
// The position of the form for `count` (its absolute value) in the language.
int formIndex(QStringView languageCode, qint64 count);
// The form of `text` for `count`; a text with fewer forms than the rule asks for gives its last.
QString select(const QString& text, QStringView languageCode, qint64 count);

} // namespace PluralForms
