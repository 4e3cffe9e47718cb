#pragma once

#include <QString>
#include <optional>

#include "models/transfer_message.h"

class AppTexts;

// The words a message bubble shows, apart from its look, so both layouts read the same.
namespace BubbleTexts {

// The text (text and clipboard kinds), the image-group title, else the file name or "unnamed".
QString title(const AppTexts& texts, const TransferMessage& message);
// The kind and status words (" · " between); a text message has one only when it failed.
QString statusLine(const AppTexts& texts, const TransferMessage& message);
// The fraction as a whole percent, clamped to 0..100 with a half rounded up ("13%" for 0.125).
QString percentText(std::optional<double> fraction);
// "retry" for a failed transfer, else "resume".
QString resumeText(const AppTexts& texts, const TransferMessage& message);

} // namespace BubbleTexts
