#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "models/web_transfer_join_request.h"
#include "models/web_transfer_received_file.h"
#include "models/web_transfer_session_phase.h"
#include "models/web_transfer_shared_file.h"
#include "state/subscription.h"

// What AppState hears from the browser-transfer session. An upload carries the stored file's
// path; every other event only means "the session changed".
struct WebTransferNotice {
    struct Upload {
        QString id;
        QString name;
        qint64 bytes = 0;
        QString path;
        qint64 receivedAtMicros = 0; // wall time, microseconds since the epoch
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

    // The session as the browser-transfer screen drives it. The defaults are a session that
    // never starts, for states built without one.
    virtual bool start(const QString& dataFolder) {
        Q_UNUSED(dataFolder);
        return false;
    }
    virtual void stop() {}
    virtual std::optional<QString> token() const { return std::nullopt; }
    virtual std::optional<QString> sessionUrl() const { return std::nullopt; }
    virtual WebTransferSessionPhase phase() const { return WebTransferSessionPhase::inactive; }
    virtual std::optional<WebTransferJoinRequest> pendingJoin() const { return std::nullopt; }
    virtual QList<WebTransferSharedFile> sharedFiles() const { return {}; }
    virtual QList<WebTransferReceivedFile> receivedFiles() const { return {}; }
    virtual void addSharedFile(const QString& path, const QString& name, qint64 bytes) {
        Q_UNUSED(path);
        Q_UNUSED(name);
        Q_UNUSED(bytes);
    }
    virtual void updateReceivedFileLocation(const QString& id, const QString& path, qint64 bytes) {
        Q_UNUSED(id);
        Q_UNUSED(path);
        Q_UNUSED(bytes);
    }
    virtual void resolveJoinRequest(bool approved) { Q_UNUSED(approved); }
};
