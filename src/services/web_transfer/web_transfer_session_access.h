#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "models/web_transfer_join_request.h"
#include "models/web_transfer_received_file.h"
#include "models/web_transfer_session_phase.h"
#include "models/web_transfer_shared_file.h"

// What the request handler may read and change of the session it serves. The session hands the
// handler this view of itself, so the handler never reaches the session's other members.
class WebTransferSessionAccess {
public:
    virtual ~WebTransferSessionAccess() = default;

    virtual std::optional<QString> token() const = 0;
    virtual WebTransferSessionPhase phase() const = 0;
    virtual const QList<WebTransferSharedFile>& sharedFiles() const = 0;
    virtual const QList<WebTransferReceivedFile>& receivedFiles() const = 0;
    virtual std::optional<QString> incomingDirectory() const = 0;
    virtual QString generateFileId() = 0;
    // Holds the browser's join request for the user's decision and announces it.
    virtual void requestJoin(const WebTransferJoinRequest& request) = 0;
    // Records a finished upload and announces it.
    virtual void addReceivedFile(const WebTransferReceivedFile& file) = 0;
};
