#pragma once

#include <QWidget>
#include <functional>

#include "state/ports/app_state_services.h"

class AppState;
class BinaryMessenger;

// The root view of the app library. It makes the one AppState when it is built, tells it when
// the first frame has been drawn and releases it when it goes away.
class NimbraApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NimbraApp)

public:
    // A window that is shown but never painted (minimised at start) still starts the services.
    static constexpr int kFirstFrameFallbackMs = 1000;

    NimbraApp(BinaryMessenger& messenger, QWidget* parent = nullptr);

    // Tests replace the LAN services (they must not start them on the machine's interfaces);
    // an empty factory gives the real ones.
    static void setServicesFactory(std::function<AppStateServices()> factory);
    ~NimbraApp() override;

    BinaryMessenger& messenger() const { return m_messenger; }
    AppState& state() const { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void firstFrameDrawn();

    BinaryMessenger& m_messenger;
    AppState* m_state = nullptr; // released, not deleted: a start-up step may still wait on it
    bool m_firstFrameSeen = false;
};
