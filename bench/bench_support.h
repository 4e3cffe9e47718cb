#pragma once

// Small pieces the benchmark programs share.

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

// One "Vm...:" figure of this process's status in KiB; -1 when it cannot be read.
inline long statusKiB(const QByteArray& key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Peak resident memory of this process in KiB (VmHWM); -1 when it cannot be read.
inline long peakKiB() {
    return statusKiB("VmHWM:");
}

// Resident memory of this process now, in KiB (VmRSS).
inline long residentKiB() {
    return statusKiB("VmRSS:");
}

// Starts the peak over from the memory resident now (Linux 4.0 and later), so each case of a
// bench reports its own peak; false when the system does not allow it.
inline bool resetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The load average of the last minute, as uptime gives it first.
inline QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 0) : QString();
}

// CPU time (user and system) this process (or `who`) has used so far, in microseconds.
inline long long cpuMicros(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    const auto micros = [](const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The calling thread's CPU time alone (the event loop's, when called there).
inline long long threadCpuMicros() {
    return cpuMicros(RUSAGE_THREAD);
}

// The calling thread's CPU time so far, in ns.
inline std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The calling thread's time on the scheduler's run queue so far (runnable, waiting for a CPU: the
// second figure of its schedstat), in ns, read from `schedstat` (/proc/thread-self/schedstat,
// opened on that thread); 0 when it cannot be read.
inline std::int64_t runQueueNs(int schedstat) {
    char text[96];
    const ssize_t n = schedstat < 0 ? -1 : ::pread(schedstat, text, sizeof text - 1, 0);
    if (n <= 0) {
        return 0;
    }
    text[n] = 0;
    long long onCpu = 0;
    long long queued = 0;
    return std::sscanf(text, "%lld %lld", &onCpu, &queued) == 2 ? queued : 0;
}

inline int openThreadSchedstat() {
    return ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
}

// A 1 ms timer on the event loop: the longest gap between its ticks is the longest stall. Of that
// gap it also keeps the loop thread's CPU time and its time on the run queue.
class LoopStallProbe final {
public:
    LoopStallProbe() : m_schedstat(openThreadSchedstat()) {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 ms = m_sinceTick.restart();
            const std::int64_t cpu = threadCpuNs();
            const std::int64_t queued = runQueueNs(m_schedstat);
            if (ms > m_longestMs) {
                m_longestMs = ms;
                m_longestCpuMs = double(cpu - m_tickCpuNs) / 1e6;
                m_longestQueuedMs = double(queued - m_tickQueuedNs) / 1e6;
            }
            m_tickCpuNs = cpu;
            m_tickQueuedNs = queued;
        });
    }
    ~LoopStallProbe() {
        if (m_schedstat >= 0) {
            ::close(m_schedstat);
        }
    }
    LoopStallProbe(const LoopStallProbe&) = delete;
    LoopStallProbe& operator=(const LoopStallProbe&) = delete;
    void start() {
        m_longestMs = 0;
        m_longestCpuMs = m_longestQueuedMs = 0;
        m_tickCpuNs = threadCpuNs();
        m_tickQueuedNs = runQueueNs(m_schedstat);
        m_sinceTick.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 longestMs() const { return m_longestMs; }
    const QObject* timer() const { return &m_timer; }
    // The loop thread's CPU time, and its time waiting for a CPU, inside the longest gap.
    double longestCpuMs() const { return m_longestCpuMs; }
    double longestQueuedMs() const { return m_longestQueuedMs; }

private:
    int m_schedstat;
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestMs = 0;
    double m_longestCpuMs = 0;
    double m_longestQueuedMs = 0;
    std::int64_t m_tickCpuNs = 0;
    std::int64_t m_tickQueuedNs = 0;
};

// Each pass of the event loop timed, from the first event it delivers to the loop's next wait for
// events, with the loop thread's own CPU time in it and its time runnable but off the CPU (the
// scheduler's run queue, from /proc): a long pass is work, waiting for the CPU, or neither (asleep
// on a lock, a page fault). The passes over 50 ms are also summed up that way. The longest pass also keeps the event in it that took longest (its
// receiver's class and its type), how long the thread waited for the CPU between its wake-up and
// that pass, and what a sampler of the program's own counters moved by in it.
// The application calls eventStarts/eventEnds around every event it delivers outside another
// (PassTimedApplication does); the probe follows the dispatcher's aboutToBlock for the ends of passes.
class LoopPassProbe final {
public:
    using Counters = std::array<long long, 4>;
    struct Pass {
        double startS = 0; // on the steady clock (CLOCK_MONOTONIC), to find the pass in a profile
        double wallMs = 0;
        double cpuMs = 0;
        double queuedMs = 0;       // runnable, waiting for a CPU
        double queuedBeforeMs = 0; // the same, between the loop's last wait and this pass
        double longestEventMs = 0;
        QByteArray longestEvent;   // "<receiver class>/<event type>"
        int events = 0;
        Counters counters{};       // what the sampler's counters moved by in this pass
    };

    explicit LoopPassProbe(std::function<Counters()> sampler = {})
        : m_sampler(std::move(sampler)), m_schedstat(openThreadSchedstat()) {}
    ~LoopPassProbe() {
        stop();
        if (m_schedstat >= 0) {
            ::close(m_schedstat);
        }
    }
    LoopPassProbe(const LoopPassProbe&) = delete;
    LoopPassProbe& operator=(const LoopPassProbe&) = delete;

    // On the event loop's thread.
    void start() {
        m_longest = Pass{};
        m_long = Pass{};
        m_passes = m_over50 = m_over100 = 0;
        m_open = false;
        m_running = true;
        m_lastQueuedNs = queuedNs();
        m_blocking = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                      [this] { endPass(); });
    }
    void stop() {
        if (m_running) {
            QObject::disconnect(m_blocking);
            m_running = false;
            m_open = false;
        }
    }
    void eventStarts(const QObject* receiver, const QEvent* event) {
        if (!m_running) {
            return;
        }
        const std::int64_t now = steadyNs();
        if (!m_open) {
            m_open = true;
            m_pass = Pass{};
            m_passStartNs = now;
            m_passCpuNs = cpuNs();
            const std::int64_t queued = queuedNs();
            m_pass.queuedBeforeMs = double(queued - m_lastQueuedNs) / 1e6;
            m_passQueuedNs = queued;
            m_passCounters = m_sampler ? m_sampler() : Counters{};
        }
        m_eventStartNs = now;
        // The receiver may be gone after its event: its class's name (static) is read now.
        m_eventClass = receiver != nullptr ? receiver->metaObject()->className() : "";
        m_eventType = event->type();
    }
    void eventEnds() {
        if (!m_running || !m_open) {
            return;
        }
        ++m_pass.events;
        const double ms = double(steadyNs() - m_eventStartNs) / 1e6;
        if (ms > m_pass.longestEventMs) {
            m_pass.longestEventMs = ms;
            m_pass.longestEvent = QByteArray(m_eventClass) + '/' + QByteArray::number(int(m_eventType));
        }
    }

    const Pass& longest() const { return m_longest; }
    int passes() const { return m_passes; }
    int over50() const { return m_over50; }
    int over100() const { return m_over100; }

    QString summary() const {
        QString moved;
        for (const long long c : m_longest.counters) {
            moved += (moved.isEmpty() ? QString() : QStringLiteral("/")) + QString::number(c);
        }
        return QStringLiteral("longest pass %1 ms (cpu %2, run queue %3, %4 before it; %5 events, longest %6 %7 ms; "
                              "counters %8; at %12 s), passes %9, over 50 ms %10 (%13 ms: cpu %14, run queue %15, "
                              "neither %16), over 100 ms %11")
            .arg(m_longest.wallMs, 0, 'f', 1)
            .arg(m_longest.cpuMs, 0, 'f', 1)
            .arg(m_longest.queuedMs, 0, 'f', 1)
            .arg(m_longest.queuedBeforeMs, 0, 'f', 1)
            .arg(m_longest.events)
            .arg(QString::fromLatin1(m_longest.longestEvent))
            .arg(m_longest.longestEventMs, 0, 'f', 1)
            .arg(moved)
            .arg(m_passes)
            .arg(m_over50)
            .arg(m_over100)
            .arg(m_longest.startS, 0, 'f', 3)
            .arg(m_long.wallMs, 0, 'f', 0)
            .arg(m_long.cpuMs, 0, 'f', 0)
            .arg(m_long.queuedMs, 0, 'f', 0)
            .arg(m_long.wallMs - m_long.cpuMs - m_long.queuedMs, 0, 'f', 0);
    }

private:
    static std::int64_t steadyNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static std::int64_t cpuNs() { return threadCpuNs(); }
    std::int64_t queuedNs() const { return runQueueNs(m_schedstat); }
    void endPass() {
        if (!m_open) {
            return;
        }
        m_open = false;
        const std::int64_t queued = queuedNs();
        m_lastQueuedNs = queued;
        m_pass.startS = double(m_passStartNs) / 1e9;
        m_pass.wallMs = double(steadyNs() - m_passStartNs) / 1e6;
        m_pass.cpuMs = double(cpuNs() - m_passCpuNs) / 1e6;
        m_pass.queuedMs = double(queued - m_passQueuedNs) / 1e6;
        ++m_passes;
        if (m_pass.wallMs > 50) {
            ++m_over50;
            m_long.wallMs += m_pass.wallMs;
            m_long.cpuMs += m_pass.cpuMs;
            m_long.queuedMs += m_pass.queuedMs;
        }
        m_over100 += m_pass.wallMs > 100 ? 1 : 0;
        if (m_pass.wallMs > m_longest.wallMs) {
            if (m_sampler) {
                const Counters now = m_sampler();
                for (std::size_t i = 0; i < now.size(); ++i) {
                    m_pass.counters[i] = now[i] - m_passCounters[i];
                }
            }
            m_longest = m_pass;
        }
    }

    std::function<Counters()> m_sampler;
    int m_schedstat = -1;
    bool m_running = false;
    bool m_open = false;
    QMetaObject::Connection m_blocking;
    Pass m_pass;
    Pass m_longest;
    Pass m_long; // the sums over the passes over 50 ms
    std::int64_t m_passStartNs = 0;
    std::int64_t m_passCpuNs = 0;
    std::int64_t m_passQueuedNs = 0;
    std::int64_t m_lastQueuedNs = 0;
    Counters m_passCounters{};
    std::int64_t m_eventStartNs = 0;
    const char* m_eventClass = "";
    QEvent::Type m_eventType = QEvent::None;
    int m_passes = 0;
    int m_over50 = 0;
    int m_over100 = 0;
};

// An application whose events delivered outside another are shown to a LoopPassProbe.
template <typename App>
class PassTimedApplication final : public App {
public:
    using App::App;
    void setProbe(LoopPassProbe* probe) { m_probe = probe; }
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_probe == nullptr || m_depth > 0) {
            return App::notify(receiver, event);
        }
        m_probe->eventStarts(receiver, event);
        ++m_depth;
        const bool taken = App::notify(receiver, event);
        --m_depth;
        m_probe->eventEnds();
        return taken;
    }

private:
    LoopPassProbe* m_probe = nullptr;
    int m_depth = 0;
};

// A peer's "message" packet of a text, as a sender writes it.
inline nlohmann::ordered_json textPacket(const std::string& id, const std::string& text) {
    return {{"type", "message"},
            {"id", id},
            {"kind", "text"},
            {"text", text},
            {"fileName", nullptr},
            {"bytes", nullptr},
            {"payloadBase64", nullptr},
            {"attachments", nlohmann::ordered_json::array()},
            {"timestamp", "2026-01-01T10:00:00.000"}};
}
