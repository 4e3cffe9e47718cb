/*
 * Computes the positions of the long-press bar and the tab pill from sizes alone; menuRect() takes
 * its width from menuWidth(), then settles the horizontal and vertical positions separately.
 */
#include "app/phone/phone_geometry.h"

#include <algorithm>

namespace PhoneGeometry {

double menuWidth(int actions) {
    return kMenuItemWidth * std::max(actions, 0) + kMenuPadding;
}

QRectF menuRect(int actions, QPointF press, QSizeF screen, double topInset, double bottomInset) {
    const double width = menuWidth(actions);
    // Not std::clamp: on a screen narrower than the bar the lower bound must win, not crash.
    const double left =
        std::max(kMenuEdgeMargin, std::min(press.x() - width / 2, screen.width() - width - kMenuEdgeMargin));
    double top = press.y() - kMenuHeight - kMenuFingerGap;
    if (top < topInset + kMenuInsetMargin) {
        // With a press at y 80 and a top inset of 40, the bar would start at 80 - 64 - 12 = 4,
        // above the limit of 48, so it goes to 92.
        top = press.y() + kMenuFingerGap;
    }
    if (top + kMenuHeight > screen.height() - bottomInset - kMenuInsetMargin) {
        top = std::max(screen.height() - bottomInset - kMenuHeight - kMenuInsetMargin, topInset + kMenuInsetMargin);
    }
    return QRectF(left, top, width, kMenuHeight);
}

QRectF tabPillRect(int index, int tabs, double barWidth) {
    const double inner = std::max(barWidth - 2 * kTabBarPillMargin, 0.0);
    const double width = tabs > 0 ? inner / tabs : 0;
    const double height = kTabBarHeight - 2 * kTabBarPillMargin;
    return QRectF(kTabBarPillMargin + std::clamp(index, 0, std::max(tabs - 1, 0)) * width, kTabBarPillMargin, width,
                  height);
}

} // namespace PhoneGeometry
