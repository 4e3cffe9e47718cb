#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>

// Decoded pictures for the views, behind the "image://parlio/..." sources, exposed to QML as the
// "Images" singleton:
// - avatars: a custom avatar's base64 text is decoded once per text; the source names the text's
//   entry, so long lists decode each picture once;
// - files: the source carries the file's size and modification time, so a file that is still
//   arriving is read again once it changed instead of staying partial in the pixmap cache;
// - payloads: an inline base64 picture, decoded once per source key;
// - shadows: a blurred rounded rectangle per size, radius, blur and colour, drawn once and reused.
// Every cache is bounded by bytes.
class ImageStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageStore)

public:
    static constexpr const char* kProviderId = "parlio";
    // Decoded avatars and payloads: about a hundred 96 x 96 avatars and several photos.
    static constexpr qsizetype kDecodedCacheBytes = 64 * 1024 * 1024;
    // Shadow images are small; a few dozen sizes on one screen.
    static constexpr qsizetype kShadowCacheBytes = 16 * 1024 * 1024;
    // A pasted text larger than this is no avatar; it is not decoded.
    static constexpr qsizetype kMaxAvatarTextLength = 4 * 1024 * 1024;

    explicit ImageStore(QObject* parent = nullptr);
    ~ImageStore() override;

    // The image provider to install on an engine (the engine owns it; it reads this store).
    QQuickImageProvider* createProvider();

    // "image://parlio/avatar/<n>" for a text that decodes to a picture, else "". Append
    // "/<side>/<radius>" for the picture cut to a square of that side with rounded corners.
    Q_INVOKABLE QString avatarSource(const QString& base64);
    // "image://parlio/file/<size>-<mtime>/<path>" for an existing readable file, else "".
    Q_INVOKABLE static QString fileSource(const QString& path);
    // "image://parlio/payload/<n>" for an inline picture decoded under `key`, else "".
    Q_INVOKABLE QString payloadSource(const QString& key, const QString& base64);
    // "image://parlio/shadow/..." of one box shadow of an item of that size and radius.
    Q_INVOKABLE static QString shadowSource(int width, int height, qreal radius, qreal blur, qreal spread,
                                            const QColor& color);

    QImage image(const QString& id);
    // What a file source gives when nothing can be read from it: one transparent pixel. A failed
    // load would print a warning at every view; views show their own missing-picture look for
    // it (an image no wider than `kMissingSide`).
    static constexpr int kMissingSide = 1;
    static QImage missingPicture();
    int decodeCount() const { return m_decodeCount; }

private:
    QString decodedSource(const QString& kind, const QString& key, const QString& base64);
    static QImage drawShadow(const QStringList& parts);
    // The picture cut to a `side` square (cover fit), corners rounded by `radius` (0: square).
    static QImage coverSquare(const QImage& image, int side, qreal radius);

    // Keys of decoded entries: the text (avatars) or the caller's key (payloads) to its number.
    QHash<QString, int> m_ids;
    QCache<int, QImage> m_decoded;
    QCache<QString, QImage> m_shadows;
    int m_nextId = 1;
    int m_decodeCount = 0;
};
