#pragma once

#include <QByteArray>
#include <QString>

// A text held as its UTF-8 bytes instead of UTF-16: a long text on its way from a link line to the
// file it is kept in takes its size once rather than twice, and is never copied whole.
struct Utf8Text {
    QByteArray bytes;   // valid UTF-8
    qsizetype units = 0; // its length in UTF-16 units, as a QString of it has

    // The whole text (a leading byte-order mark stays a character).
    QString toString() const;
    // Its first `units` UTF-16 units; a surrogate pair is never split.
    QString start(qsizetype units) const;

    bool operator==(const Utf8Text&) const = default;
};
