/*
 * Adds up UTF-8 widths straight from the UTF-16 units, without encoding the text, and stops before
 * the first character that would pass the limit.
 */
#include "utils/utf8_cut.h"

QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        qsizetype units = 1;
        qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            units = 2;
            width = 4;
        }
        // For "aé" and a limit of 2, 1 + 2 is too much, leaving "a".
        if (bytes + width > maxBytes) {
            break;
        }
        bytes += width;
        i += units;
    }
    return text.left(i);
}
