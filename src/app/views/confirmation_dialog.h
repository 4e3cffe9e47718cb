#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// The window's one confirmation dialog, exposed to QML as the "Confirm" singleton. ask() opens
// it (the QML dialog opens with open(), never a nested event loop) and completes with the answer:
// true for the action's button, false for "cancel" and for every other way of closing it. A new
// question answers the open one with false.
class ConfirmationDialog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConfirmationDialog)
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool destructive READ isDestructive NOTIFY changed)

public:
    explicit ConfirmationDialog(QObject* parent = nullptr);
    ~ConfirmationDialog() override;

    QCoro::Task<bool> ask(QString title, QString message, QString actionLabel, bool destructive = false);

    bool isOpen() const { return m_open; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QString actionLabel() const { return m_actionLabel; }
    bool isDestructive() const { return m_destructive; }

    Q_INVOKABLE void answer(bool yes);

    // The answer a waiting ask() resumes with.
    struct Pending;

signals:
    void changed();
    void answered(bool yes);

private:
    std::shared_ptr<Pending> m_pending;
    bool m_open = false;
    bool m_destructive = false;
    QString m_title;
    QString m_message;
    QString m_actionLabel;
};
