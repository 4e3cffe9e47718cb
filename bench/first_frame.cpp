// Start to first frame of the real program under a virtual X server, beside an empty Qt Quick
// window started the same way in the same run (the two interleaved), and how long after its first
// frame the program draws the first frame that shows the home shell (the splash's 700 ms minimum
// included), for each history size. Both run as a host of a throw-away LAN, so the program's
// discovery never reaches this machine's interfaces.
//
//   bench_first_frame PARLIO_BINARY [RUNS=5] [MESSAGES=0,100000]
//
// The program starts on a history of MESSAGES texts and files over twelve conversations.
#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "support/lan_sandbox.h"
#include "support/program_data.h"

namespace {

constexpr const char* kMark = "first-frame";
constexpr const char* kHomeMark = "home-shown";
constexpr int kDefaultRuns = 5;
constexpr const char* kDefaultMessages = "0,100000";
constexpr int kConversations = 12;
constexpr int kFrameTimeoutMs = 20000;

// The reference: an empty Quick window that says when its first frame is drawn.
int emptyWindow(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setContent(QUrl(), nullptr, new QQuickItem());
    view.resize(1280, 720);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, []() {
        static bool once = false;
        if (!once) {
            once = true;
            std::fputs("first-frame\n", stdout);
            std::fflush(stdout);
        }
    }, Qt::QueuedConnection);
    view.show();
    return app.exec();
}

// Milliseconds from start to the first frame and, when asked, to the home shell's; -1 when a
// mark did not come.
struct StartTimes {
    double firstFrame = -1;
    double home = -1;
};

StartTimes timeStart(LanSandbox& lan, const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& env, bool untilHome) {
    StartTimes times;
    QElapsedTimer clock;
    clock.start();
    QProcess* process = lan.start(1, program, arguments, env);
    QByteArray out;
    while (clock.elapsed() < kFrameTimeoutMs && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(5);
        out += process->readAllStandardOutput();
        const double ms = clock.nsecsElapsed() / 1e6;
        if (times.firstFrame < 0 && out.contains(kMark)) {
            times.firstFrame = ms;
        }
        if (times.home < 0 && out.contains(kHomeMark)) {
            times.home = ms;
        }
        if (times.firstFrame >= 0 && (!untilHome || times.home >= 0)) {
            break;
        }
    }
    process->kill();
    process->waitForFinished(5000);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && QByteArray(argv[1]) == "--empty-window") {
        return emptyWindow(argc, argv);
    }
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PARLIO_BINARY [RUNS] [MESSAGES,...]\n", argv[0]);
        return 2;
    }
    const QString parlio = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : kDefaultRuns;
    std::vector<int> sizes;
    for (const QByteArray& size : QByteArray(argc > 3 ? argv[3] : kDefaultMessages).split(',')) {
        sizes.push_back(std::max(0, size.toInt()));
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (!LanSandbox::available() || xvfb.isEmpty()) {
        std::fprintf(stderr, "needs root for network namespaces and Xvfb\n");
        return 2;
    }
    LanSandbox lan(1);
    if (!lan.isUp()) {
        std::fprintf(stderr, "sandbox: %s\n", qPrintable(lan.error()));
        return 2;
    }
    QTemporaryDir home;
    const QString display = QStringLiteral(":%1").arg(100 + QCoreApplication::applicationPid() % 800);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("USERPROFILE"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("PARLIO_MARK_FIRST_FRAME"), QStringLiteral("1"));
    QStringList peers;
    for (int i = 0; i < kConversations; ++i) {
        peers << QStringLiteral("od-windows-%1").arg(10000000 + i);
    }
    // One application-data folder per history size.
    std::vector<QProcessEnvironment> envs;
    for (const int messages : sizes) {
        const QString appData = home.filePath(QStringLiteral("appdata-%1").arg(messages));
        if (messages > 0 && !ProgramData::writeHistory(appData + QStringLiteral("/Parlio"), messages, peers)) {
            std::fprintf(stderr, "cannot write the history\n");
            return 2;
        }
        QProcessEnvironment sized = env;
        sized.insert(QStringLiteral("APPDATA"), appData);
        envs.push_back(sized);
    }
    lan.start(1, xvfb, {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")}, env);
    QThread::msleep(1000); // the X server is up well before this

    std::vector<std::vector<double>> program(sizes.size());
    std::vector<std::vector<double>> homeAfter(sizes.size());
    std::vector<double> reference;
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList empty{QStringLiteral("--empty-window")};
    // One warm-up of each, so both find the shared libraries in the page cache.
    timeStart(lan, parlio, {}, envs.front(), true);
    timeStart(lan, self, empty, env, false);
    for (int i = 0; i < runs; ++i) {
        std::printf("  run %2d:", i + 1);
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            const StartTimes times = timeStart(lan, parlio, {}, envs[s], true);
            program[s].push_back(times.firstFrame);
            homeAfter[s].push_back(times.home >= 0 && times.firstFrame >= 0 ? times.home - times.firstFrame : -1);
            std::printf(" %d messages: first frame %7.1f ms, home shell %7.1f ms after it;", sizes[s],
                        program[s].back(), homeAfter[s].back());
        }
        reference.push_back(timeStart(lan, self, empty, env, false).firstFrame);
        std::printf(" empty window %7.1f ms\n", reference.back());
    }
    const double referenceMs = median(reference);
    std::printf("median of %d interleaved runs under Xvfb\n", runs);
    std::printf("  empty Qt Quick window, start to first frame:  %8.1f ms\n", referenceMs);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        const double programMs = median(program[s]);
        std::printf("  Parlio, %6d messages: start to first frame %8.1f ms (%.2f x the empty window), "
                    "home shell %8.1f ms after the first frame (splash 700 ms)\n",
                    sizes[s], programMs, referenceMs > 0 ? programMs / referenceMs : 0.0, median(homeAfter[s]));
    }
    return 0;
}
