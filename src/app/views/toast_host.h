#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// The one transient message of the window: a new message replaces the old one. Exposed to QML as
// the "Toasts" singleton; the frame's toast view shows `text` while `visible`.
class ToastHost final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToastHost)
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(int handle READ handle NOTIFY changed)

public:
    // Long enough to read one line, short enough not to cover the next action.
    static constexpr int kDefaultDurationMs = 4000;

    explicit ToastHost(QObject* parent = nullptr);

    bool isVisible() const { return m_handle != 0; }
    QString text() const { return m_text; }
    QString actionLabel() const { return m_actionLabel; }
    int handle() const { return m_handle; }

    // Shows `text` and returns its handle. A duration of 0 or less keeps it until closed; an
    // action label adds a button that closes it.
    Q_INVOKABLE int show(const QString& text, int durationMs = kDefaultDurationMs, const QString& actionLabel = {});
    // Closes the message of that handle; a handle of an older, replaced message changes nothing.
    Q_INVOKABLE void close(int handle);
    Q_INVOKABLE void hideCurrent() { close(m_handle); }
    // The action button was pressed.
    Q_INVOKABLE void triggerAction();

signals:
    void changed();
    void actionTriggered(int handle);

private:
    QTimer m_timer;
    QString m_text;
    QString m_actionLabel;
    int m_handle = 0;
    int m_lastHandle = 0;
};
