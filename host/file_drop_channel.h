#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWindow>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"

// The host side of the event channel "ondalix/file_drop". An event filter on the app's Quick
// window sees every drag before any item of the window does, so a text field under the pointer
// cannot take the files. It sends {"event": "enter"} when files are dragged in, {"event": "exit"}
// when they leave or a drop held nothing readable, and {"event": "drop", "files": [entries]}.
// While a modal dialog is open it takes no drag: the dialog's own items may.
//
// One listener at a time: a listen replaces the previous one. A listen may carry {"token": n};
// a cancel that names another token than the current listener's changes nothing, so the cancel
// of a composer that was replaced cannot silence its successor.
class FileDropChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileDropChannel)

public:
    static inline const std::string kChannelName = "ondalix/file_drop";

    FileDropChannel(BinaryMessenger& messenger, QWindow* target, QObject* parent = nullptr);
    ~FileDropChannel() override;

    bool isListening() const { return m_listening; }

    // One drop of these paths: a "drop" event with the readable ones, else "exit".
    void handleDroppedPaths(const QStringList& paths);
    // Whether a modal dialog (a popup of the window's controls) is open: drags are then left to
    // the window's items.
    static bool hasOpenDialog(QWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onMessage(const ByteBuffer& message, BinaryReply reply);
    void sendEvent(const char* name, std::optional<EncodableList> files = std::nullopt);

    BinaryMessenger& m_messenger;
    QPointer<QWindow> m_target;
    bool m_listening = false;
    std::optional<std::int64_t> m_token;
    bool m_dragging = false;
};
