#include "support/responsive_lan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "state/history/history_loader.h"
#include "support/lan_sandbox.h"
#include "support/program_data.h"
#include "support/raw_link.h"
#include "utils/clock.h"

namespace ResponsiveLan {

namespace {

constexpr quint16 kLinkPort = 45322;
constexpr qint64 kChunkBytes = 262144; // the sender's chunk size
constexpr int kStartMs = 180000;       // a sanitizer build loading the history takes a while
constexpr int kSettleMs = 3000;        // quiet probes before the load: the reference
constexpr int kHoldOpenMs = 30000;
const char* const kProgramPeerId = "od-windows-responsive01";
const char* const kTextPeerId = "od-windows-textsender01";
const char* const kFilePeerId = "od-windows-filesender01";
const char* const kTimestamp = "2026-01-01T10:00:00.000";
const char* const kLongId = "long-1";
const char* const kShortPrefix = "short-";
const char* const kClaimTextId = "claim-text-1";
const char* const kContactPeerId = "od-windows-contact00001";
const char* const kContactStableId = "sd-windows-contact00001";
const char* const kClaimantPeerId = "od-windows-claimant0001";
const char* const kReadyPeerId = "od-windows-ready000001"; // asks whether the history is in
constexpr int kHoldLinkedMs = 600000;   // the contact stays linked for the whole run
constexpr int kHoldBrieflyMs = 500;     // ... or is linked a moment, then gone
constexpr int kLinkEndedMs = 4000;      // past the program's grace before it believes a link ended
constexpr int kAfterClaimMs = 3000;     // the merge's save and the views' redraw run under the probes
constexpr int kQuitMs = 60000;          // a sanitized program writing a long history at its quit
constexpr qint64 kProgressEveryMs = 30000; // how a long run shows where it is
constexpr int kStartProbeEveryMs = 10;     // a start is timed to about this
constexpr int kStartProbeWaitMs = 2000;    // an open port that does not answer a probe within this is probed anew

QByteArray textLine(const std::string& id, const std::string& text) {
    const nlohmann::ordered_json packet{{"type", "message"},       {"id", id},
                                        {"kind", "text"},          {"text", text},
                                        {"fileName", nullptr},     {"bytes", nullptr},
                                        {"payloadBase64", nullptr}, {"attachments", nlohmann::ordered_json::array()},
                                        {"timestamp", kTimestamp}};
    return QByteArray::fromStdString(packet.dump()) + '\n';
}

std::string shortId(int i, const std::string& prefix = kShortPrefix) {
    return prefix + std::to_string(i);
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

QList<qint64> probeTimes(const QByteArray& output) {
    QList<qint64> times;
    for (const auto& words : linesOf(output, "probe")) {
        times.append(words.value(1).toLongLong());
    }
    return times;
}

QString ipTool() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ip"));
    return found.isEmpty() ? QStringLiteral("/usr/sbin/ip") : found;
}

// Sends the long text (none when LONG_CHARS is 0), then the short ones right behind it, and reads
// every decision: "long <ms> <accepted|reason>", then "short-answered <count> <ms>", "duplicates
// <count>" and "refused <count>" when every text is answered or the time is up, then "done".
//   text_burst ADDRESS PORT LONG_CHARS SHORT_TEXTS GIVE_UP_MS [PEER_ID] [ID_PREFIX]
int textBurst(const QStringList& args) {
    QTextStream out(stdout);
    RawLink link(args.value(5, QString::fromLatin1(kTextPeerId)));
    if (!link.open(args.value(0), args.value(1).toUShort())) {
        return 2;
    }
    const qint64 longChars = args.value(2).toLongLong();
    const int shortTexts = args.value(3).toInt();
    const qint64 giveUpMs = args.value(4).toLongLong();
    const std::string prefix = args.value(6).toStdString();
    QTcpSocket& socket = link.socket();
    std::string longText;
    longText.reserve(static_cast<std::size_t>(longChars));
    for (qint64 i = 0; i < longChars; ++i) {
        longText.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26)); // no spaces, no line breaks
    }
    QElapsedTimer clock;
    clock.start();
    if (longChars > 0) {
        socket.write(textLine(kLongId, longText));
    }
    for (int i = 0; i < shortTexts; ++i) {
        socket.write(textLine(prefix.empty() ? shortId(i) : shortId(i, prefix), "a short text, number " + std::to_string(i)));
    }
    QSet<QByteArray> answered;
    int duplicates = 0;
    int refused = 0;
    qint64 lastMs = -1;
    bool longSeen = longChars == 0;
    qint64 nextProgressMs = kProgressEveryMs;
    while (clock.elapsed() < giveUpMs && (answered.size() < shortTexts || !longSeen) &&
           socket.state() == QAbstractSocket::ConnectedState) {
        if (clock.elapsed() >= nextProgressMs) {
            out << "progress " << answered.size() << " answered after " << clock.elapsed() << " ms, "
                << socket.bytesToWrite() << " bytes not sent" << Qt::endl;
            nextProgressMs += kProgressEveryMs;
        }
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
            if (id == kLongId) {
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
//   file_sender ADDRESS PORT PATH
int fileSender(const QStringList& args) {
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
// for one unanswered after the give-up time.
//   probe_every ADDRESS PORT GIVE_UP_MS
int probeEvery(const QStringList& args) {
    const QHostAddress address(args.value(0));
    const auto port = static_cast<quint16>(args.value(1).toUInt());
    const int giveUpMs = args.value(2).toInt();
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
        QTimer::singleShot(giveUpMs, socket, [socket, &out]() {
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
//   hold_silent ADDRESS PORT OWN_ADDRESS COUNT PER_ADDRESS
int holdSilent(const QStringList& args) {
    const QHostAddress target(args.value(0));
    const auto port = static_cast<quint16>(args.value(1).toUInt());
    const QString own = args.value(2);
    const int count = args.value(3).toInt();
    const int perAddress = args.value(4).toInt();
    QList<QHostAddress> addresses;
    for (int i = 0; i < count; ++i) {
        const QString address = own.section(u'.', 0, 2) + u'.' + QString::number(100 + i);
        // This role runs inside its namespace host: the address goes to that host's interface.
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

// Links as a device (hello with its stable id), prints "linked <ms>" once the program answered,
// holds the link for HOLD_MS (reading what comes), then closes it and prints "closed".
//   hold_link ADDRESS PORT PEER_ID STABLE_ID HOLD_MS
int holdLink(const QStringList& args) {
    QTextStream out(stdout);
    RawLink link(args.value(2), args.value(3));
    QElapsedTimer clock;
    clock.start();
    if (!link.open(args.value(0), args.value(1).toUShort()) || !link.next({QStringLiteral("hello")}, RawLink::kAnswerMs)) {
        return 2;
    }
    out << "linked " << clock.elapsed() << Qt::endl;
    const qint64 holdMs = args.value(4).toLongLong();
    clock.restart();
    while (clock.elapsed() < holdMs && link.socket().state() == QAbstractSocket::ConnectedState) {
        link.socket().waitForReadyRead(100);
        link.socket().readAll();
    }
    link.socket().disconnectFromHost();
    out << "closed" << Qt::endl;
    return 0;
}

// A host that says hello under its own peer id with a stable id it claims, then sends one text:
// prints "hello <ms>" when the program's hello answered, "text <ms> <accepted|reason|none>" for
// the text's decision, then "done".
//   claim ADDRESS PORT PEER_ID STABLE_ID
int claimIdentity(const QStringList& args) {
    QTextStream out(stdout);
    RawLink link(args.value(2), args.value(3));
    QElapsedTimer clock;
    clock.start();
    if (!link.open(args.value(0), args.value(1).toUShort())) {
        return 2;
    }
    const bool answered = link.next({QStringLiteral("hello")}, RawLink::kAnswerMs).has_value();
    out << "hello " << (answered ? clock.elapsed() : -1) << Qt::endl;
    clock.restart();
    link.socket().write(textLine(kClaimTextId, "a text from the claimant"));
    const auto decision = link.next({QStringLiteral("messageDecision")}, RawLink::kAnswerMs);
    out << "text " << clock.elapsed() << ' '
        << (!decision                               ? QStringLiteral("none")
            : decision->value("accepted", false) ? QStringLiteral("accepted")
                                                    : fromStd(decision->value("reason", "none")))
        << Qt::endl;
    out << "done" << Qt::endl;
    return 0;
}

// One probe on a fresh connection; true when it was answered.
bool probeOnce(const QHostAddress& address, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(kStartProbeWaitMs)) {
        return false;
    }
    socket.write("{\"type\":\"hello\",\"peerId\":\"od-windows-probe00000000\",\"probe\":true}\n");
    while (!socket.canReadLine() && socket.waitForReadyRead(kStartProbeWaitMs)) {
    }
    return socket.canReadLine();
}

// Probes the link port until it answers, a fresh connection every kStartProbeEveryMs, and prints
// "answered" once it has; then, for FOLLOW_MS, one probe every kFollowProbeEveryMs, and
// "slowest <ms>" (the longest answer, an unanswered one counting as its wait).
//   probe_until_answered ADDRESS PORT FOLLOW_MS
int probeUntilAnswered(const QStringList& args) {
    const QHostAddress address(args.value(0));
    const auto port = static_cast<quint16>(args.value(1).toUInt());
    const qint64 followMs = args.value(2).toLongLong();
    QTextStream out(stdout);
    while (!probeOnce(address, port)) {
        QThread::msleep(kStartProbeEveryMs);
    }
    out << "answered" << Qt::endl;
    QElapsedTimer follow;
    follow.start();
    qint64 slowest = 0;
    while (follow.elapsed() < followMs) {
        QElapsedTimer one;
        one.start();
        (void)probeOnce(address, port);
        slowest = std::max(slowest, one.elapsed());
        QThread::msleep(kFollowProbeEveryMs);
    }
    out << "slowest " << slowest << Qt::endl;
    return 0;
}

bool hear(QProcess* role, const QByteArray& line, QByteArray* heard, int timeoutMs) {
    return QTest::qWaitFor(
               [&]() {
                   *heard += role->readAllStandardOutput();
                   return heard->contains(line) || role->state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           heard->contains(line);
}

ProbeRecord probeRecord(const QByteArray& output) {
    ProbeRecord record;
    record.ms = probeTimes(output);
    record.lost = int(linesOf(output, "probe-lost").size() + linesOf(output, "probe-error").size());
    QSet<QByteArray> reasons;
    for (const auto& words : linesOf(output, "probe-error")) {
        reasons.insert(words.mid(1).join(' '));
    }
    for (const QByteArray& reason : std::as_const(reasons)) {
        record.errors += (record.errors.isEmpty() ? "" : "; ") + reason;
    }
    return record;
}

// Returns `figures` marked as not measured, with the reason.
template <typename Measured>
Measured failed(Measured figures, const QString& why) {
    figures.error = why;
    return figures;
}

// A temporary home for one program on `lan`: its data folder holds the identity and, when `peers`
// is not empty, a history of `messages` spread over them. `error` says what is missing, the
// sandbox first; nothing is written when the sandbox is down.
struct ProgramHome {
    ProgramHome(const LanSandbox& lan, int messages, const QStringList& peers,
                const QHash<QString, QString>& stableIds = {}) {
        if (!lan.isUp()) {
            error = lan.error();
        } else if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
        } else if (!ProgramData::seed(dataFolder, QString::fromLatin1(kProgramPeerId), false) ||
                   (!peers.isEmpty() && !ProgramData::writeHistory(dataFolder, messages, peers, stableIds))) {
            error = QStringLiteral("could not write the program's data");
        }
    }
    QString filePath(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    const QString dataFolder = dir.filePath(QStringLiteral("appdata/Parlio"));
    QString error;
};

// The peers of the history a long-used program holds.
QStringList peersOfTheLongHistory() {
    return {QString::fromLatin1(kTextPeerId), QString::fromLatin1(kFilePeerId),
            QStringLiteral("od-windows-otherpeer001")};
}

// The program as host 1 of `lan` in `home`, probed from host `proberHost` from its start. True once
// the prober heard it answer and the quiet probes of the settle time are in `probes`; else `figures`
// says why (the home's error, or the program's with the end of its error output).
template <typename Measured>
bool startProbed(Measured& figures, LanSandbox& lan, const ProgramHome& home, const QString& binary, int proberHost,
                 int probeGiveUpMs, QProcess** program, QProcess** prober, QByteArray* probes) {
    if (!home.error.isEmpty()) {
        figures.error = home.error;
        return false;
    }
    *program = lan.start(1, binary, {}, programEnvironment(home.dir));
    *prober = lan.startRole(proberHost, QStringLiteral("probe_every"),
                            {lan.address(1).toString(), QString::number(kLinkPort), QString::number(probeGiveUpMs)});
    if (!hear(*prober, "\nprobe ", probes, kStartMs) || (*program)->state() != QProcess::Running) {
        figures.programOutput = (*program)->readAllStandardError().right(3000);
        figures.error = QStringLiteral("the program never answered a probe");
        return false;
    }
    QTest::qWait(kSettleMs);
    *probes += (*prober)->readAllStandardOutput();
    return true;
}

// What the program keeps in `dataFolder`, read as its next start reads it.
HistoryData keptHistory(const QString& dataFolder) {
    ManualClock clock(1'800'000'000'000'000LL);
    HistoryLoader::Inputs inputs{dataFolder, {}, std::nullopt, QString::fromLatin1(kProgramPeerId), {}, &clock};
    return HistoryLoader::load(inputs).data;
}

// How many times each message of the peer's conversation is kept.
QHash<QString, int> copiesOf(const HistoryData& kept, const QString& peerId) {
    QHash<QString, int> copies;
    if (const auto* list = kept.messages.find(peerId)) {
        for (const TransferMessage& m : *list) {
            copies[m.id] += 1;
        }
    }
    return copies;
}

// Adds the texts `prefix`0 .. `prefix`(texts - 1) kept once and kept more than once.
void countStored(const QHash<QString, int>& copies, const QString& prefix, int texts, int* once, int* twice) {
    for (int i = 0; i < texts; ++i) {
        const int n = copies.value(prefix + QString::number(i));
        *once += n == 1 ? 1 : 0;
        *twice += n > 1 ? 1 : 0;
    }
}

// The prober stops first, so that no probe meets the program's end; one still open now has
// waited less than the give-up time.
void stopProber(QProcess* prober, QByteArray* probes) {
    *probes += prober->readAllStandardOutput();
    prober->kill();
    prober->waitForFinished(10000);
    *probes += prober->readAllStandardOutput();
}

} // namespace

qint64 ProbeRecord::slowest() const {
    return ms.isEmpty() ? -1 : *std::max_element(ms.cbegin(), ms.cend());
}

bool addRoles() {
    TestRoles::add(QStringLiteral("text_burst"), textBurst);
    TestRoles::add(QStringLiteral("file_sender"), fileSender);
    TestRoles::add(QStringLiteral("probe_every"), probeEvery);
    TestRoles::add(QStringLiteral("hold_silent"), holdSilent);
    TestRoles::add(QStringLiteral("hold_link"), holdLink);
    TestRoles::add(QStringLiteral("claim"), claimIdentity);
    TestRoles::add(QStringLiteral("probe_until_answered"), probeUntilAnswered);
    return true;
}

std::optional<int> runRoleIfAsked(int argc, char* argv[]) {
    addRoles();
    bool handled = false;
    const int result = TestRoles::dispatch(argc, argv, &handled);
    return handled ? std::optional<int>(result) : std::nullopt;
}

Figures run(const Options& options) {
    Figures figures;
    // Host 1 runs the program, 2 sends texts, 3 the file, 4 probes, 5 holds silent connections.
    LanSandbox lan(5);
    const ProgramHome home(lan, options.historyMessages, peersOfTheLongHistory());
    if (!home.error.isEmpty()) {
        return failed(figures, home.error);
    }
    const QString source = home.filePath(QStringLiteral("source/big.bin"));
    if (!ProgramData::writeFile(source, ProgramData::pattern(options.fileBytes, 5))) {
        return failed(figures, QStringLiteral("could not write the program's data"));
    }

    // The program settles with its history before anything arrives: the prober hears it.
    QProcess* program = nullptr;
    QProcess* prober = nullptr;
    QByteArray probes;
    if (!startProbed(figures, lan, home, options.binary, 4, options.probeGiveUpMs, &program, &prober, &probes)) {
        return figures;
    }
    const QString target = lan.address(1).toString();
    const QString port = QString::number(kLinkPort);
    figures.quietProbeMs = probeTimes(probes);

    if (options.silentAddresses > 0) {
        QProcess* holder = lan.startRole(5, QStringLiteral("hold_silent"),
                                         {target, port, lan.address(5).toString(),
                                          QString::number(options.silentAddresses), QString::number(kSilentPerAddress)});
        if (!hear(holder, "holding", &figures.held, kHoldOpenMs)) {
            return failed(figures, QStringLiteral("the silent connections were not opened: ") +
                                       QString::fromLatin1(figures.held));
        }
        figures.held = figures.held.trimmed();
        QTest::qWait(2000);
    }
    probes += prober->readAllStandardOutput();
    probes.clear(); // the record starts with the load

    QProcess* texts = lan.startRole(2, QStringLiteral("text_burst"),
                                    {target, port, QString::number(options.longTextChars),
                                     QString::number(options.shortTexts), QString::number(options.sendersMs)});
    QProcess* file = lan.startRole(3, QStringLiteral("file_sender"), {target, port, source});
    QByteArray textsHeard;
    QByteArray fileHeard;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 nextProgressMs = kProgressEveryMs;
    (void)QTest::qWaitFor(
        [&]() {
            textsHeard += texts->readAllStandardOutput();
            fileHeard += file->readAllStandardOutput();
            probes += prober->readAllStandardOutput();
            if (elapsed.elapsed() >= nextProgressMs) {
                nextProgressMs += kProgressEveryMs;
                qInfo().noquote() << QStringLiteral("after %1 s: %2 probes answered, %3 lost; texts: %4; file: %5 chunks")
                                         .arg(elapsed.elapsed() / 1000)
                                         .arg(probeTimes(probes).size())
                                         .arg(linesOf(probes, "probe-lost").size() + linesOf(probes, "probe-error").size())
                                         .arg(QString::fromLatin1(linesOf(textsHeard, "progress").value(0).isEmpty()
                                                                      ? QByteArray("-")
                                                                      : linesOf(textsHeard, "progress").last().join(' ')))
                                         .arg(linesOf(fileHeard, "ack").size());
            }
            const auto finished = [](QProcess* role, const QByteArray& heard) {
                return heard.contains("done") || role->state() == QProcess::NotRunning;
            };
            return finished(texts, textsHeard) && finished(file, fileHeard);
        },
        options.sendersMs + 60000);
    figures.sendersMs = elapsed.elapsed();
    stopProber(prober, &probes);
    // Killed right after the last decision: whatever was answered must be on disk.
    figures.runningAtTheEnd = program->state() == QProcess::Running;
    program->kill();
    program->waitForFinished(10000);
    figures.programOutput = program->readAllStandardError().right(3000);

    const ProbeRecord record = probeRecord(probes);
    figures.probeMs = record.ms;
    figures.probesLost = record.lost;
    figures.probeErrors = record.errors;

    const auto longLines = linesOf(textsHeard, "long");
    if (!longLines.isEmpty()) {
        figures.longMs = longLines.first().value(1).toLongLong();
        figures.longDecision = longLines.first().value(2);
    }
    const auto shortLines = linesOf(textsHeard, "short-answered");
    if (!shortLines.isEmpty()) {
        figures.shortAnswered = shortLines.first().value(1).toInt();
        figures.shortLastMs = shortLines.first().value(2).toLongLong();
    }
    figures.shortDuplicates = linesOf(textsHeard, "duplicates").value(0).value(1).toInt();
    figures.shortRefused = linesOf(textsHeard, "refused").value(0).value(1).toInt();

    const auto fileLines = linesOf(fileHeard, "file");
    if (!fileLines.isEmpty()) {
        figures.fileDecision = fileLines.first().value(1);
        figures.fileMs = fileLines.first().value(2).toLongLong();
    }
    figures.fileNoAck = linesOf(fileHeard, "no-ack").value(0).join(' ');
    const QString received = home.filePath(QStringLiteral("home/Downloads/Parlio/big.bin"));
    figures.fileIdentical = ProgramData::sha256Of(received) == ProgramData::sha256Of(source);

    const HistoryData kept = keptHistory(home.dataFolder);
    const QHash<QString, int> copies = copiesOf(kept, QString::fromLatin1(kTextPeerId));
    countStored(copies, QString::fromLatin1(kShortPrefix), options.shortTexts, &figures.storedOnce,
                &figures.storedTwice);
    figures.longStored = copies.value(QString::fromLatin1(kLongId));
    figures.messagesKept = kept.messageCount();
    return figures;
}

BurstFigures bursts(const BurstOptions& options) {
    BurstFigures figures;
    // Host 1 runs the program, 2 sends the texts, 4 probes.
    LanSandbox lan(4);
    if (!lan.isUp()) {
        return failed(figures, lan.error());
    }
    const QString sender = QString::fromLatin1(kTextPeerId);
    for (int round = 0; round < options.rounds; ++round) {
        for (const bool intoLong : {false, true}) {
            // A program of its own for each burst: the one into the empty conversation knows no other.
            const ProgramHome home(lan, intoLong ? options.conversationMessages : 0, {sender});
            QProcess* program = nullptr;
            QProcess* prober = nullptr;
            QByteArray probes;
            if (!startProbed(figures, lan, home, options.binary, 4, options.probeGiveUpMs, &program, &prober,
                             &probes)) {
                return figures;
            }
            probes.clear(); // the record starts with the burst
            const QString prefix = QStringLiteral("r%1-").arg(round);
            QProcess* texts = lan.startRole(2, QStringLiteral("text_burst"),
                                            {lan.address(1).toString(), QString::number(kLinkPort), QStringLiteral("0"),
                                             QString::number(options.texts), QString::number(options.sendersMs),
                                             sender, prefix});
            QByteArray heard;
            (void)hear(texts, "done", &heard, options.sendersMs + 60000);
            stopProber(prober, &probes);
            Burst burst;
            burst.intoLong = intoLong;
            const auto answered = linesOf(heard, "short-answered");
            if (!answered.isEmpty()) {
                burst.answered = answered.first().value(1).toInt();
                burst.lastMs = answered.first().value(2).toLongLong();
            }
            burst.duplicates = linesOf(heard, "duplicates").value(0).value(1).toInt();
            burst.refused = linesOf(heard, "refused").value(0).value(1).toInt();
            burst.probes = probeRecord(probes);
            figures.bursts.append(burst);

            // Killed right after the last decision: whatever was answered must be on disk.
            figures.runningAtTheEnd = program->state() == QProcess::Running;
            program->kill();
            program->waitForFinished(10000);
            if (!figures.runningAtTheEnd) {
                figures.programOutput = program->readAllStandardError().right(3000);
                return figures;
            }
            const HistoryData kept = keptHistory(home.dataFolder);
            if (intoLong) {
                figures.longConversationKept = kept.messages.value(sender).size();
            }
            countStored(copiesOf(kept, sender), prefix, options.texts, &figures.storedOnce, &figures.storedTwice);
        }
    }
    return figures;
}

ClaimFigures claim(const ClaimOptions& options) {
    ClaimFigures figures;
    // Host 1 runs the program, 2 claims the contact's stable id, 3 is the contact, 4 probes.
    LanSandbox lan(4);
    const QString contact = QString::fromLatin1(kContactPeerId);
    const QString claimant = QString::fromLatin1(kClaimantPeerId);
    const QString stable = QString::fromLatin1(kContactStableId);
    const ProgramHome home(lan, options.conversationMessages, {contact}, {{contact, stable}});
    QProcess* program = nullptr;
    QProcess* prober = nullptr;
    QByteArray probes;
    if (!startProbed(figures, lan, home, options.binary, 4, options.probeGiveUpMs, &program, &prober, &probes)) {
        return figures;
    }
    figures.quietProbes = probeRecord(probes);
    const QString target = lan.address(1).toString();
    const QString port = QString::number(kLinkPort);
    // The link port answers before the history is in, and a text is decided only once it is: the
    // claim comes after a first text was decided, so what follows it is the claim's, not the start's.
    QElapsedTimer loading;
    loading.start();
    QProcess* asking = lan.startRole(2, QStringLiteral("text_burst"),
                                     {target, port, QStringLiteral("0"), QStringLiteral("1"), QString::number(kStartMs),
                                      QString::fromLatin1(kReadyPeerId), QStringLiteral("ready-")});
    QByteArray asked;
    if (!hear(asking, "done", &asked, kStartMs) || linesOf(asked, "short-answered").value(0).value(1).toInt() != 1) {
        return failed(figures, QStringLiteral("no text was decided: ") + QString::fromLatin1(asked));
    }
    figures.historyInMs = loading.elapsed();
    if (options.contact != ClaimedContact::notHeardThisRun) {
        const bool stays = options.contact == ClaimedContact::linked;
        QProcess* holder =
            lan.startRole(3, QStringLiteral("hold_link"),
                          {target, port, contact, stable, QString::number(stays ? kHoldLinkedMs : kHoldBrieflyMs)});
        QByteArray held;
        if (!hear(holder, stays ? "linked" : "closed", &held, kHoldOpenMs)) {
            return failed(figures, QStringLiteral("the contact did not link: ") + QString::fromLatin1(held));
        }
        if (!stays) {
            QTest::qWait(kLinkEndedMs);
        }
    }
    probes += prober->readAllStandardOutput();
    probes.clear(); // the record starts with the claim

    QProcess* claiming = lan.startRole(2, QStringLiteral("claim"), {target, port, claimant, stable});
    QByteArray heard;
    (void)hear(claiming, "done", &heard, 2 * RawLink::kAnswerMs + kStartMs);
    figures.helloMs = linesOf(heard, "hello").value(0).value(1, "-1").toLongLong();
    const auto text = linesOf(heard, "text").value(0);
    if (!text.isEmpty()) {
        figures.textMs = text.value(1).toLongLong();
        figures.textDecision = text.value(2);
    }
    // Whatever the claim set off (a merge, its save, the views) runs while the prober goes on.
    QTest::qWait(kAfterClaimMs);
    stopProber(prober, &probes);
    figures.probes = probeRecord(probes);

    // The program quits as its own quit does, so that what it holds is written.
    figures.runningAtTheEnd = program->state() == QProcess::Running;
    program->terminate();
    const bool finished = program->waitForFinished(kQuitMs);
    figures.quitCleanly = finished && program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0;
    if (!finished) {
        program->kill();
        program->waitForFinished(10000);
    }
    figures.programOutput = program->readAllStandardError().right(3000);

    const HistoryData kept = keptHistory(home.dataFolder);
    figures.contactMessages = kept.messages.value(contact).size();
    figures.claimantMessages = kept.messages.value(claimant).size();
    figures.contactListed = kept.conversationIds.contains(contact);
    figures.claimantListed = kept.conversationIds.contains(claimant);
    figures.claimedStableId = stable;
    figures.claimantStableId = kept.stableDeviceIds.value(claimant);
    return figures;
}

StartFigures startUp(const StartOptions& options) {
    StartFigures figures;
    // Host 1 runs the program, 2 probes it.
    LanSandbox lan(2);
    const ProgramHome emptyHome(lan, 0, {});
    const ProgramHome historyHome(lan, options.historyMessages, peersOfTheLongHistory());
    if (!emptyHome.error.isEmpty() || !historyHome.error.isEmpty()) {
        return failed(figures, emptyHome.error.isEmpty() ? historyHome.error : emptyHome.error);
    }
    const QString target = lan.address(1).toString();
    const QString port = QString::number(kLinkPort);
    // Milliseconds from the program's start to its first answered probe (-1: none within kStartMs),
    // and the slowest answer of the probes after it.
    const auto timeStart = [&](const ProgramHome& home, QList<qint64>& slowest) -> qint64 {
        QProcess* prober = lan.startRole(2, QStringLiteral("probe_until_answered"),
                                         {target, port, QString::number(options.followMs)});
        QElapsedTimer clock;
        clock.start();
        QProcess* program = lan.start(1, options.binary, {}, programEnvironment(home.dir));
        QByteArray heard;
        const bool answered = hear(prober, "answered", &heard, kStartMs);
        const qint64 ms = clock.elapsed();
        if (!answered) {
            figures.programOutput = program->readAllStandardError().right(3000);
        } else if (options.followMs > 0 && hear(prober, "slowest", &heard, int(options.followMs) + kStartMs)) {
            slowest.append(linesOf(heard, "slowest").value(0).value(1).toLongLong());
        }
        prober->kill();
        prober->waitForFinished(10000);
        program->kill();
        program->waitForFinished(10000);
        return answered ? ms : -1;
    };
    for (int run = 0; run < std::max(1, options.runs); ++run) {
        figures.emptyMs.append(timeStart(emptyHome, figures.emptySlowestMs));
        figures.historyMs.append(timeStart(historyHome, figures.historySlowestMs));
        if (figures.emptyMs.last() < 0 || figures.historyMs.last() < 0) {
            return failed(figures, QStringLiteral("the link port never answered"));
        }
    }
    return figures;
}

} // namespace ResponsiveLan
