#include <QtTest>
#include <algorithm>

#include "support/lan_sandbox.h"
#include "support/responsive_lan.h"

// The real program with its interface and a long history, under a long text, a burst of texts, a
// large file and probes at once, alone and with many silent connections held; under bursts into a
// long and an empty conversation; under a hello that claims a contact's stable id. Nothing is
// lost, nothing is stored twice, the file arrives whole, a claimed id takes no conversation it may
// not, and the program never stops answering. How fast it answers is the bench's business
// (bench/responsive_lan.cpp); a probe left unanswered for seconds here is a stall, not a slow machine.

namespace {
const bool kRolesAdded = ResponsiveLan::addRoles();
constexpr int kHistoryMessages = 4000;
constexpr int kShortTexts = 400;
constexpr qint64 kFileBytes = qint64{16} << 20;
constexpr int kLongConversation = 4000;
constexpr int kBurstTexts = 1000;
constexpr int kClaimedConversation = 4000;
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

    // The same burst into a long conversation and into an empty one, each taken by a program of
    // its own: every text is answered and kept once, and the program answers probes throughout.
    // The cost per text of the two, side by side, is the bench's figure.
    void aBurstIntoALongConversationAsIntoAnEmptyOne() {
        ResponsiveLan::BurstOptions options;
        options.binary = m_binary;
        options.conversationMessages = kLongConversation;
        options.texts = kBurstTexts;
        const ResponsiveLan::BurstFigures f = ResponsiveLan::bursts(options);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error + u' ' + QString::fromUtf8(f.programOutput)));
        QCOMPARE(f.bursts.size(), 2);
        for (const ResponsiveLan::Burst& b : f.bursts) {
            qInfo().noquote() << QStringLiteral("into the %1 conversation: %2 answered, %3 twice, %4 refused, %5 ms per "
                                                "text; probes: %6 answered (slowest %7 ms), %8 lost")
                                     .arg(b.intoLong ? QStringLiteral("long") : QStringLiteral("empty"))
                                     .arg(b.answered)
                                     .arg(b.duplicates)
                                     .arg(b.refused)
                                     .arg(b.msPerText(), 0, 'f', 3)
                                     .arg(b.probes.ms.size())
                                     .arg(b.probes.slowest())
                                     .arg(b.probes.lost);
            QCOMPARE(b.answered, kBurstTexts);
            QCOMPARE(b.duplicates, 0);
            QCOMPARE(b.refused, 0);
            QVERIFY2(b.probes.lost == 0, b.probes.errors.constData());
        }
        QVERIFY(f.runningAtTheEnd);
        QCOMPARE(f.storedOnce, 2 * kBurstTexts);
        QCOMPARE(f.storedTwice, 0);
        QCOMPARE(f.longConversationKept, kLongConversation + kBurstTexts);
    }

    // A host says hello under a new peer id with the stable id of a contact whose conversation is
    // long, then sends a text. A device that changed its peer id (the old one not heard of since the
    // start) keeps its conversation under the new id; a host that copied the stable id of a
    // contact linked now, or a moment ago, gets a conversation of its own and the contact keeps its.
    // The program answers the hello, the text and every probe throughout.
    void aClaimedStableIdUnderANewPeerId_data() {
        QTest::addColumn<int>("contact");
        QTest::addColumn<bool>("moves");
        QTest::newRow("the device's old id not heard of: it keeps its conversation")
            << int(ResponsiveLan::ClaimedContact::notHeardThisRun) << true;
        QTest::newRow("a copy of a linked contact's stable id: no merge")
            << int(ResponsiveLan::ClaimedContact::linked) << false;
        QTest::newRow("a copy of the stable id of a contact seen a moment ago: no merge")
            << int(ResponsiveLan::ClaimedContact::seenLately) << false;
    }
    void aClaimedStableIdUnderANewPeerId() {
        QFETCH(int, contact);
        QFETCH(bool, moves);
        ResponsiveLan::ClaimOptions options;
        options.binary = m_binary;
        options.conversationMessages = kClaimedConversation;
        options.contact = static_cast<ResponsiveLan::ClaimedContact>(contact);
        const ResponsiveLan::ClaimFigures f = ResponsiveLan::claim(options);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error + u' ' + QString::fromUtf8(f.programOutput)));
        qInfo().noquote() << QStringLiteral("hello answered after %1 ms, the text %2 after %3 ms; probes: %4 answered "
                                            "(slowest %5 ms), %6 lost; kept %7 under the contact's id, %8 under the "
                                            "claimant's")
                                 .arg(f.helloMs)
                                 .arg(QString::fromLatin1(f.textDecision))
                                 .arg(f.textMs)
                                 .arg(f.probes.ms.size())
                                 .arg(f.probes.slowest())
                                 .arg(f.probes.lost)
                                 .arg(f.contactMessages)
                                 .arg(f.claimantMessages);
        QVERIFY(f.helloMs >= 0);
        QCOMPARE(f.textDecision, QByteArray("accepted"));
        QVERIFY2(f.probes.lost == 0, f.probes.errors.constData());
        QVERIFY(f.runningAtTheEnd);
        QVERIFY2(f.quitCleanly, f.programOutput.constData());
        if (moves) {
            QCOMPARE(f.claimantMessages, kClaimedConversation + 1);
            QCOMPARE(f.contactMessages, 0);
            QVERIFY(f.claimantListed && !f.contactListed);
            QCOMPARE(f.claimantStableId, f.claimedStableId);
        } else {
            QCOMPARE(f.contactMessages, kClaimedConversation);
            QCOMPARE(f.claimantMessages, 1); // its own text, in a conversation of its own
            QVERIFY(f.contactListed && f.claimantListed);
            QVERIFY(f.claimantStableId != f.claimedStableId);
        }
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
