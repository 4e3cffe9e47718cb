/*
 * Shortens a text to a bounded number of UTF-16 units and marks the cut with an ellipsis.
 */
#include "app/views/bounded_text.h"

#include <algorithm>

namespace BoundedText {

QString cut(const QString& text, qsizetype max) {
    if (text.size() <= max) {
        return text;
    }
    qsizetype end = std::max<qsizetype>(0, max);
    // With max 3 and an emoji in the third and fourth units, end drops to 2 and the whole emoji
    // goes.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return text.left(end) + QChar(0x2026);
}

} // namespace BoundedText
