/*
 * Tests a process-wide log that keeps transfer events in memory as a ring of text lines. Events
 * enter through tx, rx, conn, progress and ackSupportedOnce, and leave through lines() or as a
 * report from exportText(). The diagnostics switch sets the size of the ring and decides whether
 * progress is logged. Since this state is static and shared by the tests, init() resets it before
 * each one and installs a manual clock, which makes whole lines and reports comparable as fixed
 * text.
 */
#include <QtTest>

#include <QDateTime>
#include <QLoggingCategory>

#include "utils/clock.h"
#include "utils/transfer_debug_log.h"

namespace {

// An empty ring gives an empty string, so a missing line shows up as a failed comparison; last()
// must not be called on an empty list.
QString lastLine() {
    const auto lines = TransferDebugLog::lines();
    return lines.isEmpty() ? QString() : lines.last();
}

// The part of a line after the time stamp.
QString tail(const QString& line) {
    // The first match is the real role, because it stands ahead of the peer, the id and the
    // fields. The +1 skips the leading space, so the result starts with "role=". A line without a
    // role comes back whole.
    const auto role = line.indexOf(QLatin1String(" role="));
    return role < 0 ? line : line.mid(role + 1);
}

} // namespace

class TransferDebugLogTest final : public QObject {
    Q_OBJECT

private:
    // The log is given a pointer to this member, so it has to be detached before the test object
    // goes away; cleanupTestCase() does that by passing nullptr.
    ManualClock m_clock{1'700'000'000'123'000};

private slots:
    // The verbose mode echoes every line to the console; keep the test output readable.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("parlio.transfer.debug=false")); }
    void init() {
        // lineFormat() moves the clock, so it is set back for the test that follows.
        m_clock.setWallMicros(1'700'000'000'123'000);
        TransferDebugLog::resetForTesting();
        TransferDebugLog::setClockForTesting(&m_clock);
    }
    void cleanupTestCase() {
        TransferDebugLog::setClockForTesting(nullptr);
        TransferDebugLog::resetForTesting();
    }

    void ringKeepsNewestLines_data() {
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<int>("limit");
        // The ring holds 80 lines with diagnostics off and 400 with them on.
        QTest::newRow("quiet") << false << 80;
        QTest::newRow("verbose") << true << 400;
    }
    void ringKeepsNewestLines() {
        QFETCH(bool, verbose);
        QFETCH(int, limit);
        TransferDebugLog::setDiagnosticsEnabled(verbose);
        // Fills the ring exactly: with a limit of 80 it holds e0 to e79 and has dropped nothing.
        // The next line, e80, pushes out e0 and makes e1 the oldest.
        for (int i = 0; i < limit; ++i) {
            TransferDebugLog::conn(QStringLiteral("e%1").arg(i), QStringLiteral("p"));
        }
        QCOMPARE(TransferDebugLog::lines().size(), limit);
        QVERIFY(TransferDebugLog::lines().first().contains(QLatin1String(" event=e0 ")));
        TransferDebugLog::conn(QStringLiteral("e%1").arg(limit), QStringLiteral("p"));
        const auto lines = TransferDebugLog::lines();
        QCOMPARE(lines.size(), limit);
        // The spaces around the name matter: without the one at the end, e1 would also match e10.
        QVERIFY(lines.first().contains(QLatin1String(" event=e1 ")));
        QVERIFY(lines.last().contains(QStringLiteral(" event=e%1 ").arg(limit)));
    }

    void lineFormat_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("timeFormat");
        QTest::addColumn<QString>("extra");
        QTest::newRow("whole-millis") << qint64(1'700'000'000'123'000) << QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                      << QString();
        // The clock's last three digits are the microseconds within the millisecond. For 045 they
        // are added to the stamp, giving .123045; when they are 000, as in the row above, the
        // stamp ends after the milliseconds.
        QTest::newRow("micros") << qint64(1'700'000'000'123'045) << QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                << QStringLiteral("045");
    }
    void lineFormat() {
        QFETCH(qint64, micros);
        QFETCH(QString, timeFormat);
        QFETCH(QString, extra);
        m_clock.setWallMicros(micros);
        // Fields are written in the order given. The one holding nullopt is left out with its key,
        // and a double with a whole value keeps its decimal: 2.0, not 2.
        TransferDebugLog::tx(QStringLiteral("start"), QStringLiteral("od-windows-b"), QStringLiteral("local-1"),
                             {{QStringLiteral("file"), QStringLiteral("a.txt")},
                              {QStringLiteral("bytes"), 1024},
                              {QStringLiteral("gone"), std::nullopt},
                              {QStringLiteral("ok"), true},
                              {QStringLiteral("ratio"), 0.5},
                              {QStringLiteral("whole"), 2.0}});
        // The division drops the microseconds, which extra puts back. The stamp is in local time,
        // so the expected text is converted the same way and does not depend on the time zone of
        // the machine.
        const QString time =
            QDateTime::fromMSecsSinceEpoch(micros / 1000).toLocalTime().toString(timeFormat) + extra;
        QCOMPARE(lastLine(), QStringLiteral("[VelmoraXfer] t=%1 role=TX event=start id=local-1 peer=od-windows-b "
                                            "file=a.txt bytes=1024 ok=true ratio=0.5 whole=2.0")
                                 .arg(time));
        // Empty ids are left out; a connection line has no transfer id.
        TransferDebugLog::conn(QStringLiteral("socket_done"), QString());
        QCOMPARE(tail(lastLine()), QStringLiteral("role=CONN event=socket_done"));
        // The order of arguments differs: rx() takes the fields second and ends with peer and id,
        // while tx() and conn() take the fields last. Peer and id are both strings, so swapping
        // them would still compile.
        TransferDebugLog::rx(QStringLiteral("chunk"), {}, QStringLiteral("p"), QString());
        QCOMPARE(tail(lastLine()), QStringLiteral("role=RX event=chunk peer=p"));
    }

    void textValuesAreQuotedAndEscaped_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QStringLiteral("photo.jpg") << QStringLiteral("k=photo.jpg");
        // Plain and empty values stay bare. The rows below hold a character that would make the
        // line ambiguous or break it, and that puts the value in quotes.
        QTest::newRow("empty") << QString() << QStringLiteral("k=");
        QTest::newRow("space") << QStringLiteral("a b") << QStringLiteral("k=\"a b\"");
        QTest::newRow("equals") << QStringLiteral("x=y") << QStringLiteral("k=\"x=y\"");
        QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QStringLiteral("k=\"say \\\"hi\\\"\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("k=\"a\\\\b\"");
        QTest::newRow("newline") << QStringLiteral("a\nb") << QStringLiteral("k=\"a\\nb\"");
        QTest::newRow("carriage-return") << QStringLiteral("a\rb") << QStringLiteral("k=\"a\\rb\"");
        // A string of one NUL character is not an empty string, so it is quoted and escaped where
        // the row "empty" is not.
        QTest::newRow("nul") << QString(QChar(0)) << QStringLiteral("k=\"\\u0000\"");
        // Unicode counts U+2028 as a line break, so it is escaped like a newline to keep one event
        // on one line.
        QTest::newRow("line-separator") << QString(QChar(0x2028)) << QStringLiteral("k=\"\\u2028\"");
    }
    void textValuesAreQuotedAndEscaped() {
        QFETCH(QString, value);
        QFETCH(QString, written);
        TransferDebugLog::tx(QStringLiteral("e"), QString(), QString(), {{QStringLiteral("k"), value}});
        // Peer and id are empty and therefore left out, so the field follows the event directly.
        QCOMPARE(tail(lastLine()), QStringLiteral("role=TX event=e ") + written);
    }

    void peerValuesCannotForgeOrFloodLines() {
        // A file name that tries to end the line and start a forged one for another transfer.
        const QString forged = QStringLiteral("x.txt\n[VelmoraXfer] t=2026-01-01T00:00:00.000 role=TX event=complete id=42");
        TransferDebugLog::rx(QStringLiteral("start"), {{QStringLiteral("file"), forged}}, QStringLiteral("p"),
                             QStringLiteral("7"));
        // A single field of 100'000 characters, followed below by an overlong id: the cut has to
        // apply to ids as well as to fields.
        TransferDebugLog::rx(QStringLiteral("decision"), {{QStringLiteral("reason"), QString(100'000, QLatin1Char('r'))}},
                             QStringLiteral("p"), QStringLiteral("7"));
        TransferDebugLog::rx(QStringLiteral("chunk"), {}, QStringLiteral("p"), QString(5'000, QLatin1Char('9')));
        const auto lines = TransferDebugLog::lines();
        QCOMPARE(lines.size(), 3);
        for (const auto& line : lines) {
            QVERIFY(!line.contains(QLatin1Char('\n')));
            // The bound leaves room for one cut text plus the fixed parts of the line, yet it
            // grows with the cap and not with what the peer sent.
            QVERIFY2(line.size() < 3 * TransferDebugLog::kMaxTextLength, qPrintable(QString::number(line.size())));
        }
        // The mark at the cut gives the original length, so a reader can see how much was there.
        QVERIFY(lines.at(1).contains(QStringLiteral("…(100000)")));
        // The forged text selects nothing for transfer 42.
        const QString text = TransferDebugLog::exportText(std::nullopt, QStringLiteral("me"), QString(), QStringLiteral("42"));
        QVERIFY(text.contains(QLatin1String("\nlineCount=0\n")));
        // A surrogate pair at the cut is never split.
        const QString emoji = QString(TransferDebugLog::kMaxTextLength - 1, QLatin1Char('a')) + QStringLiteral("😀😀");
        // The high half of the first emoji sits at index kMaxTextLength - 1 and its low half just
        // past the cap. A plain cut there would keep half a character, so that index has to hold
        // something else.
        const QString cut = TransferDebugLog::sanitize(emoji);
        QVERIFY(!cut.at(TransferDebugLog::kMaxTextLength - 1).isHighSurrogate());
    }

    void progressLogsBucketChanges() {
        const QString peer = QStringLiteral("p");
        const QString id = QStringLiteral("t1");
        TransferDebugLog::progress(QStringLiteral("TX"), id, peer, 0, 1000, 0);
        QVERIFY(TransferDebugLog::lines().isEmpty());

        TransferDebugLog::setDiagnosticsEnabled(true);
        // The same report that was dropped while diagnostics were off is logged now, so a dropped
        // report must not be remembered as seen.
        TransferDebugLog::progress(QStringLiteral("TX"), id, peer, 0, 1000, 0);
        QCOMPARE(tail(lastLine()), QStringLiteral("role=TX event=progress id=t1 peer=p done=0 total=1000 pct=0.0 chunk=0"));
        TransferDebugLog::progress(QStringLiteral("TX"), id, peer, 50, 1000, 1);
        // 50 of 1000 is 5 percent, still the bucket of the first report, so no line is added. The
        // next report, at 10 percent, opens a new bucket.
        QCOMPARE(TransferDebugLog::lines().size(), 1);
        TransferDebugLog::progress(QStringLiteral("TX"), id, peer, 100, 1000, 2, QStringLiteral("a b.txt"));
        QCOMPARE(tail(lastLine()),
                 QStringLiteral("role=TX event=progress id=t1 peer=p done=100 total=1000 pct=10.0 chunk=2 file=\"a b.txt\""));
        // Going from 10 to 45.3 percent skips several buckets and still writes a single line. An
        // empty file name leaves the field out.
        TransferDebugLog::progress(QStringLiteral("TX"), id, peer, 453, 1000, 4, QString());
        QCOMPARE(tail(lastLine()), QStringLiteral("role=TX event=progress id=t1 peer=p done=453 total=1000 pct=45.3 chunk=4"));
        // Over the total clamps into the last bucket once.
        TransferDebugLog::progress(QStringLiteral("TX"), id, peer, 1000, 1000, 9);
        TransferDebugLog::progress(QStringLiteral("TX"), id, peer, 2000, 1000, 9);
        // The four lines are those for 0, 100, 453 and 1000; the report of 2000 added none.
        QCOMPARE(TransferDebugLog::lines().size(), 4);
        QVERIFY(lastLine().contains(QLatin1String(" pct=100.0 ")));
        // The other role keeps its own buckets.
        TransferDebugLog::progress(QStringLiteral("RX"), id, peer, 1000, 1000, 9);
        // Transfer id and peer are the same as before, so it is the role that makes this a new
        // entry.
        QCOMPARE(TransferDebugLog::lines().size(), 5);
        // An unknown total is bucket -1, logged once.
        TransferDebugLog::progress(QStringLiteral("RX"), QStringLiteral("t2"), peer, 5, 0, 0);
        // With a total of 0 there is nothing to divide by, so the percentage is written as a
        // question mark.
        QCOMPARE(tail(lastLine()), QStringLiteral("role=RX event=progress id=t2 peer=p done=5 total=0 pct=? chunk=0"));
        TransferDebugLog::progress(QStringLiteral("RX"), QStringLiteral("t2"), peer, 9, 0, 1);
        QCOMPARE(TransferDebugLog::lines().size(), 6);
    }

    void switchingOffDropsProgressLines() {
        TransferDebugLog::setDiagnosticsEnabled(true);
        // Writes 300 event lines and, for i = 0, 3 and so on up to 297, 100 progress lines:
        // exactly the 400 that the verbose ring holds, so nothing has been pushed out yet.
        for (int i = 0; i < 300; ++i) {
            TransferDebugLog::tx(QStringLiteral("e%1").arg(i), QString(), QStringLiteral("t"));
            if (i % 3 == 0) {
                // The id changes with i, so no report is held back for repeating a bucket.
                TransferDebugLog::progress(QStringLiteral("TX"), QStringLiteral("p%1").arg(i), QString(), 1, 2, 0);
            }
        }
        QCOMPARE(TransferDebugLog::lines().size(), 400);
        TransferDebugLog::setDiagnosticsEnabled(false);
        const auto lines = TransferDebugLog::lines();
        // The newest 80 lines stay, less the progress lines among them.
        QVERIFY(lines.size() <= 80);
        // The newest 80 lines come from the steps 240 to 299, four lines for every three steps.
        // Twenty of them are progress lines, which leaves 60.
        QVERIFY(lines.size() > 50);
        for (const auto& line : lines) {
            QVERIFY(!line.contains(QLatin1String(" event=progress ")));
        }
        QVERIFY(lines.last().contains(QLatin1String(" event=e299 ")));
        // Buckets were forgotten: after switching on again the same report logs anew.
        TransferDebugLog::setDiagnosticsEnabled(true);
        const auto before = TransferDebugLog::lines().size();
        // The loop above already reported p0 at 1 of 2. Had the buckets survived the switch, this
        // call would add no line.
        TransferDebugLog::progress(QStringLiteral("TX"), QStringLiteral("p0"), QString(), 1, 2, 0);
        QCOMPARE(TransferDebugLog::lines().size(), before + 1);
    }

    void ackSupportedOncePerTransfer() {
        TransferDebugLog::ackSupportedOnce(0, QStringLiteral("p"), QStringLiteral("12"));
        // Same transfer with another chunk number: dropped, so the line for 12 keeps chunk=0.
        TransferDebugLog::ackSupportedOnce(1, QStringLiteral("p"), QStringLiteral("12"));
        TransferDebugLog::ackSupportedOnce(0, QStringLiteral("p"), QStringLiteral("123"));
        QCOMPARE(TransferDebugLog::lines().size(), 2);
        QCOMPARE(tail(TransferDebugLog::lines().first()), QStringLiteral("role=TX event=ack_supported id=12 peer=p chunk=0"));
        // Clearing "3" or "23" must not touch "123" or "12": ids are compared whole.
        TransferDebugLog::clear(QStringLiteral("23"));
        TransferDebugLog::clear(QStringLiteral("3"));
        TransferDebugLog::ackSupportedOnce(2, QStringLiteral("p"), QStringLiteral("123"));
        // The count stays at 2 because "123" is still remembered; had "23" or "3" matched its end,
        // a third line would be here.
        QCOMPARE(TransferDebugLog::lines().size(), 2);
        TransferDebugLog::clear(QStringLiteral("12"));
        TransferDebugLog::ackSupportedOnce(3, QStringLiteral("p"), QStringLiteral("12"));
        TransferDebugLog::ackSupportedOnce(3, QStringLiteral("p"), QStringLiteral("123"));
        // Just one line is added: "12" was cleared and logs again, while "123" was not and stays
        // silent.
        QCOMPARE(TransferDebugLog::lines().size(), 3);
        QVERIFY(lastLine().contains(QLatin1String(" id=12 peer=p chunk=3")));
    }

    void exportOneTransfer() {
        TransferDebugLog::conn(QStringLiteral("detach"), QStringLiteral("od-windows-b"),
                               {{QStringLiteral("via"), QStringLiteral("attached")}});
        TransferDebugLog::tx(QStringLiteral("start"), QStringLiteral("od-windows-b"), QStringLiteral("12"));
        TransferDebugLog::tx(QStringLiteral("start"), QStringLiteral("od-windows-b"), QStringLiteral("123"),
                             {{QStringLiteral("file"), QStringLiteral("x id=12 y")}});
        TransferDebugLog::conn(QStringLiteral("socket_done"), QStringLiteral("od-windows-bc"));
        TransferDebugLog::rx(QStringLiteral("complete"), {}, QStringLiteral("od-windows-c"), QStringLiteral("12"));
        const auto all = TransferDebugLog::lines();

        const QString text =
            TransferDebugLog::exportText(QStringLiteral("a.txt"), QStringLiteral("od-windows-a"),
                                         QStringLiteral("od-windows-b"), QStringLiteral("12"));
        // The manual clock stands still, so the time of the export can be worked out here and
        // compared exactly.
        const QString time = QDateTime::fromMSecsSinceEpoch(m_clock.wallMicros() / 1000)
                                 .toLocalTime()
                                 .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        // The whole report is fixed text, so a change of version, wording or field order has to be
        // made here too. arg() is applied to the header alone, before the log lines are added, so
        // a percent sign in a line is not taken for a placeholder.
        const QString expected = QStringLiteral("=== Parlio Transfer Diagnostics ===\n"
                                                "app=Parlio\n"
                                                "version=1.0.4\n"
                                                "platform=windows\n"
                                                "localPeer=od-windows-a\n"
                                                "peer=od-windows-b\n"
                                                "transferId=12\n"
                                                "file=a.txt\n"
                                                "exportedAt=%1\n"
                                                "lineCount=3\n"
                                                "---\n"
                                                "请把【发送端】和【接收端】各自复制的两份日志一起发送，用 transferId 对齐。\n"
                                                "Please paste BOTH sender and receiver copies together.\n"
                                                "---\n")
                                     .arg(time) +
                                 all.at(0) + QLatin1Char('\n') + all.at(1) + QLatin1Char('\n') + all.at(4) +
                                 QLatin1Char('\n');
        QCOMPARE(text, expected);

        // No ids: every line; the file line stays empty without a name.
        const QString everything = TransferDebugLog::exportText(std::nullopt, QStringLiteral("me"), QString(), QString());
        QVERIFY(everything.contains(QLatin1String("\nfile=\n")));
        QVERIFY(everything.contains(QLatin1String("\nlineCount=5\n")));
        // The lines follow in ring order, oldest first, and the last one also ends with a newline.
        QVERIFY(everything.endsWith(all.join(QLatin1Char('\n')) + QLatin1Char('\n')));
    }

    void exportWithEmptyRing() {
        const QString text = TransferDebugLog::exportText(std::nullopt, QStringLiteral("me"), QString(), QString());
        QVERIFY(text.contains(QLatin1String("\nlineCount=0\n")));
        // With no lines to show, a hint takes their place, so a pasted report tells an empty log
        // from a copy that was cut short.
        QVERIFY(text.endsWith(
            QStringLiteral("---\n(no diagnostics in memory — reopen app after update, then reproduce once)\n")));
    }
};

QTEST_GUILESS_MAIN(TransferDebugLogTest)
#include "tst_transfer_debug_log.moc"
