#pragma once

#include <QPointF>
#include <QSizeF>

// The discovery radar's size rule and the places of its device cards. The side follows the space
// (0.92 of the width, 0.96 of the height, 420 to 700) but never exceeds the space: below 420 px
// the radar would be cut by the window's minimum size.
namespace RadarGeometry {

// Taken for a direction in which the space is unbounded (a negative or infinite extent).
constexpr double kUnboundedWidth = 820;
constexpr double kUnboundedHeight = 720;
constexpr double kMinSide = 420;
constexpr double kMaxSide = 700;
// The reference side the card offsets are given for.
constexpr double kOffsetReferenceSide = 700;
// Share of the box the painted disc takes.
constexpr double kDiscShare = 0.94;

// The side the texts, centre disc and card offsets are computed from.
double side(double width, double height);
// The radar's box: s x s, cut to the space available.
QSizeF box(double width, double height);
// The painted disc: 0.94 s square, cut to the box.
QSizeF disc(double width, double height);
// The painter's radius: half the disc's shorter side.
double radius(double width, double height);
// The centre offset of the card with that list index on a radar of side s.
QPointF peerOffset(int index, double s);

} // namespace RadarGeometry
