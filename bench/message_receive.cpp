// Texts that one state receives and stores (every incoming text saves the history and is
// answered with a decision once saved), with a large history already held, beside the same run
// with an empty history. A raw client on loopback sends the texts and counts the answers.
//
//   bench_message_receive [texts=2000] [history=10000]
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "bench_state.h"
#include "state/history/message_history.h"
#include "support/fake_lan_services.h"

namespace {

constexpr int kDefaultTexts = 2000;
constexpr int kDefaultHistory = 10000;
constexpr int kWaitMs = 600000;
const char* const kSender = "od-windows-benchsender0001";

// Texts per second from the first write to the last decision: all sent at once, or each after
// the decision on the one before (every text then waits for its own save).
double run(int texts, int history, bool oneByOne) {
    QTemporaryDir dir;
    const QString dataFolder = dir.filePath(QStringLiteral("Parlio"));
    writeBenchHistory(dataFolder, history, QString::fromLatin1(kSender));
    FakeLanServices fakes;
    VelmoraConnectionService* link = nullptr;
    AppState::Options options;
    options.dataFolder = dataFolder;
    options.userHome = dir.filePath(QStringLiteral("home"));
    options.services = fakes.services();
    options.services.makeLink = loopbackLink(link);
    options.autoConnectIntervalMs = 600000;
    options.keepaliveIntervalMs = 600000;
    options.observeApplicationState = false;
    AppState state(std::move(options));
    QSignalSpy started(&state, &AppState::startupFinished);
    state.firstFrameDrawn();
    if (!QTest::qWaitFor([&]() { return !started.isEmpty() && link->port() != 0; }, kWaitMs)) {
        std::printf("the state did not start\n");
        return 0;
    }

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
    return texts / seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int texts = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultTexts;
    const int history = argc > 2 ? std::max(0, atoi(argv[2])) : kDefaultHistory;
    const double empty = run(texts, 0, false);
    const double full = run(texts, history, false);
    const double emptyOne = run(texts, 0, true);
    const double fullOne = run(texts, history, true);
    std::printf("texts received and stored: %d\n", texts);
    std::printf("all sent at once:\n");
    std::printf("  empty history:            %10.0f texts/s (reference)\n", empty);
    std::printf("  %6d messages in history: %10.0f texts/s (%.0f%% of the reference)\n", history, full,
                100.0 * full / empty);
    std::printf("each after the decision on the one before:\n");
    std::printf("  empty history:            %10.0f texts/s (reference)\n", emptyOne);
    std::printf("  %6d messages in history: %10.0f texts/s (%.0f%% of the reference)\n", history, fullOne,
                100.0 * fullOne / emptyOne);
    return 0;
}
