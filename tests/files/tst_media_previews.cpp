/*
 * Checks the cached previews of images and videos and the saving of images to the photo library.
 * Image previews are copied from the source file, while video thumbnails are requested from a fake
 * host that writes the output file itself. Both kinds are stored under a name derived from message
 * id, attachment index and source path, which is how later requests find them again. Much of the
 * care goes into thumbnail requests that overlap, fail, or outlive the MediaPreviews object they
 * were made on.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "engine/binary_messenger.h"
#include "fake_file_message_store.h"
#include "host_channels/fake_host_channel.h"
#include "services/host_channels/file_actions_service.h"
#include "state/files/media_previews.h"
#include "support/test_files.h"

namespace {

// Gives a null QString when the value is not a string, so that a wrong argument fails the
// comparison instead of dereferencing a null pointer.
QString textArgument(const EncodableValue& arguments, const char* key) {
    const auto* text = arguments[std::string(key)].getIf<std::string>();
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

class TestMediaPreviews final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void previewNamesNeverCollide();
    void imagePreviewIsCopiedOnceFromEachAttachment();
    void concurrentThumbnailRequestsShareOneHostCall();
    void everyWaiterOfAThumbnailWakes_data();
    void everyWaiterOfAThumbnailWakes();
    void failedThumbnailIsRetried_data();
    void failedThumbnailIsRetried();
    void savingToPhotos_data();
    void savingToPhotos();

private:
    // Replaced in init(), which runs before each test and data row. Destroying the old
    // QTemporaryDir removes its folder, so no preview carries over.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMediaPreviews::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

// The inputs are pairs that a simple scheme would merge: a blank against an underscore, one index
// against another, and an id that itself contains "::0" against index 0 of "id". The id with "../"
// would leave the folder if it were used as it is.
void TestMediaPreviews::previewNamesNeverCollide() {
    MediaPreviews previews({.dataFolder = m_dir->path()});
    const QStringList names = {
        previews.previewFile(QStringLiteral("id"), MediaPreviews::kNoAttachment, QStringLiteral("/r/a b.jpg")),
        previews.previewFile(QStringLiteral("id"), MediaPreviews::kNoAttachment, QStringLiteral("/r/a_b.jpg")),
        previews.previewFile(QStringLiteral("id"), 0, QStringLiteral("/r/a.jpg")),
        previews.previewFile(QStringLiteral("id"), 1, QStringLiteral("/r/a.jpg")),
        previews.previewFile(QStringLiteral("id::0"), MediaPreviews::kNoAttachment, QStringLiteral("/r/a.jpg")),
        previews.previewFile(QStringLiteral("../x/y"), 0, QStringLiteral("/r/a.jpg")),
    };
    // A set drops duplicates, so equal sizes mean that all names differ.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    for (const QString& name : names)
        QCOMPARE(QFileInfo(name).absolutePath(), previews.previewsFolder()); // flat, inside "previews"
    // Stable from one run to the next, so a preview is found again after a restart.
    QCOMPARE(
        MediaPreviews({.dataFolder = m_dir->path()}).previewFile(QStringLiteral("id"), 0, QStringLiteral("/r/a.jpg")),
        names[2]);
}

void TestMediaPreviews::imagePreviewIsCopiedOnceFromEachAttachment() {
    MediaPreviews previews({.dataFolder = m_dir->filePath(QStringLiteral("data"))});
    TransferMessage message =
        fileMessage(QStringLiteral("m"), TransferKind::image, TransferDirection::incoming, TransferStatus::received);
    QStringList sources;
    for (int i = 0; i < 3; ++i) {
        // "same name.jpg" is a folder here and the files in it are called 0, 1 and 2. The
        // attachments all share one name, so only index and path keep their previews apart.
        sources.append(m_dir->filePath(QStringLiteral("same name.jpg/%1").arg(i)));
        // Contents are "a", "bb" and "ccc". As both text and length differ, a preview taken from
        // the wrong attachment would be noticed.
        writeText(sources.last(), QByteArray(i + 1, 'a' + i));
        TransferAttachment a;
        a.name = QStringLiteral("same name.jpg");
        a.bytes = i + 1;
        a.localPath = sources.last();
        message.attachments.append(a);
    }
    QCoro::waitFor(previews.withPreviewsCached(message));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readText(previews.previewFile(message.id, i, sources[i])), readText(sources[i]));
    // Exactly one file for each attachment, with no temporary file left beside them.
    QCOMPARE(QDir(previews.previewsFolder()).entryList(QDir::Files).size(), 3);

    // Same length: left as it is; another length: copied again.
    const QString preview = previews.previewFile(message.id, 0, sources[0]);
    // "z" is one byte long, just like the source "a". If it survives the next call, no copy was
    // made, since the cache compares lengths and not contents.
    writeText(preview, "z");
    QCoro::waitFor(previews.ensureCached(message, sources[0], 0));
    QCOMPARE(readText(preview), QByteArray("z"));
    // The source grows from 1 byte to 6, which no longer fits the preview and causes a new copy.
    writeText(sources[0], "longer");
    QCoro::waitFor(previews.ensureCached(message, sources[0], 0));
    QCOMPARE(readText(preview), QByteArray("longer"));
    // References and missing sources make nothing.
    QCoro::waitFor(previews.ensureCached(message, QStringLiteral("photos://x"), 5));
    QCoro::waitFor(previews.ensureCached(message, m_dir->filePath(QStringLiteral("gone.jpg")), 6));
    QCOMPARE(QDir(previews.previewsFolder()).entryList(QDir::Files).size(), 3);
}

void TestMediaPreviews::concurrentThumbnailRequestsShareOneHostCall() {
    InProcessMessenger messenger;
    FakeHostChannel host(messenger.hostSide(), FileActionsService::kChannelName);
    // The host writes the file first and reports success afterwards, because the requester looks
    // for the file once the answer arrives.
    host.answer("generateVideoThumbnail", [](const EncodableValue& arguments, MethodResultSink& result) {
        writeText(textArgument(arguments, "outputPath"), "jpeg");
        result.success(EncodableValue(true));
    });
    const FileActionsService service(messenger.appSide());
    const QString video = m_dir->filePath(QStringLiteral("clip.mp4"));
    writeText(video, "video");
    // Counts how often the source path is looked up, to show that sharing starts before that step
    // and not only at the host call.
    int resolved = 0;
    MediaPreviews previews({.dataFolder = m_dir->path(),
                            .fileActions = &service,
                            .readablePath = [&](TransferMessage, int) -> QCoro::Task<std::optional<QString>> {
                                ++resolved;
                                co_return video;
                            }});
    const TransferMessage message = fileMessage(QStringLiteral("v"), TransferKind::video, TransferDirection::incoming,
                                                TransferStatus::received, video);

    auto first = previews.resolveVideoThumbnailPath(message);
    // Tasks start when called, so this request arrives while the first is unfinished and joins it
    // instead of starting its own.
    auto second = previews.resolveVideoThumbnailPath(message);
    const auto one = QCoro::waitFor(first);
    const auto two = QCoro::waitFor(second);
    const QString preview = previews.previewFile(message.id, MediaPreviews::kNoAttachment, video);
    QCOMPARE(one, std::optional<QString>(preview));
    QCOMPARE(two.value_or(QStringLiteral("none")), one.value_or(QStringLiteral("none")));
    QCOMPARE(host.calls().size(), std::size_t(1));
    // The second request did not look up the path either; it waited for the whole job of the
    // first.
    QCOMPARE(resolved, 1);
    const auto& arguments = host.calls()[0].arguments;
    QCOMPARE(textArgument(arguments, "videoPath"), video);
    // A missing value or one of another integer type gives 0, which fails the comparison with 480.
    // The same pattern is used for timeMs.
    QCOMPARE(arguments[std::string("maxWidth")].getIf<std::int32_t>()
                 ? *arguments[std::string("maxWidth")].getIf<std::int32_t>()
                 : 0,
             480);
    QCOMPARE(arguments[std::string("timeMs")].getIf<std::int32_t>()
                 ? *arguments[std::string("timeMs")].getIf<std::int32_t>()
                 : 0,
             1000);
    // Made once: later requests take the file without asking the host.
    QCOMPARE(QCoro::waitFor(previews.resolveVideoThumbnailPath(message)), one);
    QCOMPARE(host.calls().size(), std::size_t(1));
}

namespace {

// A view's request: it keeps the answer and counts itself done; nothing waits on its task.
QCoro::Task<void> askFor(MediaPreviews* previews, TransferMessage message, std::optional<QString>* answer,
                         int* done) {
    // The component is used only before the co_await, so this coroutine may still resume after the
    // component is destroyed. The message was taken by value and lives in the coroutine's own
    // frame.
    QCoro::Task<std::optional<QString>> asking = previews->resolveVideoThumbnailPath(std::move(message));
    *answer = co_await asking;
    // Counted after the answer is stored, so once the count reaches the number of callers all
    // answers can be read.
    ++*done;
}

} // namespace

// One caller does the work and the rest wait for it. Three callers put two in the queue, which
// catches a wake-up that reaches only the first of them.
void TestMediaPreviews::everyWaiterOfAThumbnailWakes_data() {
    QTest::addColumn<int>("callers");
    QTest::addColumn<bool>("made");
    QTest::addColumn<bool>("destroyed"); // the component goes while they wait
    QTest::newRow("two, made") << 2 << true << false;
    QTest::newRow("three, made") << 3 << true << false;
    QTest::newRow("three, host fails") << 3 << false << false;
    QTest::newRow("two, component destroyed") << 2 << true << true;
    QTest::newRow("three, component destroyed") << 3 << true << true;
}

void TestMediaPreviews::everyWaiterOfAThumbnailWakes() {
    QFETCH(int, callers);
    QFETCH(bool, made);
    QFETCH(bool, destroyed);
    InProcessMessenger messenger;
    FakeHostChannel host(messenger.hostSide(), FileActionsService::kChannelName);
    host.answer("generateVideoThumbnail", [=](const EncodableValue& arguments, MethodResultSink& result) {
        if (made)
            writeText(textArgument(arguments, "outputPath"), "jpeg");
        result.success(EncodableValue(made));
    });
    const FileActionsService service(messenger.appSide());
    const QString video = m_dir->filePath(QStringLiteral("clip.mp4"));
    writeText(video, "video");
    // Held by pointer so that it can be destroyed in the middle of the test while the host channel
    // and the service live on.
    auto previews = std::make_unique<MediaPreviews>(MediaPreviews::Options{
        .dataFolder = m_dir->path(),
        .fileActions = &service,
        .readablePath = [&](TransferMessage, int) -> QCoro::Task<std::optional<QString>> { co_return video; }});
    const TransferMessage message = fileMessage(QStringLiteral("v"), TransferKind::video, TransferDirection::incoming,
                                                TransferStatus::received, video);
    const QString preview = previews->previewFile(message.id, MediaPreviews::kNoAttachment, video);
    // The starting text differs from both possible results, so an answer that was never written
    // cannot pass for nullopt. The vector must not be resized later, as the coroutines keep
    // pointers to its elements.
    std::vector<std::optional<QString>> answers(callers, QStringLiteral("not yet"));
    int done = 0;
    // The returned task is dropped at once. The coroutine has already started and carries on by
    // itself when its wait ends.
    for (int i = 0; i < callers; ++i)
        askFor(previews.get(), message, &answers[i], &done);
    // The requests are still waiting at this point; they must end with nullopt instead of hanging
    // or touching the destroyed object.
    if (destroyed)
        previews.reset();
    // Every waiter wakes (a stranded one would also show as a leak under the sanitizer).
    QTRY_COMPARE(done, callers);
    // The condition groups as (destroyed || !made): either one means no thumbnail, and only a
    // finished job gives the preview's path.
    for (const std::optional<QString>& answer : answers)
        QCOMPARE(answer, destroyed || !made ? std::nullopt : std::optional<QString>(preview));
    // Not exactly one, because a component destroyed early may not have asked the host yet.
    QVERIFY(host.calls().size() <= std::size_t(1));
}

// The second row has the host report success but leave an empty file, which must count as a
// failure too, or an unusable preview would be kept for good.
void TestMediaPreviews::failedThumbnailIsRetried_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("writes");
    QTest::newRow("host says false") << false << false;
    QTest::newRow("true but empty file") << true << true;
}

void TestMediaPreviews::failedThumbnailIsRetried() {
    QFETCH(bool, answer);
    QFETCH(bool, writes);
    InProcessMessenger messenger;
    FakeHostChannel host(messenger.hostSide(), FileActionsService::kChannelName);
    host.answer("generateVideoThumbnail", [=](const EncodableValue& arguments, MethodResultSink& result) {
        if (writes)
            writeText(textArgument(arguments, "outputPath"), "");
        result.success(EncodableValue(answer));
    });
    const FileActionsService service(messenger.appSide());
    // The file is never written: readablePath hands out the path directly and the fake host does
    // not read it.
    const QString video = m_dir->filePath(QStringLiteral("clip.mp4"));
    MediaPreviews previews(
        {.dataFolder = m_dir->path(),
         .fileActions = &service,
         .readablePath = [&](TransferMessage, int) -> QCoro::Task<std::optional<QString>> { co_return video; }});
    const TransferMessage message = fileMessage(QStringLiteral("v"), TransferKind::video, TransferDirection::incoming,
                                                TransferStatus::received, video);
    QCOMPARE(QCoro::waitFor(previews.resolveVideoThumbnailPath(message)), std::nullopt);
    // Nothing usable was kept: the next request asks the host again.
    QCOMPARE(QCoro::waitFor(previews.resolveVideoThumbnailPath(message)), std::nullopt);
    // One call for each request, so neither the failure nor an empty output file was remembered as
    // a result.
    QCOMPARE(host.calls().size(), std::size_t(2));
}

// The last column lists the host methods expected, in call order. A file on disk goes by its path,
// an embedded payload as Base64, and an empty list means the host must not be asked.
void TestMediaPreviews::savingToPhotos_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("host"); // "none": no handler, "path": answers a path, "empty": an empty path
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("methods");
    const QStringList fromPath{QStringLiteral("saveReceivedFileFromPath")};
    const QStringList fromBase64{QStringLiteral("saveReceivedFile")};
    QTest::newRow("file, host without a library") << "file" << "none" << false << fromPath;
    QTest::newRow("file, host saves it") << "file" << "path" << true << fromPath;
    // The host does answer here, but with an empty path, and that does not count as saved.
    QTest::newRow("file, host answers no path") << "file" << "empty" << false << fromPath;
    // The message still has its local path in this row; the payload takes precedence, so the
    // Base64 method is called.
    QTest::newRow("payload, host saves it") << "payload" << "path" << true << fromBase64;
    // True without any host call: the image is already where it should go, so a missing handler
    // does not matter.
    QTest::newRow("already in the library") << "library" << "none" << true << QStringList();
    QTest::newRow("not a picture") << "video" << "path" << false << QStringList();
    QTest::newRow("no name") << "unnamed" << "path" << false << QStringList();
    // Every attachment is tried: one of two saved is saved.
    QTest::newRow("two attachments, one saved") << "attachments" << "path" << true << (fromBase64 + fromPath);
    // The second attachment is still tried after the first one fails. The methods follow the order
    // of the attachments.
    QTest::newRow("two attachments, none saved") << "attachments" << "none" << false << (fromBase64 + fromPath);
}

void TestMediaPreviews::savingToPhotos() {
    QFETCH(QString, shape);
    QFETCH(QString, host);
    QFETCH(bool, saved);
    QFETCH(QStringList, methods);
    InProcessMessenger messenger;
    FakeHostChannel channel(messenger.hostSide(), FileActionsService::kChannelName);
    // For "none" no handler is registered at all, which is a different case from a handler that
    // answers with an empty path.
    if (host != QLatin1String("none")) {
        const std::string path = host == QLatin1String("path") ? "/home/u/Pictures/a.jpg" : "";
        for (const char* method : {"saveReceivedFile", "saveReceivedFileFromPath"})
            channel.reply(method, textMap({{"path", EncodableValue(path)}}));
    }
    const FileActionsService service(messenger.appSide());
    // No readablePath is given and the test creates no /r/a:b.jpg, so saving hands over the path
    // from the message as it stands.
    MediaPreviews previews({.dataFolder = m_dir->path(), .fileActions = &service});
    TransferMessage image = fileMessage(QStringLiteral("i"), TransferKind::image, TransferDirection::incoming,
                                        TransferStatus::received, QStringLiteral("/r/a:b.jpg"), QStringLiteral("a:b.jpg"));
    if (shape == QLatin1String("payload")) {
        image.payloadBase64 = QStringLiteral("QUJD");
    } else if (shape == QLatin1String("library")) {
        image.localPath = QStringLiteral("photos://a");
    } else if (shape == QLatin1String("video")) {
        image.kind = TransferKind::video;
    } else if (shape == QLatin1String("unnamed")) {
        // The local path still ends in a file name, but saving does not fall back to it, and the
        // row expects false.
        image.fileName.reset();
    } else if (shape == QLatin1String("attachments")) {
        TransferAttachment first;
        first.name = QStringLiteral("one.png");
        first.bytes = 3;
        first.payloadBase64 = QStringLiteral("QUJD");
        TransferAttachment second;
        second.name = QStringLiteral("two.png");
        second.bytes = 3;
        second.localPath = QStringLiteral("/r/two.png");
        image.attachments = {first, second};
    }
    QCOMPARE(QCoro::waitFor(previews.saveImageToPhotos(image)), saved);
    QStringList called;
    for (const auto& call : channel.calls())
        called.append(QString::fromStdString(call.method));
    QCOMPARE(called, methods);
    // Rows that never reach the host have no arguments to look at; for the others the first call
    // is enough.
    if (!channel.calls().empty()) {
        const auto& arguments = channel.calls()[0].arguments;
        QCOMPARE(textArgument(arguments, "kind"), QStringLiteral("image"));
        // The pointer is tested before it is read, so the flag has to be present, be a bool and be
        // true.
        QVERIFY(arguments[std::string("autoImport")].getIf<bool>() && *arguments[std::string("autoImport")].getIf<bool>());
        if (shape == QLatin1String("file")) {
            // Only the display name has its colon replaced. The path checked next keeps it, since
            // it has to name the existing file exactly.
            QCOMPARE(textArgument(arguments, "name"), QStringLiteral("a_b.jpg")); // made safe
            QCOMPARE(textArgument(arguments, "path"), QStringLiteral("/r/a:b.jpg"));
        }
        if (shape == QLatin1String("payload"))
            QCOMPARE(textArgument(arguments, "base64"), QStringLiteral("QUJD"));
    }
}

QTEST_GUILESS_MAIN(TestMediaPreviews)
#include "tst_media_previews.moc"
