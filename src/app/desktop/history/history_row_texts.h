#pragma once

#include <QColor>
#include <QString>

#include "models/date_time.h"
#include "models/transfer_message.h"

class AppTexts;

// The words and colours a history row shows for a record: kind name, size line, status word and
// colour, relative time, and whether the record's file can be opened.
namespace HistoryRowTexts {

QString kindName(const AppTexts& texts, TransferKind kind);
// The kind name, and " · " with the size when it is known.
QString kindLabel(const AppTexts& texts, const TransferMessage& message);
QString statusText(const AppTexts& texts, TransferStatus status, bool outgoing);
QColor statusColor(TransferStatus status, bool outgoing, bool dark);
// "justNow", minutes, hours, then days without an upper limit; a future time is "justNow".
QString timeText(const AppTexts& texts, const DateTime& time, const DateTime& now);
bool canOpen(const TransferMessage& message);
// The row's first line: the text, the image group's title, the file name or the kind name.
QString title(const AppTexts& texts, const TransferMessage& message);
// Failed, rejected and cancelled records are drawn on a red ground.
bool endedBadly(TransferStatus status);
// The icon name of a kind in the icon table.
QString kindIcon(TransferKind kind);

} // namespace HistoryRowTexts
