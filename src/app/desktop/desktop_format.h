#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "models/date_time.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "models/transfer_status.h"
#include "theme/app_brightness.h"

class AppTexts;

// The words, lines and colours the desktop pages show for a message, a status or a time. Pure: the
// current time and the texts are passed in, nothing is kept.
namespace DesktopFormat {

// Relative time of a conversation row: "justNow", minutes, hours, then month/day of `time` in local
// time. A conversation without activity (the epoch) shows nothing.
QString conversationTimeText(const AppTexts& texts, const DateTime& time, const DateTime& now);
// Relative time of a history row: "justNow", minutes, hours, then days without limit.
QString historyTimeText(const AppTexts& texts, const DateTime& time, const DateTime& now);
// The one-line preview of a conversation's last message; nothing without a message.
std::optional<QString> messagePreview(const AppTexts& texts, const std::optional<TransferMessage>& message);
QString kindName(const AppTexts& texts, TransferKind kind);
// The kind name, then " · " and the size when the message has one.
QString kindLabel(const AppTexts& texts, const TransferMessage& message);
// The same from a kind name already looked up (reads no texts, so a worker may call it).
QString kindLabel(const QString& kindName, const TransferMessage& message);
QString statusText(const AppTexts& texts, TransferStatus status, bool outgoing);
// ARGB of a history row's status.
std::uint32_t historyStatusColor(TransferStatus status, bool outgoing, AppBrightness brightness);
// Whether the message's file (or one of its files) can be opened now. An empty local path is none.
bool canOpen(const TransferMessage& message);

} // namespace DesktopFormat
