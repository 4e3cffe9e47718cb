/*
 * Collects test classes and start hooks in two registries, then runs one chosen class. A start is
 * offered first to the role dispatcher, then to the hooks in registration order, and the first to
 * take it gives the exit code. Otherwise the suite is looked up by name, its initMain runs before
 * its application is built, and its run gets the remaining arguments.
 */
#include "support/test_suite.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFileInfo>

#include "support/lan_sandbox.h"

namespace TestSuites {
namespace {

// Built on first use, because registrations run from static initializers of other sources, whose
// order is not fixed.
std::vector<Suite>& suites() {
    static std::vector<Suite> all;
    return all;
}

std::vector<StartHook>& startHooks() {
    static std::vector<StartHook> all;
    return all;
}

// Drops the folder and the last suffix: a path ending in tst_a.cpp gives tst_a.
QString suiteName(const char* file) { return QFileInfo(QString::fromLocal8Bit(file)).completeBaseName(); }

int listSuites(const char* program) {
    std::fprintf(stderr, "usage: %s --suite NAME [Qt Test options]\nsuites:\n", program);
    for (const Suite& suite : suites()) {
        std::fprintf(stderr, "  %s\n", qPrintable(suiteName(suite.file)));
    }
    return 2;
}

} // namespace

bool add(const Suite& suite) {
    for (const Suite& known : suites()) {
        // Two classes under one name would run one of them twice and the other never.
        if (suiteName(known.file) == suiteName(suite.file)) {
            std::fprintf(stderr, "test suite %s is registered twice\n", qPrintable(suiteName(suite.file)));
            std::abort();
        }
    }
    suites().push_back(suite);
    return true;
}

bool addStartHook(StartHook hook) {
    startHooks().push_back(hook);
    return true;
}

int main(int argc, char** argv, MakeGuiApplication makeGui) {
    bool handled = false;
    const int roleResult = TestRoles::dispatch(argc, argv, &handled);
    if (handled) return roleResult;
    for (StartHook hook : startHooks()) {
        int result = 0;
        if (hook(argc, argv, &result)) return result;
    }

    // "--suite NAME" anywhere among the arguments picks the class; the rest goes to Qt Test.
    QString name;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // A trailing "--suite" without a name stays in the rest; given twice, the last name wins.
        if (i + 1 < argc && std::strcmp(argv[i], "--suite") == 0) {
            name = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (name.isEmpty() && suites().size() == 1) name = suiteName(suites().front().file);
    const Suite* chosen = nullptr;
    for (const Suite& suite : suites()) {
        if (suiteName(suite.file) == name) chosen = &suite;
    }
    if (!chosen) return listSuites(argv[0]);

    // The count leaves out the closing null. The application refers to both for its whole life, so
    // they are declared before it.
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    chosen->initMain();
    std::unique_ptr<QCoreApplication> app;
    switch (chosen->app) {
    case AppKind::None:
        break;
    case AppKind::Core:
        app = std::make_unique<QCoreApplication>(restCount, rest.data());
        break;
    case AppKind::Gui:
        app = makeGui(restCount, rest.data());
        app->setAttribute(Qt::AA_Use96Dpi, true);
        break;
    }
    return chosen->run(restCount, rest.data());
}

} // namespace TestSuites
