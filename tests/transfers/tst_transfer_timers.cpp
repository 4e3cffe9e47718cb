#include <QPointer>
#include <QTest>
#include <QTimer>

#include "state/transfers/chunked/transfer_waiter.h"

// The application's timers: an idle timer is re-armed on every chunk, so dropping one must be
// cheap and safe wherever it happens.
class TransferTimersTest final : public QObject {
    Q_OBJECT

private slots:
    void aDroppedTimerNeverFires() {
        QtTransferTimers timers;
        int fired = 0;
        auto handle = timers.after(10, [&fired] { ++fired; });
        QPointer<QTimer> timer(static_cast<QTimer*>(handle.get()));
        handle.reset();
        QVERIFY(timer.isNull()); // gone at once, not on a later turn of the loop
        QTest::qWait(50);
        QCOMPARE(fired, 0);
    }

    void aTimerFiresOnceAndMayBeDroppedFromItsOwnCall() {
        QtTransferTimers timers;
        int fired = 0;
        TransferTimers::Handle handle;
        handle = timers.after(5, [&] {
            ++fired;
            handle.reset(); // as a fired idle timer that fails its transfer drops its own handle
        });
        QTRY_COMPARE(fired, 1);
        QTest::qWait(30);
        QCOMPARE(fired, 1);
        // Re-arming from the callback, as a paused transfer's timer does, keeps the new one.
        int rearmed = 0;
        handle = timers.after(5, [&] {
            ++rearmed;
            if (rearmed == 1) {
                handle = timers.after(5, [&] { ++rearmed; });
            }
        });
        QTRY_COMPARE(rearmed, 2);
        handle.reset();
    }
};

QTEST_GUILESS_MAIN(TransferTimersTest)
#include "tst_transfer_timers.moc"
