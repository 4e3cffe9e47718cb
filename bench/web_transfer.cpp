// Upload and download of N MiB (default 1024) through the browser-transfer server with curl,
// beside curl copying the same bytes from one local file to another (the disk limit) in the
// same run, with the ratios and the server's peak memory.
//
//   bench_web_transfer [MiB] [bind address, default 127.0.0.1]
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

#include "services/web_transfer/web_transfer_session_service.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Set once in main before the source is written; after that the file size, the printed rates and
// the final length check are all based on it.
qint64 kBytes = 1024LL * 1024 * 1024; // set from the arguments

// Reads one field of this process's status file in KiB, or gives -1 when the file can't be opened
// or has no such key. The colon is part of the match, so a key that only begins like another one
// isn't taken for it. A line "VmHWM:  5120 kB" is cut after the colon and trimmed to "5120 kB",
// and its first word gives 5120.
qint64 procStatusKiB(const QByteArray& key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key + ":"))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// On Linux this write sets the peak resident size (VmHWM) back to the present resident size, so
// the next reading covers one transfer. If the file can't be opened, the peak goes on counting
// from earlier.
void resetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Fills the file with pseudo-random data and hashes each chunk as it is written, so the expected
// hash needs no second read. An empty result means that the file couldn't be opened.
QByteArray writeSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    // A fixed seed gives the same bytes in each run. The state carries on from chunk to chunk, so
    // the 4 MiB blocks aren't copies of one another.
    quint32 state = 12345;
    for (qint64 left = kBytes; left > 0; left -= chunk.size()) {
        for (qsizetype i = 0; i + 4 <= chunk.size(); i += 4) {
            state = state * 1664525u + 1013904223u;
            memcpy(chunk.data() + i, &state, 4);
        }
        file.write(chunk);
        hash.addData(chunk);
    }
    return hash.result();
}

// Hashes through the device, so a large file isn't held in memory whole. A file that can't be
// opened gives an empty result, which doesn't match a real hash.
QByteArray sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// CPU seconds (user and system) of this process, or of its children that have ended.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One curl run: its time (< 0 on failure) and the share of it that the server (this process) and
// curl were busy.
struct Run {
    // Negative until a run has succeeded; main tests for this before it uses any figure.
    double seconds = -1;
    // A share of 1 is one core busy for the whole run; work on several threads can take it above
    // 1.
    double serverBusy = 0;
    double curlBusy = 0;
};

// Runs curl while the event loop serves the in-process server.
Run timedRun(const QStringList& arguments) {
    // Every run starts with no dirty pages waiting, so an earlier run's writeback does not slow it.
    ::sync();
    QProcess curl;
    QEventLoop loop;
    // Connected before the start, so that the end of curl stops the loop below. The server lives
    // in this process, so blocking here instead of running the loop would keep it from answering.
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    const double serverBefore = cpuSeconds(RUSAGE_SELF);
    // This counter takes in a child only after it has ended and been waited for, so the difference
    // over the run is the CPU time of this curl.
    const double curlBefore = cpuSeconds(RUSAGE_CHILDREN);
    // With -f an HTTP error status becomes a non-zero exit code and so a failed run; -sS hides the
    // progress meter but keeps error messages; --noproxy with * keeps proxy settings out of the
    // measurement.
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--noproxy"),
                                                   QStringLiteral("*"), QStringLiteral("-f")} +
                                           arguments);
    // A process that doesn't start never emits finished, so entering the loop would wait for ever.
    if (!curl.waitForStarted())
        return {};
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return {};
    }
    // CPU time over elapsed time: 1 CPU second in a run of 4 s is 0.25, printed as 25 %.
    return Run{seconds, (cpuSeconds(RUSAGE_SELF) - serverBefore) / seconds,
               (cpuSeconds(RUSAGE_CHILDREN) - curlBefore) / seconds};
}

// With 1024 MiB in 4 s against a baseline of 2 s this prints 256.0 MiB/s and x2.00; above 1 means
// slower than the plain copy.
void row(const char* what, const Run& run, const Run& baseline) {
    std::printf("%-36s %8.2f s %9.1f MiB/s   x%.2f of the baseline time   busy: curl %3.0f %%, server %3.0f %%\n", what,
                run.seconds, kBytes / 1048576.0 / run.seconds, run.seconds / baseline.seconds, 100 * run.curlBusy,
                100 * run.serverBusy);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // MiB to bytes: 1024 << 20 is 1073741824.
    kBytes = args.value(0, QStringLiteral("1024")).toLongLong() << 20;
    const QString address = args.value(1, QStringLiteral("127.0.0.1"));
    // Declared before the service, so it is destroyed after it: the folder and all files in it go
    // once the server is gone.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString source = work.filePath(QStringLiteral("source.bin"));
    const QByteArray hash = writeSource(source);

    WebTransferSessionOptions options;
    // Port 0 leaves the choice to the system, so the real port is read from the service after the
    // start.
    options.port = 0;
    options.bindAddress = QHostAddress(address); // loopback unless told otherwise
    // A fixed list stands in for the machine's own interfaces; the URLs below are built from the
    // address argument, not from it.
    options.interfaces = [] {
        return QList<WebTransferInterface>{{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}}};
    };
    WebTransferSessionService service(options);
    if (!service.start(work.filePath(QStringLiteral("appdata")))) {
        std::fprintf(stderr, "session did not start\n");
        return 1;
    }
    const QString base = QStringLiteral("http://%1:%2").arg(address).arg(service.port());
    const QString token = *service.token();

    const QString baselineCopy = work.filePath(QStringLiteral("baseline.bin"));
    const Run baseline = timedRun({QStringLiteral("-o"), baselineCopy, QStringLiteral("file://") + source});
    QFile::remove(baselineCopy);

    const qint64 rssBefore = procStatusKiB("VmRSS");
    // The peak has to be reset just before each transfer and read after it, or the download would
    // report the upload's peak.
    resetPeak();
    const Run upload =
        timedRun({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-X"), QStringLiteral("POST"),
                  QStringLiteral("-T"), source, QStringLiteral("-H"), QStringLiteral("X-Filename: big.bin"),
                  base + QStringLiteral("/api/upload?token=") + token});
    // Also the check on the baseline, before its time is used as a divisor. Exactly one received
    // file is expected, since the next step takes the first.
    if (baseline.seconds < 0 || upload.seconds < 0 || service.receivedFiles().size() != 1)
        return 1;
    const WebTransferReceivedFile stored = service.receivedFiles().first();
    const qint64 peakUpload = procStatusKiB("VmHWM");

    // Shares the uploaded file itself, so the download sends back what the server stored, not the
    // original source.
    service.addSharedFile(stored.path, stored.name, stored.bytes);
    const QString downloaded = work.filePath(QStringLiteral("downloaded.bin"));
    resetPeak();
    const Run download = timedRun({QStringLiteral("-o"), downloaded,
                                   base + QStringLiteral("/api/download/") + service.sharedFiles().first().id +
                                       QStringLiteral("?token=") + token});
    const qint64 peakDownload = procStatusKiB("VmHWM");
    if (download.seconds < 0)
        return 1;

    // Hashing comes after both timed runs and both peak readings, so it doesn't count in them. The
    // length is compared first, which spares the hashing when it already differs.
    const bool intact = stored.bytes == kBytes && sha256(stored.path) == hash && sha256(downloaded) == hash;
    std::printf("%lld MiB through the browser-transfer server on %s (curl)\n", static_cast<long long>(kBytes >> 20),
                qPrintable(address));
    row("baseline: curl file -> local file", baseline, baseline);
    row("upload: curl -> server -> disk", upload, baseline);
    row("download: disk -> server -> curl", download, baseline);
    std::printf("server resident before: %lld KiB; peak during upload: %lld KiB; during download: %lld KiB\n",
                rssBefore, peakUpload, peakDownload);
    std::printf("contents %s\n", intact ? "identical" : "DIFFER");
    service.stop();
    return intact ? 0 : 1;
}
