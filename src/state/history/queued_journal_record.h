#pragma once

#include <QByteArray>
#include <QObject>
#include <optional>

// A journal record waiting to be written: a heavy one is built on a worker, and any stored after
// it wait for it, so the journal keeps their order. Its own object, so that a save waiting for it
// hears the end even when the history goes first.
class QueuedJournalRecord final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueuedJournalRecord)

public:
    QueuedJournalRecord() = default;

    QByteArray line;
    bool built = false;
    std::optional<bool> written;
    void settle(bool ok) {
        written = ok;
        line.clear();
        emit settled();
    }

signals:
    void settled();
};
