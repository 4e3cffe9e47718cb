#include "app/discovery/radar_painter.h"

#include <QConicalGradient>
#include <QPainter>

namespace {
const QColor kAccent = QColor::fromRgba(0xFF2F7DFF);
constexpr qreal kPlainRingWidth = 1.2;
constexpr qreal kAccentRingWidth = 2.4;
constexpr qreal kAccentRingShare = 0.68;
constexpr qreal kPlainRingShares[] = {0.49, 0.72, 1.0};
// Where the wedge starts, and its two brighter stops, as shares of the clockwise turn.
constexpr qreal kSweepStart = 0.72;
constexpr qreal kSweepMiddle = 0.9;

QColor accentAt(qreal opacity) {
    QColor c = kAccent;
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
} // namespace

RadarPainter::RadarPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RadarPainter::setProgress(qreal value) {
    if (qFuzzyCompare(m_progress, value))
        return;
    m_progress = value;
    emit progressChanged();
    if (m_scanning)
        update();
}

void RadarPainter::setScanning(bool value) {
    if (m_scanning == value)
        return;
    m_scanning = value;
    emit scanningChanged();
    update();
}

void RadarPainter::setDark(bool value) {
    if (m_dark == value)
        return;
    m_dark = value;
    emit darkChanged();
    update();
}

void RadarPainter::paint(QPainter* painter) {
    paintRadar(*painter, QRectF(0, 0, width(), height()), m_progress, m_scanning, m_dark);
}

void RadarPainter::paintRadar(QPainter& painter, const QRectF& area, qreal progress, bool scanning, bool dark) {
    const QPointF c = area.center();
    const qreal r = std::min(area.width(), area.height()) / 2;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(dark ? 0xFF3A4F6E : 0xFFD7E5FB), kPlainRingWidth));
    for (const qreal share : kPlainRingShares) {
        painter.drawEllipse(c, share * r, share * r);
    }
    painter.setPen(QPen(dark ? accentAt(0.55) : QColor::fromRgba(0xFF4C91E8), kAccentRingWidth));
    painter.drawEllipse(c, kAccentRingShare * r, kAccentRingShare * r);
    if (scanning) {
        // Qt's conical gradient runs counter-clockwise, so the clockwise stops are mirrored
        // (share t becomes 1 - t) and the rotation is negated: the wedge then trails its
        // brightest edge and turns clockwise.
        QConicalGradient sweep(c, -progress * 360.0);
        sweep.setColorAt(0.0, accentAt(dark ? 0.14 : 0.16));
        sweep.setColorAt(1.0 - kSweepMiddle, accentAt(dark ? 0.06 : 0.08));
        sweep.setColorAt(1.0 - kSweepStart, accentAt(0));
        sweep.setColorAt(1.0, accentAt(0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(sweep);
        painter.drawEllipse(c, r, r);
    }
}
