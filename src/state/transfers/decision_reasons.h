#pragma once

#include <QString>

// The reasons a "messageDecision" carries when a transfer does not end accepted.
namespace DecisionReasons {
inline const QString kReceiveFailed = QStringLiteral("receiveFailed");
inline const QString kRejected = QStringLiteral("rejected");
inline const QString kCancelled = QStringLiteral("cancelled");
} // namespace DecisionReasons
