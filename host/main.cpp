#include <QApplication>
#include <memory>

#include "engine/binary_messenger.h"
#include "host_window.h"
#include "utils/process_resources.h"

int main(int argc, char* argv[]) {
    // Before anything opens a descriptor: links are capped well below the hard limit.
    ProcessResources::raiseOpenFileLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlio"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.4+20"));

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst(); // the program path
    }

    InProcessMessenger messenger;
    auto window = std::make_unique<HostWindow>(messenger, arguments);
    window->show();
    const int code = application.exec();
    window.reset();
    return code;
}
