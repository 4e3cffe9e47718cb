#pragma once

#include <QQuickPaintedItem>

class QPainter;

// The radar's painted disc: three plain rings, the accent ring and, only while scanning, the
// sweep wedge that turns clockwise once per period. The rings and the wedge are painted once per
// size and brightness; the wedge lies on a layer of its own that turns with the progress, so a
// turning sweep costs the scene a rotated picture per frame, not a conical gradient repainted.
// Not final: QML derives its element type from it, and the phone's radar paints its own disc.
class RadarPainter : public QQuickPaintedItem {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RadarPainter)
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool scanning READ scanning WRITE setScanning NOTIFY scanningChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

public:
    explicit RadarPainter(QQuickItem* parent = nullptr);
    ~RadarPainter() override;

    qreal progress() const { return m_progress; }
    bool scanning() const { return m_scanning; }
    bool dark() const { return m_dark; }
    void setProgress(qreal value);
    void setScanning(bool value);
    void setDark(bool value);

    void paint(QPainter* painter) override;
    // Paints the whole disc at `progress` into `area` (the radius is half its shorter side).
    static void paintRadar(QPainter& painter, const QRectF& area, qreal progress, bool scanning, bool dark);

signals:
    void progressChanged();
    void scanningChanged();
    void darkChanged();

protected:
    // The disc's two layers: the rings, and the wedge at the start of its turn (progress 0).
    virtual void paintRings(QPainter& painter, const QRectF& area) const;
    virtual void paintSweep(QPainter& painter, const QRectF& area) const;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    class SweepLayer;

    static void drawRings(QPainter& painter, const QRectF& area, bool dark);
    static void drawSweep(QPainter& painter, const QRectF& area, qreal progress, bool dark);
    void placeSweep();

    qreal m_progress = 0;
    bool m_scanning = false;
    bool m_dark = false;
    SweepLayer* m_sweep = nullptr; // a child item, owned by this one
};
