#include "app/phone/phone_radar_geometry.h"

#include <algorithm>
#include <cmath>

namespace PhoneRadarGeometry {

namespace {
bool bounded(double extent) {
    return extent >= 0 && std::isfinite(extent);
}
} // namespace

double side(double width, double height) {
    const double w = bounded(width) ? width : kMaxSide / kWidthShare;
    const double h = bounded(height) ? height : w;
    return std::clamp(std::min({kWidthShare * w, kHeightShare * h, kMaxSide}), kMinSide, kMaxSide);
}

QSizeF box(double width, double height) {
    const double s = side(width, height);
    return {bounded(width) ? std::min(s, width) : s, bounded(height) ? std::min(s, height) : s};
}

double ringRadius(const QSizeF& painted) {
    return std::max(0.0, std::min(painted.width(), painted.height()) / 2 - kRingInset);
}

QPointF markerOffset(int index, double s) {
    switch (index) {
    case 0:
        return {-0.32 * s, -0.10 * s};
    case 1:
        return {0.30 * s, -0.34 * s};
    default:
        return {0.36 * s, -0.08 * s};
    }
}

double markerOpacity(int index) {
    return index == 2 ? kThirdMarkerOpacity : 1.0;
}

double markerWidth(double screenWidth) {
    return std::min(kMarkerWidthShare * std::max(0.0, screenWidth), kMarkerMaxWidth);
}

} // namespace PhoneRadarGeometry
