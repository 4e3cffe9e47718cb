/*
 * Paints the radar as two stacked pictures: the rings on the item itself, and the sweep wedge on a
 * child layer. Property setters split the work: progress and scanning only turn, show or hide the
 * child through placeSweep(), while a change of brightness repaints both. The static paintRadar()
 * draws the same picture in one pass through the shared drawRings() and drawSweep().
 */
#include "app/discovery/radar_painter.h"

#include <QConicalGradient>
#include <QPainter>

namespace {
const QColor kAccent = QColor::fromRgba(0xFF2F7DFF);
constexpr qreal kPlainRingWidth = 1.2;
constexpr qreal kAccentRingWidth = 2.4;
constexpr qreal kAccentRingShare = 0.68;
// Shares of the radius. With a radius of 350 the plain rings lie at 171.5, 252 and 350, and the
// accent ring at 238.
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

// The wedge's layer: painted once per size and brightness, turned by its item's rotation.
class RadarPainter::SweepLayer final : public QQuickPaintedItem {
public:
    explicit SweepLayer(RadarPainter* owner) : QQuickPaintedItem(owner), m_owner(owner) {
        setAntialiasing(true);
        setSmooth(true);
        // The wedge has to turn about the disc's centre; any other origin would swing it off the
        // rings.
        setTransformOrigin(QQuickItem::Center);
    }
    void paint(QPainter* painter) override {
        painter->setRenderHint(QPainter::Antialiasing);
        // Goes through the owner's virtual method, so a subclass that overrides paintSweep()
        // changes this layer's picture too.
        m_owner->paintSweep(*painter, QRectF(0, 0, width(), height()));
    }

private:
    RadarPainter* m_owner;
};

RadarPainter::RadarPainter(QQuickItem* parent) : QQuickPaintedItem(parent), m_sweep(new SweepLayer(this)) {
    setAntialiasing(true);
    // Brings the new layer in line with the initial state, which hides it because scanning starts
    // as false.
    placeSweep();
}

RadarPainter::~RadarPainter() = default;

void RadarPainter::setProgress(qreal value) {
    if (qFuzzyCompare(m_progress, value))
        return;
    m_progress = value;
    emit progressChanged();
    // No update() here: the painted wedge stays valid and only its rotation changes.
    placeSweep();
}

void RadarPainter::setScanning(bool value) {
    if (m_scanning == value)
        return;
    m_scanning = value;
    emit scanningChanged();
    placeSweep();
}

void RadarPainter::setDark(bool value) {
    if (m_dark == value)
        return;
    m_dark = value;
    emit darkChanged();
    // Both pictures are kept between frames and both use colours that depend on m_dark, so each
    // needs its own repaint.
    update();
    m_sweep->update();
}

void RadarPainter::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // The child does not follow its parent's size by itself; without this the wedge would not
    // match the rings after a resize.
    m_sweep->setSize(newGeometry.size());
}

void RadarPainter::placeSweep() {
    m_sweep->setVisible(m_scanning);
    // Progress is a share of a full turn: 0.25 gives 90 degrees, clockwise as Qt Quick counts
    // rotation.
    m_sweep->setRotation(m_progress * 360.0);
}

void RadarPainter::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    paintRings(*painter, QRectF(0, 0, width(), height()));
}

void RadarPainter::paintRings(QPainter& painter, const QRectF& area) const { drawRings(painter, area, m_dark); }

// Progress is fixed at 0 because the layer's rotation supplies the turn; passing m_progress would
// turn the wedge twice.
void RadarPainter::paintSweep(QPainter& painter, const QRectF& area) const { drawSweep(painter, area, 0, m_dark); }

// Being static, it bypasses the virtual paintRings() and paintSweep(), so a subclass's own disc
// does not appear here.
void RadarPainter::paintRadar(QPainter& painter, const QRectF& area, qreal progress, bool scanning, bool dark) {
    painter.setRenderHint(QPainter::Antialiasing);
    drawRings(painter, area, dark);
    if (scanning) {
        drawSweep(painter, area, progress, dark);
    }
}

void RadarPainter::drawRings(QPainter& painter, const QRectF& area, bool dark) {
    const QPointF c = area.center();
    const qreal r = std::min(area.width(), area.height()) / 2;
    // Without this, a brush left on the painter would fill the ellipses and cover the rings inside
    // them.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(dark ? 0xFF3A4F6E : 0xFFD7E5FB), kPlainRingWidth));
    for (const qreal share : kPlainRingShares) {
        painter.drawEllipse(c, share * r, share * r);
    }
    painter.setPen(QPen(dark ? accentAt(0.55) : QColor::fromRgba(0xFF4C91E8), kAccentRingWidth));
    painter.drawEllipse(c, kAccentRingShare * r, kAccentRingShare * r);
}

void RadarPainter::drawSweep(QPainter& painter, const QRectF& area, qreal progress, bool dark) {
    const QPointF c = area.center();
    const qreal r = std::min(area.width(), area.height()) / 2;
    // Qt's conical gradient runs counter-clockwise, so the clockwise stops are mirrored
    // (share t becomes 1 - t) and the rotation is negated: the wedge then trails its
    // brightest edge and turns clockwise.
    QConicalGradient sweep(c, -progress * 360.0);
    // The mirrored stops fall at 0, 0.1 and 0.28, so the wedge spans about 101 degrees. It fades
    // out towards 0.28 and ends sharply at 0, where the transparent stop at 1.0 meets the
    // brightest one.
    sweep.setColorAt(0.0, accentAt(dark ? 0.14 : 0.16));
    sweep.setColorAt(1.0 - kSweepMiddle, accentAt(dark ? 0.06 : 0.08));
    sweep.setColorAt(1.0 - kSweepStart, accentAt(0));
    sweep.setColorAt(1.0, accentAt(0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sweep);
    painter.drawEllipse(c, r, r);
}
