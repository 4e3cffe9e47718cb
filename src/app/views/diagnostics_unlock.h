#pragma once

#include <QObject>
#include <QTimer>

// The tap counter behind the hidden diagnostics switch: the N-th tap in quick succession (each
// within the reset interval of the previous one) toggles; a pause starts the count again.
// Not final: QML makes its instances through a derived wrapper.
class DiagnosticsUnlock : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DiagnosticsUnlock)
    Q_PROPERTY(int resetIntervalMs READ resetIntervalMs WRITE setResetIntervalMs NOTIFY resetIntervalChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Enough taps that nobody flips the switch by accident while scrolling past the version line.
    static constexpr int kTapsToToggle = 7;
    // A pause this long starts the count again.
    static constexpr int kResetIntervalMs = 2000;

    explicit DiagnosticsUnlock(QObject* parent = nullptr);

    int resetIntervalMs() const { return m_resetIntervalMs; }
    void setResetIntervalMs(int ms);
    qint64 count() const { return m_count; }

    // Counts a tap; true on the tap that toggles (the count then starts again at 0).
    Q_INVOKABLE bool tap();

signals:
    void resetIntervalChanged();
    void countChanged();

private:
    QTimer m_reset;
    int m_resetIntervalMs = kResetIntervalMs;
    qint64 m_count = 0;
};
