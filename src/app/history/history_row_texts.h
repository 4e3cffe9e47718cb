#pragma once

#include <QString>
#include <optional>

#include "models/transfer_message.h"

class AppTexts;
class ImageStore;

// What a history row shows beyond the shared message formats (DesktopFormat): its title, its red
// ground and its kind icon.
namespace HistoryRowTexts {

// The row's first line: the text, the image group's title, the file name or the kind name.
QString title(const AppTexts& texts, const TransferMessage& message);
// An image group's title in the viewer's language, for a message of two or more pictures; none
// otherwise. The name the sender stored is in the sender's language.
std::optional<QString> imageGroupTitle(const AppTexts& texts, const TransferMessage& message);
// Failed, rejected and cancelled records are drawn on a red ground.
bool endedBadly(TransferStatus status);
// The icon name of a kind in the icon table.
QString kindIcon(TransferKind kind);
// The name a media tile is read out by: the image group's title, the file name, else "videos" or
// "images".
QString mediaName(const AppTexts& texts, const TransferMessage& message);
// The picture of an image or video record: a saved file first, else an inline image payload.
QString pictureSource(ImageStore* images, const TransferMessage& message);

} // namespace HistoryRowTexts
