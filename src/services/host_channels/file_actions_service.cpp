/*
 * Sends file requests to the host and reduces each reply to a small result: an Outcome, an
 * optional number or a bool. The public methods only gather arguments and pass them, with a copy
 * of the channel, to a static coroutine, which awaits the reply and checks it. Every reply is
 * tested first for success and then for the expected value type, so a wrong type ends in the same
 * neutral result as a refusal, not in an exception.
 */
#include "services/host_channels/file_actions_service.h"

#include "engine/binary_messenger.h"

namespace {

// Channel texts are UTF-8 std::string values, so each QString is converted here before it goes
// into an argument map.
EncodableValue text(const QString& value) {
    return EncodableValue(value.toStdString());
}

} // namespace

FileActionsService::FileActionsService(BinaryMessenger& messenger) : m_channel(messenger, kChannelName) {}

// The kind is passed on to the host unchecked; nothing on this side interprets it.
QCoro::Task<FileActionsService::Outcome> FileActionsService::open(QString path, QString kind) const {
    return pathAction(m_channel, "open", std::move(path), std::move(kind));
}

QCoro::Task<FileActionsService::Outcome> FileActionsService::reveal(QString path, QString kind) const {
    return pathAction(m_channel, "reveal", std::move(path), std::move(kind));
}

QCoro::Task<std::optional<std::int64_t>> FileActionsService::storageTotalBytes(QString path) const {
    return totalOn(m_channel, std::move(path));
}

QCoro::Task<bool> FileActionsService::generateVideoThumbnail(QString videoPath, QString outputPath) const {
    return thumbnailOn(m_channel, std::move(videoPath), std::move(outputPath));
}

QCoro::Task<bool> FileActionsService::saveReceivedFile(QString name, QString base64, QString kind) const {
    // This map and the one in saveReceivedFileFromPath() differ in a single key, "base64" against
    // "path". The host's reply has the same form for both, which is why saveOn() can serve them
    // together.
    EncodableValue arguments(EncodableMap{
        {EncodableValue("name"), text(name)},
        {EncodableValue("base64"), text(base64)},
        {EncodableValue("kind"), text(kind)},
        {EncodableValue("autoImport"), EncodableValue(true)},
    });
    return saveOn(m_channel, "saveReceivedFile", std::move(arguments));
}

QCoro::Task<bool> FileActionsService::saveReceivedFileFromPath(QString name, QString path, QString kind) const {
    EncodableValue arguments(EncodableMap{
        {EncodableValue("name"), text(name)},
        {EncodableValue("path"), text(path)},
        {EncodableValue("kind"), text(kind)},
        {EncodableValue("autoImport"), EncodableValue(true)},
    });
    return saveOn(m_channel, "saveReceivedFileFromPath", std::move(arguments));
}

// Static with the channel by value, so a caller's task never reaches back into the service.
QCoro::Task<FileActionsService::Outcome> FileActionsService::pathAction(MethodChannel channel, std::string method,
                                                                        QString path, QString kind) {
    const EncodableValue arguments(EncodableMap{
        {EncodableValue("path"), text(path)},
        {EncodableValue("kind"), text(kind)},
    });
    QCoro::Task<MethodResult> call = channel.invoke(method, arguments);
    const MethodResult result = co_await call;
    // An error reply and a missing handler both end here. Callers can tell this from notDone,
    // where the host did answer.
    if (!result.isSuccess())
        co_return Outcome::channelError;
    const auto* done = result.value.getIf<bool>();
    // A success reply without a bool, null included, is notDone and not channelError. The pointer
    // is tested first because getIf gives null for another type.
    co_return done&&* done ? Outcome::done : Outcome::notDone;
}

QCoro::Task<std::optional<std::int64_t>> FileActionsService::totalOn(MethodChannel channel, QString path) {
    const EncodableValue arguments(EncodableMap{{EncodableValue("path"), text(path)}});
    QCoro::Task<MethodResult> call = channel.invoke("storageStats", arguments);
    const MethodResult result = co_await call;
    if (!result.isSuccess())
        co_return std::nullopt;
    // The figure is one entry of a statistics map; a reply of another type, or a map without the
    // key, gives none.
    const auto* map = result.value.getIf<EncodableMap>();
    if (!map)
        co_return std::nullopt;
    const auto it = map->find(EncodableValue("totalBytes"));
    if (it == map->end())
        co_return std::nullopt;
    std::int64_t total = 0;
    // An integer can arrive in either width, so both are tried. A volume of 500000000000 bytes
    // needs the 64-bit form, since 32 bits end at 2147483647.
    if (const auto* small = it->second.getIf<std::int32_t>()) {
        total = *small;
    } else if (const auto* large = it->second.getIf<std::int64_t>()) {
        total = *large;
    } else {
        co_return std::nullopt; // a float or a text is no figure
    }
    // Zero and negative figures are reported as unknown, so a caller that gets a value can divide
    // by it.
    if (total <= 0)
        co_return std::nullopt;
    co_return total;
}

QCoro::Task<bool> FileActionsService::thumbnailOn(MethodChannel channel, QString videoPath, QString outputPath) {
    const EncodableValue arguments(EncodableMap{
        {EncodableValue("videoPath"), text(videoPath)},
        {EncodableValue("outputPath"), text(outputPath)},
        {EncodableValue("maxWidth"), EncodableValue(kThumbnailMaxWidth)},
        {EncodableValue("timeMs"), EncodableValue(kThumbnailTimeMs)},
    });
    QCoro::Task<MethodResult> call = channel.invoke("generateVideoThumbnail", arguments);
    const MethodResult result = co_await call;
    if (!result.isSuccess())
        co_return false;
    const auto* written = result.value.getIf<bool>();
    // Null, a non-bool and false all give false. The file itself is not looked for on disk here.
    co_return written&&* written;
}

// Method name and argument map are held by value so that they outlive the public call that built
// them.
QCoro::Task<bool> FileActionsService::saveOn(MethodChannel channel, std::string method, EncodableValue arguments) {
    QCoro::Task<MethodResult> call = channel.invoke(method, arguments);
    const MethodResult result = co_await call;
    if (!result.isSuccess())
        co_return false;
    const auto* map = result.value.getIf<EncodableMap>();
    if (!map)
        co_return false;
    // The returned path serves only as proof that the item was saved; its text is not passed on. A
    // map without the key, a "path" that is not text and an empty text all count as not saved.
    const auto it = map->find(EncodableValue("path"));
    if (it == map->end())
        co_return false;
    const auto* path = it->second.getIf<std::string>();
    co_return path && !path->empty();
}
