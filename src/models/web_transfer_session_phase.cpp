/*
 * Converts session phases to their text names and back; the reverse lookup calls the forward one,
 * so each spelling is kept in a single place.
 */
#include "models/web_transfer_session_phase.h"

QString webTransferSessionPhaseName(WebTransferSessionPhase phase) {
    switch (phase) {
    case WebTransferSessionPhase::inactive: return QStringLiteral("inactive");
    case WebTransferSessionPhase::pendingAuth: return QStringLiteral("pendingAuth");
    case WebTransferSessionPhase::authorized: return QStringLiteral("authorized");
    case WebTransferSessionPhase::rejected: return QStringLiteral("rejected");
    }
    // Reached when the value is none of the enumerators, such as a cast integer.
    return QStringLiteral("inactive");
}

std::optional<WebTransferSessionPhase> webTransferSessionPhaseFromName(const QString& name) {
    for (const auto phase : {WebTransferSessionPhase::inactive, WebTransferSessionPhase::pendingAuth,
                             WebTransferSessionPhase::authorized, WebTransferSessionPhase::rejected}) {
        // The match is exact and case-sensitive.
        if (webTransferSessionPhaseName(phase) == name) return phase;
    }
    return std::nullopt;
}
