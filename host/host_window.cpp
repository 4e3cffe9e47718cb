#include "host_window.h"

#include "app/app_entry.h"
#include "engine/binary_messenger.h"

HostWindow::HostWindow(InProcessMessenger& messenger, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), m_messenger(messenger) {
    setWindowTitle(QStringLiteral("Parlio"));
    // Qt works in logical pixels, so the monitor's scale applies on its own.
    setGeometry(kOriginX, kOriginY, kWidth, kHeight);
    setMinimumSize(kMinWidth, kMinHeight);
    setCentralWidget(createAppRoot(m_messenger.appSide(), arguments, this));
}

HostWindow::~HostWindow() = default;
