#pragma once

#include <QQuickView>
#include <functional>
#include <memory>

#include "state/ports/app_state_services.h"

class AppFrame;
class AppState;
class AppTexts;
class AppTheme;
class BinaryMessenger;
class ComposerSendPort;
class ConfirmationDialog;
class DesktopShellModel;
class IconCatalog;
class PageModels;
class ImageStore;
class IncubationPacer;
class ToastHost;

// The root view of the app library: the Quick window the host embeds. It makes the one AppState
// when it is built, gives the QML frame its singletons (Theme, Texts, Icons, Images, Toasts,
// Confirm, Frame), tells the state when the first frame has been drawn and releases it when it
// goes away.
class NimbraApp final : public QQuickView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NimbraApp)

public:
    // A window that is shown but never painted (minimised at start) still starts the services.
    static constexpr int kFirstFrameFallbackMs = 1000;
    static constexpr const char* kFrameSource = "qrc:/qt/qml/Parlio/Main.qml";

    explicit NimbraApp(BinaryMessenger& messenger);
    ~NimbraApp() override;

    // Tests replace the LAN services (they must not start them on the machine's interfaces);
    // an empty factory gives the real ones.
    static void setServicesFactory(std::function<AppStateServices()> factory);

    // Whether the frame's QML loaded without errors.
    bool isReady() const { return m_ready; }
    bool firstFrameSeen() const { return m_firstFrameSeen; }
    // Whether a frame with the home shell in it (faded in from the splash) has been drawn.
    bool homeDrawnSeen() const { return m_homeDrawnSeen; }

    BinaryMessenger& messenger() const { return m_messenger; }
    AppState& state() const { return *m_state; }
    AppTheme& theme() const { return *m_theme; }
    AppTexts& texts() const { return *m_texts; }
    AppFrame& frame() const { return *m_frame; }
    ToastHost& toasts() const { return *m_toasts; }
    ConfirmationDialog& confirmation() const { return *m_confirm; }
    ImageStore& images() const { return *m_images; }
    DesktopShellModel& shell() const { return *m_shell; }
    // Discovery, browser-transfer and profile pages
    PageModels& pages() const { return *m_pages; }

    // Composer: the sends it calls; tests put a recording one in (null restores the state's).
    ComposerSendPort& composerPort() const { return m_composerOverride ? *m_composerOverride : *m_composerPort; }
    void setComposerPort(ComposerSendPort* port) { m_composerOverride = port; }

signals:
    void firstFrameDrawn();
    void homeDrawn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onFirstFrame();

    BinaryMessenger& m_messenger;
    AppState* m_state = nullptr; // released, not deleted: a start-up step may still wait on it
    AppTheme* m_theme = nullptr;
    AppTexts* m_texts = nullptr;
    ToastHost* m_toasts = nullptr;
    ConfirmationDialog* m_confirm = nullptr;
    IconCatalog* m_icons = nullptr;
    ImageStore* m_images = nullptr;
    AppFrame* m_frame = nullptr;
    DesktopShellModel* m_shell = nullptr;
    std::unique_ptr<ComposerSendPort> m_composerPort;
    ComposerSendPort* m_composerOverride = nullptr;
    PageModels* m_pages = nullptr; // discovery, browser-transfer and profile pages
    IncubationPacer* m_incubation = nullptr;
    bool m_ready = false;
    bool m_firstFrameSeen = false;
    bool m_homeDrawnSeen = false;
};
