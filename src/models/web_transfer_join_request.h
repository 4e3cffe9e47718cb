#pragma once

#include <QString>

// A browser's request to join a session that is not yet authorized.
struct WebTransferJoinRequest {
    QString remoteAddress; // "browser" when the connection gives none
    QString userAgent;     // empty when the request had none

    // The trimmed user agent, cut to 45 characters and "..." when longer than 48; the remote
    // address when the agent is blank.
    QString displayLabel() const;

    bool operator==(const WebTransferJoinRequest&) const = default;
};
