#include <QtTest>
#include <csignal>

#include "utils/quit_signals.h"

class QuitSignalsTest final : public QObject {
    Q_OBJECT

private slots:
    // A stop signal reaches the event loop as one call; the earlier handler is back afterwards.
    void stopSignalsEndLikeAQuit_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void stopSignalsEndLikeAQuit() {
        QFETCH(int, signal);
        struct sigaction before {};
        QCOMPARE(::sigaction(signal, nullptr, &before), 0);
        int quits = 0;
        {
            const QuitSignals handlers([&quits]() { ++quits; });
            QVERIFY(handlers.installed());
            // Only one owner of the handlers at a time.
            const QuitSignals second([]() {});
            QVERIFY(!second.installed());
            QCOMPARE(std::raise(signal), 0);
            QCOMPARE(std::raise(signal), 0);
            QTRY_VERIFY(quits >= 1);
            QTest::qWait(20);
            QVERIFY(quits <= 2);
        }
        struct sigaction now {};
        QCOMPARE(::sigaction(signal, nullptr, &now), 0);
        QVERIFY(now.sa_handler == before.sa_handler);
    }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_quit_signals.moc"
