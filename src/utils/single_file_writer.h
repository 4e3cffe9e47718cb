#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

#include "utils/async_guard.h"
#include "utils/waiter_list.h"

// The one writer of one whole file. At most one write is in flight and one is queued: requests
// made while a write runs coalesce into the next one, which takes the state current when it
// starts. Every write is atomic (QSaveFile), so the file always holds one complete write.
//
// The snapshot runs on the event loop and must only copy the state; the contents it hands back
// run on a worker thread, so building a large file never stalls the loop.
class QIODevice;

class SingleFileWriter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleFileWriter)

public:
    // The file's bytes, built on a worker from the copy it holds; none skips this write.
    using Contents = std::function<std::optional<QByteArray>()>;
    // Or written into the open file piece by piece, on a worker, for a file too large to build
    // whole in memory; false abandons this write (the file keeps its last complete write).
    using Streamed = std::function<bool(QIODevice& file)>;
    using Snapshot = std::function<std::variant<Contents, Streamed>()>;

    SingleFileWriter(QString path, Snapshot snapshot, QObject* parent = nullptr);
    ~SingleFileWriter() override;

    const QString& path() const { return m_path; }
    // Asks for a write of the current state; never waits.
    void request();
    // Asks for a write and completes once a write that started after this call has ended;
    // true when it reached the disk.
    QCoro::Task<bool> requestAndWait();
    // Blocks until every requested write has ended (the last one runs on this thread). For the
    // end of the program, when the loop will not run again.
    void finishBlocking();
    // Asks for a write and makes it at once on this thread, after any write in flight. For the
    // end of the program.
    void requestBlocking();

    bool idle() const { return !m_running; }
    // Whether the last write that ended reached the disk.
    bool lastWriteOk() const { return m_lastOk; }
    // Writes that ended, successful or not.
    int writesDone() const { return m_writesDone; }

signals:
    // A write ended; it covers every request up to `generation`.
    void writeEnded(quint64 generation);

private:
    QCoro::Task<void> drain();

    QString m_path;
    Snapshot m_snapshot;
    quint64 m_requested = 0;
    quint64 m_started = 0;
    quint64 m_completed = 0;
    bool m_lastOk = true;
    bool m_running = false;
    int m_writesDone = 0;
    QFuture<bool> m_inFlight;
    WaiterList m_endWaiters;
    AliveFlag m_alive;
};
