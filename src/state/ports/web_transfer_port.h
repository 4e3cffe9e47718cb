#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "state/subscription.h"

// What AppState hears from the browser-transfer session. An upload carries the stored file's
// path; every other event only means "the session changed".
struct WebTransferNotice {
    struct Upload {
        QString id;
        QString name;
        qint64 bytes = 0;
        QString path;
    };
    std::optional<Upload> upload;
};

// What AppState needs of the browser-transfer session at start and stop; the screen's operations
// come with the browser-transfer glue.
class WebTransferPort {
public:
    virtual ~WebTransferPort() = default;

    virtual Subscription subscribeEvents(std::function<void(const WebTransferNotice&)> listener) = 0;
    // Stops a running session and closes the event stream; the caller does not wait.
    virtual void dispose() = 0;
};
