#include "app/views/image_store.h"

#include <cmath>

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

namespace {

// A blur wider than this would make a huge image for a tiny gain.
constexpr int kMaxBlur = 64;
// Shadow images are capped so a mis-sized item cannot allocate without bound.
constexpr int kMaxShadowSide = 4096;

class Provider final : public QQuickImageProvider {
public:
    // The QPointer member turns null when the store is destroyed, so a provider that outlives it
    // returns null images.
    explicit Provider(ImageStore* store) : QQuickImageProvider(QQuickImageProvider::Image), m_store(store) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        QImage image = m_store ? m_store->image(id) : QImage();
        // Scaling needs both requested sides above 0. The result fills that size and may exceed it
        // along one side. Shadows keep their own size, since the view places them by exact
        // margins.
        if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty() &&
            !id.startsWith(QLatin1String("shadow/"))) {
            image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        }
        if (size) {
            *size = image.size();
        }
        return image;
    }

private:
    QPointer<ImageStore> m_store;
};

// One box blur along a line of `count` samples `stride` bytes apart; `line` holds a copy.
void boxBlurLine(uchar* data, int count, qsizetype stride, int radius, int* line) {
    // The copy is needed because the result overwrites data, and later windows still have to read
    // unblurred samples.
    for (int i = 0; i < count; ++i) {
        line[i] = data[i * stride];
    }
    const int window = 2 * radius + 1;
    const int last = count - 1;
    // Samples past either end repeat the end's value.
    const auto at = [line, last](int i) { return line[i < 0 ? 0 : (i > last ? last : i)]; };
    // A running sum makes the cost independent of the radius: each step adds the sample that
    // enters the window and drops the one that leaves. With radius 1 the samples 0, 9, 0 have a
    // window of 3 and a sum of 9 throughout, and come out as 3, 3, 3.
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        sum += at(i);
    }
    for (int i = 0; i < count; ++i) {
        data[i * stride] = static_cast<uchar>(sum / window);
        sum += at(i + radius + 1) - at(i - radius);
    }
}

// Three box blurs approximate a Gaussian of the given radius.
void boxBlurAlpha(QImage& image, int radius) {
    if (radius < 1) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    // Rows may be padded, so the step from one row to the next is bytesPerLine, not the width.
    const qsizetype stride = image.bytesPerLine();
    uchar* bits = image.bits();
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            boxBlurLine(bits + y * stride, w, 1, radius, line.data());
        }
        for (int x = 0; x < w; ++x) {
            boxBlurLine(bits + x, h, stride, radius, line.data());
        }
    }
}

} // namespace

ImageStore::ImageStore(QObject* parent)
    : QObject(parent), m_decoded(kDecodedCacheBytes), m_shadows(kShadowCacheBytes) {}

ImageStore::~ImageStore() = default;

// The caller owns the result; QQmlEngine::addImageProvider takes that ownership over.
QQuickImageProvider* ImageStore::createProvider() {
    return new Provider(this);
}

// A key whose picture is still cached returns at once without looking at base64, so a key must
// always stand for the same content.
QString ImageStore::decodedSource(const QString& kind, const QString& key, const QString& base64) {
    const auto known = m_ids.constFind(key);
    if (known != m_ids.constEnd() && m_decoded.contains(*known)) {
        return QStringLiteral("image://parlio/%1/%2").arg(kind).arg(*known);
    }
    // Aborting on errors rejects a damaged text as a whole instead of decoding part of it.
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        return {};
    }
    ++m_decodeCount;
    QImage image;
    if (!image.loadFromData(decoded.decoded) || image.isNull()) {
        return {};
    }
    // A picture that was evicted from the cache gets its old number back, so URLs already handed
    // out work again.
    const int id = known != m_ids.constEnd() ? *known : m_nextId++;
    m_ids.insert(key, id);
    // Taken before the move below, which leaves image empty.
    const qsizetype cost = image.sizeInBytes();
    // The cache owns the new image and deletes it at once when its cost exceeds the whole budget;
    // insert then returns false and no URL is given out.
    if (!m_decoded.insert(id, new QImage(std::move(image)), cost)) {
        return {};
    }
    return QStringLiteral("image://parlio/%1/%2").arg(kind).arg(id);
}

QString ImageStore::avatarSource(const QString& base64) {
    const QString text = base64.trimmed();
    // The length is checked before any decoding, so an oversized avatar costs no more than the
    // trim.
    if (text.isEmpty() || text.size() > kMaxAvatarTextLength) {
        return {};
    }
    return decodedSource(QStringLiteral("avatar"), QStringLiteral("avatar:") + text, text);
}

QString ImageStore::payloadSource(const QString& key, const QString& base64) {
    if (base64.trimmed().isEmpty()) {
        return {};
    }
    return decodedSource(QStringLiteral("payload"), key, base64);
}

QString ImageStore::fileSource(const QString& path) {
    if (path.isEmpty()) {
        return {};
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        return {};
    }
    // Size and modification time are part of the URL, so a changed file gets a new one and QML's
    // own image cache doesn't show the old picture. The encoded path goes in last, because a
    // sequence such as %2F in it would be taken for a place marker by a later arg().
    return QStringLiteral("image://parlio/file/%1-%2/%3")
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(info.absoluteFilePath())));
}

// The id doubles as the key in m_shadows, so equal parameters share one image. The colour loses
// its "#", which would start a URL fragment; drawShadow() reads the rest as a hexadecimal number.
QString ImageStore::shadowSource(int width, int height, qreal radius, qreal blur, qreal spread, const QColor& color) {
    return QStringLiteral("image://parlio/shadow/%1/%2/%3/%4/%5/%6")
        .arg(width)
        .arg(height)
        .arg(radius)
        .arg(blur)
        .arg(spread)
        .arg(color.name(QColor::HexArgb).mid(1));
}

QImage ImageStore::image(const QString& id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() >= 2 && (parts[0] == QLatin1String("avatar") || parts[0] == QLatin1String("payload"))) {
        const QImage* image = m_decoded.object(parts[1].toInt());
        if (!image) {
            return {};
        }
        // Two further parts ask for a rounded square: avatar/12/48/8 is picture 12 with side 48
        // and corner radius 8.
        if (parts.size() == 4) {
            return coverSquare(*image, parts[2].toInt(), parts[3].toDouble());
        }
        return *image;
    }
    if (parts.size() >= 3 && parts[0] == QLatin1String("file")) {
        // Joining the remaining parts restores a path whose slashes were already decoded on the
        // way here.
        const QString path = QUrl::fromPercentEncoding(parts.mid(2).join(QLatin1Char('/')).toLatin1());
        QImageReader reader(path);
        // Applies the orientation stored in the file, so photos taken sideways come out upright.
        reader.setAutoTransform(true);
        const QImage read = reader.read();
        return read.isNull() ? missingPicture() : read;
    }
    if (parts.size() == 7 && parts[0] == QLatin1String("shadow")) {
        if (const QImage* cached = m_shadows.object(id)) {
            return *cached;
        }
        QImage shadow = drawShadow(parts);
        // The cache gets a copy of its own, since it may delete that at once if it is too large;
        // the local image stays valid for the return.
        m_shadows.insert(id, new QImage(shadow), shadow.sizeInBytes());
        return shadow;
    }
    return {};
}

QImage ImageStore::missingPicture() {
    QImage none(kMissingSide, kMissingSide, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    return none;
}

QImage ImageStore::coverSquare(const QImage& image, int side, qreal radius) {
    side = std::clamp(side, 1, kMaxShadowSide);
    // Cover: fill the square and crop what overflows, centred.
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // A 200 x 100 picture with side 50 is first scaled to 100 x 50 and then loses 25 pixels on the
    // left and right.
    const QImage cropped = scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
    if (radius <= 0) {
        return cropped;
    }
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    const qreal r = std::min(radius, side / 2.0);
    clip.addRoundedRect(QRectF(0, 0, side, side), r, r);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, cropped);
    painter.end();
    return out;
}

QImage ImageStore::drawShadow(const QStringList& parts) {
    // The shadow image covers the item grown by the spread, plus the blur on every side; the
    // view places it at (x - blur - spread + dx, y - blur - spread + dy).
    const int width = std::clamp(parts[1].toInt(), 0, kMaxShadowSide);
    const int height = std::clamp(parts[2].toInt(), 0, kMaxShadowSide);
    const qreal radius = std::max(0.0, parts[3].toDouble());
    const int blur = std::clamp(static_cast<int>(std::ceil(parts[4].toDouble())), 0, kMaxBlur);
    const qreal spread = parts[5].toDouble();
    const QColor color = QColor::fromRgba(parts[6].toUInt(nullptr, 16));
    const qreal boxW = std::max(0.0, width + 2 * spread);
    const qreal boxH = std::max(0.0, height + 2 * spread);
    // At least one pixel each way, as a QImage with a zero side is null and can't be painted on.
    QImage alpha(std::max(1, static_cast<int>(std::ceil(boxW)) + 2 * blur),
                 std::max(1, static_cast<int>(std::ceil(boxH)) + 2 * blur), QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The enclosing block ends this painter before the blur writes to the same pixels.
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The corners grow with the spread but stay within half the shorter side; a negative
        // spread shrinks the box and leaves the radius.
        const qreal r = std::min(radius + std::max(0.0, spread), std::min(boxW, boxH) / 2);
        path.addRoundedRect(QRectF(blur, blur, boxW, boxH), r, r);
        painter.fillPath(path, Qt::black);
    }
    // Normal blur: the blur radius is about twice the Gaussian's sigma; three box passes of
    // half that width come close.
    boxBlurAlpha(alpha, blur / 2);
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.fillRect(out.rect(), color);
    // DestinationIn keeps the flat colour only as far as the mask is opaque, so the colour's own
    // alpha and the blurred edge multiply.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, alpha);
    painter.end();
    return out;
}
