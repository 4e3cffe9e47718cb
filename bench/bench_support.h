#pragma once

// Small pieces the benchmark programs share.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <string>
#include <sys/resource.h>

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

// A 1 ms timer on the event loop: the longest gap between its ticks is the longest stall.
class LoopStallProbe final {
public:
    LoopStallProbe() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longestMs = std::max(m_longestMs, m_sinceTick.restart()); });
    }
    void start() {
        m_longestMs = 0;
        m_sinceTick.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 longestMs() const { return m_longestMs; }
    const QObject* timer() const { return &m_timer; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestMs = 0;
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
