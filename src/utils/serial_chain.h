#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

// Runs the steps of one key one after another; different keys run independently. A step that
// fails (throws or reports failure through its own result) never stops the steps behind it.
class SerialChain {
public:
    using Step = std::function<QCoro::Task<void>()>;

    SerialChain() = default;
    SerialChain(const SerialChain&) = delete;
    SerialChain& operator=(const SerialChain&) = delete;
    ~SerialChain();

    // Queues a step behind the previous one of the key and returns at once.
    void enqueue(const QString& key, Step step);

    // Queues a step and waits until it has run. The returned task finishes when the step does;
    // it never rethrows the step's exception.
    QCoro::Task<void> run(const QString& key, Step step);

    bool isBusy(const QString& key) const;
    int pending(const QString& key) const;

    // Drops the steps not yet started; a running step finishes on its own.
    void clear();

private:
    struct Queue;
    QCoro::Task<void> drain(QString key, std::shared_ptr<Queue> queue, std::shared_ptr<bool> alive);

    QHash<QString, std::shared_ptr<Queue>> m_queues;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
