// The message history with a large number of messages: how fast it loads, how long a status
// update keeps the event loop from running while its save is built, and the memory it takes.
//
//   bench_history_store [messages=100000] [folder=a new temporary folder; its messages.json is reused]
//                       [torn MiB=0: then a load with a journal ending in a line of this many MiB
//                        without its line end, as a damaged disk or a crash mid-write can leave]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <malloc.h>
#include <vector>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "state/history/message_history.h"
#include "state/history/message_journal.h"
#include "utils/clock.h"
#include "utils/json_file.h"

namespace {

constexpr int kDefaultMessages = 100000;
constexpr int kConversations = 40; // spread over this many peers
constexpr int kImagesPerGroup = 3; // image groups carry this many attachments
constexpr int kTickMs = 1;         // the stall probe's timer interval
const QString kLocalPeer = QStringLiteral("od-windows-benchlocal0001");

QString peerId(int i) {
    return QStringLiteral("od-windows-peer%1").arg(i, 9, 10, QLatin1Char('0'));
}

HistoryData generate(int count) {
    HistoryData data;
    const DateTime base = DateTime::fromMicros(1'700'000'000'000'000);
    for (int i = 0; i < count; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("local-%1").arg(1'700'000'000'000'000LL + i);
        m.contactId = peerId(i % kConversations);
        m.timestamp = DateTime::fromMicros(base.micros + std::int64_t(i) * 1'000'000);
        m.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
        switch (i % 3) {
        case 0:
            m.kind = TransferKind::text;
            m.text = QStringLiteral("Message number %1 with a few words of ordinary chat text in it.").arg(i);
            break;
        case 1:
            m.kind = TransferKind::file;
            m.fileName = QStringLiteral("report-%1.pdf").arg(i);
            m.bytes = 1'048'576 + i;
            m.transferredBytes = m.bytes;
            m.localPath = QStringLiteral("/home/user/Downloads/Parlio/report-%1.pdf").arg(i);
            break;
        default:
            m.kind = TransferKind::image;
            m.fileName = QStringLiteral("Photos");
            m.bytes = 0;
            for (int a = 0; a < kImagesPerGroup; ++a) {
                TransferAttachment attachment;
                attachment.name = QStringLiteral("IMG_%1_%2.jpg").arg(i).arg(a);
                attachment.bytes = 2'000'000 + a;
                attachment.localPath = QStringLiteral("/home/user/Pictures/Parlio/IMG_%1_%2.jpg").arg(i).arg(a);
                *m.bytes += attachment.bytes;
                m.attachments.append(attachment);
            }
            m.transferredBytes = m.bytes;
            break;
        }
        m.status = m.direction == TransferDirection::incoming ? TransferStatus::received : TransferStatus::sent;
        data.addConversation(m.contactId, kLocalPeer, m.timestamp, m.timestamp);
        data.messages[m.contactId].append(std::move(m));
    }
    return data;
}

long procStatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5"); // resets the peak resident size to the current one
    }
}

// One load: its time and memory, each in ms or MiB.
struct LoadFigures {
    double ms = 0;
    double peakMb = 0;   // over what was held before
    double heldMb = 0;   // after the load, over what was held before
    double beforeMb = 0;
};

MessageHistory::Options historyOptions(const QString& folder) {
    MessageHistory::Options options;
    options.dataFolder = folder;
    options.localPeerId = kLocalPeer;
    return options;
}

QCoro::Task<LoadFigures> measuredLoad(MessageHistory& history) {
    const long beforeKb = procStatusKb("VmRSS:");
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    co_await history.load();
    LoadFigures figures;
    figures.ms = double(timer.nsecsElapsed()) / 1e6;
    figures.peakMb = double(procStatusKb("VmHWM:") - beforeKb) / 1024.0;
    figures.heldMb = double(procStatusKb("VmRSS:") - beforeKb) / 1024.0;
    figures.beforeMb = double(beforeKb) / 1024.0;
    co_return figures;
}

QCoro::Task<void> runBench(int count, QString folder) {
    const QString file = QDir(folder).filePath(QStringLiteral("messages.json"));
    // A history file already in the folder is used as it is, so that a second run measures memory
    // without the generator's allocations in the process.
    if (!QFileInfo::exists(file)) {
        const QByteArray bytes = generate(count).toBytes(kLocalPeer);
        writeFileAtomic(file, bytes);
    }
    const double fileMb = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
    std::printf("history file: %d messages, %.1f MiB\n", count, fileMb);

    // Reference: reading and parsing the same file with the JSON library alone.
    QElapsedTimer timer;
    timer.start();
    {
        const auto parsed = readJsonFile(file);
        if (!parsed) {
            std::printf("reference parse failed\n");
        }
    }
    const double referenceMs = double(timer.nsecsElapsed()) / 1e6;

    MessageHistory history(historyOptions(folder));
    QCoro::Task<LoadFigures> loading = measuredLoad(history);
    const LoadFigures load = co_await loading;
    std::printf("load:             %8.1f ms  %10.0f messages/s   (%lld messages in memory)\n", load.ms,
                count / (load.ms / 1000.0), static_cast<long long>(history.data().messageCount()));
    std::printf("reference parse:  %8.1f ms  %10.0f messages/s   (JSON library alone, whole document)\n", referenceMs,
                count / (referenceMs / 1000.0));
    std::printf("memory:  file %.1f MiB; held after load %.1f MiB; peak during load +%.1f MiB over %.1f MiB before\n",
                fileMb, load.heldMb, load.peakMb, load.beforeMb);

    // A status update with everything in memory: the longest gap between 1 ms ticks while it saves.
    qint64 longestNs = 0;
    QElapsedTimer tickClock;
    tickClock.start();
    qint64 lastTick = tickClock.nsecsElapsed();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&]() {
        const qint64 now = tickClock.nsecsElapsed();
        longestNs = std::max(longestNs, now - lastTick);
        lastTick = now;
    });
    probe.start(kTickMs);
    // Freed memory kept by the allocator would take either save's allocations unseen.
    ::malloc_trim(0);
    const long saveBeforeKb = procStatusKb("VmRSS:");
    resetPeakMemory();
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    longestNs = 0;
    lastTick = tickClock.nsecsElapsed();
    const QString conversation = peerId(7);
    const QString messageId = history.messagesFor(conversation)->at(5).id;
    timer.restart();
    const qint64 before = tickClock.nsecsElapsed();
    history.updateMessageStatus(conversation, messageId, TransferStatus::failed);
    const qint64 updateNs = tickClock.nsecsElapsed() - before;
    co_await history.saveAndWait(); // coalesces with the update's save
    const double saveMs = double(timer.nsecsElapsed()) / 1e6;
    const double savePeakMb = double(procStatusKb("VmHWM:") - saveBeforeKb) / 1024.0;
    probe.stop();
    longestNs = std::max(longestNs, updateNs);

    // Reference: the same save built whole and written on the loop.
    ::malloc_trim(0);
    const long inlineBeforeKb = procStatusKb("VmRSS:");
    resetPeakMemory();
    timer.restart();
    writeFileAtomic(file, history.data().toBytes(kLocalPeer));
    const double inlineMs = double(timer.nsecsElapsed()) / 1e6;
    const double inlinePeakMb = double(procStatusKb("VmHWM:") - inlineBeforeKb) / 1024.0;
    std::printf("status update:    longest loop stall %.1f ms (the update itself %.2f ms); save total %.1f ms\n",
                double(longestNs) / 1e6, double(updateNs) / 1e6, saveMs);
    std::printf("reference save:   %.1f ms with the loop blocked (file built and written on the loop)\n", inlineMs);
    std::printf("memory of a save: peak +%.1f MiB over %.1f MiB before; the whole-file reference +%.1f MiB\n",
                savePeakMb, double(saveBeforeKb) / 1024.0, inlinePeakMb);
}

// A load whose journal ends in a torn line of `mib` MiB (a hole: it reads as NUL bytes), beside the
// same load without it, and the load after it.
QCoro::Task<void> runTornBench(int mib, QString folder) {
    std::vector<LoadFigures> loads;
    for (int i = 0; i < 3; ++i) {
        if (i == 1) {
            QFile file(QDir(folder).filePath(QLatin1String(MessageJournal::kFileName)));
            if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(mib) << 20) ||
                !file.seek(qint64(mib) << 20) || file.write("x") != 1) {
                std::printf("the torn journal could not be written\n");
                co_return;
            }
        }
        MessageHistory history(historyOptions(folder));
        QCoro::Task<LoadFigures> loading = measuredLoad(history);
        loads.push_back(co_await loading);
        history.finishWrites();
    }
    std::printf("torn journal line of %d MiB: load %.1f ms, peak +%.1f MiB; the next load %.1f ms "
                "(reference without it: %.1f ms, peak +%.1f MiB)\n",
                mib, loads[1].ms, loads[1].peakMb, loads[2].ms, loads[0].ms, loads[0].peakMb);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultMessages;
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    QDir().mkpath(folder);
    bool done = false;
    const int tornMib = argc > 3 ? std::atoi(argv[3]) : 0;
    [](int count, QString folder, int tornMib, bool& done) -> QCoro::Task<void> {
        co_await runBench(count, folder);
        if (tornMib > 0) {
            co_await runTornBench(tornMib, folder);
        }
        done = true;
        QCoreApplication::quit();
    }(count, folder, tornMib, done);
    if (!done) {
        app.exec();
    }
    return 0;
}
