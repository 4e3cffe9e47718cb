#pragma once

#include <QString>
#include <cstdint>

#include "models/transfer_message.h"

class AppTexts;

// The phone chat screen's own words and sizes for a message; the rest it shares with the desktop.
namespace PhoneFormat {

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB"; no GB step, so 3 GiB read "3072.0 MB".
QString formatBytes(std::int64_t bytes);
// The kind's name, then " · " and the size when the message has one.
QString kindLabel(const AppTexts& texts, const TransferMessage& message);
// The bubble's title: the text, the clipboard text, the image group's title or the file name.
QString title(const AppTexts& texts, const TransferMessage& message);
// The line under the title; empty for a text message that did not fail.
QString statusLine(const AppTexts& texts, const TransferMessage& message);
// "99+" from 100 on, the count from 1, nothing below 1.
QString badgeText(int count);

} // namespace PhoneFormat
