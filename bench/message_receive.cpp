// Texts that one state receives and stores (every incoming text is made durable and answered
// with a decision once it is), with histories of several sizes held, beside the same run with an
// empty history; and the memory the state's history takes against the size of its file. A raw
// client on loopback sends the texts and counts the answers. Each history size runs in a process
// of its own, so that one run's memory does not count in the next.
//
//   bench_message_receive [texts=2000] [histories=0,10000,100000]
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <malloc.h>
#include <memory>

#include <nlohmann/json.hpp>

#include "services/link/velmora_connection_service.h"
#include "state/app_state.h"
#include "state/history/history_data.h"
#include "state/history/message_history.h"
#include "state/ports/link_service_adapter.h"
#include "support/fake_lan_services.h"
#include "support/program_data.h"

namespace {

constexpr int kDefaultTexts = 2000;
const char* const kDefaultHistories = "0,10000,100000";
constexpr int kWaitMs = 600000;
const char* const kSender = "od-windows-benchsender0001";
const char* const kChildFlag = "--one";

void writeHistory(const QString& folder, int count) {
    QDir().mkpath(folder);
    // The sender's conversation among others, as a long-used program holds them.
    ProgramData::writeHistory(folder, count,
                              {QString::fromLatin1(kSender), QStringLiteral("od-windows-benchother0001"),
                               QStringLiteral("od-windows-benchother0002")});
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

struct RunFigures {
    double textsPerSecond = 0;
    double fileMiB = 0;
    double growthMiB = 0; // resident memory the started state added
};

// Texts per second from the first write to the last decision: all sent at once, or each after
// the decision on the one before (every text then waits until it is durable); and the resident
// memory the started state holds.
RunFigures run(int texts, int history, bool oneByOne) {
    RunFigures figures;
    QTemporaryDir dir;
    const QString dataFolder = dir.filePath(QStringLiteral("Parlio"));
    writeHistory(dataFolder, history);
    figures.fileMiB = double(QFileInfo(QDir(dataFolder).filePath(QStringLiteral("messages.json"))).size()) / 1048576.0;
    malloc_trim(0);
    const long before = residentKiB();
    FakeLanServices fakes;
    VelmoraConnectionService* link = nullptr;
    AppState::Options options;
    options.dataFolder = dataFolder;
    options.userHome = dir.filePath(QStringLiteral("home"));
    options.services = fakes.services();
    options.services.makeLink = [&link](const LocalServiceIdentity& identity) -> std::unique_ptr<LinkServicePort> {
        VelmoraConnectionService::Options linkOptions;
        linkOptions.preferredPort = 0;
        linkOptions.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
        auto service = std::make_unique<VelmoraConnectionService>(identity.avatarAsset, identity.avatarImageBase64,
                                                                  identity.peerId, identity.stableDeviceId,
                                                                  identity.name, linkOptions);
        link = service.get();
        return std::make_unique<LinkServiceAdapter>(std::move(service));
    };
    options.autoConnectIntervalMs = 600000;
    options.keepaliveIntervalMs = 600000;
    options.observeApplicationState = false;
    AppState state(std::move(options));
    QSignalSpy started(&state, &AppState::startupFinished);
    state.firstFrameDrawn();
    if (!QTest::qWaitFor([&]() { return !started.isEmpty() && link->port() != 0; }, kWaitMs)) {
        std::printf("the state did not start\n");
        return figures;
    }
    (void)QTest::qWaitFor([&]() { return state.history().writesIdle(); }, kWaitMs);
    malloc_trim(0);
    figures.growthMiB = double(residentKiB() - before) / 1024.0;

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, link->port());
    socket.waitForConnected(kWaitMs);
    int answered = 0;
    // The loop runs as the program's own does: QTest::qWaitFor sleeps 10 ms between its rounds of
    // events, which would measure its naps instead of the receiver.
    QEventLoop loop;
    const auto send = [&](const nlohmann::ordered_json& packet) {
        socket.write(QByteArray::fromStdString(packet.dump()) + '\n');
    };
    const auto sendText = [&](int i) {
        send({{"type", "message"},
              {"id", "bench-" + std::to_string(i)},
              {"kind", "text"},
              {"text", "An ordinary chat text of a few words, number " + std::to_string(i)},
              {"fileName", nullptr},
              {"bytes", nullptr},
              {"payloadBase64", nullptr},
              {"attachments", nlohmann::ordered_json::array()},
              {"timestamp", "2026-01-01T10:00:00.000"}});
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, [&]() {
        while (socket.canReadLine()) {
            if (!socket.readLine().contains("\"messageDecision\"")) {
                continue;
            }
            ++answered;
            if (oneByOne && answered < texts) {
                sendText(answered);
            }
        }
        if (answered >= texts) {
            loop.quit();
        }
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    send({{"type", "hello"}, {"peerId", kSender}, {"name", "Bench"}, {"platform", "windows"}});
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < (oneByOne ? 1 : texts); ++i) {
        sendText(i);
    }
    socket.flush();
    loop.exec();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    (void)QTest::qWaitFor([&]() { return state.history().writesIdle(); }, kWaitMs);
    QTest::qWait(50);
    if (answered < texts) {
        std::printf("only %d of %d texts were answered\n", answered, texts);
    }
    figures.textsPerSecond = texts / seconds;
    return figures;
}

// One history size, in this process: "figures <burst> <one by one> <file MiB> <growth MiB>".
int runOne(int texts, int history) {
    const RunFigures oneByOne = run(texts, history, true);
    const RunFigures burst = run(texts, history, false);
    std::printf("figures %.1f %.1f %.2f %.2f\n", burst.textsPerSecond, oneByOne.textsPerSecond, oneByOne.fileMiB,
                oneByOne.growthMiB);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 3 && QByteArray(argv[1]) == kChildFlag) {
        QGuiApplication app(argc, argv);
        return runOne(std::max(1, atoi(argv[2])), std::max(0, atoi(argv[3])));
    }
    QCoreApplication app(argc, argv);
    const int texts = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultTexts;
    const QStringList histories = QString::fromLatin1(argc > 2 ? argv[2] : kDefaultHistories).split(u',');
    std::printf("texts received and stored per run: %d (the state with its real link, no views)\n", texts);
    std::printf("%10s %10s %10s %14s %9s %14s %20s\n", "history", "file MiB", "RSS +MiB", "over empty MiB",
                "over/file", "burst texts/s", "one-by-one texts/s");
    double reference = 0;
    double emptyGrowth = -1;
    for (const QString& history : histories) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kChildFlag), QString::number(texts), history});
        child.waitForFinished(-1);
        const QByteArray out = child.readAllStandardOutput();
        const QList<QByteArray> words = out.mid(out.indexOf("figures ")).trimmed().split(' ');
        if (words.size() < 5) {
            std::printf("%10s failed: %s\n", qPrintable(history), out.constData());
            continue;
        }
        const double burst = words[1].toDouble();
        const double one = words[2].toDouble();
        const double file = words[3].toDouble();
        const double growth = words[4].toDouble();
        if (reference == 0) {
            reference = one;
        }
        if (emptyGrowth < 0) {
            emptyGrowth = growth; // the first row: the state without its history
        }
        const double over = growth - emptyGrowth;
        std::printf("%10s %10.1f %10.1f %14.1f %9s %14.0f %13.0f (%3.0f%%)\n", qPrintable(history), file, growth, over,
                    file > 0.5 ? qPrintable(QString::number(over / file, 'f', 2)) : "-", burst, one,
                    reference > 0 ? 100.0 * one / reference : 0.0);
    }
    std::printf("(one-by-one: each text sent after the decision on the one before, %% of the first row; memory "
                "over the first row's, against the file)\n");
    return 0;
}
