#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "engine/method_channel.h"

class BinaryMessenger;

// The host side of "ondalix/qr_code": "generatePng" draws a QR code as a PNG, "savePng" stores
// PNG bytes in the user's download folder's "Parlio". No method answers an error: drawing failures
// give no value, saving failures the empty text; arguments that are no map give no value for any
// method; other methods with a map are not implemented.
class QrCodeChannel final {
public:
    static inline const std::string kChannelName = "ondalix/qr_code";
    // Side asked for when the caller names none.
    static constexpr int kDefaultSize = 220;
    // Smallest side drawn; below it a phone camera cannot resolve the modules.
    static constexpr int kMinSize = 96;

    static void registerOn(BinaryMessenger& messenger);
    static void handleCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result);

    // PNG bytes of the code of `text` (medium error correction, raised where it still fits), each
    // module `max(size, 96) / n` pixels (at least 1), no margin; empty when the text does not fit.
    static QByteArray generateQrPng(const QString& text, int size);
    // The saved file's full path; empty on any failure.
    static QString saveQrPng(const QByteArray& bytes, const QString& fileName);
};
