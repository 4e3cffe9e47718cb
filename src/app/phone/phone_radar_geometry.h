#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>

// The phone radar's size rule and its marker places. The side follows the space (0.86 of the
// width, 0.82 of the height) within 224 to 330 px; the square is cut to the space, while the
// markers keep the places computed from the full side.
namespace PhoneRadarGeometry {

constexpr double kMinSide = 224; // below this the three markers overlap the centre disc
constexpr double kMaxSide = 330; // a phone column has no room for more
constexpr double kWidthShare = 0.86;
constexpr double kHeightShare = 0.82;
// The rings stay this far inside the square so the outer one is never clipped.
constexpr double kRingInset = 12;
// A marker card is this share of the screen width, up to 106 px.
constexpr double kMarkerWidthShare = 0.36;
constexpr double kMarkerMaxWidth = 106;
constexpr double kMarkerHeight = 92;
// The third marker is drawn a little faded so the cluster reads as depth.
constexpr double kThirdMarkerOpacity = 0.86;
constexpr int kMaxMarkers = 3;
// Two marker cards keep at least this much space between them.
constexpr double kMarkerGap = 6;

// The side s; an unbounded (negative or infinite) height is taken as the width.
double side(double width, double height);
// The square s x s, cut to the space available in each direction.
QSizeF box(double width, double height);
// The painter's ring radius R for a painted square of that size.
double ringRadius(const QSizeF& painted);
// The centre offset of the marker with that list index on a radar of side s.
QPointF markerOffset(int index, double s);
// The places of the first `count` markers (at most kMaxMarkers) on a radar of side s, for cards
// `markerWidth` wide: the offsets above, where two cards would overlap moved apart vertically,
// each by half, until kMarkerGap lies between them; then all moved up or down together so the
// cards stay within `roomAbove` and `roomBelow` of the centre (centred in it when they cannot).
QList<QPointF> markerOffsets(int count, double s, double markerWidth, double roomAbove = 1e9,
                             double roomBelow = 1e9);
// The height the cards of three markers span once moved apart, on the smallest radar.
double markerSpan(double markerWidth);
double markerOpacity(int index);
double markerWidth(double screenWidth);

} // namespace PhoneRadarGeometry
