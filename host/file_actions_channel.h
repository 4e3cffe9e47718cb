#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "desktop_opener.h"
#include "engine/method_channel.h"

class BinaryMessenger;

// The host side of "ondalix/file_actions": opening a file with its program, showing it in the
// file manager, the capacity of a volume and video thumbnails. Every failure answers false (or
// no value for the figures); methods it does not serve answer not implemented.
class FileActionsChannel final {
public:
    static inline const std::string kChannelName = "ondalix/file_actions";
    // Side of the thumbnail box when the caller names none.
    static constexpr int kDefaultThumbnailWidth = 480;
    // Smallest thumbnail box asked for; smaller ones are not worth a decode.
    static constexpr int kMinThumbnailWidth = 64;
    // JPEG quality of the thumbnails the previews show.
    static constexpr int kThumbnailJpegQuality = 82;

    // The desktop facilities the channel uses; tests put their own in.
    struct Desktop {
        // Opens a file or folder with its program; calls back with whether that worked.
        DesktopOpener::Open openPath;
        // Asks the file manager to show the item selected; calls back with whether it did.
        std::function<void(const QString& path, std::function<void(bool)> done)> showItem;
        // Writes a JPEG thumbnail of the video into the output file, fitted into a square box.
        std::function<bool(const QString& videoPath, const QString& outputPath, int side)> thumbnail;
    };

    // The real desktop: the desktop's opener program, org.freedesktop.FileManager1 over the
    // session bus, libffmpegthumbnailer with the desktop's thumbnail cache as its fall-back.
    static Desktop systemDesktop(DesktopOpener::Open open = DesktopOpener::system());

    // Serves the channel on the messenger's host end for as long as the messenger lives.
    static void registerOn(BinaryMessenger& messenger, Desktop desktop = systemDesktop());

    static void handleCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                           const Desktop& desktop);

    // {"totalBytes", "freeBytes"} of the volume holding `path` ("/" for an empty one or when the
    // path's volume cannot be read), none when neither can.
    static std::optional<std::pair<std::int64_t, std::int64_t>> volumeFigures(const QString& path);
    // The folder to open when the file manager cannot show the item: a file's parent, else the path.
    static QString folderToOpen(const QString& path);
    // The picture the desktop's thumbnail cache holds for a file, if any.
    static QString cachedDesktopThumbnail(const QString& path);
};
