/*
 * Checks how DeviceInfoService makes, stores and replaces the device label, which has the form
 * Windows- plus eight digits. A fallback label can be stored first; initialize then runs a label
 * source under a time limit and stores its result, or keeps a fallback if the source throws,
 * returns an empty text or is too slow. The label is static state shared by all tests, so init
 * clears it before each one. The timing tests hold a source at a Gate to decide whether it
 * finishes before or after the limit.
 */
#include <QtTest>

#include <stdexcept>

#include <QRegularExpression>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "services/device/device_info_service.h"

using namespace std::chrono_literals;

namespace {

// Lets a test decide when a slow label source finishes.
class Gate final : public QObject {
    Q_OBJECT

signals:
    // A coroutine waiting through qCoro resumes when this is emitted. An emission with nobody
    // waiting is lost, so the tests emit only after initialize has started the source.
    void opened();
};

// Anchored at both ends, so a longer number or extra text around the label does not match.
const QRegularExpression kLabelForm(QStringLiteral("^Windows-[0-9]{8}$"));

} // namespace

class DeviceInfoServiceTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. Without it a label stored by
    // one test would be found by the next.
    void init() { DeviceInfoService::resetForTests(); }

    void suffixIsPaddedToEightDigits_data() {
        QTest::addColumn<quint32>("suffix");
        QTest::addColumn<QString>("label");
        QTest::newRow("zero") << 0u << QStringLiteral("Windows-00000000");
        QTest::newRow("forty-two") << 42u << QStringLiteral("Windows-00000042");
        // The largest suffix that still fits eight digits; 100,000,000 would make the label one
        // character longer.
        QTest::newRow("largest") << 99'999'999u << QStringLiteral("Windows-99999999");
    }
    void suffixIsPaddedToEightDigits() {
        QFETCH(quint32, suffix);
        QFETCH(QString, label);
        QCOMPARE(DeviceInfoService::_labelWithSuffix(suffix), label);
    }

    void everyLabelHasTheWindowsForm() {
        // The suffix changes from call to call, so one label proves little; repeating it also
        // makes small suffixes that need padding likely to appear.
        for (int i = 0; i < 200; ++i) {
            const QString label = DeviceInfoService::_fallbackLabel();
            QVERIFY2(kLabelForm.match(label).hasMatch(), qPrintable(label));
            QCOMPARE(label.section(QLatin1Char('-'), 0, 0), QStringLiteral("Windows"));
        }
        DeviceInfoService::ensureFallbackLabel();
        QVERIFY(kLabelForm.match(DeviceInfoService::label()).hasMatch());
    }

    void uncachedLabelChangesOnEveryRead() {
        // Nothing has been stored, so each read makes a label of its own and keeps none. Code that
        // needs a stable name has to call ensureFallbackLabel or initialize first.
        const QString first = DeviceInfoService::label();
        const QString second = DeviceInfoService::label();
        QVERIFY(kLabelForm.match(first).hasMatch());
        QVERIFY(first != second);
    }

    void fallbackLabelIsKeptOnceSet() {
        DeviceInfoService::ensureFallbackLabel();
        const QString label = DeviceInfoService::label();
        // The second call must find the stored label and leave it alone, or the device would
        // change its name while running.
        DeviceInfoService::ensureFallbackLabel();
        QCOMPARE(DeviceInfoService::label(), label);
        QCOMPARE(DeviceInfoService::label(), label);
    }

    void computedLabelReplacesFallback() {
        DeviceInfoService::ensureFallbackLabel();
        const QString fallback = DeviceInfoService::label();
        QCoro::waitFor(DeviceInfoService::initialize(
            []() -> QCoro::Task<QString> { co_return QStringLiteral("Windows-12345678"); }, 800ms));
        QCOMPARE(DeviceInfoService::label(), QStringLiteral("Windows-12345678"));
        QVERIFY(fallback != DeviceInfoService::label());
    }

    void defaultComputationGivesNewLabelOfTheForm() {
        QCOMPARE(DeviceInfoService::kComputeLimit, 800ms);
        // Stores a fallback first, so that the last check can tell a newly computed label from one
        // that was merely kept.
        DeviceInfoService::ensureFallbackLabel();
        const QString fallback = DeviceInfoService::label();
        QCoro::waitFor(DeviceInfoService::initialize());
        QVERIFY(kLabelForm.match(DeviceInfoService::label()).hasMatch());
        QVERIFY(DeviceInfoService::label() != fallback);
    }

    void failedComputationKeepsFallback_data() {
        QTest::addColumn<bool>("fallbackFirst");
        QTest::addColumn<bool>("throws");
        QTest::newRow("throws, fallback set") << true << true;
        QTest::newRow("throws, nothing cached") << false << true;
        QTest::newRow("empty, fallback set") << true << false;
        QTest::newRow("empty, nothing cached") << false << false;
    }
    void failedComputationKeepsFallback() {
        QFETCH(bool, fallbackFirst);
        QFETCH(bool, throws);
        if (fallbackFirst) DeviceInfoService::ensureFallbackLabel();
        // With nothing stored, reading the label would give a value that is not kept, so there is
        // nothing to compare with later.
        const QString before = fallbackFirst ? DeviceInfoService::label() : QString();
        // The temporary lambda lives until waitFor returns, so the coroutine can read its capture.
        // An exception from the source must stop inside initialize; otherwise it would come out
        // here and fail the test.
        QCoro::waitFor(DeviceInfoService::initialize(
            [throws]() -> QCoro::Task<QString> {
                if (throws) throw std::runtime_error("no device name");
                co_return QString();
            },
            800ms));
        const QString after = DeviceInfoService::label();
        QVERIFY(kLabelForm.match(after).hasMatch());
        QCOMPARE(DeviceInfoService::label(), after); // stored, not made anew per read
        if (fallbackFirst) QCOMPARE(after, before);
    }

    // A computation slower than the limit: initialize ends at the limit with the fallback label,
    // and the late result never replaces it.
    void slowComputationIsCutAtTheLimit() {
        DeviceInfoService::ensureFallbackLabel();
        const QString fallback = DeviceInfoService::label();
        Gate gate;
        bool sourceFinished = false;
        // A coroutine lambda reads its captures from the closure object, not from its own frame.
        // Keeping it in a named variable keeps them valid while the source is suspended at the
        // gate.
        auto slowSource = [&gate, &sourceFinished]() -> QCoro::Task<QString> {
            co_await qCoro(&gate, &Gate::opened);
            sourceFinished = true;
            co_return QStringLiteral("Windows-87654321");
        };
        QCoro::Task<> initializing = DeviceInfoService::initialize(slowSource, 20ms);
        QVERIFY(!initializing.isReady());
        QTRY_VERIFY(initializing.isReady());
        // The source is still waiting, so it was the 20 ms limit that ended initialize.
        QVERIFY(!sourceFinished);
        QCOMPARE(DeviceInfoService::label(), fallback);

        // Lets the abandoned source finish late. Processing events afterwards gives any follow-up
        // work a chance to store the late label before the final check.
        emit gate.opened();
        QTRY_VERIFY(sourceFinished);
        QCoreApplication::processEvents();
        QCOMPARE(DeviceInfoService::label(), fallback);
    }

    // The limit only cuts slow work: a result that is there before it counts.
    void resultWithinTheLimitIsTaken() {
        DeviceInfoService::ensureFallbackLabel();
        Gate gate;
        auto gatedSource = [&gate]() -> QCoro::Task<QString> {
            co_await qCoro(&gate, &Gate::opened);
            co_return QStringLiteral("Windows-00000042");
        };
        // 60 s is far longer than the 5 s QTRY_VERIFY waits by default, so the task can only
        // become ready in time through the gate.
        QCoro::Task<> initializing = DeviceInfoService::initialize(gatedSource, 60s);
        QVERIFY(!initializing.isReady());
        emit gate.opened();
        QTRY_VERIFY(initializing.isReady());
        QCOMPARE(DeviceInfoService::label(), QStringLiteral("Windows-00000042"));
    }
};

QTEST_GUILESS_MAIN(DeviceInfoServiceTest)
#include "tst_device_info.moc"
