#pragma once

#include <QString>

// The longest prefix of `text` whose UTF-8 form has at most `maxBytes`, cut at a character
// boundary (a surrogate pair stays whole).
QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes);
