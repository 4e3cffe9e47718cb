/*
 * Paints the phone radar as three faint rings and, over them, a turning colour sweep. Both drawing
 * helpers take their radius from PhoneRadarGeometry::ringRadius, so sweep and rings stay
 * concentric and in scale. They are reached through the two overrides, which use the item's own
 * dark(), or through paintPhoneRadar, which gets its whole state as arguments.
 */
#include "app/phone/phone_radar_painter.h"

#include <QConicalGradient>
#include <QPainter>

#include "app/phone/phone_radar_geometry.h"

namespace {

const QColor kAccent = QColor::fromRgba(0xFF2F7DFF);
const QColor kLightBlue = QColor::fromRgba(0xFF65B7FF);
constexpr qreal kRingWidth = 1.0;

struct Ring {
    qreal share; // of the radius
    qreal darkOpacity;
    qreal lightOpacity;
};
// The rings grow fainter outwards. For a radius of 153 they lie at about 53.6, 99.5 and 142.3.
constexpr Ring kRings[] = {{0.35, 0.38, 0.42}, {0.65, 0.24, 0.28}, {0.93, 0.12, 0.09}};
// Where the trail turns light blue, as a share of the clockwise turn.
constexpr qreal kTrailStop = 0.72;

QColor withAlpha(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

void drawPhoneRings(QPainter& painter, const QRectF& area, bool dark) {
    const QPointF c = area.center();
    const qreal r = PhoneRadarGeometry::ringRadius(area.size());
    painter.setBrush(Qt::NoBrush);
    const QColor ringColor = QColor::fromRgba(dark ? 0xFF4A6280 : 0xFF7EA9C9);
    for (const Ring& ring : kRings) {
        painter.setPen(QPen(withAlpha(ringColor, dark ? ring.darkOpacity : ring.lightOpacity), kRingWidth));
        painter.drawEllipse(c, ring.share * r, ring.share * r);
    }
}

void drawPhoneSweep(QPainter& painter, const QRectF& area, qreal progress, bool dark) {
    const QPointF c = area.center();
    const qreal r = PhoneRadarGeometry::ringRadius(area.size());
    // Qt's conical gradient runs counter-clockwise: the clockwise stops are mirrored (t becomes
    // 1 - t) and the rotation negated, so the sweep turns clockwise with its bright edge leading.
    QConicalGradient sweep(c, -progress * 360.0);
    // Stops 0 and 1 share one angle, so the strongest colour meets full transparency there and
    // forms the sharp leading edge. The middle stop falls at 1 - 0.72 = 0.28. A progress of 0.25
    // rotates by -90 degrees, a quarter turn clockwise.
    sweep.setColorAt(0.0, withAlpha(kAccent, dark ? 0.18 : 0.24));
    sweep.setColorAt(1.0 - kTrailStop, withAlpha(kLightBlue, dark ? 0.08 : 0.12));
    sweep.setColorAt(1.0, withAlpha(kAccent, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sweep);
    painter.drawEllipse(c, r, r);
}

} // namespace

PhoneRadarPainter::PhoneRadarPainter(QQuickItem* parent) : RadarPainter(parent) {}

void PhoneRadarPainter::paintRings(QPainter& painter, const QRectF& area) const { drawPhoneRings(painter, area, dark()); }

void PhoneRadarPainter::paintSweep(QPainter& painter, const QRectF& area) const {
    // Progress is fixed at 0 here, so the bright edge points to the right.
    drawPhoneSweep(painter, area, 0, dark());
}

void PhoneRadarPainter::paintPhoneRadar(QPainter& painter, const QRectF& area, qreal progress, bool scanning,
                                        bool dark) {
    painter.setRenderHint(QPainter::Antialiasing);
    drawPhoneRings(painter, area, dark);
    // Without scanning only the rings are drawn and progress has no effect.
    if (scanning) {
        drawPhoneSweep(painter, area, progress, dark);
    }
}
