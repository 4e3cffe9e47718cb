#include "app/app_entry.h"

#include <exception>

#include "app/nimbra_app.h"
#include "services/device/crash_reporting_service.h"
#include "services/device/device_info_service.h"

NimbraApp* createAppRoot(BinaryMessenger& messenger, const QStringList& arguments) {
    Q_UNUSED(arguments); // the app takes no command-line options
    // The default profile takes the label as its name; the computed one follows the first frame.
    DeviceInfoService::ensureFallbackLabel();
    CrashReportingService::enable();
    try {
        auto* root = new NimbraApp(messenger);
        if (!root->isReady()) {
            delete root;
            return nullptr;
        }
        return root;
    } catch (...) {
        // Nothing is shown for an error that escapes the start; crash reporting decides.
        CrashReportingService::recordError(std::current_exception());
        return nullptr;
    }
}
