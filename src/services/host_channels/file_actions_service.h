#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"

class BinaryMessenger;

// The app side of the host's "ondalix/file_actions" channel: opening and revealing files, the
// volume's capacity and video thumbnails. Nothing here throws; a host that does not serve a
// method gives the caller's neutral result.
class FileActionsService final {
public:
    static inline const std::string kChannelName = "ondalix/file_actions";
    // Width the host is asked to fit a video thumbnail into; the previews never show larger.
    static constexpr std::int32_t kThumbnailMaxWidth = 480;
    // Position into the video the thumbnail is asked for (the host may pick its own frame).
    static constexpr std::int32_t kThumbnailTimeMs = 1000;

    // The answer to "open" and "reveal": the host did it, said it did not, or the call itself
    // failed (no handler included), which callers fall back from differently.
    enum class Outcome { done, notDone, channelError };

    explicit FileActionsService(BinaryMessenger& messenger);

    QCoro::Task<Outcome> open(QString path, QString kind) const;
    QCoro::Task<Outcome> reveal(QString path, QString kind) const;
    // The "totalBytes" of the volume holding `path` when the host answers an integer above 0.
    QCoro::Task<std::optional<std::int64_t>> storageTotalBytes(QString path) const;
    // True only when the host answers true.
    QCoro::Task<bool> generateVideoThumbnail(QString videoPath, QString outputPath) const;
    // Puts a received item into the system's photo library ("saveReceivedFile" with the base64
    // content, "saveReceivedFileFromPath" with a file); true only when the host answers a map whose
    // "path" is a non-empty text. A host without a library does not serve them: false.
    QCoro::Task<bool> saveReceivedFile(QString name, QString base64, QString kind) const;
    QCoro::Task<bool> saveReceivedFileFromPath(QString name, QString path, QString kind) const;

private:
    static QCoro::Task<Outcome> pathAction(MethodChannel channel, std::string method, QString path, QString kind);
    static QCoro::Task<std::optional<std::int64_t>> totalOn(MethodChannel channel, QString path);
    static QCoro::Task<bool> thumbnailOn(MethodChannel channel, QString videoPath, QString outputPath);
    static QCoro::Task<bool> saveOn(MethodChannel channel, std::string method, EncodableValue arguments);

    MethodChannel m_channel;
};
