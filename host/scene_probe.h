#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QQuickItem;
class QQuickWindow;

// For tests that drive the real program by X input: writes where the window's visible named items
// are (global centre and size, one "name x y width height" line each, then a tab and the item's
// text if it has one) to a file, again and again while the program runs. Made only when the test's environment variable
// names the file.
class SceneProbe final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SceneProbe)

public:
    static constexpr const char* kPathVariable = "PARLIO_TEST_SCENE_PROBE";
    static constexpr int kIntervalMs = 200; // a test waits for a dialog a few frames at most

    SceneProbe(QQuickWindow& window, QString path, QObject* parent = nullptr);

    // The probe the environment asks for, or none (every normal run).
    static SceneProbe* fromEnvironment(QQuickWindow& window, QObject* parent);

private:
    void write();

    QQuickWindow& m_window;
    QString m_path;
    QTimer m_timer;
};
