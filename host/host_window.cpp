#include "host_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QProcessEnvironment>
#include <QScreen>

#include "app/app_entry.h"
#include "app/nimbra_app.h"
#include "app/phone/phone_session.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host_channels.h"

std::unique_ptr<HostWindow> HostWindow::create(InProcessMessenger& messenger, const QStringList& arguments,
                                               DesktopOpener::Open open) {
    NimbraApp* app = createAppRoot(messenger.appSide(), arguments);
    if (!app) {
        return nullptr;
    }
    return std::unique_ptr<HostWindow>(new HostWindow(messenger, app, std::move(open)));
}

HostWindow::HostWindow(InProcessMessenger& messenger, NimbraApp* app, DesktopOpener::Open open)
    : m_messenger(messenger), m_titleBar(this), m_app(app),
      m_phoneSession(PhoneSession::isPhoneSession(QProcessEnvironment::systemEnvironment())) {
    setWindowTitle(QStringLiteral("Parlio"));
    if (m_phoneSession) {
        // A phone shell shows one window over its whole screen; a desktop size or minimum would
        // leave the tab bar and buttons cut at the screen's edge.
        const QScreen* screen = QGuiApplication::primaryScreen();
        setGeometry(screen ? screen->availableGeometry() : QRect(kOriginX, kOriginY, kWidth, kHeight));
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        // Qt works in logical pixels, so the monitor's scale applies on its own.
        setGeometry(kOriginX, kOriginY, kWidth, kHeight);
        setMinimumSize(kMinWidth, kMinHeight);
    }
    m_titleBar.applySystemSetting();

    // The app's channels are served before its first frame asks for anything.
    m_appearanceChannel = std::make_unique<MethodChannel>(m_messenger.hostSide(), "ondalix/appearance");
    m_appearanceChannel->setMethodCallHandler(
        [this](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result) {
            handleBrightnessCall(call, std::move(result), m_titleBar);
        });
    setProperty(kEngineWindowProperty, QVariant::fromValue<QObject*>(m_app));
    registerNativeChannels(this, m_messenger.hostSide(), std::move(open));

    QWidget* container = QWidget::createWindowContainer(m_app, this);
    container->setObjectName(QStringLiteral("engineView"));
    container->setFocusPolicy(Qt::StrongFocus);
    setCentralWidget(container);

    // Until the app's first frame is drawn the window stays transparent (where the desktop can
    // show windows so) and is painted in the app's background otherwise: no empty window shows
    // before the splash. The embedded view draws only once the window is mapped.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, m_app->color());
    setPalette(palette);
    setAutoFillBackground(true);
    if (!m_app->firstFrameSeen()) {
        setWindowOpacity(0.0);
        connect(m_app, &NimbraApp::firstFrameDrawn, this, [this]() { setWindowOpacity(1.0); });
    }
}

HostWindow::~HostWindow() {
    m_appearanceChannel->setMethodCallHandler({});
}

void HostWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ThemeChange) {
        m_titleBar.applySystemSetting();
    }
}
