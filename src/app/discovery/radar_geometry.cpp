/*
 * Computes the radar's sizes from the space offered, as pure functions without shared state. Each
 * builds on the one before: side() gives the nominal size, box() cuts it to the space, disc()
 * shrinks it and cuts it again, and radius() halves the result.
 */
#include "app/discovery/radar_geometry.h"

#include <algorithm>
#include <cmath>

namespace RadarGeometry {

namespace {
// NaN fails the comparison too, so it counts as unbounded like a negative or infinite extent.
bool bounded(double extent) {
    return extent >= 0 && std::isfinite(extent);
}
} // namespace

double side(double width, double height) {
    const double w = bounded(width) ? width : kUnboundedWidth;
    const double h = bounded(height) ? height : kUnboundedHeight;
    // For 600 x 800 the candidates are 552, 768 and 700, giving 552. For 300 x 800 the smallest is
    // 276, which is raised to 420; box() then cuts the width back to 300.
    return std::clamp(std::min({0.92 * w, 0.96 * h, kMaxSide}), kMinSide, kMaxSide);
}

QSizeF box(double width, double height) {
    const double s = side(width, height);
    return {bounded(width) ? std::min(s, width) : s, bounded(height) ? std::min(s, height) : s};
}

QSizeF disc(double width, double height) {
    const double painted = kDiscShare * side(width, height);
    const QSizeF cut = box(width, height);
    return {std::min(painted, cut.width()), std::min(painted, cut.height())};
}

double radius(double width, double height) {
    const QSizeF d = disc(width, height);
    return std::min(d.width(), d.height()) / 2;
}

// A side of 420 gives k = 0.6, so index 0 lands at (-126, -105). Any index other than 0 and 1 gets
// the third place.
QPointF peerOffset(int index, double s) {
    const double k = s / kOffsetReferenceSide;
    switch (index) {
    case 0:
        return {-210 * k, -175 * k};
    case 1:
        return {295 * k, -44 * k};
    default:
        return {230 * k, 205 * k};
    }
}

} // namespace RadarGeometry
