/*
 * Answers calls about files by handing them to the desktop through a set of three replaceable
 * functions, one to open, one to show and one to make a thumbnail. registerOn moves that set into
 * the channel's handler, which passes each call to handleCall, where the method name picks the
 * branch. Opening and showing reply from a callback and a thumbnail replies once a worker thread
 * is done, so those branches put the result sink under shared ownership; volume figures are read
 * and answered at once. Showing falls back to opening the folder, and thumbnail decoding falls
 * back to the desktop's cached picture.
 */
#include "file_actions_channel.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImage>
#include <QStorageInfo>
#include <QUrl>
#include <QtConcurrent>
#include <exception>

#include "engine/binary_messenger.h"

#include <libffmpegthumbnailer/videothumbnailer.h>

namespace {

// The volume asked for when the path names none (the Windows build's "C:\").
const QString kRootVolume = QStringLiteral("/");
// How long the file manager may take to answer before the parent folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

// A missing key and a value of another type both give an empty string, so callers need a single
// isEmpty() check for bad input.
QString textArgument(const EncodableMap& arguments, const char* key) {
    const auto it = arguments.find(EncodableValue(key));
    if (it == arguments.end())
        return {};
    const auto* text = it->second.getIf<std::string>();
    return text ? QString::fromStdString(*text) : QString();
}

// A missing or non-integer width gives 480. A 64-bit 4294967396 (2^32 + 100) comes back as 100,
// and zero or negative results pass through here because handleCall raises them to the minimum.
int widthArgument(const EncodableMap& arguments) {
    const auto it = arguments.find(EncodableValue("maxWidth"));
    if (it == arguments.end())
        return FileActionsChannel::kDefaultThumbnailWidth;
    if (const auto* small = it->second.getIf<std::int32_t>())
        return *small;
    // A 64-bit width keeps its low 32 bits, as the channel's other hosts read it.
    if (const auto* large = it->second.getIf<std::int64_t>())
        return static_cast<std::int32_t>(*large);
    return FileActionsChannel::kDefaultThumbnailWidth;
}

// Returns before the file manager has answered; `done` runs later from the event loop, or right
// here with false when there is no session bus.
void showWithFileManager(const QString& path, std::function<void(bool)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The interface takes a list of URIs, not plain paths, hence the conversion of the single
    // item.
    message << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher has no parent, so it has to outlive this function and free itself when the
    // answer comes.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kShowItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* call) {
                         // The watcher is still emitting its signal here, so it is deleted from
                         // the event loop and stays valid for the isError() check below.
                         call->deleteLater();
                         // A timeout counts as an error too, as does a bus without such a service,
                         // so both lead to the caller's fall-back.
                         done(!call->isError());
                     });
}

// Only shrinks, keeping the proportions: with side 480 a 1920x1080 picture becomes 480x270, while
// a 320x240 one is saved at its own size. A picture that failed to load is null and gives false.
bool saveJpeg(const QImage& image, const QString& outputPath, int side) {
    if (image.isNull())
        return false;
    const QImage fitted = image.width() > side || image.height() > side
                              ? image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              : image;
    return fitted.save(outputPath, "JPEG", FileActionsChannel::kThumbnailJpegQuality);
}

bool thumbnailWithFfmpeg(const QString& videoPath, const QString& outputPath, int side) {
    try {
        ffmpegthumbnailer::VideoThumbnailer thumbnailer(side, false, true, FileActionsChannel::kThumbnailJpegQuality,
                                                        true);
        std::vector<uint8_t> jpeg;
        // The JPEG is made in memory first, so a video that cannot be decoded leaves the output
        // file untouched.
        thumbnailer.generateThumbnail(QFile::encodeName(videoPath).toStdString(), Jpeg, jpeg);
        if (jpeg.empty())
            return false;
        QFile out(outputPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // A short write, as on a full disk, counts as failure and lets thumbnailOfVideo try the
        // cached picture.
        return out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size())) ==
               static_cast<qint64>(jpeg.size());
    } catch (const std::exception&) {
        return false; // not a video it can decode
    }
}

bool thumbnailOfVideo(const QString& videoPath, const QString& outputPath, int side) {
    // Neither writer below creates folders. The result needs no check here: if the folder is still
    // missing, opening the output fails and the answer is false.
    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    if (thumbnailWithFfmpeg(videoPath, outputPath, side))
        return true;
    const QString cached = FileActionsChannel::cachedDesktopThumbnail(videoPath);
    return !cached.isEmpty() && saveJpeg(QImage(cached), outputPath, side);
}

EncodableValue figuresValue(const std::optional<std::pair<std::int64_t, std::int64_t>>& figures) {
    if (!figures)
        return {};
    return EncodableValue(EncodableMap{
        {EncodableValue("totalBytes"), EncodableValue(figures->first)},
        {EncodableValue("freeBytes"), EncodableValue(figures->second)},
    });
}

} // namespace

FileActionsChannel::Desktop FileActionsChannel::systemDesktop(DesktopOpener::Open open) {
    return Desktop{std::move(open), showWithFileManager, thumbnailOfVideo};
}

void FileActionsChannel::registerOn(BinaryMessenger& messenger, Desktop desktop) {
    MethodChannel(messenger, kChannelName)
        .setMethodCallHandler([desktop = std::move(desktop)](const StandardCodec::MethodCall& call,
                                                             std::unique_ptr<MethodResultSink> result) {
            handleCall(call, std::move(result), desktop);
        });
}

void FileActionsChannel::handleCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                                    const Desktop& desktop) {
    // This check comes before the method name is looked at, so a call whose arguments are no map
    // gets false whichever method it names.
    const auto* arguments = call.arguments.getIf<EncodableMap>();
    if (!arguments) {
        result->success(EncodableValue(false));
        return;
    }
    if (call.method == "open") {
        const QString path = textArgument(*arguments, "path");
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            result->success(EncodableValue(false));
            return;
        }
        // The opener's callback must be copyable, which a unique_ptr capture is not; the shared
        // sink also stays alive until the callback has answered.
        std::shared_ptr<MethodResultSink> sink(std::move(result));
        desktop.openPath(QFileInfo(path).absoluteFilePath(),
                         [sink](bool opened) { sink->success(EncodableValue(opened)); });
        return;
    }
    if (call.method == "reveal") {
        const QString path = textArgument(*arguments, "path");
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            result->success(EncodableValue(false));
            return;
        }
        std::shared_ptr<MethodResultSink> sink(std::move(result));
        // `desktop` is only a reference and the file manager may answer after this call has
        // returned, so the callback takes its own copy of the opener.
        const auto openPath = desktop.openPath;
        const QString absolute = QFileInfo(path).absoluteFilePath();
        desktop.showItem(absolute, [sink, openPath, absolute](bool shown) {
            if (shown) {
                sink->success(EncodableValue(true));
                return;
            }
            // Without a file manager that takes the request, its folder opens instead.
            openPath(folderToOpen(absolute), [sink](bool opened) { sink->success(EncodableValue(opened)); });
        });
        return;
    }
    if (call.method == "storageStats") {
        result->success(figuresValue(volumeFigures(textArgument(*arguments, "path"))));
        return;
    }
    if (call.method == "generateVideoThumbnail") {
        const QString video = textArgument(*arguments, "videoPath");
        const QString output = textArgument(*arguments, "outputPath");
        if (video.isEmpty() || output.isEmpty()) {
            result->success(EncodableValue(false));
            return;
        }
        // A width of 10, 0 or -5 becomes 64; 480 stays as it is.
        const int side = std::max(widthArgument(*arguments), kMinThumbnailWidth);
        // Decoding a video can take a while: on a worker, answered on the event loop.
        std::shared_ptr<MethodResultSink> sink(std::move(result));
        // Created on the calling thread, so its finished signal, and with it the reply, arrives
        // there and not on the worker.
        auto* watcher = new QFutureWatcher<bool>();
        QObject::connect(watcher, &QFutureWatcher<bool>::finished, watcher, [watcher, sink]() {
            sink->success(EncodableValue(watcher->result()));
            watcher->deleteLater();
        });
        // The future is set only after the signal is connected, so a job that ends at once is
        // still noticed. The worker gets copies of the function and strings and never touches
        // `desktop`.
        watcher->setFuture(QtConcurrent::run(
            [thumbnail = desktop.thumbnail, video, output, side]() { return thumbnail(video, output, side); }));
        return;
    }
    result->notImplemented();
}

std::optional<std::pair<std::int64_t, std::int64_t>> FileActionsChannel::volumeFigures(const QString& path) {
    // Tries the given path first and the root volume second; a path that does not exist therefore
    // yields the root's figures. An empty path just means the root in both rounds.
    for (const QString& folder : {path.isEmpty() ? kRootVolume : path, kRootVolume}) {
        if (!QFileInfo::exists(folder))
            continue;
        QStorageInfo volume(folder);
        volume.refresh();
        // A file system that reports a total of 0 bytes has no useful capacity, so the loop moves
        // on to the root.
        if (volume.isValid() && volume.isReady() && volume.bytesTotal() > 0) {
            return std::make_pair(static_cast<std::int64_t>(volume.bytesTotal()),
                                  static_cast<std::int64_t>(volume.bytesFree()));
        }
    }
    return std::nullopt;
}

QString FileActionsChannel::folderToOpen(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() ? info.absolutePath() : path;
}

// Looks under XDG_CACHE_HOME, else under .cache in HOME; with neither set there is nowhere to look
// and the result is empty.
QString FileActionsChannel::cachedDesktopThumbnail(const QString& path) {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return {};
        cache = QDir(home).filePath(QStringLiteral(".cache"));
    }
    // The freedesktop thumbnail store names each picture by the MD5 of the file's URI.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
    // Largest first, because saveJpeg shrinks a picture to the box but never enlarges a small one.
    for (const char* size : {"xx-large", "x-large", "large", "normal"}) {
        const QString candidate =
            QDir(cache).filePath(QStringLiteral("thumbnails/%1/%2").arg(QLatin1String(size), name));
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}
