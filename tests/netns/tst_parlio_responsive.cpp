#include <QtTest>
#include <algorithm>

#include "support/lan_sandbox.h"
#include "support/responsive_lan.h"

// The real program with its interface and a long history, under a long text, a burst of texts, a
// large file and probes at once, alone and with many silent connections held: nothing is lost,
// nothing is stored twice, the file arrives whole, and the program never stops answering. How fast
// it answers is the bench's business (bench/responsive_lan.cpp); a probe left unanswered for
// seconds here is a stall, not a slow machine.

namespace {
const bool kRolesAdded = ResponsiveLan::addRoles();
constexpr int kHistoryMessages = 4000;
constexpr int kShortTexts = 400;
constexpr qint64 kFileBytes = qint64{16} << 20;
constexpr int kStartHistoryMessages = 50000; // the bench runs 100,000
constexpr int kStartRuns = 2;
} // namespace

class ParlioResponsiveTest final : public QObject {
    Q_OBJECT

private:
    QString m_binary;

private slots:
    void initTestCase() {
        QVERIFY(kRolesAdded);
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        m_binary = qEnvironmentVariable("PARLIO_BINARY");
        if (m_binary.isEmpty())
            QSKIP("PARLIO_BINARY names the program under test");
    }

    void burstsAndAFileWhileProbedWithALongHistory_data() {
        QTest::addColumn<int>("silentAddresses");
        QTest::newRow("alone") << 0;
        QTest::newRow("10 addresses x 4 silent connections held") << 10;
    }
    void burstsAndAFileWhileProbedWithALongHistory() {
        QFETCH(int, silentAddresses);
        ResponsiveLan::Options options;
        options.binary = m_binary;
        options.silentAddresses = silentAddresses;
        // The bench runs the full sizes; here a sanitizer build on a shared machine finishes in minutes.
        options.historyMessages = kHistoryMessages;
        options.shortTexts = kShortTexts;
        options.fileBytes = kFileBytes;
        const ResponsiveLan::Figures f = ResponsiveLan::run(options);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error + u' ' + QString::fromUtf8(f.programOutput)));
        if (!f.held.isEmpty()) {
            qInfo().noquote() << "held:" << f.held;
        }
        const qint64 slowest = f.probeMs.isEmpty() ? -1 : *std::max_element(f.probeMs.cbegin(), f.probeMs.cend());
        qInfo().noquote() << QStringLiteral("probes: %1 answered (slowest %2 ms), %3 lost; long text %4 after %5 ms; "
                                            "%6 of %7 texts answered, %8 twice, %9 refused")
                                 .arg(f.probeMs.size())
                                 .arg(slowest)
                                 .arg(f.probesLost)
                                 .arg(QString::fromLatin1(f.longDecision))
                                 .arg(f.longMs)
                                 .arg(f.shortAnswered)
                                 .arg(options.shortTexts)
                                 .arg(f.shortDuplicates)
                                 .arg(f.shortRefused);
        qInfo().noquote() << QStringLiteral("file %1 after %2 ms, %3 %4; kept %5 texts once, %6 twice, the long one "
                                            "%7 time(s), %8 messages; senders took %9 ms")
                                 .arg(QString::fromLatin1(f.fileDecision))
                                 .arg(f.fileMs)
                                 .arg(f.fileIdentical ? QStringLiteral("identical") : QStringLiteral("NOT identical"))
                                 .arg(QString::fromLatin1(f.fileNoAck))
                                 .arg(f.storedOnce)
                                 .arg(f.storedTwice)
                                 .arg(f.longStored)
                                 .arg(f.messagesKept)
                                 .arg(f.sendersMs);

        QStringList failures;
        const auto check = [&failures](bool ok, const QString& what) {
            if (!ok) {
                failures.append(what);
            }
        };
        check(f.longDecision == "accepted" && f.longStored == 1,
              QStringLiteral("the long text accepted and kept once (%1, kept %2 time(s))")
                  .arg(QString::fromLatin1(f.longDecision))
                  .arg(f.longStored));
        check(f.shortAnswered == options.shortTexts && f.shortDuplicates == 0 && f.shortRefused == 0,
              QStringLiteral("every text answered once and accepted (%1 answered, %2 twice, %3 refused)")
                  .arg(f.shortAnswered)
                  .arg(f.shortDuplicates)
                  .arg(f.shortRefused));
        check(f.storedOnce == options.shortTexts && f.storedTwice == 0,
              QStringLiteral("every text kept exactly once (%1 once, %2 twice)").arg(f.storedOnce).arg(f.storedTwice));
        check(f.fileDecision == "accepted" && f.fileIdentical,
              QStringLiteral("the file completes byte-identical (%1, %2)")
                  .arg(QString::fromLatin1(f.fileDecision), f.fileIdentical ? QStringLiteral("identical")
                                                                           : QStringLiteral("not identical")));
        check(f.runningAtTheEnd, QStringLiteral("the program was still running at the end"));
        if (!failures.isEmpty()) {
            qWarning().noquote() << "Parlio output:" << f.programOutput;
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));

        // A probe every half second for the whole load; one unanswered for the give-up time, or
        // closed unanswered, is a stall.
        QVERIFY2(f.probesLost == 0 && f.probeMs.size() >= 2,
                 qPrintable(QStringLiteral("the program answered every probe (%1 answered, %2 lost: %3)")
                                .arg(f.probeMs.size())
                                .arg(f.probesLost)
                                .arg(QString::fromLatin1(f.probeErrors))));
    }

    // The link port does not wait for the history: with a long one it answers about as soon as
    // with none (the loading runs beside it, on a worker).
    void linkPortAnswersAtStartWhateverTheHistory() {
        ResponsiveLan::StartOptions options;
        options.binary = m_binary;
        options.historyMessages = kStartHistoryMessages;
        options.runs = kStartRuns;
        const ResponsiveLan::StartFigures f = ResponsiveLan::startUp(options);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error + u' ' + QString::fromUtf8(f.programOutput)));
        const auto fastest = [](const QList<qint64>& ms) { return *std::min_element(ms.cbegin(), ms.cend()); };
        const auto join = [](const QList<qint64>& ms) {
            QStringList parts;
            for (const qint64 v : ms) {
                parts.append(QString::number(v));
            }
            return parts.join(QStringLiteral(", "));
        };
        qInfo().noquote() << QStringLiteral("link port answered after %1 ms with no history, %2 ms with %3 messages")
                                 .arg(join(f.emptyMs), join(f.historyMs))
                                 .arg(options.historyMessages);
        // Starts beside each other in one run; the fastest of each compares the two without a
        // slow moment of the machine deciding it.
        QVERIFY2(fastest(f.historyMs) <= 2 * fastest(f.emptyMs),
                 qPrintable(QStringLiteral("with the history the link port answered within twice the time of an "
                                           "empty one (%1 against %2 ms)")
                                .arg(fastest(f.historyMs))
                                .arg(fastest(f.emptyMs))));
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioResponsiveTest)
#include "tst_parlio_responsive.moc"
