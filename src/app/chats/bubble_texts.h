#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "models/transfer_message.h"

class AppTexts;

// The words a message bubble shows, apart from its look, so both layouts read the same.
namespace BubbleTexts {

// The text (text and clipboard kinds), the image-group title, else the file name or "unnamed".
QString title(const AppTexts& texts, const TransferMessage& message);
// Whether a status line names the message's size (the phone's, in MB) after its kind.
enum class Size { hidden, shown };

// The kind and status words (" · " between); a text message has one only when it failed.
QString statusLine(const AppTexts& texts, const TransferMessage& message, Size size = Size::hidden);
// The fraction as a whole percent, clamped to 0..100 with a half rounded up ("13%" for 0.125).
QString percentText(std::optional<double> fraction);
// Where an incoming file lands, by `labelFor`'s label: "savedTo" with the label, or the label alone
// while the file waits for the user's answer (its label is then already a sentence); "" where no
// place is shown.
QString savedLine(const AppTexts& texts, const TransferMessage& message,
                  const std::function<QString(const TransferMessage&)>& labelFor);
// "retry" for a failed transfer, else "resume".
QString resumeText(const AppTexts& texts, const TransferMessage& message);

} // namespace BubbleTexts
