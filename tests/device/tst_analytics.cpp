/*
 * Checks how AnalyticsService prepares event parameters and that its operations finish without a
 * backend. Text values are trimmed, cut to 40 characters and replaced by "unknown" when nothing is
 * left, while byte counts are clamped to 0 through 2,000,000,000. The first tests call the
 * cleaning and parameter builders directly and compare whole maps, and the last one runs the
 * operations themselves. The calls are static and the tests share no state, so their order does
 * not matter.
 */
#include <QtTest>

#include "services/device/analytics_service.h"

class AnalyticsServiceTest final : public QObject {
    Q_OBJECT

private slots:
    void sanitizeCleansTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces around") << "  image \t" << "image";
        // Trimming leaves nothing here, so this ends like the empty text below; the check for
        // emptiness has to come after the trim.
        QTest::newRow("spaces only") << "   " << "unknown";
        QTest::newRow("empty") << "" << "unknown";
        QTest::newRow("exactly 40") << QString(40, QLatin1Char('a')) << QString(40, QLatin1Char('a'));
        QTest::newRow("41 cut to 40") << QString(40, QLatin1Char('b')) + QLatin1Char('c') << QString(40, QLatin1Char('b'));
        // The order of the steps shows here: cutting the 44 characters first would keep the two
        // leading spaces and only 38 letters.
        QTest::newRow("trimmed before cutting") << QStringLiteral("  ") + QString(40, QLatin1Char('d')) + QStringLiteral("  ")
                                                << QString(40, QLatin1Char('d'));
        QTest::newRow("inner spaces kept") << " folder Zip " << "folder Zip";
    }
    void sanitizeCleansTexts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(AnalyticsService::_sanitize(text), expected);
    }

    void transferStartedClampsBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qlonglong>("sent");
        // A negative size is sent as 0 rather than dropped, so the event keeps its bytes value.
        QTest::newRow("negative") << qint64(-5) << 0LL;
        QTest::newRow("zero") << qint64(0) << 0LL;
        QTest::newRow("ordinary") << qint64(1234567) << 1234567LL;
        QTest::newRow("at the cap") << qint64(2'000'000'000) << 2'000'000'000LL;
        // 9,000,000,000 is cut to the cap of 2,000,000,000, a value that still fits a signed
        // 32-bit integer.
        QTest::newRow("above the cap") << qint64(9'000'000'000) << 2'000'000'000LL;
    }
    void transferStartedClampsBytes() {
        QFETCH(qint64, bytes);
        QFETCH(qlonglong, sent);
        const QVariantMap parameters = AnalyticsService::transferStartedParameters(QStringLiteral(" image "), bytes);
        // QVariantMap keeps its keys sorted, so bytes comes before kind. Comparing the full key
        // list also shows that nothing else is sent.
        QCOMPARE(parameters.keys(), (QStringList{QStringLiteral("bytes"), QStringLiteral("kind")}));
        QCOMPARE(parameters.value(QStringLiteral("bytes")).toLongLong(), sent);
        QCOMPARE(parameters.value(QStringLiteral("kind")).toString(), QStringLiteral("image"));
    }

    void outcomeParametersAreCleaned() {
        // The blank direction becomes "unknown" instead of being left out, so the set of keys
        // stays the same for each event of this kind.
        const QVariantMap succeeded =
            AnalyticsService::transferSucceededParameters(QStringLiteral("folderZip"), QStringLiteral("  "));
        QCOMPARE(succeeded, (QVariantMap{{QStringLiteral("kind"), QStringLiteral("folderZip")},
                                         {QStringLiteral("direction"), QStringLiteral("unknown")}}));
        const QVariantMap failed = AnalyticsService::transferFailedParameters(
            QStringLiteral("file"), QStringLiteral("outgoing"), QStringLiteral(" rejected "));
        QCOMPARE(failed, (QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")},
                                      {QStringLiteral("direction"), QStringLiteral("outgoing")},
                                      {QStringLiteral("reason"), QStringLiteral("rejected")}}));
        // 50 letters go in and 40 come out: the app name has the same limit as the other texts.
        const QVariantMap app = AnalyticsService::moreAppClickedParameters(QString(50, QLatin1Char('p')));
        QCOMPARE(app, (QVariantMap{{QStringLiteral("app"), QString(40, QLatin1Char('p'))}}));
        // Values that AppState logs directly are cleaned the same way; numbers stay as they are.
        const QVariantMap direct = AnalyticsService::_cleanParameters(
            {{QStringLiteral("platform"), QStringLiteral(" windows ")}, {QStringLiteral("count"), 3}});
        QCOMPARE(direct, (QVariantMap{{QStringLiteral("platform"), QStringLiteral("windows")},
                                      {QStringLiteral("count"), 3}}));
    }

    // The backend is never initialised: every operation ends at once and sends nothing.
    void operationsCompleteAtOnce() {
        // isReady is read straight after the call, before any event loop has run, so the task must
        // have completed without suspending.
        QVERIFY(AnalyticsService::transferStarted(QStringLiteral("image"), 10).isReady());
        QVERIFY(AnalyticsService::transferSucceeded(QStringLiteral("image"), QStringLiteral("incoming")).isReady());
        QVERIFY(AnalyticsService::transferFailed(QStringLiteral("file"), QStringLiteral("outgoing"),
                                                 QStringLiteral("failed"))
                    .isReady());
        QVERIFY(AnalyticsService::moreAppClicked(QStringLiteral("tarvell")).isReady());
        // The low-level call is checked on its own, because events can also be logged without one
        // of the wrappers above.
        QVERIFY(AnalyticsService::_log(AnalyticsService::kPeerSeenEvent,
                                       {{QStringLiteral("platform"), QStringLiteral("android")}})
                    .isReady());
    }
};

QTEST_GUILESS_MAIN(AnalyticsServiceTest)
#include "tst_analytics.moc"
