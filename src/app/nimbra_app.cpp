#include "app/nimbra_app.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "services/device/device_info_service.h"
#include "state/app_state.h"
#include "state/ports/real_lan_services.h"

namespace {

std::function<AppStateServices()>& servicesFactory() {
    static std::function<AppStateServices()> factory;
    return factory;
}

} // namespace

void NimbraApp::setServicesFactory(std::function<AppStateServices()> factory) {
    servicesFactory() = std::move(factory);
}

NimbraApp::NimbraApp(BinaryMessenger& messenger, QWidget* parent) : QWidget(parent), m_messenger(messenger) {
    setObjectName(QStringLiteral("NimbraApp"));
    AppState::Options options;
    options.services = servicesFactory() ? servicesFactory()() : realLanServices();
    options.messenger = &m_messenger;
    m_state = new AppState(std::move(options));

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Parlio"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

NimbraApp::~NimbraApp() {
    AppState::release(m_state);
}

void NimbraApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_firstFrameSeen) {
        QTimer::singleShot(kFirstFrameFallbackMs, this, &NimbraApp::firstFrameDrawn);
    }
}

void NimbraApp::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_firstFrameSeen) {
        // Once the frame being painted now is on screen.
        QTimer::singleShot(0, this, &NimbraApp::firstFrameDrawn);
    }
}

void NimbraApp::firstFrameDrawn() {
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    m_state->firstFrameDrawn();
    DeviceInfoService::initialize(); // the final device label; discovery reads it for every beacon
}
