#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"

class FolderTransferService;
class Transfers;

// Installs the chunked-file and folder services in Transfers, built over the parts its context
// already holds plus the few the context does not carry.
class StreamingTransfers final {
public:
    // The managed-root owner of the folder receive staging area.
    static constexpr const char* kStagingOwner = "incomingFolders";
    static constexpr const char* kStagingFolderName = "incoming_folders";

    struct Extras {
        std::function<QCoro::Task<bool>(QString peerId, bool forceReconnect)> ensureConnected;
        // Tests the peer's socket with a keepalive and drops the link when it is dead.
        std::function<void(const QString& peerId)> checkLink;
        // A finished image or video gets its preview made.
        std::function<void(const TransferMessage& message)> cachePreview;
        // How long a running incoming file may hear nothing; empty: the transfers' own limit.
        std::optional<int> incomingIdleTimeoutMs;
    };

    // The folder service stays owned by Transfers; the pointer is for the start-up sweep.
    static FolderTransferService* install(Transfers& transfers, Extras extras);
};
