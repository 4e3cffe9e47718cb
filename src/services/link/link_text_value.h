#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// A long "text" of a "message" line read in the line's own buffer: found without parsing the rest,
// unescaped in place into its UTF-8 form. What the JSON parser would make of the same string, by
// the same rules: the escapes of the grammar, a surrogate pair as one character, no lone surrogate,
// no raw control character, strict UTF-8.
namespace LinkTextValue {

// Where a string value lies in the line: from after its opening quote to its closing quote.
struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The value of the top-level object's last "text" key (a parser keeps the last of duplicate keys),
// when it is a string of at least `minBytes` bytes in the line. None for anything else, a line the
// scan cannot follow included: the parser then reads the whole line and finds the fault.
std::optional<Span> findLastText(QByteArrayView line, qsizetype minBytes);

struct Unescaped {
    QByteArray utf8;     // the line's buffer, now holding only the text
    qsizetype units = 0; // UTF-16 units of the text
};

// Turns `line` into the text of the string at `span`, in place (nothing is copied where the text
// holds no escape); none, with why, when the string is not valid JSON.
std::optional<Unescaped> takeText(QByteArray&& line, Span span, QString& error);

} // namespace LinkTextValue
