#pragma once

#include <cstdint>
#include <optional>

#include <QObject>

#include "engine/event_channel.h"
#include "models/file_drop_event.h"
#include "models/selected_transfer_file.h"

class BinaryMessenger;

// Files dropped on the window, from the host's event channel "ondalix/file_drop". Each desktop
// composer owns one: it starts it when shown and disposes it when it goes away. Events reach
// `events` asynchronously; events sent while nobody listens are lost.
class FileDropService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileDropService)

public:
    static inline const std::string kChannelName = "ondalix/file_drop";
    // Sizes are kept below this so every later sum of them stays in range.
    static constexpr std::int64_t kMaxEntryBytes = std::int64_t{1} << 62;

    explicit FileDropService(BinaryMessenger& messenger, QObject* parent = nullptr);
    ~FileDropService() override;

    // Listens to the channel unless already listening (or disposed).
    void start();
    // Stops listening, if it does.
    void stop();
    // Stops, then closes `events`: eventsClosed() follows the events already under way.
    void dispose();

    bool isListening() const { return m_stream.isListening(); }
    bool isDisposed() const { return m_disposed; }

    // One value of the channel; anything that is not a usable enter, exit or drop is ignored.
    void _handleEvent(const EncodableValue& value);
    // One dropped entry: a non-empty "path" text and a "name" text; none otherwise.
    static std::optional<SelectedTransferFile> _fileFromValue(const EncodableValue& value);

signals:
    void events(const FileDropEvent& event);
    void eventsClosed();

private:
    void send(FileDropEvent event);

    EventStream m_stream;
    std::int64_t m_token = 0; // of the running listen
    bool m_disposed = false;
};
