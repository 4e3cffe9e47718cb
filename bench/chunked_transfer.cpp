// Chunked file transfer: one state sends a file of N MiB (default 1024) in acknowledged chunks to
// a state in a second process, as the application does (fileStart, fileChunk + fileChunkAck,
// fileComplete, the receiver writing into its receive folder). Printed beside the codec ceiling
// measured in the same run (one core building and parsing fileChunk lines of the same size), with
// the ratio, the per-chunk time split of the sender and the peak memory of both processes.
//
//   bench_chunked_transfer [MiB] [listen address] [receiver address:port]
//
// Without a receiver address the receiver is started here as a second process listening on the
// listen address (default 127.0.0.1). With one (a namespace LAN host running
// `bench_chunked_transfer --receive ADDRESS PORT FOLDER`), the file goes there.
//
//   bench_chunked_transfer --program [MiB=256] [histories=0,10000,100000] [views|alone] [rounds=1]
//
// The receiving program as a user meets it instead: its whole state on loopback with a history of
// N messages from the sender, with its views (the app window offscreen, the chats page on that
// conversation) and, as the reference in the same run, the same state without views. Printed per
// history and round: the rate, the receiver's main-thread CPU per GiB (the thread that carries both
// the LAN and the views; of it, what is spent in user space, since the file's writes are kernel time
// that varies with the page cache; and, in ms, what it spent before the file's message was announced:
// the link's start and the new message, whatever the size) and its whole CPU per GiB; then the medians over the rounds, the
// rate against the empty history's and the main-thread CPU against the state without views. With
// "alone" only the state without views runs.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "../tests/transfers/chunked_loopback_node.h"
#include "bench_support.h"
#include "receiving_program.h"
#include "codec_pass.h"
#include "services/link/link_packet_codec.h"
#include "state/changes/change_bus.h"
#include "utils/clock.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunkBytes = OutgoingChunkedSender::kChunkBytes;

// CPU of the calling thread only, in user space and in the kernel (the file's writes land there).
struct ThreadCpu {
    long long userMicros = 0;
    long long systemMicros = 0;
};
ThreadCpu threadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto micros = [](const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
    return {micros(usage.ru_utime), micros(usage.ru_stime)};
}
constexpr int kCeilingChunks = 256; // enough lines to measure the codec steadily
const QString kSenderId = QStringLiteral("od-windows-benchsend01");
const QString kReceiverId = QStringLiteral("od-windows-benchrecv01");

void writeSource(const QString& path, qint64 size) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 131 % 251);
    }
    for (qint64 written = 0; written < size; written += block.size()) {
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// MiB/s of one core building, framing and decoding fileChunk lines and their payloads, as
// bench/packet_codec measures the codec.
double codecCeilingOnce() {
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<char>(i * 131 % 251); // the bytes the transfer sends
    }
    IdSource ids(Clock::system());
    const LinkLineContext context{QStringLiteral("od-windows-me"), kSenderId, ids, Clock::system()};
    QByteArray line;
    QByteArray decoded;
    QElapsedTimer timer;
    timer.start();
    const qint64 total = runCodecPass(chunk, kCeilingChunks, context, line, decoded);
    const double seconds = timer.nsecsElapsed() / 1e9;
    return total / (1024.0 * 1024.0) / seconds;
}

// Passes of the ceiling, half before and half after the transfer, and their median: one pass is
// short enough for a busy machine to move it a lot, and the machine may change during the transfer.
constexpr int kCeilingPasses = 6;

double median(std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    const std::size_t n = rates.size();
    return n % 2 == 1 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
}

void measureCeiling(std::vector<double>& rates, int passes) {
    for (int i = 0; i < passes; ++i) {
        rates.push_back(codecCeilingOnce());
    }
}

// Bytes written per call of the raw copy, and how much may wait in the socket's buffer.
constexpr qint64 kRawBlockBytes = qint64{1} << 20;
constexpr qint64 kRawQueuedBytes = qint64{4} << 20;

// The raw TCP side: takes one connection, reads the byte count it announces, then that many bytes,
// and answers one byte.
int rawReceive(const QString& address, quint16 port) {
    QTcpServer server;
    if (!server.listen(QHostAddress(address), port)) {
        return 1;
    }
    std::printf("PORT %d\n", server.serverPort());
    std::fflush(stdout);
    if (!server.waitForNewConnection(-1)) {
        return 1;
    }
    QTcpSocket* socket = server.nextPendingConnection();
    qint64 expected = -1;
    qint64 got = 0;
    QByteArray buffer(kRawBlockBytes, Qt::Uninitialized);
    while (expected < 0 || got < expected) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(60000)) {
            return 1;
        }
        if (expected < 0) {
            if (socket->bytesAvailable() < 8) {
                continue;
            }
            socket->read(reinterpret_cast<char*>(&expected), sizeof expected);
        }
        got += socket->read(buffer.data(), std::min(kRawBlockBytes, expected - got));
    }
    socket->write("k", 1);
    socket->waitForBytesWritten(10000);
    socket->waitForDisconnected(10000);
    return 0;
}

// Seconds to copy `bytes` over plain TCP to a raw receiver, until its answer is back.
double rawCopy(const QString& address, quint16 port, qint64 bytes) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(10000)) {
        return -1;
    }
    QByteArray block(kRawBlockBytes, 'r');
    QElapsedTimer timer;
    timer.start();
    socket.write(reinterpret_cast<const char*>(&bytes), sizeof bytes);
    for (qint64 sent = 0; sent < bytes; sent += block.size()) {
        socket.write(block.constData(), std::min<qint64>(block.size(), bytes - sent));
        while (socket.bytesToWrite() > kRawQueuedBytes) {
            socket.waitForBytesWritten(10000);
        }
    }
    while (socket.bytesToWrite() > 0) {
        socket.waitForBytesWritten(10000);
    }
    if (!socket.waitForReadyRead(60000)) {
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    socket.disconnectFromHost();
    return seconds;
}

int receive(QCoreApplication& app, const QString& address, quint16 port, const QString& folder) {
    ChunkedLoopbackNode node(kReceiverId, folder, QHostAddress(address), port);
    const long long cpuAtStart = cpuMicros();
    std::printf("PORT %d\n", node.link().port());
    std::fflush(stdout);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&]() {
        const auto* list = node.history().messagesFor(kSenderId);
        if (!list || list->isEmpty()) {
            return;
        }
        const TransferStatus status = list->last().status;
        if (status == TransferStatus::received || status == TransferStatus::failed) {
            std::printf("RESULT status=%s peakKiB=%ld cpuMs=%lld\n", qPrintable(transferStatusName(status)), peakKiB(),
                        (cpuMicros() - cpuAtStart) / 1000);
            std::fflush(stdout);
            app.quit();
        }
    });
    poll.start(50);
    return app.exec();
}

// The receiving program in this process: prints "PORT <port> <peer id>", then "RESULT ..." once the
// sender's file has ended, with the CPU used from the first line on.
int receiveInProgram(QCoreApplication& app, int history, bool views) {
    ReceivingProgram program(kSenderId, history, views);
    if (!program.start()) {
        std::printf("FAILED to start\n");
        return 1;
    }
    // The file is kept as it arrives: a decision asked for at its end would hold the transfer open.
    UserProfile profile = program.state().profile();
    profile.requireReceiveConfirmation = false;
    program.state().updateProfile(profile);
    QTest::qWait(100);
    const long long cpuAtStart = cpuMicros();
    const ThreadCpu mainAtStart = threadCpu();
    std::printf("PORT %d %s\n", program.port(), qPrintable(program.state().localPeerId()));
    std::fflush(stdout);
    // The main thread's CPU until the file's message is first announced: the link's start, the
    // peer's hello and the new message, whatever the file's size.
    std::optional<ThreadCpu> mainAtMessage;
    QObject::connect(&program.state().changeBus(), &ChangeBus::changes, &app, [&]() {
        const auto* list = program.state().history().messagesFor(kSenderId);
        if (!mainAtMessage && list && !list->isEmpty() && list->last().kind == TransferKind::file) {
            mainAtMessage = threadCpu();
        }
    });
    const auto mainMs = [](const ThreadCpu& from, const ThreadCpu& to) {
        return (to.userMicros + to.systemMicros - from.userMicros - from.systemMicros) / 1000;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&]() {
        const auto* list = program.state().history().messagesFor(kSenderId);
        if (!list || list->isEmpty() || list->last().kind != TransferKind::file) {
            return;
        }
        const TransferStatus status = list->last().status;
        if (status == TransferStatus::received || status == TransferStatus::failed) {
            const ThreadCpu main = threadCpu();
            std::printf("RESULT status=%s cpuMs=%lld mainMs=%lld mainUserMs=%lld startMainMs=%lld peakKiB=%ld\n",
                        qPrintable(transferStatusName(status)), (cpuMicros() - cpuAtStart) / 1000,
                        mainMs(mainAtStart, main), (main.userMicros - mainAtStart.userMicros) / 1000,
                        mainMs(mainAtStart, mainAtMessage.value_or(main)), peakKiB());
            std::fflush(stdout);
            app.quit();
        }
    });
    poll.start(50);
    return app.exec();
}

struct ProgramRun {
    double rate = 0;        // MiB/s
    double mainSPerGiB = 0;     // the receiver's main thread
    double mainUserSPerGiB = 0; // of that, in user space
    double startMainMs = 0;     // of that, until the file's message was announced, in ms
    double cpuSPerGiB = 0;      // the receiver's every thread
    bool ok = false;
};

double resultField(const QByteArray& result, const char* name) {
    const QByteArray key = QByteArray(name) + '=';
    const qsizetype at = result.indexOf(key);
    return at >= 0 ? result.mid(at + key.size()).split(' ').value(0).trimmed().toDouble() : 0;
}

ProgramRun sendToProgram(const QString& folder, qint64 mib, int history, bool views) {
    ProgramRun out;
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--receive-program"), QString::number(history),
                    views ? QStringLiteral("views") : QStringLiteral("state")});
    QByteArray line;
    while (!line.startsWith("PORT") && receiver.waitForReadyRead(600000)) {
        line = receiver.readLine().trimmed();
    }
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3) {
        return out;
    }
    DiscoveredPeer peer;
    peer.id = QString::fromLatin1(parts[2]);
    peer.address = QStringLiteral("127.0.0.1");
    peer.port = parts[1].toInt();
    const QString source = folder + QStringLiteral("/source.bin");
    ChunkedLoopbackNode sender(kSenderId, folder + QStringLiteral("/tx-") + QString::number(history) +
                                              (views ? QStringLiteral("v") : QStringLiteral("s")));
    if (!sender.connectTo(peer)) {
        receiver.kill();
        receiver.waitForFinished();
        return out;
    }
    ::sync();
    SelectedTransferFile file{source, QStringLiteral("bench.bin"), mib << 20};
    QElapsedTimer timer;
    timer.start();
    out.ok = QCoro::waitFor(sender.chunked().sendFile(
        OutgoingTransferRequest{peer.id, QStringLiteral("local-1"), file, TransferKind::file, mib << 20}));
    const double seconds = timer.nsecsElapsed() / 1e9;
    receiver.waitForFinished(600000);
    const QByteArray result = receiver.readAll();
    out.ok = out.ok && result.contains("status=received");
    out.rate = mib / seconds;
    const double gib = mib / 1024.0;
    out.mainSPerGiB = resultField(result, "mainMs") / 1000.0 / gib;
    out.mainUserSPerGiB = resultField(result, "mainUserMs") / 1000.0 / gib;
    out.startMainMs = resultField(result, "startMainMs");
    out.cpuSPerGiB = resultField(result, "cpuMs") / 1000.0 / gib;
    return out;
}

double ratio(double part, double whole) {
    return whole > 0 ? part / whole : 0;
}

// The median of one figure over rounds.
double medianOf(std::vector<ProgramRun> runs, double ProgramRun::*figure) {
    if (runs.empty()) {
        return 0;
    }
    std::sort(runs.begin(), runs.end(), [figure](const ProgramRun& a, const ProgramRun& b) {
        return a.*figure < b.*figure;
    });
    const std::size_t mid = runs.size() / 2;
    return runs.size() % 2 ? runs[mid].*figure : (runs[mid - 1].*figure + runs[mid].*figure) / 2;
}

int benchPrograms(qint64 mib, const QString& histories, bool withWindow, int rounds) {
    QTemporaryDir dir;
    writeSource(dir.filePath(QStringLiteral("source.bin")), mib << 20);
    std::printf("the receiving program, a %lld MiB file over loopback, %d round(s); CPU in s per GiB (main thread, "
                "of it in user space / all threads)\n",
                static_cast<long long>(mib), rounds);
    std::vector<int> counts;
    for (const QString& part : histories.split(QLatin1Char(','))) {
        counts.push_back(part.toInt());
    }
    // Per history, every round's run. The order of the two programs alternates by round, so that
    // what one run leaves behind (the page cache of its file, the load) does not always fall on one.
    std::vector<std::vector<ProgramRun>> alone(counts.size());
    std::vector<std::vector<ProgramRun>> views(counts.size());
    bool ok = true;
    const auto print = [](const char* label, const ProgramRun& run) {
        std::printf(" | %s %6.1f MiB/s, CPU %5.2f (%5.2f) / %5.2f, start %4.0f ms%s", label, run.rate, run.mainSPerGiB,
                    run.mainUserSPerGiB, run.cpuSPerGiB, run.startMainMs, run.ok ? "" : " FAILED");
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const bool viewsFirst = withWindow && round % 2 == 1;
            if (viewsFirst) {
                views[i].push_back(sendToProgram(dir.path(), mib, counts[i], true));
            }
            alone[i].push_back(sendToProgram(dir.path(), mib, counts[i], false));
            if (withWindow && !viewsFirst) {
                views[i].push_back(sendToProgram(dir.path(), mib, counts[i], true));
            }
            std::printf("  round %d, %6d messages", round + 1, counts[i]);
            print("no views", alone[i].back());
            ok = ok && alone[i].back().ok;
            if (withWindow) {
                print("views", views[i].back());
                ok = ok && views[i].back().ok;
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("medians over the rounds (wanted: rate at least 0.8 of the empty history's; main-thread CPU with views "
                "at most 1.3 of no views):\n");
    const double emptyViews = medianOf(views.front(), &ProgramRun::rate);
    const double emptyAlone = medianOf(alone.front(), &ProgramRun::rate);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double aloneMain = medianOf(alone[i], &ProgramRun::mainSPerGiB);
        std::printf("  %6d messages: no views %6.1f MiB/s, main CPU %5.2f (%5.2f user, start %.0f ms)", counts[i],
                    medianOf(alone[i], &ProgramRun::rate), aloneMain, medianOf(alone[i], &ProgramRun::mainUserSPerGiB),
                    medianOf(alone[i], &ProgramRun::startMainMs));
        if (withWindow) {
            const double viewsMain = medianOf(views[i], &ProgramRun::mainSPerGiB);
            std::printf(" | views %6.1f MiB/s, main CPU %5.2f (%5.2f user, start %.0f ms) | rate %.2f of the empty "
                        "history's with views (%.2f without); main CPU with views %.2f of no views",
                        medianOf(views[i], &ProgramRun::rate), viewsMain,
                        medianOf(views[i], &ProgramRun::mainUserSPerGiB), medianOf(views[i], &ProgramRun::startMainMs),
                        ratio(medianOf(views[i], &ProgramRun::rate), emptyViews),
                        ratio(medianOf(alone[i], &ProgramRun::rate), emptyAlone), ratio(viewsMain, aloneMain));
        }
        std::printf("\n");
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool program = argc > 1 && (qstrcmp(argv[1], "--program") == 0 || qstrcmp(argv[1], "--receive-program") == 0);
    if (program) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    std::unique_ptr<QCoreApplication> appHolder(program ? new QGuiApplication(argc, argv)
                                                        : new QCoreApplication(argc, argv));
    QCoreApplication& app = *appHolder;
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--receive-program")) {
        return receiveInProgram(app, args.value(1).toInt(), args.value(2) == QStringLiteral("views"));
    }
    if (args.value(0) == QStringLiteral("--program")) {
        return benchPrograms(args.value(1, QStringLiteral("256")).toLongLong(),
                             args.value(2, QStringLiteral("0,10000,100000")),
                             args.value(3) != QStringLiteral("alone"), std::max(1, args.value(4, "1").toInt()));
    }
    if (args.value(0) == QStringLiteral("--raw-receive")) {
        return rawReceive(args.value(1), static_cast<quint16>(args.value(2).toUInt()));
    }
    if (args.value(0) == QStringLiteral("--receive")) {
        return receive(app, args.value(1), static_cast<quint16>(args.value(2).toUInt()), args.value(3));
    }
    const qint64 mib = args.value(0, QStringLiteral("1024")).toLongLong();
    const QString listen = args.value(1, QStringLiteral("127.0.0.1"));
    const QString remote = args.value(2);
    const QString rawRemote = args.value(3);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    writeSource(source, mib << 20);

    QProcess receiver;
    DiscoveredPeer peer;
    peer.id = kReceiverId;
    if (remote.isEmpty()) {
        receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        receiver.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--receive"), listen, QStringLiteral("0"), dir.filePath(QStringLiteral("rx"))});
        receiver.waitForReadyRead(20000);
        const QByteArray line = receiver.readLine().trimmed();
        peer.address = listen;
        peer.port = line.mid(5).toInt();
    } else {
        peer.address = remote.section(QLatin1Char(':'), 0, -2);
        peer.port = remote.section(QLatin1Char(':'), -1).toInt();
    }
    ChunkedLoopbackNode sender(kSenderId, dir.filePath(QStringLiteral("tx")), QHostAddress(listen));
    if (!sender.connectTo(peer)) {
        std::fprintf(stderr, "no link to %s:%lld\n", qPrintable(peer.address), static_cast<long long>(peer.port));
        return 1;
    }
    // No dirty pages of earlier work waiting: their writeback would slow the receiver's writes.
    ::sync();
    std::vector<double> ceilingRates;
    measureCeiling(ceilingRates, kCeilingPasses / 2);
    SelectedTransferFile file{source, QStringLiteral("bench.bin"), mib << 20};
    QElapsedTimer timer;
    timer.start();
    const long long cpuAtStart = cpuMicros();
    const bool sent = QCoro::waitFor(sender.chunked().sendFile(
        OutgoingTransferRequest{kReceiverId, QStringLiteral("local-1"), file, TransferKind::file, mib << 20}));
    const double seconds = timer.nsecsElapsed() / 1e9;
    const long long senderCpuMs = (cpuMicros() - cpuAtStart) / 1000;
    QByteArray receiverResult = "(remote)";
    if (remote.isEmpty()) {
        receiver.waitForFinished(60000);
        receiverResult = receiver.readAll().trimmed();
    }
    const double rate = mib / seconds;
    measureCeiling(ceilingRates, kCeilingPasses / 2);
    const double ceiling = median(ceilingRates);
    double rawSeconds = -1;
    if (rawRemote.isEmpty()) {
        QProcess rawReceiver;
        rawReceiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        rawReceiver.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--raw-receive"), listen, QStringLiteral("0")});
        rawReceiver.waitForReadyRead(20000);
        const quint16 rawPort = static_cast<quint16>(rawReceiver.readLine().trimmed().mid(5).toUInt());
        rawSeconds = rawCopy(listen, rawPort, mib << 20);
        rawReceiver.waitForFinished(60000);
    } else {
        rawSeconds = rawCopy(rawRemote.section(QLatin1Char(':'), 0, -2),
                             static_cast<quint16>(rawRemote.section(QLatin1Char(':'), -1).toUInt()), mib << 20);
    }
    const double rawRate = rawSeconds > 0 ? mib / rawSeconds : 0;
    const ChunkTimeSplit& split = sender.sender().timeSplit();
    const double perChunk = split.chunks > 0 ? 1.0 / split.chunks : 0;
    std::printf("chunked transfer  %lld MiB %s in %.2f s: %.1f MiB/s\n", static_cast<long long>(mib),
                sent ? "sent" : "FAILED", seconds, rate);
    std::printf("codec ceiling     %.1f MiB/s (one core building and parsing fileChunk lines; median of %d passes, "
                "from %.1f to %.1f)\n",
                ceiling, kCeilingPasses, *std::min_element(ceilingRates.begin(), ceilingRates.end()),
                *std::max_element(ceilingRates.begin(), ceilingRates.end()));
    std::printf("ratio             %.0f %% of the ceiling\n", 100.0 * rate / ceiling);
    std::printf("raw TCP           %.1f MiB/s (the same bytes, plain TCP to the same host); link at %.0f %% of it\n",
                rawRate, rawRate > 0 ? 100.0 * rate / rawRate : 0.0);
    std::printf("per chunk         read %.0f us, encode ahead %.0f us, write %.0f us, ack wait %.0f us (%lld chunks)\n",
                split.readMicros * perChunk, split.encodeMicros * perChunk, split.writeMicros * perChunk,
                split.waitMicros * perChunk, static_cast<long long>(split.chunks));
    std::printf("sender CPU        %lld ms during the transfer\n", senderCpuMs);
    std::printf("peak memory       sender %ld KiB, receiver %s\n", peakKiB(), receiverResult.constData());
    return sent ? 0 : 1;
}
