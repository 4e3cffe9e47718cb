// Start to first frame of the real program under a virtual X server, beside an empty Qt Quick
// window started the same way in the same run. Both run as a host of a throw-away LAN, so the
// program's discovery never reaches this machine's interfaces.
//
//   bench_first_frame PARLIO_BINARY [RUNS]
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

namespace {

constexpr const char* kMark = "first-frame";
constexpr int kDefaultRuns = 5;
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

// Milliseconds from start to the mark, or -1.
double timeToFirstFrame(LanSandbox& lan, const QString& program, const QStringList& arguments,
                        const QProcessEnvironment& env) {
    QElapsedTimer clock;
    clock.start();
    QProcess* process = lan.start(1, program, arguments, env);
    QByteArray out;
    while (clock.elapsed() < kFrameTimeoutMs && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(50);
        out += process->readAllStandardOutput();
        if (out.contains(kMark)) {
            const double ms = clock.nsecsElapsed() / 1e6;
            process->kill();
            process->waitForFinished(5000);
            return ms;
        }
    }
    process->kill();
    process->waitForFinished(5000);
    return -1;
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
        std::fprintf(stderr, "usage: %s PARLIO_BINARY [RUNS]\n", argv[0]);
        return 2;
    }
    const QString parlio = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : kDefaultRuns;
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
    env.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
    env.insert(QStringLiteral("USERPROFILE"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("PARLIO_MARK_FIRST_FRAME"), QStringLiteral("1"));
    lan.start(1, xvfb, {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")}, env);
    QThread::msleep(1000); // the X server is up well before this

    std::vector<double> program;
    std::vector<double> reference;
    // One warm-up of each, so both find the shared libraries in the page cache.
    timeToFirstFrame(lan, parlio, {}, env);
    timeToFirstFrame(lan, QCoreApplication::applicationFilePath(), {QStringLiteral("--empty-window")}, env);
    for (int i = 0; i < runs; ++i) {
        program.push_back(timeToFirstFrame(lan, parlio, {}, env));
        reference.push_back(timeToFirstFrame(lan, QCoreApplication::applicationFilePath(),
                                             {QStringLiteral("--empty-window")}, env));
    }
    std::printf("start to first frame, median of %d runs under Xvfb\n", runs);
    std::printf("  Parlio:                 %8.1f ms\n", median(program));
    std::printf("  empty Qt Quick window:  %8.1f ms\n", median(reference));
    return 0;
}
