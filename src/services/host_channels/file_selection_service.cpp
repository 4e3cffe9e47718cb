/*
 * Shows the host's pickers and converts the replies into SelectedTransferFile values.
 * pickFilesOn() does the basic work and pickOn() takes the first of its files;
 * pickReceiveDirectoryOn() has a host method of its own and turns to pickOn() only when that is
 * not implemented. Every entry passes through _selectedFileFromValue(), which rejects it as a
 * whole if path, name or size cannot be read. An exception thrown in an inner task travels out
 * through each co_await to the caller.
 */
#include "services/host_channels/file_selection_service.h"

#include <algorithm>
#include <cmath>

#include "engine/binary_messenger.h"
#include "services/host_channels/host_channel_error.h"

namespace {

// A missing, non-text or empty value all become none, so the optional fields have just one form of
// "absent".
std::optional<QString> nonEmptyText(const EncodableValue& value) {
    const auto* text = value.getIf<std::string>();
    if (!text || text->empty()) return std::nullopt;
    return QString::fromStdString(*text);
}

// Called inside the coroutines, so the exception is kept in the task and rethrown where that task
// is awaited.
[[noreturn]] void throwChannelError(const MethodChannel& channel, const char* method, const MethodResult& result) {
    throw HostChannelError(channel.name(), method, result.errorCode, result.errorMessage, result.errorDetails);
}

} // namespace

FileSelectionService::FileSelectionService(BinaryMessenger& messenger) : m_channel(messenger, kChannelName) {}

QCoro::Task<QList<SelectedTransferFile>> FileSelectionService::pickFiles(FileSelectionKind kind) const {
    return pickFilesOn(m_channel, kind);
}

QCoro::Task<std::optional<SelectedTransferFile>> FileSelectionService::pick(FileSelectionKind kind) const {
    return pickOn(m_channel, kind);
}

QCoro::Task<std::optional<SelectedTransferFile>>
FileSelectionService::pickReceiveDirectory(std::optional<QString> initialPath) const {
    return pickReceiveDirectoryOn(m_channel, std::move(initialPath));
}

// The coroutines are static and hold the channel by value, so a caller's task never reaches back
// into the service object.
QCoro::Task<QList<SelectedTransferFile>> FileSelectionService::pickFilesOn(MethodChannel channel,
                                                                           FileSelectionKind kind) {
    const EncodableValue arguments(
        EncodableMap{{EncodableValue("kind"), EncodableValue(fileSelectionKindName(kind).toStdString())}});
    QCoro::Task<MethodResult> call = channel.invoke("pick", arguments);
    const MethodResult result = co_await call;
    if (result.isNotImplemented()) co_return QList<SelectedTransferFile>{};
    if (result.isError()) throwChannelError(channel, "pick", result);

    QList<SelectedTransferFile> files;
    if (result.value.isNull()) co_return files; // cancelled
    // The host may answer with a list or with a single entry map; both end up as a list.
    if (const auto* entries = result.value.getIf<EncodableList>()) {
        for (const EncodableValue& entry : *entries) {
            // Entries that cannot be read are left out without an error, so the result can be
            // shorter than the selection.
            if (auto file = _selectedFileFromValue(entry)) files.append(std::move(*file));
        }
    } else if (auto file = _selectedFileFromValue(result.value)) {
        files.append(std::move(*file));
    }
    co_return files;
}

QCoro::Task<std::optional<SelectedTransferFile>> FileSelectionService::pickOn(MethodChannel channel,
                                                                              FileSelectionKind kind) {
    // The whole reply is converted before the first file is taken. If the first entry is
    // unreadable and the second is good, the second is returned.
    QCoro::Task<QList<SelectedTransferFile>> picking = pickFilesOn(channel, kind);
    const QList<SelectedTransferFile> files = co_await picking;
    if (files.isEmpty()) co_return std::nullopt;
    co_return files.first();
}

QCoro::Task<std::optional<SelectedTransferFile>>
FileSelectionService::pickReceiveDirectoryOn(MethodChannel channel, std::optional<QString> initialPath) {
    EncodableMap arguments;
    // Without a start folder the key is left out altogether, so the host never receives a null or
    // empty path.
    if (initialPath && !initialPath->isEmpty()) {
        arguments.emplace(EncodableValue("initialPath"), EncodableValue(initialPath->toStdString()));
    }
    QCoro::Task<MethodResult> call = channel.invoke("pickReceiveDirectory", EncodableValue(std::move(arguments)));
    const MethodResult result = co_await call;
    // Only a missing method leads to the fallback. An error reply is thrown below instead, so a
    // failed dialog is not followed by a second one. The fallback request carries just the kind,
    // so initialPath has no effect there.
    if (result.isNotImplemented()) {
        QCoro::Task<std::optional<SelectedTransferFile>> fallback = pickOn(channel, FileSelectionKind::directory);
        std::optional<SelectedTransferFile> folder = co_await fallback;
        co_return folder;
    }
    if (result.isError()) throwChannelError(channel, "pickReceiveDirectory", result);
    // A null reply is not a map and so gives none. Unlike in pickFilesOn(), a list is not unpacked
    // here and gives none too.
    co_return _selectedFileFromValue(result.value);
}

std::optional<SelectedTransferFile> FileSelectionService::_selectedFileFromValue(const EncodableValue& value) {
    if (!value.is<EncodableMap>()) return std::nullopt;
    const auto* path = value["path"].getIf<std::string>();
    const auto* name = value["name"].getIf<std::string>();
    // The size is required: a missing or unreadable "bytes" rejects the entry even when path and
    // name are good.
    const std::optional<std::int64_t> bytes = _readBytes(value["bytes"]);
    if (!path || !name || !bytes) return std::nullopt;

    SelectedTransferFile file;
    file.path = QString::fromStdString(*path);
    file.name = QString::fromStdString(*name);
    file.bytes = *bytes;
    const auto* isDirectory = value["isDirectory"].getIf<bool>();
    // The flag is optional; when it is missing or not a bool, the entry counts as a file.
    file.isDirectory = isDirectory && *isDirectory;
    file.bookmarkBase64 = nonEmptyText(value["bookmarkBase64"]);
    file.originalPath = nonEmptyText(value["originalPath"]);
    return file;
}

std::optional<std::int64_t> FileSelectionService::_readBytes(const EncodableValue& value) {
    if (value.isInteger()) return std::max<std::int64_t>(value.toInt64(), 0);
    const auto* number = value.getIf<double>();
    // NaN and infinities have no nearest integer: the size is unreadable.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // Halves round away from zero: 2.5 becomes 3, while -0.4 becomes a zero that the next line
    // returns as 0.
    const double rounded = std::round(*number);
    if (rounded <= 0) return 0;
    // The limit is checked before the cast because converting a double beyond the int64 range is
    // undefined. A value of 1e30 thus gives 2^62.
    if (rounded >= static_cast<double>(kMaxEntryBytes)) return kMaxEntryBytes;
    return static_cast<std::int64_t>(rounded);
}
