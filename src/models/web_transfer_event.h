#pragma once

#include <variant>

#include "models/web_transfer_received_file.h"

// The events of a browser-transfer session, on one stream.

// Sent after every change of the phase, the code or either file list.
struct WebTransferSessionChanged {
    bool operator==(const WebTransferSessionChanged&) const = default;
};

// One upload was stored; always followed by a WebTransferSessionChanged.
struct WebTransferFileUploaded {
    WebTransferReceivedFile file;
    bool operator==(const WebTransferFileUploaded&) const = default;
};

// A browser asked to join; always followed by a WebTransferSessionChanged.
struct WebTransferJoinRequested {
    bool operator==(const WebTransferJoinRequested&) const = default;
};

using WebTransferEvent = std::variant<WebTransferSessionChanged, WebTransferFileUploaded, WebTransferJoinRequested>;
