#include "title_bar.h"

// The window manager draws the title bar and follows the desktop's theme by itself.
void TitleBar::applySystemSetting() {}

void TitleBar::applyPlatform(bool /*dark*/) {}
