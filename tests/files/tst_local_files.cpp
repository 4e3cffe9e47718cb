/*
 * Checks how a received file is tracked after it leaves the place its message recorded, using real
 * files in temporary folders. A search by canonical name and exact size yields a path, which is
 * written into the message only when it lies inside a managed folder; ReadableFileResolver joins
 * both steps and saves the result to the store. ReceivedFileIndex answers the same kind of search
 * from a cached listing, whose age is driven here by a manual clock. The remaining tests cover
 * what follows for the user: opening or revealing a file through a fake host channel, the label
 * naming where it was saved, and rebuilding it from an embedded payload.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "engine/binary_messenger.h"
#include "fake_file_message_store.h"
#include "host_channels/fake_host_channel.h"
#include "services/host_channels/file_actions_service.h"
#include "state/files/file_launcher.h"
#include "state/files/local_file_locator.h"
#include "state/files/managed_folders.h"
#include "state/files/payload_restore.h"
#include "state/files/readable_file_resolver.h"
#include "state/files/received_file_index.h"
#include "state/files/saved_location_label.h"
#include "support/test_files.h"
#include "utils/clock.h"

namespace {

// Fields not set here keep their defaults, so an attachment built this way carries no payload of
// its own.
TransferAttachment attachment(const QString& name, std::int64_t bytes, std::optional<QString> path) {
    TransferAttachment a;
    a.name = name;
    a.bytes = bytes;
    a.localPath = std::move(path);
    return a;
}

// getIf gives a null pointer when the value is not a string. That becomes a null QString, so a
// wrong argument shows up as a failed comparison and not as a crash.
QString pathOf(const StandardCodec::MethodCall& call) {
    const auto* text = call.arguments[std::string("path")].getIf<std::string>();
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name without the suffix. That slot then runs once per row, and each QFETCH
// must name a column with the type it was added with.
class TestLocalFiles final : public QObject {
    Q_OBJECT

private slots:
    void canonicalNames_data();
    void canonicalNames();
    void foreignContainers();
    void findsMovedFileByNameAndSize();
    void writeBackOnlyInsideManagedFolders();
    void writeBackMatchesIndexOrOldPath();
    void resolverWritesFoundPathBack();
    void indexSharesOneWalkAndNoticesChanges();
    void openFallsBackToReveal_data();
    void openFallsBackToReveal();
    void revealOfMissingFileOpensReceiveFolder();
    void savedLocation_data();
    void savedLocation();
    void restoreFromPayload_data();
    void restoreFromPayload();
};

// The rules the rows pin down: one blank followed by digits in parentheses is dropped when it
// stands right before the last extension or at the end of the name, separators become underscores,
// and the result is lower case.
void TestLocalFiles::canonicalNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("counter before extension") << "a (2).txt"
                                              << "a.txt";
    QTest::newRow("no blank before counter") << "a(2).txt"
                                             << "a(2).txt";
    QTest::newRow("not digits") << "a (x).txt"
                                << "a (x).txt";
    QTest::newRow("counter at end") << "Report (12)"
                                    << "report";
    // Only the last counter goes, so the function must not be applied twice: feeding "a (1).txt"
    // back in would give "a.txt" by the rule of the first row.
    QTest::newRow("only one counter") << "a (1) (2).txt"
                                      << "a (1).txt";
    QTest::newRow("separators") << "a/b\\c:d.JPG"
                                << "a_b_c_d.jpg";
    // The last extension is "gz", so the part before it is "a (2).tar", which does not end in a
    // counter.
    QTest::newRow("counter not before last extension") << "a (2).tar.gz"
                                                       << "a (2).tar.gz";
}

void TestLocalFiles::canonicalNames() {
    QFETCH(QString, name);
    QFETCH(QString, canonical);
    QCOMPARE(LocalFileLocator::canonicalFileNameForMatch(name), canonical);
}

void TestLocalFiles::foreignContainers() {
    QTemporaryDir dir;
    // The container segment sits below a temporary folder, so the check has to recognise it in the
    // middle of a path and not only below the user's home.
    const QString foreign = dir.filePath(QStringLiteral("Library/Containers/other.app/photo.jpg"));
    writeText(foreign, "x");
    QVERIFY(LocalFileLocator::isForeignAppContainerPath(foreign));
    // The file is on disk, but a path in another app's container still counts as absent, so
    // callers treat it like a file that was lost.
    QVERIFY(!LocalFileLocator::localFileExists(foreign));
    const QString plain = dir.filePath(QStringLiteral("photo.jpg"));
    writeText(plain, "x");
    QVERIFY(LocalFileLocator::localFileExists(plain));
    QVERIFY(!LocalFileLocator::localFileExists(dir.path())); // a folder is no file
}

// Names are compared in canonical form, so "photo (2).jpg" and "photo (3).jpg" both answer to
// "photo.jpg" and only the size separates them. In the last search "renamed.jpg" matches nothing,
// and the file is found through the name taken from the old path together with its 5 bytes.
void TestLocalFiles::findsMovedFileByNameAndSize() {
    QTemporaryDir dir;
    const QString receive = dir.filePath(QStringLiteral("receive"));
    // Same name, other size: a different file that a counter-blind match must not take.
    writeText(receive + QStringLiteral("/older/photo (3).jpg"), "short");
    // This content is 20 bytes long, the size the first search asks for; "short" above has 5.
    // Changing either text means changing the sizes passed below.
    writeText(receive + QStringLiteral("/moved/photo (2).jpg"), "exactly twenty bytes");
    // A link is never followed, even to a matching file.
    QVERIFY(QFile::link(receive + QStringLiteral("/moved/photo (2).jpg"), receive + QStringLiteral("/photo.jpg")));
    const LocalFileLocator::SearchFolders folders{.receiveForKind = receive};

    // Three entries fit the name. The 5-byte file fails on size and the link is skipped although
    // its target has 20 bytes, which leaves the file in /moved.
    const auto found = LocalFileLocator::locateReceivedFileByName(QStringLiteral("photo.jpg"), TransferKind::image,
                                                                  QString(), folders, 20);
    QCOMPARE(found, std::optional<QString>(receive + QStringLiteral("/moved/photo (2).jpg")));
    // With 21 bytes no candidate fits, and the search returns nothing instead of settling for the
    // nearest name.
    QCOMPARE(LocalFileLocator::locateReceivedFileByName(QStringLiteral("photo.jpg"), TransferKind::image, QString(),
                                                        folders, 21),
             std::nullopt);
    // The name of the previous path is a candidate too.
    QCOMPARE(LocalFileLocator::locateReceivedFileByName(QStringLiteral("renamed.jpg"), TransferKind::image,
                                                        QStringLiteral("/old/home/photo.jpg"), folders, 5),
             std::optional<QString>(receive + QStringLiteral("/older/photo (3).jpg")));
}

// applyResolvedLocalPath returns a changed copy of the message, or nullopt when there is nothing
// to write. The caller can therefore take an empty result as "do not save".
void TestLocalFiles::writeBackOnlyInsideManagedFolders() {
    QTemporaryDir dir;
    ManagedFolders managed;
    // The root is registered before its folder exists on disk; the folder only comes into being
    // when the file below is written.
    managed.setRoots(QStringLiteral("receive"), {dir.filePath(QStringLiteral("receive"))});
    const TransferMessage message = fileMessage(QStringLiteral("m"), TransferKind::image, TransferDirection::incoming,
                                                TransferStatus::received, QStringLiteral("/gone.jpg"));
    const QString inside = dir.filePath(QStringLiteral("receive/a.jpg"));
    writeText(inside, "x");
    // Index -1 addresses the message's own path and no attachment; this message has none.
    const auto updated =
        LocalFileLocator::applyResolvedLocalPath(message, -1, QStringLiteral("/gone.jpg"), inside, managed);
    QVERIFY(updated);
    QCOMPARE(updated->localPath, std::optional<QString>(inside));
    // A user's own file elsewhere is never written into a message (a recall could delete it).
    const QString outside = dir.filePath(QStringLiteral("documents/a.jpg"));
    writeText(outside, "x");
    QVERIFY(!LocalFileLocator::applyResolvedLocalPath(message, -1, QStringLiteral("/gone.jpg"), outside, managed));
    // Here the old and the new path are the same, so the result is empty and no needless save
    // would follow.
    QVERIFY(!LocalFileLocator::applyResolvedLocalPath(*updated, -1, inside, inside, managed)); // nothing changes
}

void TestLocalFiles::writeBackMatchesIndexOrOldPath() {
    QTemporaryDir dir;
    ManagedFolders managed;
    managed.setRoots(QStringLiteral("receive"), {dir.path()});
    const QString found = dir.filePath(QStringLiteral("same (1).jpg"));
    writeText(found, "x");
    TransferMessage message = fileMessage(QStringLiteral("m"), TransferKind::image, TransferDirection::incoming,
                                          TransferStatus::received, QStringLiteral("/old/same.jpg"));
    // Both attachments share name and size, so only the index or the old path can tell them apart.
    // The message's own path equals that of the first one, which matters for the checks on
    // updated->localPath.
    message.attachments = {attachment(QStringLiteral("same.jpg"), 1, QStringLiteral("/old/same.jpg")),
                           attachment(QStringLiteral("same.jpg"), 1, QStringLiteral("/old/other/same.jpg"))};

    // By index: only the second attachment of that name moves.
    auto updated =
        LocalFileLocator::applyResolvedLocalPath(message, 1, QStringLiteral("/old/other/same.jpg"), found, managed);
    QVERIFY(updated);
    // The first attachment has the same name as the one that moved and must keep its path; a match
    // by name would have changed both.
    QCOMPARE(updated->attachments[0].localPath, std::optional<QString>(QStringLiteral("/old/same.jpg")));
    QCOMPARE(updated->attachments[1].localPath, std::optional<QString>(found));
    // The message's own path belongs to the first attachment, so moving the second leaves it
    // alone.
    QCOMPARE(updated->localPath, std::optional<QString>(QStringLiteral("/old/same.jpg")));

    // An index out of range falls back to the attachment stored at the old path.
    updated = LocalFileLocator::applyResolvedLocalPath(message, 7, QStringLiteral("/old/same.jpg"), found, managed);
    QVERIFY(updated);
    // This call started again from the unchanged message, so the second attachment still has its
    // old path while the first one moves.
    QCOMPARE(updated->attachments[0].localPath, std::optional<QString>(found));
    QCOMPARE(updated->attachments[1].localPath, std::optional<QString>(QStringLiteral("/old/other/same.jpg")));
    // The message's own path held the same old value and has to move along with the first
    // attachment, or the two would disagree.
    QCOMPARE(updated->localPath, std::optional<QString>(found));
    // Neither the index nor the old path fits an attachment, so nothing is changed rather than
    // guessing by name.
    QVERIFY(!LocalFileLocator::applyResolvedLocalPath(message, 7, QStringLiteral("/nowhere"), found, managed));
}

// The message points at receive/shot.png, which was never written. The file lies one folder deeper
// with a counter in its name, so the resolver has to search, and then store what it found.
void TestLocalFiles::resolverWritesFoundPathBack() {
    QTemporaryDir dir;
    const QString receive = dir.filePath(QStringLiteral("receive"));
    const QString moved = receive + QStringLiteral("/sub/shot (2).png");
    writeText(moved, "12345");
    ManagedFolders managed;
    managed.setRoots(QStringLiteral("receive"), {receive});
    FakeFileMessageStore store;
    TransferMessage message =
        fileMessage(QStringLiteral("m"), TransferKind::image, TransferDirection::incoming, TransferStatus::received,
                    receive + QStringLiteral("/shot.png"), QStringLiteral("shot.png"));
    // Equals the length of "12345". The search needs it to accept "shot (2).png" as the file
    // called "shot.png".
    message.bytes = 5;
    store.messages = {message};
    // The resolver is given pointers to the store and the managed folders and a callback that
    // refers to a local, so all of them are declared earlier and outlive it.
    ReadableFileResolver resolver({.messages = &store, .managed = &managed, .searchFolders = [&](TransferKind) {
                                       return LocalFileLocator::SearchFolders{.receiveForKind = receive};
                                   }});

    QCOMPARE(QCoro::waitFor(resolver.resolveReadableLocalPath(message, true, -1)), std::optional<QString>(moved));
    // One save shows that the path was written to the store and not merely returned to the caller.
    QCOMPARE(store.saves, 1);
    QCOMPARE(store.messages[0].localPath, std::optional<QString>(moved));

    // Another file: the size must match, so nothing is found and nothing is written.
    message.id = QStringLiteral("n");
    // The local message still has its old path, because the resolver changed only the stored one.
    // With 6 bytes expected, the 5-byte file that matched before is now refused.
    message.bytes = 6;
    store.messages.append(message);
    QCOMPARE(QCoro::waitFor(resolver.resolveReadableLocalPath(message, true, -1)), std::nullopt);
    // Still the one save from the first message: a failed search must not touch the store.
    QCOMPARE(store.saves, 1);
}

// The walk counter is the real subject here. It shows when a search is answered from the cached
// listing and when the folders are read again, and its expected values build on each other, so the
// steps cannot be reordered.
void TestLocalFiles::indexSharesOneWalkAndNoticesChanges() {
    QTemporaryDir dir;
    const QString receive = dir.filePath(QStringLiteral("receive"));
    writeText(receive + QStringLiteral("/a/one (2).jpg"), "11111");
    writeText(receive + QStringLiteral("/b/two.jpg"), "22");
    writeText(receive + QStringLiteral("/two (1).jpg"), "22");
    // The missing folder comes first on purpose of order: the search has to pass over it and go on
    // to the next one, and looking at it counts as a walk.
    const QStringList folders{dir.filePath(QStringLiteral("missing")), receive};
    const auto names = [](const char* name) { return QSet<QString>{QString::fromLatin1(name)}; };
    // Time moves only through advanceMillis, so the intervals below are crossed exactly when the
    // test says so.
    ManualClock clock;
    ReceivedFileIndex index(clock);

    // Searches started together wait for one walk of each folder.
    QCoro::Task<std::optional<QString>> one = index.find(folders, names("one.jpg"), 5);
    // A QCoro task starts running when it is called, not when it is awaited. All three searches
    // are therefore under way before the first waitFor.
    QCoro::Task<std::optional<QString>> two = index.find(folders, names("two.jpg"), 2);
    QCoro::Task<std::optional<QString>> otherSize = index.find(folders, names("one.jpg"), 6);
    QCOMPARE(QCoro::waitFor(one), std::optional<QString>(receive + QStringLiteral("/a/one (2).jpg")));
    // The folder's own entries come before those below it.
    QCOMPARE(QCoro::waitFor(two), std::optional<QString>(receive + QStringLiteral("/two (1).jpg")));
    // The name matches "one (2).jpg", but that file has 5 bytes and 6 were asked for.
    QCOMPARE(QCoro::waitFor(otherSize), std::nullopt);
    // One walk for each of the two folders, although three searches were made; separate walks
    // would have brought the count up to 6.
    QCOMPARE(index.walks(), 2);

    // A new file is not looked for again on every miss: only once the check interval has passed.
    writeText(receive + QStringLiteral("/c/three.jpg"), "333");
    // No time has passed since the listing was made, so the miss is answered from it and the new
    // file stays unseen.
    QCOMPARE(QCoro::waitFor(index.find(folders, names("three.jpg"), 3)), std::nullopt);
    QCOMPARE(index.walks(), 2);
    // Advancing by exactly the interval is already enough to trigger the check.
    clock.advanceMillis(ReceivedFileIndex::kTreeCheckIntervalMs);
    QCOMPARE(QCoro::waitFor(index.find(folders, names("three.jpg"), 3)),
             std::optional<QString>(receive + QStringLiteral("/c/three.jpg")));
    QCOMPARE(index.walks(), 3); // the missing folder is still missing: not walked again

    // A listed file that has gone makes the listing stale at once.
    QVERIFY(QDir().mkpath(receive + QStringLiteral("/d")));
    QVERIFY(QFile::rename(receive + QStringLiteral("/a/one (2).jpg"), receive + QStringLiteral("/d/one (2).jpg")));
    // The clock has not moved since the last check. What forces the new walk is that the listing
    // names /a/one (2).jpg and that file is no longer there.
    QCOMPARE(QCoro::waitFor(index.find(folders, names("one.jpg"), 5)),
             std::optional<QString>(receive + QStringLiteral("/d/one (2).jpg")));
    // The 3 walks so far plus one of the receive folder.
    QCOMPARE(index.walks(), 4);

    // Past the rewalk interval a miss walks every folder again, whatever their times say.
    clock.advanceMillis(ReceivedFileIndex::kRewalkIntervalMs);
    QCOMPARE(QCoro::waitFor(index.find(folders, names("none.jpg"), 1)), std::nullopt);
    // The 4 walks so far plus both folders, this time including the missing one.
    QCOMPARE(index.walks(), 6);
}

// The first column says whether the host handles "open" at all, the second what it answers if it
// does. The last one is the number of "reveal" calls expected.
void TestLocalFiles::openFallsBackToReveal_data() {
    QTest::addColumn<bool>("openServed");
    QTest::addColumn<bool>("openAnswer");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("reveals");
    QTest::newRow("opened") << true << true << true << 0;
    QTest::newRow("host says no: revealed") << true << false << true << 1;
    // The fake host would serve "reveal" in this row too. A missing "open" handler still ends the
    // attempt with false, unlike a handler that answers no.
    QTest::newRow("no handler: false") << false << false << false << 0;
}

void TestLocalFiles::openFallsBackToReveal() {
    QFETCH(bool, openServed);
    QFETCH(bool, openAnswer);
    QFETCH(bool, result);
    QFETCH(int, reveals);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("doc.txt"));
    writeText(file, "x");
    InProcessMessenger messenger;
    // The fake host listens on one side of the in-process messenger while the service under test
    // talks from the other, so calls pass through the channel's codec-level interface without a
    // real platform host.
    FakeHostChannel host(messenger.hostSide(), FileActionsService::kChannelName);
    if (openServed)
        host.reply("open", EncodableValue(openAnswer));
    host.reply("reveal", EncodableValue(true));
    const FileActionsService service(messenger.appSide());
    const FileLauncher launcher({.fileActions = &service, .commonReceiveFolder = [&] { return dir.path(); }});

    QCOMPARE(QCoro::waitFor(launcher.openFile(file, TransferKind::file)), result);
    int revealed = 0;
    // The host records "open" as well, so calls are filtered by method before they are counted.
    for (const auto& call : host.calls()) {
        if (call.method == "reveal") {
            ++revealed;
            QCOMPARE(pathOf(call), file);
        }
    }
    QCOMPARE(revealed, reveals);
    // A photo library reference is no file path and gives false in every row, even where the host
    // would accept "open". It comes after the count so that it cannot affect it.
    QVERIFY(!QCoro::waitFor(launcher.openFile(QStringLiteral("photos://x"), TransferKind::image)));
}

void TestLocalFiles::revealOfMissingFileOpensReceiveFolder() {
    QTemporaryDir dir;
    const QString common = dir.filePath(QStringLiteral("Parlio"));
    InProcessMessenger messenger;
    FakeHostChannel host(messenger.hostSide(), FileActionsService::kChannelName);
    // Refusing every reveal drives the launcher past its first attempt and into the second one.
    host.reply("reveal", EncodableValue(false));
    const FileActionsService service(messenger.appSide());
    const FileLauncher launcher({.fileActions = &service, .commonReceiveFolder = [&] { return common; }});

    // A file that no longer exists is shown by its folder; when that is not shown either, the
    // common receive folder is opened (and made).
    const QString missing = dir.filePath(QStringLiteral("gone.txt"));
    // The result is false because the host refused both attempts; the launcher does not report
    // success just for having tried the folder.
    QVERIFY(!QCoro::waitFor(launcher.revealMessage(std::nullopt, missing)));
    QCOMPARE(host.calls().size(), std::size_t(2));
    QCOMPARE(pathOf(host.calls()[0]), common); // not a folder: the common folder stands in
    QCOMPARE(pathOf(host.calls()[1]), common);
    // The test never creates this folder, so the launcher must have made it, even though the host
    // then refused to show it.
    QVERIFY(QFileInfo(common).isDir());
    QCOMPARE(FileLauncher::directoryPathForReveal(missing, common), common);
    const QString there = dir.filePath(QStringLiteral("here.txt"));
    writeText(there, "x");
    // For a file that exists its own folder is used, and the common one is ignored.
    QCOMPARE(FileLauncher::directoryPathForReveal(there, common), dir.path());
    QCOMPARE(FileLauncher::pathForReveal(there, common), there);
}

// Enum values pass through the table as ints and are cast back in savedLocation(). An empty path
// stands for a message without one.
void TestLocalFiles::savedLocation_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    const int in = int(TransferDirection::incoming);
    const int image = int(TransferKind::image);
    const int video = int(TransferKind::video);
    // Direction is decided before status: a failed outgoing file is still where the user had it,
    // so the label is not "not saved".
    QTest::newRow("outgoing") << int(TransferDirection::outgoing) << int(TransferStatus::failed) << image << ""
                              << "original";
    // "Images" is the receive folder's label put in place of {location} in the text "after
    // {location}".
    QTest::newRow("pending") << in << int(TransferStatus::pending) << image << ""
                             << "after Images";
    QTest::newRow("failed") << in << int(TransferStatus::failed) << image << ""
                            << "not saved";
    QTest::newRow("rejected") << in << int(TransferStatus::rejected) << image << ""
                              << "not saved";
    QTest::newRow("photo library") << in << int(TransferStatus::received) << video << "photos://v"
                                   << "video library";
    QTest::newRow("image import") << in << int(TransferStatus::received) << image << "/x.jpg"
                                  << "/import/images";
    // An import folder for videos is configured, but importing them is switched off, so the label
    // of the receive folder is used.
    QTest::newRow("video, no import") << in << int(TransferStatus::received) << video << "/x.mp4"
                                      << "Videos";
    // Cancelled is not grouped with failed and rejected: it names the folder even without a path.
    QTest::newRow("cancelled names the folder") << in << int(TransferStatus::cancelled) << video << ""
                                                << "Videos";
}

void TestLocalFiles::savedLocation() {
    QFETCH(int, direction);
    QFETCH(int, status);
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QString, label);
    const SavedLocationLabel::Texts texts{.localOriginalLocation = QStringLiteral("original"),
                                          .saveAfterReceive = QStringLiteral("after {location}"),
                                          .notSaved = QStringLiteral("not saved"),
                                          .systemPhotos = QStringLiteral("photos"),
                                          .systemVideoLibrary = QStringLiteral("video library")};
    // Import is on for images and off for videos, so the rows reach both branches with one set of
    // settings.
    const SavedLocationLabel::Settings settings{
        .receiveFolderLabel = [](TransferKind k) { return k == TransferKind::image ? "Images" : "Videos"; },
        .autoImportImages = true,
        .autoImportVideos = false,
        .imageImportFolder = QStringLiteral("/import/images"),
        .videoImportFolder = QStringLiteral("/import/videos")};
    const TransferMessage message =
        fileMessage(QStringLiteral("m"), TransferKind(kind), TransferDirection(direction), TransferStatus(status),
                    path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    QCOMPARE(SavedLocationLabel::labelFor(message, texts, settings), label);
}

// Only a failed incoming message changes its status. For an outgoing one the file is restored but
// "received" would be untrue, so the status stays.
void TestLocalFiles::restoreFromPayload_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<int>("statusAfter");
    const int in = int(TransferDirection::incoming);
    const int out = int(TransferDirection::outgoing);
    const QString hello = QStringLiteral("aGVsbG8="); // "hello"
    QTest::newRow("failed incoming becomes received")
        << in << int(TransferStatus::failed) << hello << true << int(TransferStatus::received);
    QTest::newRow("outgoing keeps its status")
        << out << int(TransferStatus::sent) << hello << true << int(TransferStatus::sent);
    QTest::newRow("failed outgoing is never received")
        << out << int(TransferStatus::failed) << hello << true << int(TransferStatus::failed);
    // The trailing 0 is not compared: restoreFromPayload() returns before the status check when
    // nothing is restored.
    QTest::newRow("pending waits for the user") << in << int(TransferStatus::pending) << hello << false << 0;
    QTest::newRow("not base64") << in << int(TransferStatus::failed) << "**" << false << 0;
}

void TestLocalFiles::restoreFromPayload() {
    QFETCH(int, direction);
    QFETCH(int, status);
    QFETCH(QString, payload);
    QFETCH(bool, restored);
    QFETCH(int, statusAfter);
    QTemporaryDir dir;
    const QString receive = dir.filePath(QStringLiteral("Files"));
    // Occupies the name the restored file would like to have, so the restore must choose another
    // one and leave this file in place.
    writeText(receive + QStringLiteral("/note.txt"), "an earlier file of that name");
    FakeFileMessageStore store;
    TransferMessage message =
        fileMessage(QStringLiteral("m"), TransferKind::file, TransferDirection(direction), TransferStatus(status),
                    dir.filePath(QStringLiteral("gone/note.txt")), QStringLiteral("note.txt"));
    message.payloadBase64 = payload;
    store.messages = {message};
    int storageChanges = 0;
    PayloadRestore restore({.messages = &store,
                            .receiveFolder = [&](TransferKind) { return receive; },
                            .storageChanged = [&] { ++storageChanges; }});
    const auto result = QCoro::waitFor(restore.restore(message));
    QCOMPARE(result.has_value(), restored);
    if (!restored) {
        QCOMPARE(store.messages.first(), message); // left as it was
        // Only the earlier file is there, so a refused restore leaves no partial file behind.
        QCOMPARE(QDir(receive).entryList(QDir::Files).size(), 1);
        QCOMPARE(storageChanges, 0);
        return;
    }
    // "note.txt" is taken, so a counter goes before the extension. It has the same form that
    // canonicalFileNameForMatch strips, which lets a later search still match the name.
    const QString written = receive + QStringLiteral("/note (1).txt");
    QCOMPARE(readText(written), QByteArray("hello"));
    QCOMPARE(result->localPath, std::optional<QString>(written));
    // Once the bytes are on disk the message no longer carries them a second time.
    QCOMPARE(result->payloadBase64, std::nullopt);
    QCOMPARE(int(result->status), statusAfter);
    QCOMPARE(result->direction, TransferDirection(direction));
    // The returned message and the stored one must be equal, so a caller can go on with the result
    // without reading the store again.
    QCOMPARE(store.messages.first(), *result);
    QCOMPARE(storageChanges, 1);
}

QTEST_GUILESS_MAIN(TestLocalFiles)
#include "tst_local_files.moc"
