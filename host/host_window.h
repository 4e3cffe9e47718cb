#pragma once

#include <memory>

#include <QMainWindow>
#include <QStringList>

#include "desktop_opener.h"
#include "title_bar.h"

class InProcessMessenger;
class MethodChannel;
class NimbraApp;

// The host's one top-level window: it embeds the app library's Quick window and serves the
// host's channels on the messenger it hands to the app library.
class HostWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostWindow)

public:
    static constexpr int kOriginX = 10;
    static constexpr int kOriginY = 10;
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;
    // Below this the desktop layout's sidebar and conversation no longer fit. A phone session
    // has no minimum: the phone layout fits any phone's screen.
    static constexpr int kMinWidth = 720;
    static constexpr int kMinHeight = 500;

    // The window, or null when the app library's view could not be made. Files, folders and
    // links open with `open`.
    static std::unique_ptr<HostWindow> create(InProcessMessenger& messenger, const QStringList& arguments,
                                              DesktopOpener::Open open = DesktopOpener::system());
    ~HostWindow() override;

    NimbraApp& appView() const { return *m_app; }
    const TitleBar& titleBar() const { return m_titleBar; }
    // In a phone shell's session the window takes its screen (maximized) instead of a desktop
    // window's size and minimum.
    bool phoneSession() const { return m_phoneSession; }

protected:
    void changeEvent(QEvent* event) override;

private:
    HostWindow(InProcessMessenger& messenger, NimbraApp* app, DesktopOpener::Open open);

    InProcessMessenger& m_messenger;
    TitleBar m_titleBar;
    NimbraApp* m_app; // owned by its window container
    bool m_phoneSession = false;
    std::unique_ptr<MethodChannel> m_appearanceChannel;
};
