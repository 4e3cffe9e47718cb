/*
 * Has the host render a text as a PNG and save PNG bytes, and writes the file itself when the host
 * gives no saved path. generateOn() has no substitute and answers none on failure. saveOn() asks
 * the host first and then goes to _savePngFallback(), which writes below the user's downloads
 * folder. A caller gets either a non-empty result or none.
 */
#include "services/host_channels/qr_code_service.h"

#include <cstdint>
#include <vector>

#include <QDir>

#include "engine/binary_messenger.h"
#include "utils/json_file.h"
#include "utils/user_folders.h"

QrCodeService::QrCodeService(BinaryMessenger& messenger) : m_channel(messenger, kChannelName) {}

QCoro::Task<std::optional<QByteArray>> QrCodeService::generatePng(QString text) const {
    return generateOn(m_channel, std::move(text));
}

QCoro::Task<std::optional<QString>> QrCodeService::savePng(QByteArray bytes, QString fileName) const {
    return saveOn(m_channel, std::move(bytes), std::move(fileName));
}

QCoro::Task<std::optional<QByteArray>> QrCodeService::generateOn(MethodChannel channel, QString text) {
    // Trimming is only for the test; the text is encoded with its outer spaces intact.
    if (text.trimmed().isEmpty()) co_return std::nullopt;
    const EncodableValue arguments(EncodableMap{
        {EncodableValue("data"), EncodableValue(text.toStdString())},
        {EncodableValue("size"), EncodableValue(kImageSize)},
    });
    QCoro::Task<MethodResult> call = channel.invoke("generatePng", arguments);
    const MethodResult result = co_await call;
    if (!result.isSuccess()) co_return std::nullopt;
    const auto* png = result.value.getIf<std::vector<std::uint8_t>>();
    if (!png || png->empty()) co_return std::nullopt;
    // This constructor copies the bytes, which is needed because png points into the reply, and
    // that ends with the coroutine.
    co_return QByteArray(reinterpret_cast<const char*>(png->data()), static_cast<qsizetype>(png->size()));
}

QCoro::Task<std::optional<QString>> QrCodeService::saveOn(MethodChannel channel, QByteArray bytes, QString fileName) {
    // Blank input stops here, so it reaches neither the host nor the fallback.
    if (bytes.isEmpty() || fileName.trimmed().isEmpty()) co_return std::nullopt;
    const EncodableValue arguments(EncodableMap{
        {EncodableValue("bytes"), EncodableValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))},
        {EncodableValue("fileName"), EncodableValue(fileName.toStdString())},
    });
    QCoro::Task<MethodResult> call = channel.invoke("savePng", arguments);
    const MethodResult result = co_await call;
    if (result.isSuccess()) {
        // A success reply without a usable path, null included, is treated like a failed call and
        // leads to the fallback.
        if (const auto* path = result.value.getIf<std::string>(); path && !path->empty()) {
            co_return QString::fromStdString(*path);
        }
    }
    co_return _savePngFallback(bytes, fileName);
}

std::optional<QString> QrCodeService::_savePngFallback(const QByteArray& bytes, const QString& fileName) {
    const std::optional<QString> directory = _fallbackSaveDirectory();
    if (!directory) return std::nullopt;
    // mkpath creates missing parent folders too and also succeeds when the folder already exists.
    if (!QDir().mkpath(*directory)) return std::nullopt;
    // Separators and colons are replaced so that the name stays a single path component:
    // "a/b:c.png" becomes "a_b_c.png". This matters because filePath() returns an absolute name
    // unchanged, which would bypass the chosen folder.
    QString safeName = fileName;
    safeName.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QLatin1Char(':'), QLatin1Char('_'));
    const QString path = QDir(*directory).filePath(safeName);
    if (!writeFileAtomic(path, bytes)) return std::nullopt;
    return path;
}

// Only names the folder; creating it is left to _savePngFallback(). When the environment yields no
// user folders there is no other place to try, and the save gives none.
std::optional<QString> QrCodeService::_fallbackSaveDirectory() {
    const std::optional<UserFolders> folders = UserFolders::fromEnvironment();
    if (!folders) return std::nullopt;
    return QDir(folders->downloads).filePath(QStringLiteral("Parlio"));
}
