// Hostile peers against one state (no views) with the real link service on loopback: probes from
// fresh addresses every 100 ms are timed while one peer trickles "fileResume" lines, one bursts
// texts, many addresses hold silent sockets, and many peers send huge unfinished "message" lines
// (from as many addresses, or from a few, linking again when cut).
// The attackers run in a process of their own, in a session of their own (as the scheduler sees a
// host elsewhere on the LAN), so their sending takes nothing of the program's share of the CPU.
// Each is printed beside the same probes with no attack, measured in the same run, with the
// longest event-loop stall, the CPU time of the process and of its event loop alone, and the
// process's resident memory: before the case, its own peak (the peak starts over for each case)
// and after it. Each pass of the loop is timed too: the longest, with the loop's CPU time and its
// wait for a CPU in it, and the count of passes over 50 / 100 ms. Cases can be picked by a word of
// their name. With --after=N each case is followed by N s of quiet, then the resident memory beside
// what the heap holds in use and free, the anonymous and file-backed memory, the largest mappings and
// the peers' records the state and the link service keep, once as left and once after a trim.
// --relink-seconds=N sets how long the relinking peers go on (20 s), and --fresh-ids makes every
// one of their hellos come under a new peer id and stable id, as any LAN host can.
//
//   bench_link_pressure [history=0] [--after=N] [--relink-seconds=N] [--fresh-ids] [word of a case name ...]
//   bench_link_pressure --attack <case> <port> <relink seconds> <fresh ids 0/1>   (the attackers' process)
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QList>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "receiving_program.h"
#include "state/history/message_history.h"
#include "utils/process_resources.h"

using Steady = std::chrono::steady_clock;

namespace {

constexpr int kWaitMs = 600000;
constexpr int kProbeEveryMs = 100;
constexpr int kProbeAnswerMs = 5000;
const char* const kSender = "od-windows-benchsender0001";
// Words of the case names to run; all cases when empty.
QList<QByteArray> g_picked;
int g_afterSeconds = 0;
int g_relinkSeconds = 20;
bool g_freshIds = false;
using BenchApplication = PassTimedApplication<QGuiApplication>;
BenchApplication* g_app = nullptr;

// A blocking socket from 127.0.0.<host> to the link port; -1 when it cannot connect.
int connectFrom(int host, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(host));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits up to `ms` for one "\n"-ended line.
bool readLine(int fd, int ms) {
    const auto end = Steady::now() + std::chrono::milliseconds(ms);
    char c = 0;
    while (Steady::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count());
        if (::poll(&p, 1, std::max(1, left)) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
    }
    return false;
}

std::string hello(const std::string& id, const std::string& stableId = {}) {
    const std::string stable = stableId.empty() ? std::string() : R"(","stableDeviceId":")" + stableId;
    return R"({"type":"hello","peerId":")" + id + stable + R"(","name":"Bench","platform":"windows"})" "\n";
}

std::string text(int i) {
    return R"({"type":"message","id":"bench-)" + std::to_string(i) +
           R"(","kind":"text","text":"An ordinary chat text of a few words","fileName":null,"bytes":null,)"
           R"("payloadBase64":null,"attachments":[],"timestamp":"2026-01-01T10:00:00.000"})" "\n";
}

// Probes from fresh addresses every 100 ms until stopped: how many got their answer, how many
// within a second, and the slowest answer.
class Prober {
public:
    Prober(quint16 port) : m_port(port) {}
    void start() {
        m_thread = std::thread([this] {
            int host = 0;
            while (!m_stop) {
                const auto began = Steady::now();
                const int fd = connectFrom(100 + (host++ % 100), m_port);
                bool answered = false;
                if (fd >= 0) {
                    answered = sendAll(fd, R"({"type":"hello","peerId":"od-windows-probe","probe":true})" "\n") &&
                               readLine(fd, kProbeAnswerMs);
                    ::close(fd);
                }
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - began).count();
                ++m_sent;
                if (answered) {
                    ++m_answered;
                    m_within += ms <= 1000 ? 1 : 0;
                    m_slowest = std::max<long long>(m_slowest, ms);
                }
                std::this_thread::sleep_until(began + std::chrono::milliseconds(kProbeEveryMs));
            }
        });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    QString summary() const {
        return QStringLiteral("probes answered %1 of %2 (%3 within 1 s), slowest %4 ms")
            .arg(m_answered.load())
            .arg(m_sent.load())
            .arg(m_within.load())
            .arg(m_slowest.load());
    }

private:
    quint16 m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_within{0};
    std::atomic<long long> m_slowest{0};
};

// Runs the event loop until `done` turns true (checked every 10 ms) or the wait ends.
void runUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(10);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// The state alone with its history, started.
struct Bench {
    ReceivingProgram program;
    VelmoraConnectionService* link;
    AppState* state;

    explicit Bench(int history) : program(QString::fromLatin1(kSender), history, false) {
        (void)program.start();
        link = &program.link();
        state = &program.state();
    }
    quint16 port() const { return program.port(); }
};

// What an attack counts (answers, links cut), handed back by the attackers' process.
struct Counts {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
};

using Attack = std::function<void(quint16 port, Counts& counts)>;

// Runs the attack `key` against `port` in a new process in a session of its own and waits for it;
// its counts come back on its standard output.
bool runAttackProcess(const char* key, quint16 port, Counts& counts) {
    int out[2];
    if (::pipe(out) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const std::string portText = std::to_string(port);
    const std::string relinkText = std::to_string(g_relinkSeconds);
    char fresh[] = {g_freshIds ? '1' : '0', '\0'};
    char self[] = "/proc/self/exe";
    char attackFlag[] = "--attack";
    char* const args[] = {self, attackFlag, const_cast<char*>(key), const_cast<char*>(portText.c_str()),
                          const_cast<char*>(relinkText.c_str()), fresh, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self, &actions, &attributes, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "attack %s failed\n", key);
        return false;
    }
    int first = 0;
    int second = 0;
    if (std::sscanf(said.c_str(), "counts %d %d", &first, &second) == 2) {
        counts.first = first;
        counts.second = second;
    }
    return true;
}

// Sums of /proc/self/smaps_rollup's "Anonymous:" and of file-backed resident memory, and the three
// largest mappings by resident size, in KiB.
QString mappingSummary() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    long rss = 0;
    long anonymous = 0;
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            const auto value = [&line] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong(); };
            if (line.startsWith("Rss:")) {
                rss = value();
            } else if (line.startsWith("Anonymous:")) {
                anonymous = value();
            }
        }
    }
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    std::vector<std::pair<long, QByteArray>> mappings;
    if (smaps.open(QIODevice::ReadOnly)) {
        QByteArray head;
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            if (!line.isEmpty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.indexOf('-') > 0 &&
                       line.indexOf('-') < line.indexOf(' ')) {
                head = line;
            } else if (line.startsWith("Rss:")) {
                mappings.emplace_back(line.mid(4).trimmed().split(' ').value(0).toLong(), head);
            }
        }
    }
    std::sort(mappings.begin(), mappings.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList largest;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, mappings.size()); ++i) {
        const QList<QByteArray> fields = mappings[i].second.simplified().split(' ');
        const QList<QByteArray> range = fields.value(0).split('-');
        const long sizeKiB = static_cast<long>((range.value(1).toULongLong(nullptr, 16) - range.value(0).toULongLong(nullptr, 16)) >> 10);
        largest.append(QStringLiteral("%1 of %2 MiB %3").arg(mappings[i].first / 1024).arg(sizeKiB / 1024)
                           .arg(fields.size() > 5 ? QString::fromLatin1(fields.value(5)) : QStringLiteral("anon")));
    }
    return QStringLiteral("rss %1 MiB (anonymous %2, file %3); largest: %4")
        .arg(rss / 1024)
        .arg(anonymous / 1024)
        .arg((rss - anonymous) / 1024)
        .arg(largest.join(QStringLiteral(", ")));
}

// The heap's own figures beside the mappings, and the peers' records kept.
QString heapSummary(Bench& bench) {
    const struct mallinfo2 heap = ::mallinfo2();
    const ContactsData& data = bench.state->contactsData();
    return QStringLiteral("heap in use %1 MiB, free in heap %2 MiB, own mappings %3 MiB (%4); %5; records: contacts %6, "
                          "link states %7, stable ids %8, known peers %9, conversations %10, link sockets %11 (lines held %12 MiB, parsed off the loop %13)")
        .arg(heap.uordblks >> 20)
        .arg(heap.fordblks >> 20)
        .arg(heap.hblkhd >> 20)
        .arg(heap.hblks)
        .arg(mappingSummary())
        .arg(data.contacts.size())
        .arg(data.linkStates.size())
        .arg(data.stableDeviceIds().size())
        .arg(data.knownPeers.size())
        .arg(data.conversationIds().size())
        .arg(bench.link->socketCountForTesting())
        .arg(bench.link->openLineBytesForTesting() >> 20)
        .arg(bench.link->offLoopParsesForTesting());
}

// One attack with probes and the stall probe around it; the attack `key` runs in a process of its
// own and `done` says on the loop when the attack's work is over.
void measure(const char* name, const char* key, Bench& bench, Counts& counts, const std::function<bool()>& done,
             const std::function<QString()>& extra = {}) {
    if (!g_picked.isEmpty() && std::none_of(g_picked.cbegin(), g_picked.cend(), [name](const QByteArray& word) {
            return QByteArray(name).contains(word);
        })) {
        return;
    }
    Prober prober(bench.port());
    LoopStallProbe stall;
    // Turns deferred, long lines parsed off the loop, KiB held in unfinished lines, sockets.
    LoopPassProbe passes([&bench] {
        return LoopPassProbe::Counters{bench.link->deferredTurnsForTesting(), bench.link->offLoopParsesForTesting(),
                                       static_cast<long long>(bench.link->openLineBytesForTesting() >> 10),
                                       bench.link->socketCountForTesting()};
    });
    g_app->setProbe(&passes);
    std::atomic<bool> attackDone{false};
    const long residentBefore = residentKiB();
    const bool peakOwn = resetPeak();
    const long peakBefore = peakOwn ? 0 : peakKiB();
    const long long cpuBefore = cpuMicros();
    const long long loopCpuBefore = threadCpuMicros();
    const auto began = Steady::now();
    stall.start();
    passes.start();
    prober.start();
    const quint16 port = bench.port();
    std::thread attacker([&] {
        runAttackProcess(key, port, counts);
        attackDone = true;
    });
    runUntil([&] { return attackDone && done(); });
    const auto seconds = std::chrono::duration<double>(Steady::now() - began).count();
    stall.stop();
    passes.stop();
    g_app->setProbe(nullptr);
    prober.stop();
    attacker.join();
    std::printf("%-34s %6.1f s, longest stall %5lld ms (loop cpu %5.1f, run queue %5.1f), cpu %5.1f s (loop %5.2f s), rss %4ld MiB, peak %s%5ld MiB, "
                "after %4ld MiB; %s%s\n",
                name, seconds, stall.longestMs(), stall.longestCpuMs(), stall.longestQueuedMs(), (cpuMicros() - cpuBefore) / 1e6,
                (threadCpuMicros() - loopCpuBefore) / 1e6, residentBefore / 1024,
                peakOwn ? "" : "+", (peakKiB() - peakBefore) / 1024, residentKiB() / 1024,
                qPrintable(prober.summary()), extra ? qPrintable(QStringLiteral("; ") + extra()) : "");
    std::printf("%-34s %s (load %s)\n", "", qPrintable(passes.summary()), qPrintable(loadAverage()));
    std::fflush(stdout);
    if (g_afterSeconds > 0) {
        // Every 5 s of the quiet, so memory that goes late shows apart from memory that stays.
        for (int waited = 0; waited < g_afterSeconds;) {
            const int step = std::min(5, g_afterSeconds - waited);
            const auto quietUntil = Steady::now() + std::chrono::seconds(step);
            runUntil([&] { return Steady::now() >= quietUntil; });
            waited += step;
            std::printf("%-34s %d s after: %s\n", "", waited, qPrintable(heapSummary(bench)));
        }
        ProcessResources::releaseFreedMemory();
        std::printf("%-34s after a trim: %s (load %s)\n", "", qPrintable(heapSummary(bench)),
                    qPrintable(loadAverage()));
        std::fflush(stdout);
    }
}

// One peer's burst of `size` texts; counts the answers it read.
void burst(quint16 port, int size, Counts& counts) {
    const int fd = connectFrom(3, port);
    sendAll(fd, hello(kSender));
    readLine(fd, kProbeAnswerMs);
    std::string all;
    for (int i = 0; i < size; ++i) {
        all += text(i);
    }
    std::thread reader([&] {
        while (counts.first < size && readLine(fd, 60000)) {
            ++counts.first;
        }
    });
    sendAll(fd, all);
    reader.join();
    ::close(fd);
}

// The attacks by key, each run in the attackers' process against the link port.
const std::vector<std::pair<std::string, Attack>>& attacks() {
    static const std::vector<std::pair<std::string, Attack>> all{
        {"quiet", [](quint16, Counts&) { std::this_thread::sleep_for(std::chrono::seconds(3)); }},
        // 45-byte lines for an unknown transfer at about 2,200 lines/s for 10 s.
        {"trickle",
         [](quint16 port, Counts&) {
             const int fd = connectFrom(2, port);
             sendAll(fd, hello("od-windows-trickle"));
             readLine(fd, kProbeAnswerMs);
             const std::string line = R"({"type":"fileResume","id":"x","offset":0})" "\n";
             const auto began = Steady::now();
             for (int i = 0; i < 22000; ++i) {
                 sendAll(fd, line);
                 std::this_thread::sleep_until(began + std::chrono::microseconds(455LL * i));
             }
             ::close(fd);
         }},
        {"burst5000", [](quint16 port, Counts& counts) { burst(port, 5000, counts); }},
        {"burst10000", [](quint16 port, Counts& counts) { burst(port, 10000, counts); }},
        // 10 addresses x 4 silent sockets, held for 5 s.
        {"silent",
         [](quint16 port, Counts&) {
             std::vector<int> held;
             for (int a = 0; a < 10; ++a) {
                 for (int i = 0; i < 4; ++i) {
                     held.push_back(connectFrom(10 + a, port));
                 }
             }
             std::this_thread::sleep_for(std::chrono::seconds(5));
             for (const int fd : held) {
                 ::close(fd);
             }
         }},
        // One message line of the largest size taken, holding short strings (tiny attachments).
        {"strings30",
         [](quint16 port, Counts&) {
             const int fd = connectFrom(4, port);
             sendAll(fd, hello("od-windows-strings"));
             readLine(fd, kProbeAnswerMs);
             std::string line = R"({"type":"message","id":"s","kind":"image","junk":[)";
             while (line.size() < (std::size_t{30} << 20)) {
                 line += R"("aaaaaaaaaa",)";
             }
             line += R"(""],"attachments":[)";
             for (int i = 0; i < 1000; ++i) {
                 line += R"({"name":"a.png","bytes":1},)";
             }
             line += R"({"name":"a.png","bytes":1}]})" "\n";
             sendAll(fd, line);
             std::this_thread::sleep_for(std::chrono::seconds(2));
             ::close(fd);
         }},
        // One 100 MiB "message" line of 8 million short strings, sent as fast as it is taken.
        {"strings100",
         [](quint16 port, Counts& counts) {
             const int fd = connectFrom(5, port);
             sendAll(fd, hello("od-windows-manystrings"));
             readLine(fd, kProbeAnswerMs);
             std::string piece;
             for (int i = 0; i < 80000; ++i) {
                 piece += R"("aaaaaaaaa",)";
             }
             bool open = sendAll(fd, R"({"type":"message","id":"m","kind":"text","text":"x","attachments":[)");
             for (int i = 0; open && i < 100; ++i) {
                 open = sendAll(fd, piece);
             }
             open = open && sendAll(fd, R"(""]})" "\n");
             counts.first = open ? 0 : 1;
             std::this_thread::sleep_for(std::chrono::seconds(1));
             ::close(fd);
         }},
        // 40 peers, each an unfinished 120 MiB "message" line.
        {"huge40",
         [](quint16 port, Counts& counts) {
             std::vector<std::thread> peers;
             for (int p = 0; p < 40; ++p) {
                 peers.emplace_back([&, p] {
                     const int fd = connectFrom(20 + p, port);
                     sendAll(fd, hello("od-windows-huge" + std::to_string(p)));
                     readLine(fd, kProbeAnswerMs);
                     std::string piece(1 << 20, 'a');
                     bool open = sendAll(fd, R"({"type":"message","id":"h","kind":"text","text":")");
                     for (int i = 0; open && i < 120; ++i) {
                         open = sendAll(fd, piece);
                     }
                     counts.first += open ? 0 : 1;
                     std::this_thread::sleep_for(std::chrono::seconds(1));
                     ::close(fd);
                 });
             }
             for (auto& peer : peers) {
                 peer.join();
             }
         }},
        // 5 addresses x 8 links, each an unfinished 120 MiB "message" line, linking again when cut,
        // for 20 s (or --relink-seconds); with --fresh-ids each hello under a new peer id.
        {"relink",
         [](quint16 port, Counts& counts) {
             const auto until = Steady::now() + std::chrono::seconds(g_relinkSeconds);
             std::vector<std::thread> peers;
             for (int p = 0; p < 40; ++p) {
                 peers.emplace_back([&, p] {
                     const std::string piece(1 << 20, 'a');
                     for (int n = 0; Steady::now() < until; ++n) {
                         const int fd = connectFrom(20 + p % 5, port);
                         if (fd < 0) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                             continue;
                         }
                         std::string id = "relink" + std::to_string(p);
                         if (g_freshIds) {
                             id += '-';
                             id += std::to_string(n);
                         }
                         ++counts.second;
                         bool open = sendAll(fd, g_freshIds ? hello("od-windows-" + id, "sd-windows-" + id)
                                                            : hello("od-windows-" + id)) &&
                                     readLine(fd, kProbeAnswerMs) &&
                                     sendAll(fd, R"({"type":"message","id":"h","kind":"text","text":")");
                         for (int i = 0; open && i < 120 && Steady::now() < until; ++i) {
                             open = sendAll(fd, piece);
                         }
                         counts.first += open ? 0 : 1;
                         ::close(fd);
                     }
                 });
             }
             for (auto& peer : peers) {
                 peer.join();
             }
         }},
    };
    return all;
}

int runAttack(const char* key, const char* portText, const char* relinkSeconds, const char* freshIds) {
    const quint16 port = static_cast<quint16>(std::atoi(portText));
    g_relinkSeconds = std::max(1, std::atoi(relinkSeconds));
    g_freshIds = std::strcmp(freshIds, "1") == 0;
    for (const auto& [name, attack] : attacks()) {
        if (name == key) {
            Counts counts;
            attack(port, counts);
            std::printf("counts %d %d\n", counts.first.load(), counts.second.load());
            return 0;
        }
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--attack") == 0) {
        return runAttack(argv[2], argv[3], argv[4], argv[5]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    g_app = &app;
    const int history = argc > 1 ? std::max(0, atoi(argv[1])) : 0;
    for (int i = 2; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--after=")) {
            g_afterSeconds = std::max(0, arg.mid(8).toInt());
        } else if (arg.startsWith("--relink-seconds=")) {
            g_relinkSeconds = std::max(1, arg.mid(17).toInt());
        } else if (arg == "--fresh-ids") {
            g_freshIds = true;
        } else {
            g_picked.append(arg);
        }
    }
    std::printf("state without views, real link on loopback, %d messages in the history; attackers in a "
                "process of their own\n",
                history);
    const auto always = [] { return true; };

    {
        Bench bench(history);
        Counts counts;
        measure("no attack (reference)", "quiet", bench, counts, always);
    }
    {
        Bench bench(history);
        Counts counts;
        measure("fileResume trickle, 2200 lines/s", "trickle", bench, counts, always);
    }
    for (const int size : {5000, 10000}) {
        Bench bench(history);
        Counts counts;
        const QByteArray name = "burst of " + QByteArray::number(size) + " texts";
        const std::string key = "burst" + std::to_string(size);
        measure(name.constData(), key.c_str(), bench, counts, [&] { return bench.state->history().writesIdle(); },
                [&] {
                    return QStringLiteral("answered %1 of %2, stored %3")
                        .arg(counts.first.load())
                        .arg(size)
                        .arg(bench.state->messagesFor(QString::fromLatin1(kSender)).size() - history);
                });
    }
    {
        Bench bench(history);
        Counts counts;
        measure("10 addresses x 4 silent sockets", "silent", bench, counts, always);
    }
    {
        Bench bench(history);
        Counts counts;
        measure("30 MiB line of short strings", "strings30", bench, counts, always);
    }
    {
        Bench bench(history);
        Counts counts;
        measure("100 MiB line of 8M short strings", "strings100", bench, counts, always,
                [&] { return QStringLiteral("link %1").arg(counts.first ? "cut" : "not cut"); });
    }
    {
        Bench bench(history);
        qsizetype openMost = 0;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout,
                         [&] { openMost = std::max(openMost, bench.link->openLineBytesForTesting()); });
        sample.start(5);
        Counts counts;
        measure("40 x 120 MiB unfinished messages", "huge40", bench, counts, always, [&] {
            return QStringLiteral("most held %1 MiB, links cut %2 of 40").arg(openMost >> 20).arg(counts.first.load());
        });
    }
    {
        Bench bench(history);
        Counts counts;
        measure("5 x 8 unfinished messages, relinking", "relink", bench, counts, always,
                [&] {
                    return QStringLiteral("links cut %1, hellos %2 (%3 s, %4)")
                        .arg(counts.first.load())
                        .arg(counts.second.load())
                        .arg(g_relinkSeconds)
                        .arg(g_freshIds ? "fresh ids" : "40 ids");
                });
    }
    return 0;
}
