#pragma once

#include <QList>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/web_transfer_received_file.h"
#include "models/web_transfer_session_phase.h"
#include "models/web_transfer_shared_file.h"

// What the browser-transfer screen reads of the running session and the operations it calls; the
// app state's browser-transfer glue serves it, tests give their own.
class WebTransferScreenSource {
public:
    virtual ~WebTransferScreenSource() = default;

    virtual bool webTransferActive() const = 0;
    virtual WebTransferSessionPhase webTransferPhase() const = 0;
    virtual std::optional<QString> webTransferUrl() const = 0;
    virtual std::optional<QString> webTransferShortCode() const = 0;
    // The session's own code, read when the QR picture is saved.
    virtual std::optional<QString> webTransferToken() const = 0;
    virtual QList<WebTransferSharedFile> webTransferSharedFiles() const = 0;
    virtual QList<WebTransferReceivedFile> webTransferReceivedFiles() const = 0;

    // May throw when the application-data folder cannot be made.
    virtual QCoro::Task<bool> startWebTransferSession() = 0;
    virtual QCoro::Task<void> stopWebTransferSession() = 0;
    virtual QCoro::Task<void> pickWebTransferSharedFiles() = 0;
    virtual QCoro::Task<bool> openWebTransferReceivedFile(WebTransferReceivedFile file) = 0;
    virtual QCoro::Task<bool> revealWebTransferReceivedFile(WebTransferReceivedFile file) = 0;
};
