/*
 * Drives StorageFigures against real folders in a temporary directory, an in-memory message store
 * and an in-process host channel, and compares the byte figures it publishes. A snapshot joins
 * three numbers: used bytes from walking the data and import folders, cache bytes from the app's
 * own temp entries plus the base64 payloads held in messages, and the total the host reports. The
 * later tests look at when walks happen: overlapping requests and requests after a change are
 * folded together, and the walkStarting hook counts the walks or holds one back. Tests wait for
 * the returned task or for a signal before they read a snapshot.
 */
#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

#include <qcoro/qcorotask.h>

#include "engine/binary_messenger.h"
#include "fake_file_message_store.h"
#include "host_channels/fake_host_channel.h"
#include "services/host_channels/file_actions_service.h"
#include "state/files/storage_figures.h"
#include "support/test_files.h"

namespace {

// Expected whenever the host gives no usable total; taken from the class so the tests follow a
// change of the default.
constexpr qint64 kDefaultTotal = StorageSnapshot::kDefaultTotalBytes;

TransferMessage withPayload(TransferMessage message, const QString& payload) {
    message.payloadBase64 = payload;
    return message;
}

// The declared size is 1 whatever the payload holds, so a sum built from it instead of from the
// payload would come out wrong.
TransferAttachment payloadAttachment(const QString& name, std::optional<QString> path, const QString& payload) {
    TransferAttachment a;
    a.name = name;
    a.bytes = 1;
    a.localPath = std::move(path);
    a.payloadBase64 = payload;
    return a;
}

} // namespace

class TestStorageFigures final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that one once
    // per row.
    void payloadSizes_data();
    void payloadSizes();
    void usageRatio_data();
    void usageRatio();
    void walkStopsAtFileLimit();
    void totalFromHost_data();
    void totalFromHost();
    void countsFoldersOnceAndTempEntries();
    void clearCacheTouchesOnlyOwnTempEntries();
    void clearCacheDropsOnlyPayloadsNotNeeded();
    void overlappingRefreshesKeepNewestFigures();
    void refreshTakesTheKeptPayloadTotal();
    void changeRefreshesAreSpaced();
};

// Four base64 characters carry three bytes, so the size is the length times 3/4: 6 characters give
// 4.5 and 5 give 3.75. Cutting off the fraction would fail both rows.
void TestStorageFigures::payloadSizes_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("6 -> 5 (4.5 rounds up)") << "AAAAAA" << qint64(5);
    QTest::newRow("5 -> 4") << "AAAAA" << qint64(4);
    QTest::newRow("4 -> 3") << "AAAA" << qint64(3);
    QTest::newRow("empty") << "" << qint64(0);
}

void TestStorageFigures::payloadSizes() {
    QFETCH(QString, payload);
    QFETCH(qint64, bytes);
    QCOMPARE(StorageFigures::payloadBytes(payload), bytes);
    TransferMessage message = withPayload(TransferMessage{}, payload);
    // The payload sits on the message and on its one attachment, and both count. Each is rounded
    // before adding: AAAAAA gives 5 + 5 = 10, not 9.
    message.attachments = {payloadAttachment(QStringLiteral("a"), std::nullopt, payload)};
    QCOMPARE(StorageFigures::payloadCacheBytes({message}), 2 * bytes);
}

// The ratio stays between 0 and 1: a total of 0 gives 0 instead of a division by zero, and 30 used
// of 20 is capped at 1 rather than 1.5.
void TestStorageFigures::usageRatio_data() {
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("ratio");
    QTest::newRow("total 0") << qint64(10) << qint64(0) << 0.0;
    QTest::newRow("used above total") << qint64(30) << qint64(20) << 1.0;
    QTest::newRow("a quarter") << qint64(5) << qint64(20) << 0.25;
}

void TestStorageFigures::usageRatio() {
    QFETCH(qint64, used);
    QFETCH(qint64, total);
    QFETCH(double, ratio);
    QCOMPARE(StorageSnapshot({.usedBytes = used, .cacheBytes = 0, .totalBytes = total}).usageRatio(), ratio);
}

// One file more than the limit, spread over seven folders of under 600 files each, so a count that
// started again in each folder would never reach the limit.
void TestStorageFigures::walkStopsAtFileLimit() {
    QTemporaryDir dir;
    for (int i = 0; i < 4001; ++i)
        writeText(dir.filePath(QStringLiteral("d%1/f%2").arg(i % 7).arg(i)), "12");
    // A link to a file adds nothing and is not counted against the limit.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("d0/f0")), dir.filePath(QStringLiteral("link"))));
    // Reaching the limit is no error: the walk reports the 8000 bytes it has by then, which is a
    // low figure.
    QCOMPARE(StorageFigures::directorySize(dir.path(), StorageFigures::kMaxFilesPerWalk), 4000 * 2);
    // With room for all files the sum is 8002; a followed link would make it 8004.
    QCOMPARE(StorageFigures::directorySize(dir.path(), 5000), 4001 * 2);
    // A folder that does not exist counts as empty.
    QCOMPARE(StorageFigures::directorySize(dir.filePath(QStringLiteral("missing")), 10), 0);
}

// The answer column is an index into the list of replies in the test; 5 lies past its end and
// means a channel without a handler. An integer may arrive in 32 or 64 bits and both are read,
// while zero, a double or no value at all falls back to the default.
void TestStorageFigures::totalFromHost_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<qint64>("total");
    QTest::newRow("64-bit figure") << 0 << (qint64(1) << 40);
    QTest::newRow("32-bit figure") << 1 << qint64(4096);
    QTest::newRow("zero") << 2 << kDefaultTotal;
    QTest::newRow("not an integer") << 3 << kDefaultTotal;
    QTest::newRow("no value") << 4 << kDefaultTotal;
    QTest::newRow("no handler") << 5 << kDefaultTotal;
}

void TestStorageFigures::totalFromHost() {
    QFETCH(int, answer);
    QFETCH(qint64, total);
    const auto figures = [](EncodableValue value) { return textMap({{"totalBytes", value}, {"freeBytes", value}}); };
    const std::vector<EncodableValue> answers = {
        figures(EncodableValue(std::int64_t(1) << 40)), figures(EncodableValue(std::int32_t(4096))),
        figures(EncodableValue(std::int32_t(0))), figures(EncodableValue(2.5e12)), EncodableValue()};
    QTemporaryDir dir;
    InProcessMessenger messenger;
    FakeHostChannel host(messenger.hostSide(), FileActionsService::kChannelName);
    if (answer < int(answers.size()))
        host.reply("storageStats", answers[answer]);
    const FileActionsService service(messenger.appSide());
    const QString appData = dir.filePath(QStringLiteral("data"));
    // The options keep a plain pointer to the service, so the service is declared first and
    // outlives this object.
    StorageFigures storage({.fileActions = &service,
                            .folders = [&] { return StorageFolders{.appData = appData}; },
                            .tempFolder = dir.filePath(QStringLiteral("tmp"))});
    QCoro::waitFor(storage.refresh());
    QCOMPARE(storage.snapshot().totalBytes, total);
    // The test never creates this folder, so the refresh must have made it.
    QVERIFY(QFileInfo(appData).isDir());
    // One question per refresh, also without a handler: a failed call is not repeated.
    QCOMPARE(host.calls().size(), std::size_t(1));
    const auto* asked = host.calls()[0].arguments[std::string("path")].getIf<std::string>();
    // A failed QVERIFY leaves the test, so the next line never dereferences null.
    QVERIFY(asked);
    QCOMPARE(QString::fromStdString(*asked), appData);
}

// Used is 4 bytes of messages.json plus 3 of a.jpg. Cache is 5 for the selection folder, 2 for the
// archive and 3 for the payload; either of the two 7-byte files counted by mistake would make it
// 17.
void TestStorageFigures::countsFoldersOnceAndTempEntries() {
    QTemporaryDir dir;
    const QString appData = dir.filePath(QStringLiteral("data"));
    const QString images = dir.filePath(QStringLiteral("images"));
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    writeText(appData + QStringLiteral("/history/messages.json"), "1234");
    writeText(images + QStringLiteral("/a.jpg"), "123");
    writeText(temp + QStringLiteral("/ParlioSelection-x/picked.txt"), "12345");
    writeText(temp + QStringLiteral("/ondalix-archive.tar.gz"), "12");
    writeText(temp + QStringLiteral("/ParlioSelection.tmp"), "1234567");
    writeText(temp + QStringLiteral("/other-program"), "1234567");
    FakeFileMessageStore store;
    store.messages = {withPayload(TransferMessage{}, QStringLiteral("AAAA"))};
    StorageFigures figures({.messages = &store,
                            .folders =
                                [&] {
                                    // The common folder set to the data folder is counted once.
                                    return StorageFolders{.appData = appData,
                                                          .commonReceive = appData,
                                                          .imageImport = images,
                                                          .videoImport = QStringLiteral("content://videos")};
                                },
                            .tempFolder = temp});
    QSignalSpy changed(&figures, &StorageFigures::changed);
    QCoro::waitFor(figures.refresh());
    QCOMPARE(figures.snapshot(),
             (StorageSnapshot{.usedBytes = 7, .cacheBytes = 5 + 2 + 3, .totalBytes = kDefaultTotal}));
    // The figures are announced together, once per refresh.
    QCOMPARE(changed.size(), 1);
}

// Of the five entries in the temp folder only ParlioSelection-x and ondalix-1 go. One of the
// others is not recognised as the app's, one is a link and one holds a file being sent.
void TestStorageFigures::clearCacheTouchesOnlyOwnTempEntries() {
    QTemporaryDir dir;
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    // Lies beside the temp folder, so clearing can reach it only through a link.
    const QString outside = dir.filePath(QStringLiteral("precious"));
    writeText(outside + QStringLiteral("/keep.txt"), "data");
    writeText(temp + QStringLiteral("/ParlioSelection-x/picked.txt"), "12345");
    writeText(temp + QStringLiteral("/ParlioSelection.tmp"), "1234567");
    writeText(temp + QStringLiteral("/ondalix-1"), "1");
    writeText(temp + QStringLiteral("/OndalixSelection-busy/sending.bin"), "1");
    // A link named like our folder, and one inside our folder, lead out of it: neither is followed.
    QVERIFY(QFile::link(outside, temp + QStringLiteral("/ParlioSelection-link")));
    QVERIFY(QFile::link(outside, temp + QStringLiteral("/ParlioSelection-x/into-precious")));
    // The name alone does not decide: this link has the same prefix as the folder accepted below
    // and is still refused.
    QVERIFY(!StorageFigures::isAppTempCacheEntry(temp + QStringLiteral("/ParlioSelection-link")));
    QVERIFY(!StorageFigures::isAppTempCacheEntry(temp + QStringLiteral("/ParlioSelection.tmp")));
    QVERIFY(StorageFigures::isAppTempCacheEntry(temp + QStringLiteral("/ParlioSelection-x")));

    FakeActiveTransferFiles transfers;
    // Only the file is listed, not its folder, so an entry has to be matched against the paths
    // beneath it.
    transfers.files = {temp + QStringLiteral("/OndalixSelection-busy/sending.bin")};
    StorageFigures figures({.transfers = &transfers, .tempFolder = temp});
    QCoro::waitFor(figures.clearCache());

    QVERIFY(!QFileInfo::exists(temp + QStringLiteral("/ParlioSelection-x")));
    QVERIFY(!QFileInfo::exists(temp + QStringLiteral("/ondalix-1")));
    QVERIFY(QFileInfo::exists(temp + QStringLiteral("/ParlioSelection.tmp")));
    // QFileInfo::exists would answer for the target of the link; isSymLink asks about the link
    // itself.
    QVERIFY(QFileInfo(temp + QStringLiteral("/ParlioSelection-link")).isSymLink());
    QVERIFY(QFileInfo::exists(temp + QStringLiteral("/OndalixSelection-busy/sending.bin"))); // a running send
    // Checks both links at once: removal through either of them would have deleted this file.
    QCOMPARE(readText(outside + QStringLiteral("/keep.txt")), QByteArray("data"));
}

void TestStorageFigures::clearCacheDropsOnlyPayloadsNotNeeded() {
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("present.txt"));
    writeText(present, "x");
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    const QString payload = QStringLiteral("AAAA");
    const auto message = [&](const char* id, TransferStatus status, std::optional<QString> path) {
        return withPayload(fileMessage(QString::fromLatin1(id), TransferKind::file, TransferDirection::incoming, status,
                                       std::move(path)),
                           payload);
    };
    FakeFileMessageStore store;
    TransferMessage group = fileMessage(QStringLiteral("group"), TransferKind::image, TransferDirection::incoming,
                                        TransferStatus::received);
    // Attachments are judged one by one: only the first has its file on disk, so only its payload
    // goes.
    group.attachments = {payloadAttachment(QStringLiteral("a"), present, payload),
                         payloadAttachment(QStringLiteral("b"), QStringLiteral("photos://b"), payload),
                         payloadAttachment(QStringLiteral("c"), missing, payload)};
    store.messages = {message("file there", TransferStatus::received, present),
                      message("file missing", TransferStatus::received, missing),
                      message("no path", TransferStatus::received, std::nullopt),
                      message("failed, no path", TransferStatus::failed, std::nullopt),
                      message("pending", TransferStatus::pending, present),
                      message("in photos", TransferStatus::received, QStringLiteral("photos://x")),
                      group};
    StorageFigures figures({.messages = &store, .tempFolder = dir.filePath(QStringLiteral("tmp"))});
    QCoro::waitFor(figures.clearCache());

    QStringList kept;
    // The group is given no payload of its own and so stays out of this list; its attachments are
    // checked below.
    for (const auto& m : store.messages) {
        if (m.payloadBase64)
            kept.append(m.id);
    }
    // A payload that may be the only copy of its file stays.
    QCOMPARE(kept, (QStringList{"file missing", "no path", "pending", "in photos"}));
    QCOMPARE(store.messages.last().attachments[0].payloadBase64, std::nullopt);
    QCOMPARE(store.messages.last().attachments[1].payloadBase64, std::optional<QString>(payload));
    QCOMPARE(store.messages.last().attachments[2].payloadBase64, std::optional<QString>(payload));
    // All drops go into one save, not one per message.
    QCOMPARE(store.saves, 1);
    // Clearing also renews the figures: four messages and two attachments keep 3 bytes each, which
    // makes 18.
    QCOMPARE(figures.snapshot().cacheBytes, 6 * 3);
}

void TestStorageFigures::overlappingRefreshesKeepNewestFigures() {
    QTemporaryDir dir;
    const QString appData = dir.filePath(QStringLiteral("data"));
    writeText(appData + QStringLiteral("/a"), "1");
    // The first walk is held until the later refreshes are asked for, so they surely overlap it.
    QSemaphore firstWalk;
    // Atomic because the hook may run on another thread than the test.
    std::atomic<int> walks = 0;
    StorageFigures figures({.folders = [&] { return StorageFolders{.appData = appData}; },
                            .tempFolder = dir.filePath(QStringLiteral("tmp")),
                            .walkStarting =
                                [&] {
                                    // The old value is compared, so only the first walk meets 0
                                    // and waits; later ones pass freely.
                                    if (walks++ == 0)
                                        firstWalk.acquire();
                                }});
    QSignalSpy changed(&figures, &StorageFigures::changed);
    // Three refreshes asked for while the first walks: folded into one more pass, which sees
    // the file written after the first one started.
    auto first = figures.refresh();
    writeText(appData + QStringLiteral("/b"), "22");
    auto second = figures.refresh();
    auto third = figures.refresh();
    // Were the first one done already, nothing would overlap and the counts below would prove
    // nothing.
    QVERIFY(!first.isReady());
    firstWalk.release();
    // The newest request is waited for first, to show that its own task delivers the final figures
    // without help from the older two.
    QCoro::waitFor(third);
    QCOMPARE(figures.snapshot().usedBytes, 3);
    // Callers of the older requests must be released too, not left waiting.
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    // Three requests make two walks: the held one, and one shared by the second and third.
    QCOMPARE(walks.load(), 2);
    QCOMPARE(changed.size(), 2);
    // Finishing the older tasks last must not bring older figures back.
    QCOMPARE(figures.snapshot().usedBytes, 3);
}

// A refresh follows every stored text: it takes the total the history keeps instead of copying
// every message of a long history.
void TestStorageFigures::refreshTakesTheKeptPayloadTotal() {
    QTemporaryDir dir;
    const QString appData = dir.filePath(QStringLiteral("data"));
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    // The temp folder is empty, so the cache figure is the payload total alone.
    QVERIFY(QDir().mkpath(temp));
    FakeFileMessageStore store;
    // These payloads add up to 3000 bytes, far from the kept 42, so the figure tells which source
    // was used.
    for (int i = 0; i < 1000; ++i) {
        store.messages.append(withPayload(TransferMessage{}, QStringLiteral("AAAA")));
    }
    store.keptPayloadBytes = 42;
    StorageFigures figures(
        {.messages = &store, .folders = [&] { return StorageFolders{.appData = appData}; }, .tempFolder = temp});
    QCoro::waitFor(figures.refresh());
    QCOMPARE(figures.snapshot().cacheBytes, 42);
    // The right figure alone would not show that the messages were left unread.
    QCOMPARE(store.reads, 0);
    store.keptPayloadBytes.reset(); // a store that keeps none is read as before
    QCoro::waitFor(figures.refresh());
    QCOMPARE(figures.snapshot().cacheBytes, 3000);
}

// Every stored text asks for a refresh: a stream of them walks the folders once per gap, not
// once per text, and the refresh at the gap's end sees what the changes wrote.
void TestStorageFigures::changeRefreshesAreSpaced() {
    QTemporaryDir dir;
    const QString appData = dir.filePath(QStringLiteral("data"));
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temp));
    std::atomic<int> walks = 0;
    // The hooks refer to appData and walks in the test itself, so they stay valid after this call
    // returns; the gap is copied.
    const auto options = [&](int gapMs) {
        return StorageFigures::Options{.folders = [&] { return StorageFolders{.appData = appData}; },
                                       .tempFolder = temp,
                                       .changeRefreshGapMs = gapMs,
                                       .walkStarting = [&] { ++walks; }};
    };
    {
        StorageFigures figures(options(3600 * 1000)); // the waiting refresh never starts here
        QSignalSpy refreshed(&figures, &StorageFigures::refreshed);
        figures.refreshAfterChange(); // none started before: at once
        QVERIFY(refreshed.wait());
        QCOMPARE(walks.load(), 1);
        for (int i = 0; i < 20; ++i) {
            writeText(appData + QStringLiteral("/%1").arg(i), "x");
            figures.refreshAfterChange();
            // Gives a refresh that was wrongly started a chance to run and be counted.
            QCoreApplication::processEvents();
        }
        // The twenty requests are remembered as a waiting refresh, not dropped.
        QVERIFY(figures.changeRefreshWaiting());
        // An awaited refresh is not held back by the gap.
        QCoro::waitFor(figures.refresh());
        // One walk at the start and one for the awaited refresh; the twenty requests added none.
        QCOMPARE(walks.load(), 2);
        QCOMPARE(figures.snapshot().usedBytes, 20);
    }
    // The first object is gone, so none of its refreshes can add to the new count.
    walks = 0;
    // With a gap of 1 ms a waiting refresh does come due, which the first part cannot show.
    StorageFigures figures(options(1));
    QSignalSpy refreshed(&figures, &StorageFigures::refreshed);
    figures.refreshAfterChange();
    QVERIFY(refreshed.wait());
    writeText(appData + QStringLiteral("/last"), "yy");
    figures.refreshAfterChange(); // at once or at the gap's end: one pass either way
    // 20 bytes left by the first part plus 2 of the new file.
    QVERIFY(QTest::qWaitFor([&] { return figures.snapshot().usedBytes == 22; }));
    QVERIFY(!figures.changeRefreshWaiting());
    // A third walk would mean the last request ran both at once and at the gap's end.
    QCOMPARE(walks.load(), 2);
}

// Starts a QCoreApplication, which gives timers and coroutines an event loop without needing a
// display. The moc include has to follow because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestStorageFigures)
#include "tst_storage_figures.moc"
