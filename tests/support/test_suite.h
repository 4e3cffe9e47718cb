#pragma once

// Every test program holds all the test classes of one area (tests/<area>/tst_*.cpp); CTest runs
// one class per process with "--suite tst_<name>". This header is included ahead of every test
// source, so the Qt Test main macros a test file ends with register its class here instead of
// defining main().
#include <memory>

#include <QCoreApplication>
#include <QtTest/qtest.h>

namespace TestSuites {

enum class AppKind { None, Core, Gui };

struct Suite {
    const char* file = nullptr; // the test file, from which the suite takes its name
    AppKind app = AppKind::Core;
    void (*initMain)() = nullptr;
    int (*run)(int argc, char** argv) = nullptr;
};

bool add(const Suite& suite);

// Runs before any suite is chosen: a file whose program restarts itself as a helper process can
// answer that start here. Returns true when it handled the start and set *result.
using StartHook = bool (*)(int argc, char** argv, int* result);
bool addStartHook(StartHook hook);

// The application of a suite that needs one with a display: QApplication in programs that link
// Qt Widgets, else QGuiApplication (as Qt Test's own main macro picks it).
using MakeGuiApplication = std::unique_ptr<QCoreApplication> (*)(int& argc, char** argv);
int main(int argc, char** argv, MakeGuiApplication makeGui);

} // namespace TestSuites

#define PARLIO_TEST_SUITE(TestObject, kind)                                                          \
    static int parlioSuiteRun_##TestObject(int argc, char** argv) {                                  \
        TestObject tc;                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                   \
        return QTest::qExec(&tc, argc, argv);                                                        \
    }                                                                                                \
    static void parlioSuiteInit_##TestObject() { QTest::Internal::callInitMain<TestObject>(); }     \
    static const bool parlioSuiteAdded_##TestObject = TestSuites::add(                               \
        {__FILE__, TestSuites::AppKind::kind, parlioSuiteInit_##TestObject, parlioSuiteRun_##TestObject});

// A start of this program as a helper process: when the environment variable is set, `function`
// (int(int argc, char** argv)) runs instead of the tests.
#define PARLIO_TEST_CHILD_START(variable, function)                                                  \
    static const bool parlioChildStartAdded_##function = TestSuites::addStartHook(                   \
        [](int argc, char** argv, int* result) {                                                     \
            if (!qEnvironmentVariableIsSet(variable)) return false;                                  \
            *result = function(argc, argv);                                                          \
            return true;                                                                             \
        });

#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#undef QTEST_APPLESS_MAIN
#define QTEST_MAIN(TestObject) PARLIO_TEST_SUITE(TestObject, Gui)
#define QTEST_GUILESS_MAIN(TestObject) PARLIO_TEST_SUITE(TestObject, Core)
#define QTEST_APPLESS_MAIN(TestObject) PARLIO_TEST_SUITE(TestObject, None)

// Each file of a test program's translation unit is compiled inside a namespace of its own: the
// build puts this name before each file's include, on a line of its own.
#define PARLIO_UNITY_CAT2(a, b) a##b
#define PARLIO_UNITY_CAT(a, b) PARLIO_UNITY_CAT2(a, b)
#define PARLIO_UNITY_FILE_NAMESPACE PARLIO_UNITY_CAT(parlio_test_file_, __LINE__)
