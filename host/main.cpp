#include <memory>

#include <QApplication>

#include "engine/binary_messenger.h"
#include "host_window.h"

int main(int argc, char* argv[]) {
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
