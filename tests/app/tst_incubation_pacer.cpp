/*
 * Loads a small QML tree from a string into an engine whose incubation controller is the pacer,
 * then waits for the asynchronous Loader in it to receive its item. The same body runs once for
 * each splash state, and no window is created in either.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>
#include <memory>

#include "app/incubation_pacer.h"

// What QML builds asynchronously is built by the pacer's slices, with no window drawing frames:
// behind the splash nothing waits for a frame to be built.
class IncubationPacerTest final : public QObject {
    Q_OBJECT

private slots:
    void buildsAsynchronousItemsWithoutFrames_data() {
        QTest::addColumn<bool>("splashShown");
        QTest::newRow("behind the splash") << true;
        QTest::newRow("after the splash") << false;
    }

    void buildsAsynchronousItemsWithoutFrames() {
        QFETCH(bool, splashShown);
        QQmlEngine engine;
        IncubationPacer pacer;
        pacer.setSplashShown(splashShown);
        // Has to come before create(): an engine without a controller builds asynchronous items
        // synchronously, and the check right after creation would fail.
        engine.setIncubationController(&pacer);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "Item {\n"
                          "    Loader {\n"
                          "        objectName: \"loader\"\n"
                          "        asynchronous: true\n"
                          "        sourceComponent: Column { Repeater { model: 200; Rectangle { width: 4; height: 4 } } }\n"
                          "    }\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* loader = root->findChild<QObject*>(QStringLiteral("loader"));
        QVERIFY(loader);
        // A Loader's item stays null until its whole component is complete, so this turns true
        // only once the Column is ready.
        const auto built = [loader]() { return loader->property("item").value<QQuickItem*>() != nullptr; };
        QVERIFY(!built()); // asynchronous: not in the create call
        QTRY_VERIFY(built());
        // Nothing may be left incubating once the item is there.
        QCOMPARE(pacer.incubatingObjectCount(), 0);
    }
};

QTEST_MAIN(IncubationPacerTest)
#include "tst_incubation_pacer.moc"
