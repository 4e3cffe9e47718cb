/*
 * Decodes held UTF-8 bytes, whole or only as far as a start needs.
 */
#include "models/utf8_text.h"

#include <algorithm>

#include "utils/json_file.h"

QString Utf8Text::toString() const {
    return fromUtf8Text(bytes);
}

QString Utf8Text::start(qsizetype wanted) const {
    qsizetype taken = 0;
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    while (at < size) {
        const auto lead = static_cast<unsigned char>(bytes.at(at));
        // The lead byte gives the character's length; four-byte characters take two UTF-16 units.
        // With wanted 2, "a" plus an emoji stops after "a", as 1 + 2 exceeds 2.
        const qsizetype length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const qsizetype unitsOfIt = length == 4 ? 2 : 1;
        if (taken + unitsOfIt > wanted) {
            break;
        }
        taken += unitsOfIt;
        at += length;
    }
    // at can pass the end if the last character is incomplete, hence the min.
    return fromUtf8Text(QByteArrayView(bytes).first(std::min(at, size)));
}
