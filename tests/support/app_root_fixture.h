#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/app_entry.h"
#include "app/nimbra_app.h"
#include "engine/binary_messenger.h"
#include "support/fake_lan_services.h"
#include "support/quick_test_support.h"

// The app root of a view test: a temporary application-data folder, fake LAN services, the
// in-process messenger and the root window made, sized and shown on them. QML warnings fail the
// test that caused them (call `verifyNoQmlWarnings()` from `cleanup()`).
class AppRootFixture {
public:
    QTemporaryDir appData;
    std::unique_ptr<FakeLanServices> fakes = std::make_unique<FakeLanServices>();
    std::unique_ptr<InProcessMessenger> messenger = std::make_unique<InProcessMessenger>();
    std::unique_ptr<NimbraApp> root;

    AppRootFixture() = default;
    AppRootFixture(const AppRootFixture&) = delete;
    AppRootFixture& operator=(const AppRootFixture&) = delete;
    virtual ~AppRootFixture() = default;

    // Once per program: state files go to the temporary folder, QML warnings are caught, and
    // every root starts on the fakes.
    bool install() {
        if (!appData.isValid()) {
            return false;
        }
        qputenv("APPDATA", appData.path().toUtf8());
        QmlWarnings::install();
        NimbraApp::setServicesFactory([this]() { return fakes->services(); });
        return true;
    }

    // For tests that make a root each: no root, an empty folder, new fakes and a new messenger,
    // and no warnings left over from before.
    void renew() {
        root.reset();
        QDir(appData.path()).removeRecursively();
        QDir().mkpath(appData.path());
        fakes = std::make_unique<FakeLanServices>();
        messenger = std::make_unique<InProcessMessenger>();
        QmlWarnings::take();
    }

    // A new root on the messenger, not shown yet, so a test can set it up first; tests that
    // make their own root each own it.
    std::unique_ptr<NimbraApp> newRoot() { return std::unique_ptr<NimbraApp>(createAppRoot(messenger->appSide(), {})); }
    // The shared root of a test program.
    NimbraApp* create() {
        root = newRoot();
        return root.get();
    }

    // Resizes and shows a root, and waits until it is exposed (and, if asked, has drawn once).
    static bool show(NimbraApp& window, int width, int height, bool untilFirstFrame = false) {
        window.resize(width, height);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            return false;
        }
        return !untilFirstFrame || QTest::qWaitFor([&window]() { return window.firstFrameSeen(); });
    }
    bool show(int width, int height) { return root && show(*root, width, height); }

    // Waits until nothing is left that QML builds asynchronously (the shell's pages behind it,
    // pictures), so a test looks at whole views.
    static bool waitUntilBuilt(NimbraApp& window, int timeoutMs = 30000) {
        QQmlIncubationController* controller = window.engine()->incubationController();
        return !controller ||
               QTest::qWaitFor([controller]() { return controller->incubatingObjectCount() == 0; }, timeoutMs);
    }

    bool start(int width, int height) { return create() && show(width, height); }

    // The QML warnings since the last call: none is allowed.
    static void verifyNoQmlWarnings() {
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};
