#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "models/date_time.h"
#include "models/transfer_attachment.h"
#include "models/transfer_message.h"
#include "state/theme_mode.h"

class AppTexts;

// The text and format rules both layouts share, so a size, a time or whether a message offers an
// action reads the same on every screen.
namespace SharedFormat {

// The largest unit a size is written in.
enum class SizeUnit { megabytes, gigabytes };

// "512 B", "1.3 KB", "1024.0 KB", "2.0 MB", "5120.0 GB": one decimal, an exact half rounded up,
// never carried into the next unit. Up to megabytes (the phone's bubbles), 3 GiB read "3072.0 MB".
QString formatBytes(std::int64_t bytes, SizeUnit largest = SizeUnit::gigabytes);
// A number with one decimal, an exact half rounded up (1.25 gives "1.3").
QString oneDecimal(double value);
// "HH:mm" of the time as seen on this device.
QString clockText(const DateTime& time);

QString themeModeLabel(const AppTexts& texts, ThemeMode mode);
// The "imageGroupTitle" text in the form for the count ("3 张图片", "3 Images", "5 изображений").
QString imageGroupTitle(const AppTexts& texts, qint64 count);

// The field's text after a newline replaced the selection; `caret` receives the new caret place.
// A negative selection end counts as the end of the text.
QString insertNewline(const QString& text, int selectionStart, int selectionEnd, int* caret);

// `progress` is the state's fraction of the message, when it has one.
bool showsTransferProgress(const TransferMessage& message, std::optional<double> progress);
bool showsSavedLocation(const TransferMessage& message);
// An empty local path counts as none.
bool canOpenAttachment(const TransferAttachment& attachment);
bool canCopyMessageText(const TransferMessage& message);

} // namespace SharedFormat
