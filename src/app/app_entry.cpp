#include "app/app_entry.h"

#include "app/nimbra_app.h"
#include "services/device_info_service.h"

QWidget* createAppRoot(BinaryMessenger& messenger, const QStringList& arguments, QWidget* parent) {
    Q_UNUSED(arguments); // the app takes no command-line options
    DeviceInfoService::ensureFallbackLabel(); // the default profile takes it as its name
    return new NimbraApp(messenger, parent);
}
