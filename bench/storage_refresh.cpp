// The storage figures over full receive folders: how long one refresh takes and the longest
// time it keeps the event loop from running, beside a plain walk of the same folders on the
// loop itself (the reference).
//
//   bench_storage_refresh [files per folder=4000] [messages=10000] [folder=a new temporary folder]
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "bench_support.h"
#include "state/files/file_message_store.h"
#include "state/files/storage_figures.h"

namespace {

// Builds four folder trees of small files and an in-memory message list, then times two passes
// over them. A direct recursive walk runs first and gives the reference time and byte sum.
// StorageFigures then refreshes over the same folders and messages while a probe records the
// longest stall of the event loop. Both results are printed side by side.
constexpr int kFolders = 4;     // data, common receive, image import, video import
constexpr int kFileBytes = 512; // small files: the walk, not the disk, is measured
constexpr int kSubfolders = 40; // files spread over this many folders each
constexpr int kPayloadChars = 4096;

// Serves the message list from memory, so no history file is read during the measurement. Looking
// up a single message finds nothing, and replacing the messages completes at once without changing
// the list.
class BenchMessages final : public FileMessageStore {
public:
    QList<TransferMessage> messages;
    QList<TransferMessage> allMessages() const override { return messages; }
    std::optional<TransferMessage> currentMessage(const QString&) const override { return std::nullopt; }
    QCoro::Task<void> replaceMessages(QList<TransferMessage>) override { co_return; }
};

void fill(const QString& folder, int files) {
    const QByteArray bytes(kFileBytes, 'x');
    for (int i = 0; i < files; ++i) {
        const QString sub = QStringLiteral("%1/d%2").arg(folder).arg(i % kSubfolders);
        // The first pass over the subfolder numbers creates each one just before its first file:
        // file 1 makes d1, and file 41 finds it there. With a count of 0 not even the parent
        // folder is made.
        if (i < kSubfolders)
            QDir().mkpath(sub);
        QFile file(QStringLiteral("%1/f%2.bin").arg(sub).arg(i));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

qint64 plainWalk(const QStringList& folders) {
    qint64 total = 0;
    for (const QString& folder : folders) {
        // Symbolic links are skipped, so the sum covers only real files below the folder.
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args[1].toInt() : 4000;
    const int messageCount = args.size() > 2 ? args[2].toInt() : 10000;
    // Removed with its contents when main returns; a folder given as the third argument stays.
    QTemporaryDir temporary;
    const QString root = args.size() > 3 ? args[3] : temporary.path();

    QStringList folders;
    for (int f = 0; f < kFolders; ++f) {
        folders.append(QStringLiteral("%1/folder%2").arg(root).arg(f));
        // A folder that already exists is used as it is, so a repeated run on the same root skips
        // the fill and the file count argument has no effect on it.
        if (!QDir(folders.last()).exists())
            fill(folders.last(), files);
    }
    BenchMessages messages;
    const QString payload(kPayloadChars, QLatin1Char('A'));
    for (int i = 0; i < messageCount; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("m%1").arg(i);
        m.kind = TransferKind::file;
        // One message in ten carries a payload: 10000 messages give 1000 payloads of 4096
        // characters.
        if (i % 10 == 0)
            m.payloadBase64 = payload;
        messages.messages.append(m);
    }
    // The figures get a pointer to the messages, and the callback captures the folder list by
    // reference, so both are declared earlier and outlive them.
    StorageFigures figures({.messages = &messages,
                            .folders =
                                [&] {
                                    return StorageFolders{.appData = folders[0],
                                                          .commonReceive = folders[1],
                                                          .imageImport = folders[2],
                                                          .videoImport = folders[3]};
                                },
                            .tempFolder = root + QStringLiteral("/tmp")});

    LoopStallProbe probe;

    QElapsedTimer reference;
    reference.start();
    const qint64 walked = plainWalk(folders);
    const qint64 referenceMs = reference.elapsed();

    QElapsedTimer total;
    total.start();
    probe.start();
    // Waiting here runs a nested event loop until the refresh completes, so the loop keeps turning
    // while the probe is active.
    QCoro::waitFor(figures.refresh());
    probe.stop();
    const qint64 totalMs = total.elapsed();

    std::printf("storage refresh: %d folders x %d files, %d messages\n", kFolders, files, messageCount);
    std::printf("  refresh total        %6lld ms (used %lld bytes, cache %lld bytes)\n",
                static_cast<long long>(totalMs), static_cast<long long>(figures.snapshot().usedBytes),
                static_cast<long long>(figures.snapshot().cacheBytes));
    // The limit is printed for comparison only; the exit code does not depend on it.
    std::printf("  longest loop stall   %6lld ms (limit 50 ms)\n", static_cast<long long>(probe.longestMs()));
    std::printf("  reference: plain walk on the loop %6lld ms (%lld bytes)\n", static_cast<long long>(referenceMs),
                static_cast<long long>(walked));
    return 0;
}
