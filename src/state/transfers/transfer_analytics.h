#pragma once

#include "models/transfer_message.h"
#include "models/transfer_status.h"

// The analytics of transfers: a start when a file, image group or folder message is first
// recorded while it runs, and its outcome when its status becomes final. Texts and clipboard texts
// are not transfers here.
namespace TransferAnalytics {

// "transferStarted" with the kind and the size (0 when unknown), for a message recorded as sending
// or receiving.
void logTransferStarted(const TransferMessage& message);
// The outcome of `old` taking `status`: sent or received gives "transferSucceeded", failed or
// rejected "transferFailed" with the status as reason; nothing when the status stays the same.
void logTransferAnalytics(const TransferMessage& old, TransferStatus status);

} // namespace TransferAnalytics
