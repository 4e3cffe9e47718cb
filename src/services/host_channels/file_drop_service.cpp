/*
 * Turns the values of the host's drop channel into typed events and delivers them through the Qt
 * event loop. start() opens a listen under a fresh token and stop() cancels it with that same
 * token; after dispose() the service cannot be started again. In between, _handleEvent() filters
 * and converts each value, and send() queues the result as a signal.
 */
#include "services/host_channels/file_drop_service.h"

#include <algorithm>
#include <cmath>

#include <QTimer>

#include "engine/binary_messenger.h"

FileDropService::FileDropService(BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), m_stream(messenger, kChannelName) {}

FileDropService::~FileDropService() = default;

namespace {

// Each listen names itself, so the host ignores the cancel of a listener it has already replaced.
std::int64_t nextListenToken() {
    // The counter is shared by all instances, so two services never use the same token. It starts
    // at 1, which leaves the initial 0 of m_token unused. It has no lock, so calls must not run in
    // parallel.
    static std::int64_t last = 0;
    return ++last;
}

EncodableValue tokenArguments(std::int64_t token) {
    EncodableMap arguments;
    arguments[EncodableValue("token")] = EncodableValue(token);
    return EncodableValue(std::move(arguments));
}

} // namespace

void FileDropService::start() {
    // Starting twice would overwrite m_token, and the later cancel would then name a listen other
    // than the running one.
    if (m_disposed || m_stream.isListening()) return;
    m_token = nextListenToken();
    // Errors on the stream (a host without the channel included) are ignored.
    m_stream.listen(tokenArguments(m_token), [this](const EncodableValue& value) { _handleEvent(value); });
}

void FileDropService::stop() {
    if (m_stream.isListening()) m_stream.cancel(tokenArguments(m_token));
}

void FileDropService::dispose() {
    if (m_disposed) return;
    stop();
    m_disposed = true;
    // Queued like the events themselves, so those sent earlier are emitted first. With this as
    // context, nothing is emitted once the object is destroyed.
    QTimer::singleShot(0, this, [this]() { emit eventsClosed(); });
}

void FileDropService::_handleEvent(const EncodableValue& value) {
    if (m_disposed || !value.is<EncodableMap>()) return;
    const auto* event = value["event"].getIf<std::string>();
    if (!event) return;
    if (*event == "enter") {
        send(FileDropEvent::enter());
    } else if (*event == "exit") {
        send(FileDropEvent::exit());
    } else if (*event == "drop") {
        const auto* entries = value["files"].getIf<EncodableList>();
        if (!entries) return;
        QList<SelectedTransferFile> files;
        for (const EncodableValue& entry : *entries) {
            // An unusable entry is skipped alone and the rest of the drop is kept. If none
            // remains, no drop event is sent at all.
            if (auto file = _fileFromValue(entry)) files.append(std::move(*file));
        }
        if (!files.isEmpty()) send(FileDropEvent::drop(std::move(files)));
    }
}

std::optional<SelectedTransferFile> FileDropService::_fileFromValue(const EncodableValue& value) {
    if (!value.is<EncodableMap>()) return std::nullopt;
    const auto* path = value["path"].getIf<std::string>();
    const auto* name = value["name"].getIf<std::string>();
    // The name may be empty but must be a text; the path must have content.
    if (!path || path->empty() || !name) return std::nullopt;

    SelectedTransferFile file;
    file.path = QString::fromStdString(*path);
    file.name = QString::fromStdString(*name);
    const EncodableValue& bytes = value["bytes"];
    if (bytes.isInteger()) {
        file.bytes = std::max<std::int64_t>(bytes.toInt64(), 0);
    } else if (const auto* number = bytes.getIf<double>(); number && !std::isnan(*number)) {
        // NaN is kept out above because clamp would let it through and its conversion to an
        // integer is undefined. Infinity is cut to kMaxEntryBytes, -3.2 becomes 0 and 1536.5
        // becomes 1537.
        const double rounded = std::clamp(std::round(*number), 0.0, static_cast<double>(kMaxEntryBytes));
        file.bytes = static_cast<std::int64_t>(rounded);
    }
    const auto* isDirectory = value["isDirectory"].getIf<bool>();
    file.isDirectory = isDirectory && *isDirectory;
    if (const auto* original = value["originalPath"].getIf<std::string>(); original && !original->empty()) {
        file.originalPath = QString::fromStdString(*original);
    }
    return file;
}

// The event is moved into the queued call, which therefore owns it until it is emitted.
void FileDropService::send(FileDropEvent event) {
    // Listeners hear of a drop after the handling of the channel value has returned.
    QTimer::singleShot(0, this, [this, event = std::move(event)]() { emit events(event); });
}
