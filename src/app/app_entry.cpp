#include "app/app_entry.h"

#include "app/nimbra_app.h"
#include "services/device/device_info_service.h"

QWidget* createAppRoot(BinaryMessenger& messenger, const QStringList& arguments, QWidget* parent) {
    Q_UNUSED(arguments); // the app takes no command-line options
    // The default profile takes the label as its name.
    DeviceInfoService::ensureFallbackLabel();
    return new NimbraApp(messenger, parent);
}
