/*
 * Holds the two constant colour sets and picks one by brightness.
 */
#include "theme/app_colors.h"

namespace {

// Colours are packed as alpha, red, green, blue: 0x405B9FFF has alpha 0x40, 64 of 255 or about 25
// % opacity. Designated initializers must keep the order of the fields in AppColorSet.
constexpr AppColorSet kDark{
    .isDark = true,
    .background = 0xFF121A2B,
    .surface = 0xFF1C2639,
    .elevatedSurface = 0xFF243147,
    .text = 0xFFF2F5FB,
    .secondaryText = 0xFF8E9CB3,
    .softBorder = 0x405B9FFF,
    .capsule = 0xFF24344C,
    .divider = 0xFF2C384D,
    .disabledText = 0xFF556378,
    .groupedBackground = 0xFF0E1522,
    .selectedCapsule = 0xFF2C405C,
    .hairline = 0x28FFFFFF,
    .chevron = 0xFF7A8BA3,
    .softShadow = {BoxShadow{0x402F7DFF, 0, 14, 28, -10}, BoxShadow{0x4D000000, 0, 10, 20, -8}},
    .floatingShadow = {BoxShadow{0x523B82F6, 0, 16, 34, -12}, BoxShadow{0x59000000, 0, 12, 24, -10}},
};

// The second shadow of each pair is white and shifted up by one pixel, a light top edge instead of
// the dark set's black shadow.
constexpr AppColorSet kLight{
    .isDark = false,
    .background = 0xFFF4F8FF,
    .surface = 0xFFFFFFFF,
    .elevatedSurface = 0xF7FFFFFF,
    .text = 0xFF14213D,
    .secondaryText = 0xFF6B7280,
    .softBorder = 0x337DB6F8,
    .capsule = 0xFFEAF2FF,
    .divider = 0xFFD7E4F6,
    .disabledText = 0xFFB7C0CF,
    .groupedBackground = 0xFFEFF5FF,
    .selectedCapsule = 0xFFEAF3FF,
    .hairline = 0x1F3C3C43,
    .chevron = 0xFFC5CAD6,
    // White at 70 % opacity: 0.7 * 255 rounds to 0xB3.
    .softShadow = {BoxShadow{0x1A2F7DFF, 0, 14, 28, -10}, BoxShadow{0xB3FFFFFF, 0, -1, 2, 0}},
    .floatingShadow = {BoxShadow{0x223B82F6, 0, 16, 34, -12}, BoxShadow{0x80FFFFFF, 0, -1, 1, 0}},
};

} // namespace

// The reference stays valid for the whole run, but one kept by a caller does not follow a later
// change of brightness.
const AppColorSet& AppColors::forBrightness(ThemeBrightness brightness) {
    return brightness == ThemeBrightness::dark ? kDark : kLight;
}
