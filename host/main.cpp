#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/nimbra_app.h"
#include "engine/binary_messenger.h"
#include "host_window.h"
#include "scene_probe.h"
#include "services/device/crash_reporting_service.h"
#include "utils/process_resources.h"
#include "utils/quit_signals.h"

namespace {

// An error that escapes work on the event loop goes to crash reporting (which drops network
// losses) instead of ending the program; the user sees nothing.
class GuardedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            CrashReportingService::recordError(std::current_exception());
            return false;
        }
    }
};

// Set by the start-up benchmark: the program says on standard output when its first frame is
// drawn, and when the first frame with the home shell is.
constexpr const char* kFirstFrameMarkVariable = "PARLIO_MARK_FIRST_FRAME";

} // namespace

int main(int argc, char* argv[]) {
    // Before anything opens a descriptor: links are capped well below the hard limit.
    ProcessResources::raiseOpenFileLimit();
    GuardedApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlio"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.4+20"));

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst(); // the program path
    }

    InProcessMessenger messenger;
    auto window = HostWindow::create(messenger, arguments);
    if (!window) {
        return 1;
    }
    if (qEnvironmentVariableIsSet(kFirstFrameMarkVariable)) {
        const auto mark = [](const char* line) {
            std::fputs(line, stdout);
            std::fflush(stdout);
        };
        QObject::connect(&window->appView(), &NimbraApp::firstFrameDrawn, [mark]() { mark("first-frame\n"); });
        QObject::connect(&window->appView(), &NimbraApp::homeDrawn, [mark]() { mark("home-shown\n"); });
    }
    // Off unless a test that clicks the real window names its file.
    SceneProbe::fromEnvironment(window->appView(), &window->appView());
    window->show();
    // A stop from outside ends the program as its own quit does: the exit save runs.
    const QuitSignals quitSignals([]() { QCoreApplication::quit(); });
    const int code = application.exec();
    window.reset();
    return code;
}
