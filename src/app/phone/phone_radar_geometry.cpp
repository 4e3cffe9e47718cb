/*
 * Computes the radar's sizes and marker places as plain functions without state. side() turns the
 * available space into the side s, from which box() gets the painted square and markerOffsets()
 * the card centres, spread apart and then shifted as a group. Offsets are relative to the radar's
 * centre, with negative y upwards.
 */
#include "app/phone/phone_radar_geometry.h"

#include <algorithm>
#include <cmath>

namespace PhoneRadarGeometry {

namespace {
// Zero counts as bounded; negative, infinite and NaN extents do not.
bool bounded(double extent) {
    return extent >= 0 && std::isfinite(extent);
}
} // namespace

double side(double width, double height) {
    // An unbounded width becomes about 383.7, the width whose share is exactly kMaxSide. With the
    // height unbounded too, the height share decides and the side is about 314.7.
    const double w = bounded(width) ? width : kMaxSide / kWidthShare;
    const double h = bounded(height) ? height : w;
    return std::clamp(std::min({kWidthShare * w, kHeightShare * h, kMaxSide}), kMinSide, kMaxSide);
}

// The side never falls below 224, so a space 200 wide and 600 high gives a box of 200 x 224.
QSizeF box(double width, double height) {
    const double s = side(width, height);
    return {bounded(width) ? std::min(s, width) : s, bounded(height) ? std::min(s, height) : s};
}

double ringRadius(const QSizeF& painted) {
    // A square under 24 px would give a negative radius and is held at zero.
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

QList<QPointF> markerOffsets(int count, double s, double markerWidth, double roomAbove, double roomBelow) {
    QList<QPointF> offsets;
    for (int i = 0; i < std::clamp(count, 0, kMaxMarkers); ++i) {
        offsets.append(markerOffset(i, s));
    }
    // Every pair once, in list order; with three markers the later moves never bring back an
    // earlier overlap, since only cards side by side (markers 1 and 2) can meet.
    for (qsizetype a = 0; a < offsets.size(); ++a) {
        for (qsizetype b = a + 1; b < offsets.size(); ++b) {
            QPointF& first = offsets[a];
            QPointF& second = offsets[b];
            if (std::abs(first.x() - second.x()) >= markerWidth + kMarkerGap) {
                continue;
            }
            const double apart = std::abs(first.y() - second.y());
            // On the smallest radar with cards 106 wide, markers 1 and 2 lie 58.24 apart in
            // height. 39.76 is missing to 98, so each moves by 19.88.
            const double missing = kMarkerHeight + kMarkerGap - apart;
            if (missing <= 0) {
                continue;
            }
            QPointF& upper = first.y() <= second.y() ? first : second;
            QPointF& lower = first.y() <= second.y() ? second : first;
            upper.ry() -= missing / 2;
            lower.ry() += missing / 2;
        }
    }
    if (offsets.isEmpty()) {
        return offsets;
    }
    double top = offsets.first().y();
    double bottom = top;
    for (const QPointF& offset : offsets) {
        top = std::min(top, offset.y());
        bottom = std::max(bottom, offset.y());
    }
    // The offsets are card centres, while the room limits the card edges.
    top -= kMarkerHeight / 2;
    bottom += kMarkerHeight / 2;
    double shift = 0;
    // Cards taller than the room are centred in it: 50 above and 70 below put their middle at 10.
    // Otherwise the span fits, so pulling one edge inside cannot push the other out.
    if (bottom - top > roomAbove + roomBelow) {
        shift = (roomBelow - roomAbove) / 2 - (top + bottom) / 2;
    } else if (top < -roomAbove) {
        shift = -roomAbove - top;
    } else if (bottom > roomBelow) {
        shift = roomBelow - bottom;
    }
    for (QPointF& offset : offsets) {
        offset.ry() += shift;
    }
    return offsets;
}

// The default room is so large that no shift occurs. Cards 106 wide span 190: two heights of 92
// and the gap of 6.
double markerSpan(double markerWidth) {
    const QList<QPointF> offsets = markerOffsets(kMaxMarkers, kMinSide, markerWidth);
    double top = 0;
    double bottom = 0;
    for (const QPointF& offset : offsets) {
        top = std::min(top, offset.y() - kMarkerHeight / 2);
        bottom = std::max(bottom, offset.y() + kMarkerHeight / 2);
    }
    return bottom - top;
}

double markerOpacity(int index) {
    return index == 2 ? kThirdMarkerOpacity : 1.0;
}

double markerWidth(double screenWidth) {
    return std::min(kMarkerWidthShare * std::max(0.0, screenWidth), kMarkerMaxWidth);
}

} // namespace PhoneRadarGeometry
