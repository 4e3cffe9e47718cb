#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

// Builds what QML loads asynchronously (the home shell behind the splash, pages behind the shell)
// in slices of the event loop, back to back, each followed by whatever else waits (frames, input,
// the LAN). While the splash shows, whose animation may drop a frame, the slices are long, so
// the shell is ready when the splash's time is over; afterwards they are short, so building never
// holds a frame up. The window's own controller builds only in what is left of each frame it
// draws while anything animates: a few milliseconds a frame, and nothing while none is drawn.
class IncubationPacer final : public QObject, public QQmlIncubationController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IncubationPacer)

public:
    // While the splash shows: most of the time goes to building, a frame now and then.
    static constexpr int kSplashSliceMs = 40;
    // Afterwards: a third of a 60 Hz frame.
    static constexpr int kSliceMs = 5;

    explicit IncubationPacer(QObject* parent = nullptr);

    void setSplashShown(bool shown) { m_sliceMs = shown ? kSplashSliceMs : kSliceMs; }

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    void incubateSlice();

    QTimer m_slice;
    int m_sliceMs = kSplashSliceMs;
};
