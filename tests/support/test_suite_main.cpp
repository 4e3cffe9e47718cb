/*
 * Starts the suite runner with a factory for the GUI application, a QApplication when the program
 * is built with Qt Widgets.
 */
#include "support/test_suite.h"

#ifdef QT_WIDGETS_LIB
#include <QApplication>
using SuiteGuiApplication = QApplication;
#else
#include <QGuiApplication>
using SuiteGuiApplication = QGuiApplication;
#endif

int main(int argc, char** argv) {
    return TestSuites::main(argc, argv, [](int& count, char** arguments) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<SuiteGuiApplication>(count, arguments);
    });
}
