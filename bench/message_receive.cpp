// Texts that the receiving program stores and answers (every incoming text is saved and answered
// with a decision once saved), with 0, 10,000 and 100,000 messages already in the history, with
// its views (the app window offscreen on the chats page of that conversation) and, as the
// reference measured in the same run, the state alone. A raw client on loopback sends the texts
// and counts the answers.
//
// Printed per history: a burst of N texts written at once (texts per second, wall time and
// main-thread CPU per text, the longest stall of the event loop while it is handled); one text of
// M MiB without spaces (time to its decision, longest stall); and K texts each sent after the
// decision on the one before; then one text with the history at rest, one as the history starts to
// be written whole (a fold of its journal) and one while that write runs.
//
//   bench_message_receive [texts=5000] [histories=0,10000,100000] [long text MiB=20] [one by one=1000] [alone]
//
// With "alone" only the state without views is measured. With BENCH_PHASE_PAUSE_S=N set, the
// one-by-one phase prints the process id and waits N seconds before it starts (time for a profiler
// to attach), and prints a line when it ends.
#include <QAbstractEventDispatcher>
#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHostAddress>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "receiving_program.h"
#include "state/history/message_history.h"

namespace {

constexpr int kWaitMs = 900000;
const char* const kSender = "od-windows-benchsender0001";

// What the loop did while texts came one by one: passes of the event loop (the stall probe's 1 ms
// timer wakes it too), timer events,
// events delivered at all, frames drawn, and the change signals of the window's list models.
struct LoopCounts {
    long long passes = 0;
    long long timerEvents = 0;
    long long events = 0;
    long long frames = 0;
    long long rowsInserted = 0;
    long long dataChanged = 0;
    long long resets = 0;   // modelReset and layoutChanged
    int wholeWrites = 0;    // of the history file (folds of the journal)
    long long threadCpuUs = 0; // the loop's own CPU time
    long long processCpuUs = 0;
};

class LoopCounter final : public QObject {
public:
    // Events for `ignored` (the bench's own stall probe) are not counted.
    LoopCounter(QQuickWindow* window, const QObject* ignored, std::function<int()> wholeWrites)
        : m_ignored(ignored), m_wholeWrites(std::move(wholeWrites)) {
        m_connections.push_back(connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                        this, [this] { ++m_counts.passes; }));
        if (window) {
            m_connections.push_back(
                connect(window, &QQuickWindow::frameSwapped, this, [this] { ++m_counts.frames; }, Qt::DirectConnection));
            for (QAbstractItemModel* model : window->findChildren<QAbstractItemModel*>()) {
                watch(model);
            }
            if (QObject* content = window->contentItem()) {
                for (QObject* item : content->findChildren<QObject*>()) {
                    if (auto* model = qobject_cast<QAbstractItemModel*>(item->property("model").value<QObject*>())) {
                        watch(model);
                    }
                }
            }
        }
        qApp->installEventFilter(this);
        m_threadAtStart = threadCpuMicros();
        m_processAtStart = cpuMicros();
        m_wholeWritesAtStart = m_wholeWrites();
    }
    ~LoopCounter() override {
        qApp->removeEventFilter(this);
        for (const auto& c : m_connections) {
            disconnect(c);
        }
    }
    LoopCounts counts() const {
        LoopCounts out = m_counts;
        out.threadCpuUs = threadCpuMicros() - m_threadAtStart;
        out.processCpuUs = cpuMicros() - m_processAtStart;
        out.wholeWrites = m_wholeWrites() - m_wholeWritesAtStart;
        return out;
    }
    int models() const { return static_cast<int>(m_watched.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_ignored) {
            return false;
        }
        ++m_counts.events;
        if (event->type() == QEvent::Timer) {
            ++m_counts.timerEvents;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QAbstractItemModel* model) {
        if (!m_watched.insert(model).second) {
            return;
        }
        m_connections.push_back(connect(model, &QAbstractItemModel::rowsInserted, this, [this] { ++m_counts.rowsInserted; }));
        m_connections.push_back(connect(model, &QAbstractItemModel::dataChanged, this, [this] { ++m_counts.dataChanged; }));
        m_connections.push_back(connect(model, &QAbstractItemModel::modelReset, this, [this] { ++m_counts.resets; }));
        m_connections.push_back(connect(model, &QAbstractItemModel::layoutChanged, this, [this] { ++m_counts.resets; }));
    }

    LoopCounts m_counts;
    std::set<QAbstractItemModel*> m_watched;
    const QObject* m_ignored = nullptr;
    std::function<int()> m_wholeWrites;
    int m_wholeWritesAtStart = 0;
    std::vector<QMetaObject::Connection> m_connections;
    long long m_threadAtStart = 0;
    long long m_processAtStart = 0;
};

struct Figures {
    int answered = 0;
    double seconds = 0;
    double cpuMs = 0;
    qint64 stallMs = 0;
    LoopCounts loop;
};

enum class Sending { burst, oneByOne, longText };

// Sends `texts` texts (or one long one) to the program and waits for every decision.
Figures send(ReceivingProgram& program, int texts, Sending how, qsizetype longChars = 0,
             const std::function<void()>& beforeTimed = {}) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, program.port());
    socket.waitForConnected(kWaitMs);
    Figures out;
    // The loop runs as the program's own does: QTest::qWaitFor sleeps between its rounds.
    QEventLoop loop;
    const auto write = [&](const nlohmann::ordered_json& packet) {
        socket.write(QByteArray::fromStdString(packet.dump()) + '\n');
    };
    static int serial = 0;
    const auto sendText = [&](const std::string& text) {
        write(textPacket("bench-" + std::to_string(++serial), text));
    };
    const auto ordinary = [](int i) { return "An ordinary chat text of a few words, number " + std::to_string(i); };
    QObject::connect(&socket, &QTcpSocket::readyRead, [&]() {
        while (socket.canReadLine()) {
            if (!socket.readLine().contains("\"messageDecision\"")) {
                continue;
            }
            ++out.answered;
            if (how == Sending::oneByOne && out.answered < texts) {
                sendText(ordinary(out.answered));
            }
        }
        if (out.answered >= texts) {
            loop.quit();
        }
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    write({{"type", "hello"}, {"peerId", kSender}, {"name", "Bench"}, {"platform", "windows"}});
    socket.flush();
    QTest::qWait(300); // the hello is read and the link known before anything is timed
    // The long text's line is built before the clock starts and written by a thread of its own, so
    // neither its building nor its copy into the client socket's buffer is counted on the loop.
    QByteArray longLine;
    if (how == Sending::longText) {
        const std::string longText(static_cast<std::size_t>(longChars), 'x');
        longLine = QByteArray::fromStdString(nlohmann::ordered_json{{"type", "message"},
                                                                    {"id", "bench-long-" + std::to_string(++serial)},
                                                                    {"kind", "text"},
                                                                    {"text", longText},
                                                                    {"fileName", nullptr},
                                                                    {"bytes", nullptr},
                                                                    {"payloadBase64", nullptr},
                                                                    {"attachments", nlohmann::ordered_json::array()},
                                                                    {"timestamp", "2026-01-01T10:00:00.000"}}
                                                 .dump()) +
                   '\n';
    }
    if (beforeTimed) {
        beforeTimed();
    }
    std::thread writer;
    LoopStallProbe probe;
    probe.start();
    QElapsedTimer timer;
    timer.start();
    const long long cpuAtStart = cpuMicros();
    std::unique_ptr<LoopCounter> counter;
    if (how == Sending::oneByOne) {
        counter = std::make_unique<LoopCounter>(program.window(), probe.timer(),
                                                [&program] { return program.state().history().writesDone(); });
    }
    if (how == Sending::longText) {
        writer = std::thread([fd = static_cast<int>(socket.socketDescriptor()), &longLine] {
            for (qsizetype sent = 0; sent < longLine.size();) {
                const ssize_t n = ::send(fd, longLine.constData() + sent, static_cast<size_t>(longLine.size() - sent),
                                         MSG_NOSIGNAL);
                if (n > 0) {
                    sent += n;
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd wait{fd, POLLOUT, 0};
                    (void)::poll(&wait, 1, 100);
                } else {
                    return;
                }
            }
        });
    } else {
        for (int i = 0; i < (how == Sending::burst ? texts : 1); ++i) {
            sendText(ordinary(i));
        }
    }
    loop.exec();
    if (counter) {
        out.loop = counter->counts();
        counter.reset();
    }
    if (writer.joinable()) {
        writer.join();
    }
    out.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    out.cpuMs = static_cast<double>(cpuMicros() - cpuAtStart) / 1000.0;
    out.stallMs = probe.longestMs();
    probe.stop();
    (void)QTest::qWaitFor([&]() { return program.state().history().writesIdle(); }, kWaitMs);
    if (out.answered < texts) {
        std::printf("  (only %d of %d texts were answered)\n", out.answered, texts);
    }
    return out;
}

struct Run {
    Figures burst;
    Figures longText;
    Figures oneByOne;
    Figures single;     // one more text, the history at rest
    Figures foldStart;  // one more text as the history starts to be written whole
    Figures duringFold; // one more text while the history is written whole
};

// How long a fold has run when the text comes: past the start of its worker.
constexpr int kFoldHeadStartMs = 100;

Run measure(int history, bool views, int texts, qsizetype longChars, int oneByOne) {
    Run run;
    {
        ReceivingProgram program(QString::fromLatin1(kSender), history, views);
        if (!program.start()) {
            std::printf("the program did not start\n");
            return run;
        }
        run.burst = send(program, texts, Sending::burst);
    }
    {
        ReceivingProgram program(QString::fromLatin1(kSender), history, views);
        if (program.start() && longChars > 0) {
            run.longText = send(program, 1, Sending::longText, longChars);
        }
    }
    if (oneByOne > 0) {
        ReceivingProgram program(QString::fromLatin1(kSender), history, views);
        if (program.start()) {
            const int pauseS = qEnvironmentVariableIntValue("BENCH_PHASE_PAUSE_S");
            if (pauseS > 0) {
                std::printf("  one by one begins in %d s: pid %lld, history %d, %s\n", pauseS,
                            static_cast<long long>(QCoreApplication::applicationPid()), history,
                            views ? "views" : "no views");
                std::fflush(stdout);
                std::this_thread::sleep_for(std::chrono::seconds(pauseS));
            }
            run.oneByOne = send(program, oneByOne, Sending::oneByOne);
            if (pauseS > 0) {
                std::printf("  one by one ended\n");
                std::fflush(stdout);
            }
            run.single = send(program, 1, Sending::burst);
            run.foldStart = send(program, 1, Sending::burst, 0, [&program] { program.state().history().requestSave(); });
            run.duringFold = send(program, 1, Sending::burst, 0, [&program] {
                program.state().history().requestSave();
                QTest::qWait(kFoldHeadStartMs);
            });
        }
    }
    return run;
}

void print(const char* label, const Run& run, int texts, int oneByOne) {
    const Figures& b = run.burst;
    std::printf("  %-9s burst: %7.0f texts/s, %6.3f ms wall and %6.3f ms CPU per text, longest stall %5lld ms\n",
                label, b.seconds > 0 ? texts / b.seconds : 0, b.seconds * 1000 / texts, b.cpuMs / texts,
                static_cast<long long>(b.stallMs));
    if (run.longText.seconds > 0) {
        std::printf("  %-9s long text: decided after %8.3f s, longest stall %5lld ms\n", label, run.longText.seconds,
                    static_cast<long long>(run.longText.stallMs));
    }
    if (run.oneByOne.seconds > 0) {
        std::printf("  %-9s one by one: %7.1f texts/s\n", label, oneByOne / run.oneByOne.seconds);
        const LoopCounts& c = run.oneByOne.loop;
        const double n = oneByOne;
        std::printf("  %-9s   per text: %.2f loop passes, %.2f timer events, %.1f events, %.3f frames, %.3f rows "
                    "inserted, %.3f dataChanged, %.3f resets; CPU %.3f ms on the loop, %.3f ms in all; %d whole "
                    "writes of the history in the phase\n",
                    label, c.passes / n, c.timerEvents / n, c.events / n, c.frames / n, c.rowsInserted / n,
                    c.dataChanged / n, c.resets / n, c.threadCpuUs / n / 1000, c.processCpuUs / n / 1000, c.wholeWrites);
        std::printf("  %-9s one text: decided after %7.1f ms, longest stall %4lld ms; as the history starts to be "
                    "written whole: %7.1f ms, longest stall %4lld ms; %d ms into that write: %7.1f ms, longest stall "
                    "%4lld ms\n",
                    label, run.single.seconds * 1000, static_cast<long long>(run.single.stallMs),
                    run.foldStart.seconds * 1000, static_cast<long long>(run.foldStart.stallMs), kFoldHeadStartMs,
                    run.duringFold.seconds * 1000, static_cast<long long>(run.duringFold.stallMs));
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const int texts = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    std::vector<int> histories;
    for (const QString& part : QString::fromLatin1(argc > 2 ? argv[2] : "0,10000,100000").split(QLatin1Char(','))) {
        histories.push_back(std::max(0, part.toInt()));
    }
    const double longMiB = argc > 3 ? atof(argv[3]) : 20;
    const qsizetype longChars = static_cast<qsizetype>(longMiB * 1024 * 1024);
    const int oneByOne = argc > 4 ? std::max(0, atoi(argv[4])) : 1000;
    const bool withWindow = !(argc > 5 && qstrcmp(argv[5], "alone") == 0);
    std::printf("%d texts in a burst, one text of %.1f MiB without spaces, %d texts one by one\n", texts, longMiB,
                oneByOne);
    std::vector<Run> withViews;
    std::vector<Run> alone;
    for (const int history : histories) {
        std::printf("%d messages in the history:\n", history);
        alone.push_back(measure(history, false, texts, longChars, oneByOne));
        print("no views", alone.back(), texts, oneByOne);
        withViews.push_back(withWindow ? measure(history, true, texts, longChars, oneByOne) : Run{});
        if (withWindow) {
            print("views", withViews.back(), texts, oneByOne);
        }
        std::fflush(stdout);
    }
    std::printf("against the empty history (burst: per-text wall time; one by one: texts per second):\n");
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    for (std::size_t i = 0; i < histories.size(); ++i) {
        const auto rate = [&](const Run& run) { return run.oneByOne.seconds > 0 ? oneByOne / run.oneByOne.seconds : 0; };
        std::printf("  %6d messages: burst %.2f with views, %.2f without (views / no views %.2f); "
                    "one by one %.2f with views, %.2f without\n",
                    histories[i], ratio(withViews[i].burst.seconds, withViews.front().burst.seconds),
                    ratio(alone[i].burst.seconds, alone.front().burst.seconds),
                    ratio(withViews[i].burst.seconds, alone[i].burst.seconds),
                    ratio(rate(withViews[i]), rate(withViews.front())), ratio(rate(alone[i]), rate(alone.front())));
    }
    return 0;
}
