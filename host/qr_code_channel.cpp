/*
 * Answers the channel's two calls, one that draws a QR code as PNG bytes and one that stores such
 * bytes. handleCall() checks the argument map, then the method, then the single arguments, and
 * answers `result` exactly once on each path. Drawing encodes the text, picks a whole number of
 * pixels per module and paints the dark ones; storing is left to QrCodeService. No state is kept
 * between calls.
 */
#include "qr_code_channel.h"

#include <QBuffer>
#include <QImage>
#include <exception>
#include <vector>

#include <qrcodegen.hpp>

#include "engine/binary_messenger.h"
#include "services/host_channels/qr_code_service.h"

namespace {

// A value that is not a string reads as the empty text, which both methods treat as a missing
// argument.
std::string textArgument(const EncodableValue& arguments, const std::string& key) {
    const auto* text = arguments[key].getIf<std::string>();
    return text ? *text : std::string();
}

// Both integer widths must be tried, as the value may arrive as either. A 64-bit 4294967396 (2^32
// + 100) becomes 100; a value of any other type gives the default.
int sizeArgument(const EncodableValue& arguments) {
    const EncodableValue& size = arguments["size"];
    if (const auto* small = size.getIf<std::int32_t>()) {
        return *small;
    }
    // A 64-bit size keeps its low 32 bits, as the channel's other hosts read it.
    if (const auto* large = size.getIf<std::int64_t>()) {
        return static_cast<std::int32_t>(*large);
    }
    return QrCodeChannel::kDefaultSize;
}

} // namespace

void QrCodeChannel::registerOn(BinaryMessenger& messenger) {
    MethodChannel(messenger, kChannelName).setMethodCallHandler(&QrCodeChannel::handleCall);
}

void QrCodeChannel::handleCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result) {
    // Arguments that are no map answer no value whatever the method, as the channel's other hosts do.
    if (!call.arguments.is<EncodableMap>()) {
        result->success();
        return;
    }
    const bool generate = call.method == "generatePng";
    if (!generate && call.method != "savePng") {
        result->notImplemented();
        return;
    }
    if (generate) {
        const std::string data = textArgument(call.arguments, "data");
        const QByteArray png =
            data.empty() ? QByteArray() : generateQrPng(QString::fromStdString(data), sizeArgument(call.arguments));
        // Empty for missing data and for a failed drawing alike, so the caller cannot tell the two
        // apart.
        if (png.isEmpty()) {
            result->success();
            return;
        }
        result->success(EncodableValue(std::vector<std::uint8_t>(png.cbegin(), png.cend())));
        return;
    }
    const auto* bytes = call.arguments["bytes"].getIf<std::vector<std::uint8_t>>();
    const std::string fileName = textArgument(call.arguments, "fileName");
    if (!bytes || bytes->empty() || fileName.empty()) {
        result->success();
        return;
    }
    const QByteArray png(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
    // A failed save still answers a value, the empty text, while missing arguments above answer
    // none.
    result->success(EncodableValue(saveQrPng(png, QString::fromStdString(fileName)).toStdString()));
}

QByteArray QrCodeChannel::generateQrPng(const QString& text, int size) {
    try {
        const QByteArray utf8 = text.toUtf8();
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        const int modules = code.getSize();
        const int wanted = std::max(size, kMinSize);
        // Whole pixels keep all modules equally large, so the side may differ from the one asked
        // for. With 21 modules, 220 gives scale 10 and side 210; with 177 modules, 96 / 177 is 0,
        // so scale 1 gives side 177.
        const int scale = wanted / modules >= 2 ? wanted / modules : 1;
        const int side = scale * modules;
        QImage image(side, side, QImage::Format_RGB888);
        // A new QImage holds undefined pixels; the loop paints only dark modules and relies on
        // this white.
        image.fill(Qt::white);
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                if (!code.getModule(x, y)) {
                    continue;
                }
                for (int py = y * scale; py < (y + 1) * scale; ++py) {
                    // RGB888 takes 3 bytes a pixel: at scale 10, module x = 2 starts at byte 60
                    // and fills 30. scanLine() is asked for each row because rows are padded to 4
                    // bytes.
                    uchar* line = image.scanLine(py) + 3 * x * scale;
                    std::fill(line, line + 3 * scale, uchar(0));
                }
            }
        }
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
            return {};
        }
        return png;
    } catch (const std::exception&) {
        // The text does not fit into the largest version.
        return {};
    }
}

QString QrCodeChannel::saveQrPng(const QByteArray& bytes, const QString& fileName) {
    if (bytes.isEmpty() || fileName.isEmpty()) {
        return {};
    }
    // The same folder and name rule as the app library's own fall-back save.
    return QrCodeService::_savePngFallback(bytes, fileName).value_or(QString());
}
