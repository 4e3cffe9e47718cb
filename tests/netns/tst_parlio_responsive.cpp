#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "state/history/history_loader.h"
#include "support/lan_sandbox.h"
#include "support/program_data.h"
#include "support/raw_link.h"
#include "utils/clock.h"

// The real program with its interface, a long history and three other hosts at once: one sends
// a long text and a burst of short ones, one a large file, one probes the link port twice a
// second; optionally a fourth holds silent connections from many addresses. What a user of the
// program and its peers meet: probes answered, texts decided, the file whole.

namespace {

constexpr quint16 kLinkPort = 45322;
constexpr int kHistoryMessages = 20000;
constexpr qint64 kLongTextChars = qint64{1} << 20;
constexpr int kShortTexts = 2000;
constexpr qint64 kFileBytes = qint64{64} << 20;
constexpr qint64 kChunkBytes = 262144; // the sender's chunk size
constexpr int kProbeIntervalMs = 500;
// What the issue asks for.
constexpr qint64 kProbeAnswerMs = 1000;
constexpr qint64 kLongTextDecisionMs = 3000;
// Generous for a Debug build with the sanitizers: the senders give up after this.
constexpr int kSendersMs = 20 * 60 * 1000;
constexpr int kProbeGiveUpMs = 60000; // a probe unanswered this long counts as lost
constexpr int kStartMs = 180000;
constexpr int kExtraAddresses = 10;
constexpr int kSilentPerAddress = 4;
const char* const kProgramPeerId = "od-windows-responsive01";
const char* const kTextPeerId = "od-windows-textsender01";
const char* const kFilePeerId = "od-windows-filesender01";
const char* const kTimestamp = "2026-01-01T10:00:00.000";

QByteArray textLine(const std::string& id, const std::string& text) {
    const nlohmann::ordered_json packet{{"type", "message"},       {"id", id},
                                        {"kind", "text"},          {"text", text},
                                        {"fileName", nullptr},     {"bytes", nullptr},
                                        {"payloadBase64", nullptr}, {"attachments", nlohmann::ordered_json::array()},
                                        {"timestamp", kTimestamp}};
    return QByteArray::fromStdString(packet.dump()) + '\n';
}

std::string shortId(int i) {
    return "short-" + std::to_string(i);
}

// "key value..." lines of a role's output whose first word is `key`.
QList<QList<QByteArray>> linesOf(const QByteArray& output, const QByteArray& key) {
    QList<QList<QByteArray>> out;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.value(0) == key) {
            out.append(words);
        }
    }
    return out;
}

QString ipTool() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ip"));
    return found.isEmpty() ? QStringLiteral("/usr/sbin/ip") : found;
}

} // namespace

// Sends the long text, then the short ones right behind it, and reads every decision:
// "long <ms> <accepted|reason>", then "short-answered <count> <ms>", "duplicates <count>" and
// "refused <count>" when every text is answered or the time is up, then "done".
PARLIO_TEST_ROLE(text_burst, args) {
    QTextStream out(stdout);
    RawLink link(QString::fromLatin1(kTextPeerId));
    if (!link.open(args.value(0), args.value(1).toUShort())) {
        return 2;
    }
    QTcpSocket& socket = link.socket();
    std::string longText;
    longText.reserve(kLongTextChars);
    for (qint64 i = 0; i < kLongTextChars; ++i) {
        longText.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26)); // no spaces, no line breaks
    }
    QElapsedTimer clock;
    clock.start();
    socket.write(textLine("long-1", longText));
    for (int i = 0; i < kShortTexts; ++i) {
        socket.write(textLine(shortId(i), "a short text, number " + std::to_string(i)));
    }
    QSet<QByteArray> answered;
    int duplicates = 0;
    int refused = 0;
    qint64 lastMs = -1;
    bool longSeen = false;
    while (clock.elapsed() < kSendersMs && (answered.size() < kShortTexts || !longSeen) &&
           socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.bytesToWrite() > 0) {
            socket.waitForBytesWritten(5);
        }
        if (!socket.canReadLine()) {
            socket.waitForReadyRead(20);
        }
        while (socket.canReadLine()) {
            const auto packet = parseJson(socket.readLine());
            if (!packet || !packet->is_object() || packet->value("type", "") != "messageDecision") {
                continue;
            }
            const QByteArray id = QByteArray::fromStdString(packet->value("id", ""));
            const bool accepted = packet->value("accepted", false);
            if (id == "long-1") {
                if (!longSeen) {
                    out << "long " << clock.elapsed() << ' '
                        << (accepted ? QStringLiteral("accepted") : fromStd(packet->value("reason", "none")))
                        << Qt::endl;
                }
                longSeen = true;
                continue;
            }
            if (answered.contains(id)) {
                ++duplicates;
                continue;
            }
            answered.insert(id);
            refused += accepted ? 0 : 1;
            lastMs = clock.elapsed();
        }
    }
    out << "short-answered " << answered.size() << ' ' << lastMs << Qt::endl;
    out << "duplicates " << duplicates << Qt::endl;
    out << "refused " << refused << Qt::endl;
    out << "done" << Qt::endl;
    return 0;
}

// Sends the file of argument 2 in acknowledged chunks, one in flight, and prints
// "file <accepted|reason|none> <ms>" and "done" (or "no-ack <index>" and "done").
PARLIO_TEST_ROLE(file_sender, args) {
    QTextStream out(stdout);
    RawLink link(QString::fromLatin1(kFilePeerId));
    if (!link.open(args.value(0), args.value(1).toUShort())) {
        return 2;
    }
    QFile file(args.value(2));
    if (!file.open(QIODevice::ReadOnly)) {
        return 3;
    }
    QElapsedTimer clock;
    clock.start();
    if (!link.sendFile("big-file-1", "big.bin", file, file.size(), kChunkBytes, kTimestamp, &out)) {
        out << "done" << Qt::endl;
        return 0;
    }
    const auto decision = link.next({QStringLiteral("messageDecision")}, RawLink::kAnswerMs);
    out << "file "
        << (!decision                               ? QStringLiteral("none")
            : decision->value("accepted", false) ? QStringLiteral("accepted")
                                                    : fromStd(decision->value("reason", "none")))
        << ' ' << clock.elapsed() << Qt::endl;
    out << "done" << Qt::endl;
    return 0;
}

// Opens a probe every 500 ms, whether the ones before were answered or not, and prints
// "probe <ms>" for each answer, "probe-error <why>" for a refused or broken one and "probe-lost"
// for one unanswered after a minute.
PARLIO_TEST_ROLE(probe_every, args) {
    const QHostAddress address(args.value(0));
    const auto port = static_cast<quint16>(args.value(1).toUInt());
    QTextStream out(stdout);
    QObject owner;
    QTimer every;
    every.setInterval(kProbeIntervalMs);
    QObject::connect(&every, &QTimer::timeout, &owner, [&]() {
        auto* socket = new QTcpSocket(&owner);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QObject::connect(socket, &QTcpSocket::connected, socket, [socket]() {
            socket->write("{\"type\":\"hello\",\"peerId\":\"od-windows-probe00000000\",\"probe\":true}\n");
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, clock, &out]() {
            if (socket->canReadLine()) {
                out << "probe " << clock->elapsed() << Qt::endl;
                socket->disconnect();
                socket->abort();
                socket->deleteLater();
            }
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, &out]() {
            out << "probe-error " << socket->errorString() << Qt::endl;
            socket->disconnect();
            socket->deleteLater();
        });
        QTimer::singleShot(kProbeGiveUpMs, socket, [socket, &out]() {
            out << "probe-lost" << Qt::endl;
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        });
        socket->connectToHost(address, port);
    });
    every.start();
    out << "probing" << Qt::endl;
    return QCoreApplication::exec();
}

// Gives this host `count` more addresses next to its own (argument 2, the last number replaced by
// 100, 101, ...) and holds `perAddress` silent connections from each, opening a new one whenever
// the program closes one. Prints "holding <open> open, <opened> opened" once as many were opened.
PARLIO_TEST_ROLE(hold_silent, args) {
    const QHostAddress target(args.value(0));
    const auto port = static_cast<quint16>(args.value(1).toUInt());
    const QString own = args.value(2);
    const int count = args.value(3).toInt();
    const int perAddress = args.value(4).toInt();
    QList<QHostAddress> addresses;
    for (int i = 0; i < count; ++i) {
        const QString address = own.section(u'.', 0, 2) + u'.' + QString::number(100 + i);
        if (QProcess::execute(ipTool(), {QStringLiteral("addr"), QStringLiteral("add"), address + QStringLiteral("/24"),
                                         QStringLiteral("dev"), QStringLiteral("lan0")}) != 0) {
            return 3;
        }
        addresses.append(QHostAddress(address));
    }
    QObject owner;
    int open = 0;
    int opened = 0;
    std::function<void(const QHostAddress&)> hold = [&](const QHostAddress& from) {
        auto* socket = new QTcpSocket(&owner);
        socket->bind(from);
        QObject::connect(socket, &QTcpSocket::connected, &owner, [&open, &opened]() {
            ++open;
            ++opened;
        });
        QObject::connect(socket, &QTcpSocket::disconnected, &owner, [&, socket, from]() {
            --open;
            socket->deleteLater();
            QTimer::singleShot(50, &owner, [&, from]() { hold(from); });
        });
        socket->connectToHost(target, port);
    };
    for (const QHostAddress& from : addresses) {
        for (int i = 0; i < perAddress; ++i) {
            hold(from);
        }
    }
    QTextStream out(stdout);
    QTimer waitOpen;
    QObject::connect(&waitOpen, &QTimer::timeout, &owner, [&]() {
        if (opened >= count * perAddress) {
            out << "holding " << open << " open, " << opened << " opened" << Qt::endl;
            waitOpen.stop();
        }
    });
    waitOpen.start(100);
    return QCoreApplication::exec();
}

class ParlioResponsiveTest final : public QObject {
    Q_OBJECT

private:
    QString m_binary;

    static bool hear(QProcess* role, const QByteArray& line, QByteArray* heard, int timeoutMs) {
        return QTest::qWaitFor(
                   [&]() {
                       *heard += role->readAllStandardOutput();
                       return heard->contains(line) || role->state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               heard->contains(line);
    }

private slots:
    void initTestCase() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        m_binary = qEnvironmentVariable("PARLIO_BINARY");
        if (m_binary.isEmpty())
            QSKIP("PARLIO_BINARY names the program under test");
        // Twenty minutes or more under the sanitizers: run on request, not in every test run.
        if (qEnvironmentVariable("PARLIO_RESPONSIVE_TEST") != QLatin1String("1"))
            QSKIP("set PARLIO_RESPONSIVE_TEST=1 to run the whole-program responsiveness test");
    }

    void burstsAndAFileWhileProbedWithALongHistory_data() {
        QTest::addColumn<int>("silentAddresses");
        QTest::newRow("alone") << 0;
        QTest::newRow("10 addresses x 4 silent connections held") << kExtraAddresses;
    }
    void burstsAndAFileWhileProbedWithALongHistory() {
        QFETCH(int, silentAddresses);
        LanSandbox lan(5);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString dataFolder = home.filePath(QStringLiteral("appdata/Parlio"));
        QVERIFY(ProgramData::seed(dataFolder, QString::fromLatin1(kProgramPeerId), false));
        QVERIFY(ProgramData::writeHistory(dataFolder, kHistoryMessages,
                                          {QString::fromLatin1(kTextPeerId), QString::fromLatin1(kFilePeerId),
                                           QStringLiteral("od-windows-otherpeer001")}));
        const QString source = home.filePath(QStringLiteral("source/big.bin"));
        QVERIFY(ProgramData::writeFile(source, ProgramData::pattern(kFileBytes, 5)));

        // The program settles with its history before anything arrives: the prober hears it.
        QProcess* program = lan.start(1, m_binary, {}, programEnvironment(home));
        QVERIFY(program);
        const QHostAddress target = lan.address(1);
        QProcess* prober = lan.startRole(4, QStringLiteral("probe_every"), {target.toString(), QString::number(kLinkPort)});
        QByteArray probes;
        QVERIFY2(hear(prober, "\nprobe ", &probes, kStartMs), program->readAllStandardError().right(2000).constData());
        QCOMPARE(program->state(), QProcess::Running);
        QTest::qWait(3000);

        QByteArray held;
        if (silentAddresses > 0) {
            QProcess* holder =
                lan.startRole(5, QStringLiteral("hold_silent"),
                              {target.toString(), QString::number(kLinkPort), lan.address(5).toString(),
                               QString::number(silentAddresses), QString::number(kSilentPerAddress)});
            QVERIFY2(hear(holder, "holding", &held, 30000), held.constData());
            qInfo().noquote() << "held:" << held.trimmed();
            QTest::qWait(2000);
        }
        probes += prober->readAllStandardOutput();
        probes.clear(); // the record starts with the load

        QProcess* texts = lan.startRole(2, QStringLiteral("text_burst"), {target.toString(), QString::number(kLinkPort)});
        QProcess* file =
            lan.startRole(3, QStringLiteral("file_sender"), {target.toString(), QString::number(kLinkPort), source});
        QByteArray textsHeard;
        QByteArray fileHeard;
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(QTest::qWaitFor(
            [&]() {
                textsHeard += texts->readAllStandardOutput();
                fileHeard += file->readAllStandardOutput();
                probes += prober->readAllStandardOutput();
                const auto finished = [](QProcess* role, const QByteArray& heard) {
                    return heard.contains("done") || role->state() == QProcess::NotRunning;
                };
                return finished(texts, textsHeard) && finished(file, fileHeard);
            },
            kSendersMs + 60000));
        const qint64 sendersMs = elapsed.elapsed();
        // Killed right after the last decision: whatever was answered must be on disk.
        const bool runningAtTheEnd = program->state() == QProcess::Running;
        program->kill();
        program->waitForFinished(10000);
        QTest::qWait(1000);
        probes += prober->readAllStandardOutput();
        prober->kill();

        // The figures, then every check that did not hold.
        QStringList failures;
        const auto check = [&failures](bool ok, const QString& what) {
            if (!ok) {
                failures.append(what);
            }
        };
        qint64 worstProbe = 0;
        int late = 0;
        const auto answers = linesOf(probes, "probe");
        for (const auto& words : answers) {
            const qint64 ms = words.value(1).toLongLong();
            worstProbe = std::max(worstProbe, ms);
            late += ms > kProbeAnswerMs ? 1 : 0;
        }
        const qsizetype lost = linesOf(probes, "probe-lost").size() + linesOf(probes, "probe-error").size();
        qInfo().noquote() << QStringLiteral("probes: %1 answered, slowest %2 ms, %3 over %4 ms, %5 lost")
                                 .arg(answers.size())
                                 .arg(worstProbe)
                                 .arg(late)
                                 .arg(kProbeAnswerMs)
                                 .arg(lost);
        check(answers.size() >= 4 && late == 0 && lost == 0,
              QStringLiteral("every probe answered within %1 ms (slowest %2 ms, %3 late, %4 lost)")
                  .arg(kProbeAnswerMs)
                  .arg(worstProbe)
                  .arg(late)
                  .arg(lost));

        const auto longLines = linesOf(textsHeard, "long");
        const qint64 longMs = longLines.isEmpty() ? -1 : longLines.first().value(1).toLongLong();
        const QByteArray longDecision = longLines.isEmpty() ? QByteArray("none") : longLines.first().value(2);
        qInfo().noquote() << QStringLiteral("long text: decided %1 after %2 ms").arg(QString::fromLatin1(longDecision)).arg(longMs);
        check(longDecision == "accepted" && longMs >= 0 && longMs <= kLongTextDecisionMs,
              QStringLiteral("the long text decided within %1 ms (%2 after %3 ms)")
                  .arg(kLongTextDecisionMs)
                  .arg(QString::fromLatin1(longDecision))
                  .arg(longMs));

        const auto shortLines = linesOf(textsHeard, "short-answered");
        const int shortAnswered = shortLines.isEmpty() ? 0 : shortLines.first().value(1).toInt();
        const qint64 shortMs = shortLines.isEmpty() ? -1 : shortLines.first().value(2).toLongLong();
        const int duplicates = linesOf(textsHeard, "duplicates").value(0).value(1).toInt();
        const int refused = linesOf(textsHeard, "refused").value(0).value(1).toInt();
        qInfo().noquote() << QStringLiteral("short texts: %1 of %2 answered, the last after %3 ms (%4 texts/s), "
                                            "%5 answered twice, %6 not accepted")
                                 .arg(shortAnswered)
                                 .arg(kShortTexts)
                                 .arg(shortMs)
                                 .arg(shortMs > 0 ? shortAnswered * 1000 / shortMs : 0)
                                 .arg(duplicates)
                                 .arg(refused);
        check(shortAnswered == kShortTexts && duplicates == 0 && refused == 0,
              QStringLiteral("all %1 texts answered once and accepted (%2 answered, %3 twice, %4 not accepted)")
                  .arg(kShortTexts)
                  .arg(shortAnswered)
                  .arg(duplicates)
                  .arg(refused));

        const auto fileLines = linesOf(fileHeard, "file");
        const QByteArray fileDecision = fileLines.isEmpty() ? QByteArray("none") : fileLines.first().value(1);
        const qint64 fileMs = fileLines.isEmpty() ? -1 : fileLines.first().value(2).toLongLong();
        const QString received = home.filePath(QStringLiteral("home/Downloads/Parlio/big.bin"));
        const bool identical = ProgramData::sha256Of(received) == ProgramData::sha256Of(source);
        qInfo().noquote() << QStringLiteral("file: %1 after %2 ms (%3 MiB/s), %4; %5")
                                 .arg(QString::fromLatin1(fileDecision))
                                 .arg(fileMs)
                                 .arg(fileMs > 0 ? double(kFileBytes >> 20) * 1000.0 / double(fileMs) : 0.0, 0, 'f', 1)
                                 .arg(identical ? QStringLiteral("byte-identical") : QStringLiteral("NOT identical"))
                                 .arg(QString::fromLatin1(linesOf(fileHeard, "no-ack").value(0).join(' ')));
        check(fileDecision == "accepted" && identical,
              QStringLiteral("the file completes byte-identical (%1, %2)")
                  .arg(QString::fromLatin1(fileDecision), identical ? QStringLiteral("identical")
                                                                     : QStringLiteral("not identical")));

        // What the program keeps, read as its next start reads it.
        ManualClock clock(1'800'000'000'000'000LL);
        HistoryLoader::Inputs inputs{dataFolder, {}, std::nullopt, QString::fromLatin1(kProgramPeerId), {}, &clock};
        const HistoryLoader::Result kept = HistoryLoader::load(inputs);
        QHash<QString, int> copies;
        if (const auto* list = kept.data.messages.find(QString::fromLatin1(kTextPeerId))) {
            for (const TransferMessage& m : *list) {
                copies[m.id] += 1;
            }
        }
        int storedOnce = 0;
        int storedTwice = 0;
        for (int i = 0; i < kShortTexts; ++i) {
            const int n = copies.value(QString::fromStdString(shortId(i)));
            storedOnce += n == 1 ? 1 : 0;
            storedTwice += n > 1 ? 1 : 0;
        }
        qInfo().noquote() << QStringLiteral("after a kill: %1 of %2 short texts stored once, %3 more than once; "
                                            "the long text stored %4 time(s); %5 messages in all; senders took %6 ms")
                                 .arg(storedOnce)
                                 .arg(kShortTexts)
                                 .arg(storedTwice)
                                 .arg(copies.value(QStringLiteral("long-1")))
                                 .arg(kept.data.messageCount())
                                 .arg(sendersMs);
        check(storedOnce >= shortAnswered && storedTwice == 0 && copies.value(QStringLiteral("long-1")) <= 1 &&
                  (longMs < 0 || copies.value(QStringLiteral("long-1")) == 1),
              QStringLiteral("every answered text stored exactly once (%1 once, %2 twice)").arg(storedOnce).arg(storedTwice));
        check(runningAtTheEnd, QStringLiteral("the program was still running at the end"));
        if (!failures.isEmpty()) {
            qWarning().noquote() << "Parlio output:" << program->readAllStandardError().right(3000);
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioResponsiveTest)
#include "tst_parlio_responsive.moc"
