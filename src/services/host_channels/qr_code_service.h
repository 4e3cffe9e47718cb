#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"

class BinaryMessenger;

// QR-code images from the host's "ondalix/qr_code" channel, and saving them. Failures end in none;
// a save the host does not do is done here, into "Parlio" in the user's download folder.
class QrCodeService final {
public:
    static inline const std::string kChannelName = "ondalix/qr_code";
    // Side in pixels the host draws the code at.
    static constexpr std::int32_t kImageSize = 220;

    explicit QrCodeService(BinaryMessenger& messenger);

    // PNG bytes, or none for a blank text (no call), no handler, an error or an empty reply.
    QCoro::Task<std::optional<QByteArray>> generatePng(QString text) const;
    // The saved path, or none for empty bytes or a blank name (no call) or when even the own
    // fall-back save fails.
    QCoro::Task<std::optional<QString>> savePng(QByteArray bytes, QString fileName) const;

    // Writes into _fallbackSaveDirectory under the name with "/", "\" and ":" made "_".
    static std::optional<QString> _savePngFallback(const QByteArray& bytes, const QString& fileName);
    // "Parlio" in the download folder of UserFolders::fromEnvironment; none without a home.
    static std::optional<QString> _fallbackSaveDirectory();

private:
    static QCoro::Task<std::optional<QByteArray>> generateOn(MethodChannel channel, QString text);
    static QCoro::Task<std::optional<QString>> saveOn(MethodChannel channel, QByteArray bytes, QString fileName);

    MethodChannel m_channel;
};
