/*
 * Filters transfer messages by kind and status and passes starts and outcomes on to the analytics
 * service.
 */
#include "state/transfers/transfer_analytics.h"

#include "models/transfer_direction.h"
#include "models/transfer_kind.h"
#include "services/device/analytics_service.h"

namespace TransferAnalytics {

void logTransferStarted(const TransferMessage& message) {
    // A message recorded as queued, for example, reports no start.
    if (isTextKind(message.kind) ||
        (message.status != TransferStatus::sending && message.status != TransferStatus::receiving)) {
        return;
    }
    AnalyticsService::transferStarted(transferKindName(message.kind), message.bytes.value_or(0)); // never awaited
}

void logTransferAnalytics(const TransferMessage& old, TransferStatus status) {
    // `old` must be the message before the change: if it already carried the new status, the
    // outcome would go unreported.
    if (isTextKind(old.kind) || old.status == status) {
        return;
    }
    const QString kind = transferKindName(old.kind);
    const QString direction = transferDirectionName(old.direction);
    switch (status) {
    case TransferStatus::sent:
    case TransferStatus::received:
        AnalyticsService::transferSucceeded(kind, direction);
        break;
    case TransferStatus::failed:
    case TransferStatus::rejected:
        AnalyticsService::transferFailed(kind, direction, transferStatusName(status));
        break;
    // The remaining statuses are not outcomes, so a move to sending or receiving reports nothing
    // here.
    default:
        break;
    }
}

} // namespace TransferAnalytics
