// Unpacking an old folder archive (gzip-compressed tar) on a worker, as the folder messages of
// older versions are opened: the rate beside `tar -xzf` of the same archive in the same run, and
// the longest event-loop stall while the worker unpacks.
//
//   bench_archive_unpack <folder> [MiB=1024] [entries=20000]
//
// The archive and both unpacked trees are made inside a new folder below <folder> and deleted
// at the end.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "bench_support.h"
#include "state/files/tar_gz_extractor.h"

namespace {

constexpr int kFoldersPerLevel = 100; // entries spread over this many folders

// Files of about `totalBytes` in all, with data that compresses about as well as documents do.
bool makeTree(const QString& root, qint64 totalBytes, int entries) {
    const qint64 each = entries > 0 ? totalBytes / entries : 0;
    QByteArray block(static_cast<int>(each), Qt::Uninitialized);
    quint32 seed = 12345;
    for (int i = 0; i < entries; ++i) {
        const QString folder = QStringLiteral("%1/tree/d%2").arg(root).arg(i % kFoldersPerLevel);
        if (i < kFoldersPerLevel && !QDir().mkpath(folder))
            return false;
        for (qsizetype b = 0; b < block.size(); ++b) {
            seed = seed * 1103515245u + 12345u;
            block[b] = static_cast<char>('a' + (seed >> 16) % 16); // 4 bits of entropy a byte
        }
        QFile file(QStringLiteral("%1/file-%2.txt").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(block) != block.size())
            return false;
    }
    return true;
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QCoro::Task<bool> unpack(QString archive, QString target) {
    QFuture<bool> unpacking = TarGzExtractor::extractAsync(archive, target);
    co_return co_await unpacking;
}

double mibPerSecond(qint64 bytes, qint64 ms) {
    return ms > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ms) / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_archive_unpack <folder> [MiB=1024] [entries=20000]\n");
        return 2;
    }
    const qint64 totalBytes = (args.size() > 2 ? args[2].toLongLong() : 1024) << 20;
    const int entries = args.size() > 3 ? args[3].toInt() : 20000;
    QTemporaryDir work(QDir(args[1]).filePath(QStringLiteral("archive-bench-XXXXXX")));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(args[1]));
        return 1;
    }
    const QString archive = work.filePath(QStringLiteral("folder.tar.gz"));
    if (!makeTree(work.path(), totalBytes, entries) ||
        !run(QStringLiteral("tar"),
             {QStringLiteral("-czf"), archive, QStringLiteral("-C"), work.path(), QStringLiteral("tree")})) {
        std::fprintf(stderr, "cannot make the archive\n");
        return 1;
    }
    QDir(work.filePath(QStringLiteral("tree"))).removeRecursively(); // only the archive stays
    const qint64 archiveBytes = QFileInfo(archive).size();

    const QString byTar = work.filePath(QStringLiteral("by-tar"));
    QDir().mkpath(byTar);
    QElapsedTimer reference;
    reference.start();
    const bool tarOk = run(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), byTar});
    const qint64 referenceMs = reference.elapsed();
    QDir(byTar).removeRecursively();

    const QString ours = work.filePath(QStringLiteral("ours"));
    LoopStallProbe probe;
    QElapsedTimer total;
    total.start();
    probe.start();
    const bool ok = QCoro::waitFor(unpack(archive, ours));
    probe.stop();
    const qint64 totalMs = total.elapsed();
    QDir(ours).removeRecursively();

    std::printf("archive unpack: %d entries, %lld MiB unpacked, archive %lld MiB\n", entries,
                static_cast<long long>(totalBytes >> 20), static_cast<long long>(archiveBytes >> 20));
    std::printf("  unpack on a worker   %6lld ms, %.0f MiB/s unpacked (%s)\n", static_cast<long long>(totalMs),
                mibPerSecond(totalBytes, totalMs), ok ? "complete" : "FAILED");
    std::printf("  longest loop stall   %6lld ms\n", static_cast<long long>(probe.longestMs()));
    std::printf("  reference: tar -xzf  %6lld ms, %.0f MiB/s (%s)\n", static_cast<long long>(referenceMs),
                mibPerSecond(totalBytes, referenceMs), tarOk ? "complete" : "FAILED");
    return ok && tarOk ? 0 : 1;
}
