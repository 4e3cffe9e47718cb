#pragma once

#include <QObject>

// The one running connect attempt to a peer; every caller that asks meanwhile waits for it.
class PendingConnect final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PendingConnect)

public:
    PendingConnect() = default;
    bool isDone() const { return m_done; }
    bool result() const { return m_result; }
    void finish(bool result) {
        m_done = true;
        m_result = result;
        emit finished(result);
    }

signals:
    void finished(bool result);

private:
    bool m_done = false;
    bool m_result = false;
};
