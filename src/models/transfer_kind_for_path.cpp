/*
 * Picks the kind of a path from its spelling alone, without opening the file.
 */
#include "models/transfer_kind_for_path.h"

#include <QSet>

TransferKind transferKindForPath(const QString& path, bool isDirectory) {
    // Checked before the name, so a folder called "trip.png" is still folderZip.
    if (isDirectory) {
        return TransferKind::folderZip;
    }
    static const QSet<QString> images{"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "bmp", "tif", "tiff"};
    static const QSet<QString> videos{"mp4", "mov", "m4v", "avi", "mkv", "webm", "wmv", "flv"};
    static const QSet<QString> audios{"mp3", "m4a", "aac", "wav", "flac", "ogg", "wma", "aiff"};
    // Names are split at both separators so Linux paths work as well as Windows ones.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    // Without a separator cut is -1, so mid(0) takes the whole path.
    const QString name = path.mid(cut + 1).toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.png.TXT" gives "txt" and ends as file, while ".png" counts as
    // an image.
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    if (images.contains(extension)) {
        return TransferKind::image;
    }
    if (videos.contains(extension)) {
        return TransferKind::video;
    }
    if (audios.contains(extension)) {
        return TransferKind::audio;
    }
    return TransferKind::file;
}
