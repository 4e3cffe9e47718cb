/*
 * Writes one file from snapshots, using counters to decide when a write is due and whom it
 * satisfies. Each request raises m_requested; drain() copies that number to m_started, takes the
 * snapshot, writes on a worker thread and then raises m_completed, which releases the waiters. The
 * blocking calls do the same on the calling thread and share the counters, so neither path repeats
 * a generation the other has started.
 */
#include "utils/single_file_writer.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "utils/json_file.h"

namespace {

bool writeContents(const QString& path, const std::variant<SingleFileWriter::Contents, SingleFileWriter::Streamed>& of) {
    if (const auto* streamed = std::get_if<SingleFileWriter::Streamed>(&of)) {
        // An empty function counts as a failed write and leaves the file untouched.
        return *streamed && writeFileAtomicWith(path, *streamed);
    }
    const auto& contents = std::get<SingleFileWriter::Contents>(of);
    const auto bytes = contents ? contents() : std::nullopt;
    return bytes && writeFileAtomic(path, *bytes);
}

} // namespace

SingleFileWriter::SingleFileWriter(QString path, Snapshot snapshot, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_snapshot(std::move(snapshot)) {}

SingleFileWriter::~SingleFileWriter() {
    m_alive.clear();
    m_endWaiters.wakeAll(); // waiters wake, see the cleared flag and end
    // A running write holds its own copy of everything it needs; let it reach the disk.
    if (m_inFlight.isRunning()) {
        m_inFlight.waitForFinished();
    }
}

void SingleFileWriter::request() {
    ++m_requested;
    if (!m_running) {
        drain();
    }
}

QCoro::Task<bool> SingleFileWriter::requestAndWait() {
    const auto alive = m_alive.token();
    request();
    // Read after request(), so it includes this call. If write 1 is running, wanted is 2 and the
    // end of write 1 does not satisfy it.
    const quint64 wanted = m_requested;
    while (m_completed < wanted) {
        co_await m_endWaiters.next();
        if (!alive) {
            co_return false;
        }
    }
    co_return m_lastOk;
}

QCoro::Task<void> SingleFileWriter::drain() {
    const auto alive = m_alive.token();
    m_running = true;
    while (m_started < m_requested) {
        // Takes the newest number: if requests 2 and 3 arrive during write 1, the next write is
        // generation 3 and covers both.
        const quint64 generation = m_requested;
        m_started = generation;
        auto contents = m_snapshot();
        // The lambda holds copies and never touches this object, so the worker needs no lock.
        m_inFlight = QtConcurrent::run(
            [path = m_path, contents = std::move(contents)]() { return writeContents(path, contents); });
        const bool ok = co_await m_inFlight;
        if (!alive) {
            co_return;
        }
        m_lastOk = ok;
        // finishBlocking() may have completed generation 2 while this coroutine was suspended on
        // 1; the maximum keeps the counter from going back.
        m_completed = std::max(m_completed, generation);
        ++m_writesDone;
        emit writeEnded(generation);
        // A slot connected to the signal may have destroyed the writer, so the flag is checked
        // again before members are used.
        if (!alive) {
            co_return;
        }
        m_endWaiters.wakeAll();
        if (!alive) {
            co_return;
        }
    }
    m_running = false;
}

void SingleFileWriter::finishBlocking() {
    if (m_inFlight.isRunning()) {
        m_inFlight.waitForFinished();
    }
    if (m_started < m_requested) {
        const quint64 generation = m_requested;
        // Marking the generation as started also ends the loop of a suspended drain() if it ever
        // resumes.
        m_started = generation;
        m_lastOk = writeContents(m_path, m_snapshot());
        m_completed = generation;
        ++m_writesDone;
        emit writeEnded(generation);
    }
}

void SingleFileWriter::requestBlocking() {
    ++m_requested; // not drained: finishBlocking writes it here
    finishBlocking();
}
