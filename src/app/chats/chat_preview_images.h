#pragma once

#include <QHash>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>
#include <QStringList>

// The pictures of image bubbles behind "image://chatpreview/...": a saved file
// ("file/<size>-<mtime>/<encoded path>", so a file still arriving is read again once it changed)
// or a message's inline picture ("inline/<encoded key>", remembered by the messages model).
// Images ask for them asynchronously, so decoding runs on the image reader's thread, scaled down
// to the requested size while it is read; nothing decodes on the event loop.
class ChatPreviewImages final : public QQuickImageProvider {
public:
    static constexpr const char* kProviderId = "chatpreview";
    // Inline pictures remembered at once; the oldest is forgotten first (the history keeps them).
    static constexpr int kMaxInlineEntries = 512;
    // A picture is never decoded larger than this on a side, whatever an item asks.
    static constexpr int kMaxSide = 2048;

    ChatPreviewImages();

    // The provider installed on the engine of `object`, if any.
    static ChatPreviewImages* of(const QObject* object);

    static QString fileSource(const QString& path);
    QString inlineSource(const QString& key, const QString& base64);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    QMutex m_mutex;
    QHash<QString, QString> m_inline; // key to base64 text
    QStringList m_order;              // keys, oldest first
};
