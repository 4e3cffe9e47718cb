#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Where the phone layout puts its floating pieces: the long-press action bar and the tab bar's
// selection pill. Pure arithmetic, so the placement rules can be checked without a window.
namespace PhoneGeometry {

inline constexpr double kMenuItemWidth = 78;   // one entry of the action bar
inline constexpr double kMenuPadding = 8;      // the bar's inner margin on both sides together
inline constexpr double kMenuHeight = 64;      // the bar's height as placement counts it
inline constexpr double kMenuFingerGap = 12;   // between the finger and the bar
inline constexpr double kMenuEdgeMargin = 12;  // the bar never touches the screen's side edges
inline constexpr double kMenuInsetMargin = 8;  // nor the safe-area insets
inline constexpr double kTabBarHeight = 68;    // the floating tab bar
inline constexpr double kTabBarPillMargin = 8; // the pill lies this far inside the bar

// Width of the action bar for 1 to 3 entries: 78 per entry and 8.
double menuWidth(int actions);
// The bar's rectangle for a press at `press` on a screen of `screen` with the safe insets:
// centred over the finger and above it, below it when there is no room above, kept inside the
// screen's edges and above the bottom inset (but never over the top inset).
QRectF menuRect(int actions, QPointF press, QSizeF screen, double topInset, double bottomInset);
// The selection pill inside a bar of `barWidth` with `tabs` tabs, at `index`.
QRectF tabPillRect(int index, int tabs, double barWidth);

} // namespace PhoneGeometry
