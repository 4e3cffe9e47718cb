/*
 * Records the look and counts the call, then lets the platform apply it.
 */
#include "title_bar.h"

void TitleBar::apply(bool dark) {
    m_dark = dark;
    ++m_applyCount;
    applyPlatform(dark);
}
