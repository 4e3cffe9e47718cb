#pragma once

#include <optional>

#include <QString>

// Where a browser-transfer session stands. Travels by value name ("phase" in the HTTP answers).
enum class WebTransferSessionPhase { inactive, pendingAuth, authorized, rejected };

QString webTransferSessionPhaseName(WebTransferSessionPhase phase);
std::optional<WebTransferSessionPhase> webTransferSessionPhaseFromName(const QString& name);
