#pragma once

#include <QMainWindow>
#include <QStringList>

class InProcessMessenger;

// The host's one top-level window: it embeds the app library's root view.
class HostWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostWindow)

public:
    static constexpr int kOriginX = 10;
    static constexpr int kOriginY = 10;
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;
    // Below this the desktop layout's sidebar and conversation no longer fit.
    static constexpr int kMinWidth = 720;
    static constexpr int kMinHeight = 500;

    HostWindow(InProcessMessenger& messenger, const QStringList& arguments, QWidget* parent = nullptr);
    ~HostWindow() override;

private:
    // The host serves its channels on the host side and hands the app side to the app library.
    InProcessMessenger& m_messenger;
};
