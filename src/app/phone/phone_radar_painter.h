#pragma once

#include "app/discovery/radar_painter.h"

// The phone radar's painted disc: three faint rings and, only while scanning, a full-turn sweep
// that is brightest at its leading edge. It keeps the desktop painter's values and its layers.
// Not final: QML derives its element type from it.
class PhoneRadarPainter : public RadarPainter {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneRadarPainter)

public:
    explicit PhoneRadarPainter(QQuickItem* parent = nullptr);

    // Paints the whole disc at `progress` into `area`; the rings' radius is half its shorter side
    // less the inset.
    static void paintPhoneRadar(QPainter& painter, const QRectF& area, qreal progress, bool scanning, bool dark);

protected:
    void paintRings(QPainter& painter, const QRectF& area) const override;
    void paintSweep(QPainter& painter, const QRectF& area) const override;
};
