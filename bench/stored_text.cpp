// Stored text against its budget: one peer sends texts of M MiB to the receiving program, each
// after the answer to the one before, until one is refused. The program runs in a process of its
// own (the sender's buffers are not counted), with its views (the app window offscreen on the
// sender's conversation) or the state alone, on a history of N messages from that peer.
//
// Printed: the program's resident memory with an empty history (the reference, same run), and per
// history its memory after the start, the peak and the end of the flood, the texts kept and what
// they take on disk, against the budget of one peer plus twice the empty history's memory; each
// figure with the load of the machine then.
//
//   bench_stored_text [text MiB=30] [histories=0,100000] [views|alone]
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "receiving_program.h"
#include "state/history/long_text_store.h"
#include "state/history/message_history.h"
#include "state/transfers/text_budget.h"

namespace {

constexpr int kWaitMs = 900000;
constexpr int kMaxTexts = 64; // a budget that lets more than this through is broken anyway
const char* const kSender = "od-windows-benchsender0001";
const char* const kProgramFlag = "--program";

qint64 folderBytes(const QString& folder, int* files) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        total += QFileInfo(it.next()).size();
        ++*files;
    }
    return total;
}

// The receiving program: prints "port P" once started, then answers "report" with its memory and
// what it keeps, "reset" by starting its peak over, and ends on "quit".
int program(int argc, char** argv, int history, bool views) {
    QGuiApplication app(argc, argv);
    ReceivingProgram receiving(QString::fromLatin1(kSender), history, views);
    if (!receiving.start()) {
        std::printf("error the program did not start\n");
        return 1;
    }
    std::printf("port %d\n", int(receiving.port()));
    std::fflush(stdout);
    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&]() {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, static_cast<qsizetype>(got));
        for (qsizetype end; (end = input.indexOf('\n')) >= 0;) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "reset") {
                resetPeak();
                std::printf("reset\n");
            } else if (command == "report") {
                (void)QTest::qWaitFor([&]() { return receiving.state().history().writesIdle(); }, kWaitMs);
                int files = 0;
                const qint64 kept = folderBytes(receiving.dataFolder() + u'/' + QLatin1String(LongTextStore::kFolderName),
                                                &files);
                const qint64 json = QFileInfo(receiving.dataFolder() + QStringLiteral("/messages.json")).size();
                std::printf("report %ld %ld %d %lld %lld %s\n", residentKiB(), peakKiB(), files,
                            static_cast<long long>(kept), static_cast<long long>(json), qPrintable(loadAverage()));
            } else if (command == "quit") {
                QCoreApplication::quit();
            }
            std::fflush(stdout);
        }
    });
    return QCoreApplication::exec();
}

// The program in a process of its own, driven by lines.
class Program {
public:
    Program(int history, bool views) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QString::fromLatin1(kProgramFlag), QString::number(history),
                         QString::fromLatin1(views ? "views" : "alone")});
    }
    ~Program() {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The next line that starts with `word`, its other words.
    QList<QByteArray> await(const QByteArray& word) {
        for (;;) {
            while (m_process.canReadLine()) {
                QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
                if (words.value(0) == word) {
                    words.removeFirst();
                    return words;
                }
                if (words.value(0) == "error") {
                    return {};
                }
            }
            if (!m_process.waitForReadyRead(kWaitMs)) {
                return {};
            }
        }
    }
    void command(const char* line) { m_process.write(QByteArray(line) + '\n'); }

private:
    QProcess m_process;
};

struct Report {
    long residentKiB = 0;
    long peakKiB = 0;
    int files = 0;
    qint64 keptBytes = 0;
    qint64 jsonBytes = 0;
    QString load;
};

Report report(Program& program) {
    program.command("report");
    const QList<QByteArray> words = program.await("report");
    Report out;
    out.residentKiB = words.value(0).toLong();
    out.peakKiB = words.value(1).toLong();
    out.files = words.value(2).toInt();
    out.keptBytes = words.value(3).toLongLong();
    out.jsonBytes = words.value(4).toLongLong();
    out.load = QString::fromLatin1(words.value(5));
    return out;
}

double mib(double kib) {
    return kib / 1024;
}

// The text of one "message" packet, `chars` characters of words.
QByteArray textLine(int serial, qsizetype chars) {
    std::string text;
    text.reserve(static_cast<std::size_t>(chars));
    static const std::string words = "the quick brown fox jumps over the lazy dog 0123456789 ";
    while (static_cast<qsizetype>(text.size()) < chars) {
        text += words;
    }
    text.resize(static_cast<std::size_t>(chars));
    return QByteArray::fromStdString(textPacket("bench-" + std::to_string(serial), text).dump()) + '\n';
}

struct Flood {
    int accepted = 0;
    int sent = 0;
    bool refused = false;
    double seconds = 0;
};

// Sends texts one after the other, each once the one before was answered, until one is refused.
Flood flood(quint16 port, qsizetype chars) {
    Flood out;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kWaitMs)) {
        return out;
    }
    const auto write = [&](const QByteArray& bytes) {
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kWaitMs)) {
        }
    };
    write(QByteArray::fromStdString(
              nlohmann::ordered_json{{"type", "hello"}, {"peerId", kSender}, {"name", "Bench"}, {"platform", "windows"}}
                  .dump()) +
          '\n');
    QElapsedTimer timer;
    timer.start();
    while (out.sent < kMaxTexts && !out.refused) {
        const QByteArray line = textLine(++out.sent, chars);
        write(line);
        bool answered = false;
        while (!answered && socket.waitForReadyRead(kWaitMs)) {
            while (socket.canReadLine()) {
                const auto packet = nlohmann::json::parse(socket.readLine().toStdString(), nullptr, false);
                if (packet.is_object() && packet.value("type", "") == "messageDecision") {
                    answered = true;
                    if (packet.value("accepted", false)) {
                        ++out.accepted;
                    } else {
                        out.refused = true;
                    }
                }
            }
        }
        if (!answered) {
            break;
        }
    }
    out.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    if (argc > 3 && qstrcmp(argv[1], kProgramFlag) == 0) {
        return program(argc, argv, atoi(argv[2]), qstrcmp(argv[3], "views") == 0);
    }
    QCoreApplication app(argc, argv);
    const double textMiB = argc > 1 ? atof(argv[1]) : 30;
    const qsizetype chars = static_cast<qsizetype>(textMiB * 1024 * 1024);
    std::vector<int> histories;
    for (const QString& part : QString::fromLatin1(argc > 2 ? argv[2] : "0,100000").split(u',')) {
        histories.push_back(std::max(0, part.toInt()));
    }
    const bool views = !(argc > 3 && qstrcmp(argv[3], "alone") == 0);
    const double budgetMiB = static_cast<double>(TextBudget::kPerPeerBytes) / (1 << 20);
    std::printf("texts of %.1f MiB from one peer until refused, %s; budget of one peer %.0f MiB\n", textMiB,
                views ? "with the views" : "the state alone", budgetMiB);

    double emptyMiB = 0;
    {
        Program empty(0, views);
        if (empty.await("port").isEmpty()) {
            std::printf("the program did not start\n");
            return 1;
        }
        const Report started = report(empty);
        emptyMiB = mib(started.residentKiB);
        std::printf("empty history: resident %.1f MiB after the start (load %s)\n", emptyMiB, qPrintable(started.load));
    }
    const double limitMiB = budgetMiB + 2 * emptyMiB;
    bool within = true;
    for (const int history : histories) {
        Program program(history, views);
        const QList<QByteArray> port = program.await("port");
        if (port.isEmpty()) {
            std::printf("%d messages: the program did not start\n", history);
            return 1;
        }
        const Report started = report(program);
        program.command("reset");
        program.await("reset");
        const Flood sent = flood(static_cast<quint16>(port.value(0).toUInt()), chars);
        const Report ended = report(program);
        const double peakMiB = mib(std::max(ended.peakKiB, started.residentKiB));
        within = within && peakMiB <= limitMiB;
        std::printf("%d messages in the history:\n", history);
        std::printf("  after the start: resident %.1f MiB (load %s)\n", mib(started.residentKiB),
                    qPrintable(started.load));
        std::printf("  %d of %d texts kept before the refusal%s, %.1f s; peak %.1f MiB, resident at the end %.1f MiB "
                    "(load %s)\n",
                    sent.accepted, sent.sent, sent.refused ? "" : " (none refused)", sent.seconds, peakMiB,
                    mib(ended.residentKiB), qPrintable(ended.load));
        std::printf("  on disk: %d kept texts of %.1f MiB, messages.json %.2f MiB\n", ended.files,
                    static_cast<double>(ended.keptBytes) / (1 << 20), static_cast<double>(ended.jsonBytes) / (1 << 20));
        std::printf("  peak against the budget plus twice the empty history's memory: %.1f of %.1f MiB (%.2f)\n",
                    peakMiB, limitMiB, peakMiB / limitMiB);
        std::fflush(stdout);
    }
    std::printf(within ? "within the limit\n" : "OVER the limit\n");
    return within ? 0 : 2;
}
