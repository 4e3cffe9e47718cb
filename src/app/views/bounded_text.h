#pragma once

#include <QString>

// Peer-supplied text reaches a text layout only as a bounded prefix: laying out a text costs time
// in its length, on the loop that also serves the LAN.
namespace BoundedText {

inline constexpr qsizetype kBubbleChars = 4000; // a few screens of a bubble, laid out at once
inline constexpr qsizetype kLineChars = 256;    // names, previews, titles and toasts of a line or two

// The text itself when it is at most `max` UTF-16 units long, else its first units (a surrogate
// pair is never split) and "…".
QString cut(const QString& text, qsizetype max);
inline bool isCut(const QString& text, qsizetype max) {
    return text.size() > max;
}

} // namespace BoundedText
