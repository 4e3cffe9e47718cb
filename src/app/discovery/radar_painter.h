#pragma once

#include <QQuickPaintedItem>

class QPainter;

// The radar's painted disc: three plain rings, the accent ring and, only while scanning, the
// sweep wedge that turns clockwise once per period. Repaints only when one of its values changes.
// Not final: QML derives its element type from it.
class RadarPainter : public QQuickPaintedItem {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RadarPainter)
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool scanning READ scanning WRITE setScanning NOTIFY scanningChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

public:
    explicit RadarPainter(QQuickItem* parent = nullptr);

    qreal progress() const { return m_progress; }
    bool scanning() const { return m_scanning; }
    bool dark() const { return m_dark; }
    void setProgress(qreal value);
    void setScanning(bool value);
    void setDark(bool value);

    void paint(QPainter* painter) override;
    // Paints into `area` (the radius is half its shorter side).
    static void paintRadar(QPainter& painter, const QRectF& area, qreal progress, bool scanning, bool dark);

signals:
    void progressChanged();
    void scanningChanged();
    void darkChanged();

private:
    qreal m_progress = 0;
    bool m_scanning = false;
    bool m_dark = false;
};
