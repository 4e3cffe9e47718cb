/*
 * Supplies chat pictures to QML in two steps: fileSource and inlineSource make the addresses, and
 * requestImage later turns such an address back into a decoded image. Inline pictures wait in a
 * bounded table between the two steps, under a mutex because the steps run on different threads.
 * What cannot be read ends as the store's missing picture.
 */
#include "app/chats/chat_preview_images.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QUrl>

#include "app/views/image_store.h"

namespace {

QImage readScaled(QImageReader& reader, const QSize& requestedSize) {
    reader.setAutoTransform(true);
    QSize full = reader.size();
    // A request with a zero or negative side counts as no request and gets the largest box. A
    // 4000x2000 picture asked for at 200x200 is read at 400x200, which covers the box; one that
    // fits inside the box keeps its own size.
    QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty()
                       ? requestedSize
                       : QSize(ChatPreviewImages::kMaxSide, ChatPreviewImages::kMaxSide);
    wanted = wanted.boundedTo(QSize(ChatPreviewImages::kMaxSide, ChatPreviewImages::kMaxSide));
    if (full.isValid() && (full.width() > wanted.width() || full.height() > wanted.height())) {
        // Cover the asked box, as the previews crop to fill it.
        reader.setScaledSize(full.scaled(wanted, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

} // namespace

ChatPreviewImages::ChatPreviewImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

ChatPreviewImages* ChatPreviewImages::of(const QObject* object) {
    // Null comes back for a null object, for one that belongs to no engine and for an engine
    // without this provider, so callers have to test the result.
    QQmlEngine* engine = object ? qmlEngine(object) : nullptr;
    return engine ? dynamic_cast<ChatPreviewImages*>(engine->imageProvider(QString::fromLatin1(kProviderId))) : nullptr;
}

QString ChatPreviewImages::fileSource(const QString& path) {
    // The store's file source (size and modification time in it), read by this provider instead.
    const QString source = ImageStore::fileSource(path);
    // Only the provider's name at the front is exchanged; the rest of the address stays as the
    // store wrote it, and requestImage relies on that form.
    const QString storePrefix = QStringLiteral("image://%1/").arg(QString::fromLatin1(ImageStore::kProviderId));
    if (!source.startsWith(storePrefix)) {
        return {};
    }
    return QStringLiteral("image://%1/").arg(QString::fromLatin1(kProviderId)) + source.mid(storePrefix.size());
}

QString ChatPreviewImages::inlineSource(const QString& key, const QString& base64) {
    if (key.isEmpty() || base64.trimmed().isEmpty()) {
        return {};
    }
    {
        QMutexLocker lock(&m_mutex);
        // A key already known keeps its place in the order and only has its text replaced, so the
        // table and the order hold the same keys. With 512 remembered, a new key pushes out the
        // first one.
        if (!m_inline.contains(key)) {
            m_order.append(key);
            while (m_order.size() > kMaxInlineEntries) {
                m_inline.remove(m_order.takeFirst());
            }
        }
        m_inline.insert(key, base64);
    }
    // The two-argument arg() fills both places in one pass, so percent signs in the encoded key
    // are not mistaken for place markers. A key "a/0" becomes "a%2F0".
    return QStringLiteral("image://%1/inline/%2")
        .arg(QString::fromLatin1(kProviderId), QString::fromLatin1(QUrl::toPercentEncoding(key)));
}

QImage ChatPreviewImages::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QImage image;
    if (id.startsWith(QLatin1String("file/"))) {
        // The search starts after "file/", so it finds the slash that ends the stamp: in
        // "file/12-34/%2Fa.png" that is position 10, and the path follows it.
        const qsizetype slash = id.indexOf(QLatin1Char('/'), 5);
        if (slash > 0) {
            QImageReader reader(QUrl::fromPercentEncoding(id.mid(slash + 1).toLatin1()));
            image = readScaled(reader, requestedSize);
        }
    } else if (id.startsWith(QLatin1String("inline/"))) {
        QString base64;
        {
            // The lock covers only the copy of the text; decoding happens outside it, so
            // inlineSource does not wait for a picture.
            QMutexLocker lock(&m_mutex);
            base64 = m_inline.value(QUrl::fromPercentEncoding(id.mid(7).toLatin1()));
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A forgotten key yields an empty text, which decodes to no bytes; it ends as the missing
        // picture just like malformed base64.
        if (decoded && !decoded.decoded.isEmpty()) {
            QBuffer buffer;
            buffer.setData(decoded.decoded);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            image = readScaled(reader, requestedSize);
        }
    }
    if (image.isNull()) {
        image = ImageStore::missingPicture();
    }
    if (size) {
        *size = image.size();
    }
    return image;
}
