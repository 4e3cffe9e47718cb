#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <cmath>

// A custom avatar for view tests: a picture opaque to its corners (two flat halves), so a view
// that does not round it shows square corners.
inline QString pictureAvatar(QColor color) {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 48, 96, 48), color.darker(160));
    painter.end();
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    return QString::fromLatin1(png.data().toBase64());
}

// The corner radius a picture avatar shows at the top left of `box` in a grab, in px: measured
// along the diagonal from the corner to the first pixel nearer the picture's colour than the
// ground's left of it. A rounded corner of radius r meets the diagonal r (1 - 1/sqrt 2) in;
// square corners give about 0.
inline double shownCornerRadius(const QImage& grab, const QRect& box) {
    const QColor picture = grab.pixelColor(box.left() + box.width() / 4, box.top() + box.height() / 4);
    const QColor ground = grab.pixelColor(box.left() - 3, box.center().y());
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    int in = 0;
    while (in < box.width() / 2) {
        const QColor px = grab.pixelColor(box.left() + in, box.top() + in);
        if (distance(px, picture) < distance(px, ground)) {
            break;
        }
        ++in;
    }
    return (in + 0.5) / (1 - 1 / std::sqrt(2.0));
}
