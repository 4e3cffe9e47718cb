/*
 * Runs two copies of the program's state on separate hosts of a namespace LAN and checks what
 * becomes of files and folders sent from one to the other while transfers are paused, cut off,
 * killed, cancelled or rejected. The test process writes command lines to a role's standard input;
 * the role turns them into calls on its state and prints a line at each change it notices. Waits
 * match those lines by regular expression from a mark onwards, so a mark has to come before the
 * command whose effect is awaited. Percent triggers run inside the role and are armed before the
 * send, so that they do not depend on how fast the test reacts.
 */
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>
#include <csignal>

#include <qcoro/qcorotask.h>

#include "state/app_state.h"
#include "state/ports/real_lan_services.h"
#include "support/lan_sandbox.h"
#include "support/program_data.h"

#include <unistd.h>

namespace {

using ProgramData::listing;
using ProgramData::sha256Of;

// Ten minutes, after which a role quits by itself, so one whose test went away does not run on for
// ever.
constexpr int kRoleLifetimeMs = 600000;
constexpr int kPollMs = 20;         // how often the driver looks at the running transfer
constexpr int kStartMs = 60000;     // both states started and one discovered the other
constexpr int kTransferMs = 120000; // a 50 MiB file or a 20 MiB folder under the sanitizers
// A lost link is noticed by the acknowledgement time-out on one side and the link's own time-outs
// on the other, then the grace before the transfers are marked.
constexpr int kLinkLossMs = 90000;
// 52,428,800 bytes. The braces make the shift 64 bits wide, and the size gives the polled percent
// triggers room to fire before the transfer ends.
constexpr qint64 kLargeFileBytes = qint64{50} << 20;
constexpr qint64 kSmallChunkedBytes = qint64{2} << 20; // above the inline limit: still chunked
constexpr qint64 kFolderBigFileBytes = qint64{20} << 20;
// Each side is seeded with its own id and started with the other's as its peer argument.
const QString kSenderId = QStringLiteral("od-windows-pairsender01");
const QString kReceiverId = QStringLiteral("od-windows-pairrecver01");

// Drives one state from lines on standard input (see the role) and prints what becomes of its
// conversation with the one peer.
class StateDriver final {
public:
    // The change signal and the poll timer both lead to look(), which prints only differences, so
    // overlapping calls cost nothing and repeat no line.
    StateDriver(AppState& state, QString peerId) : m_state(state), m_peer(std::move(peerId)), m_out(stdout) {
        QObject::connect(&m_state, &AppState::startupFinished,
                         [this]() { say(QStringLiteral("id ") + m_state.localPeerId()); });
        QObject::connect(&m_state, &AppState::changed, [this]() { look(); });
        m_poll.setInterval(kPollMs);
        QObject::connect(&m_poll, &QTimer::timeout, [this]() { look(); });
        m_poll.start();
        QObject::connect(&m_input, &QSocketNotifier::activated, [this]() { readInput(); });
    }

private:
    // Qt::endl also flushes; without that a line could sit in the buffer of the pipe while the
    // test waits for it.
    void say(const QString& line) { m_out << line << Qt::endl; }

    // The last file or folder message of the conversation.
    std::optional<TransferMessage> current() const {
        // Searched from the end and past text messages, so a command still reaches the latest
        // transfer when a text follows it. Empty when the conversation has no transfer.
        const MessageList messages = m_state.messagesFor(m_peer);
        for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
            if (it->kind != TransferKind::text) {
                return *it;
            }
        }
        return std::nullopt;
    }

    // Compares the state with what was last printed. A status that comes and goes between two
    // looks leaves no line, and the byte counts in a line are those at the status change, not
    // later progress.
    void look() {
        for (const DiscoveredPeer& peer : m_state.discoveredPeers()) {
            if (peer.id == m_peer && !m_discovered) {
                m_discovered = true;
                say(QStringLiteral("peer ") + peer.id);
            }
        }
        // The remembered state starts as disconnected, so nothing is printed until the link first
        // leaves that state.
        const PeerLinkState link = m_state.connectionStateFor(m_peer);
        if (link != m_link) {
            m_link = link;
            say(QStringLiteral("link ") + peerLinkStateName(link));
        }
        // An id not seen before has an empty remembered status, so its first sight is printed too.
        // A restarted role begins with no memory and therefore reports its stored messages again,
        // which the killed-receiver test relies on.
        for (const TransferMessage& m : m_state.messagesFor(m_peer)) {
            const QString status = transferStatusName(m.status);
            if (m_statuses.value(m.id) != status) {
                m_statuses.insert(m.id, status);
                // The path goes in last, so a percent sign followed by a digit in it is not taken
                // for a place to fill, and it ends the line because it may contain spaces.
                say(QStringLiteral("msg %1 %2 %3 %4 %5 %6")
                        .arg(m.id, transferDirectionName(m.direction), status)
                        .arg(m.transferredBytes.value_or(0))
                        .arg(m.bytes.value_or(0))
                        .arg(m.localPath.value_or(QStringLiteral("-"))));
            }
        }
        const auto running = current();
        // Whole-number percent test: for "at 40" and 52,428,800 bytes it holds from 20,971,520
        // transferred bytes on. A size of zero is excluded because 0 >= 0 would fire at once. Only
        // a running latest transfer counts, so a trigger armed early waits for the next send.
        if (m_trigger && running && running->bytes.value_or(0) > 0 &&
            (running->status == TransferStatus::sending || running->status == TransferStatus::receiving) &&
            running->transferredBytes.value_or(0) * 100 >= m_trigger->first * *running->bytes) {
            // Copied before the reset destroys the pair it lives in. The reset comes before the
            // run so that the command fires once and could itself arm a new trigger.
            const QString command = m_trigger->second;
            m_trigger.reset();
            say(QStringLiteral("at %1 %2").arg(running->transferredBytes.value_or(0)).arg(command));
            run(command);
        }
    }

    void readInput() {
        char buffer[4096];
        // One plain read for each activation: the notifier has said that input is there, so this
        // does not block, and whatever is left over activates it again. A buffering reader could
        // swallow lines without the notifier firing for them.
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // At the end of input the descriptor stays readable, so an enabled notifier would fire
            // without pause. The role runs on but takes no more commands.
            m_input.setEnabled(false);
            return;
        }
        // A read can end anywhere: "pau" stays here until "se\n" follows. Decoding waits for the
        // whole line, so a UTF-8 character split between two reads stays whole.
        m_pending.append(buffer, static_cast<qsizetype>(got));
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            run(line);
        }
    }

    // The callers drop the returned task; the coroutine still runs to its end. `what` is taken by
    // value and `task` is moved in because the locals of run() are gone when a suspended call
    // resumes.
    static QCoro::Task<void> report(QTextStream* out, QString what, QCoro::Task<bool> task) {
        const bool done = co_await task;
        *out << "did " << what << ' ' << (done ? "true" : "false") << Qt::endl;
    }

    // Blocks until the command has ended, so the interface has been dealt with before "ran cut" or
    // "ran relink" is printed. The child process inherits the role's network namespace and so acts
    // on this host alone.
    static void ip(const QStringList& arguments) { QProcess::execute(QStringLiteral("ip"), arguments); }

    // Handles a command from the input or from a trigger. "at 40 pause" splits into the verb "at"
    // and the rest "40 pause"; the rest is kept whole, so a path with spaces needs no quoting.
    void run(const QString& line) {
        const QString verb = line.section(u' ', 0, 0);
        const QString rest = line.section(u' ', 1);
        const auto message = current();
        if (verb == QStringLiteral("at")) {
            // Replaces a trigger that has not fired yet; there is one at a time. The command part
            // may have arguments of its own.
            m_trigger = std::pair{rest.section(u' ', 0, 0).toLongLong(), rest.section(u' ', 1)};
        } else if (verb == QStringLiteral("send")) {
            const QFileInfo info(rest);
            SelectedTransferFile file;
            file.path = info.absoluteFilePath();
            file.name = info.fileName();
            // The size that the file system gives for a directory says nothing about its contents,
            // so a folder is passed with zero.
            file.bytes = info.isDir() ? 0 : info.size();
            file.isDirectory = info.isDir();
            report(&m_out, verb,
                   m_state.sendFile(m_peer, file, info.isDir() ? TransferKind::folderZip : TransferKind::file));
        } else if (verb == QStringLiteral("pause") && message) {
            report(&m_out, verb, m_state.pauseTransfer(*message));
        } else if (verb == QStringLiteral("resume") && message) {
            report(&m_out, verb, m_state.resumeTransfer(*message));
        } else if (verb == QStringLiteral("cancel") && message) {
            report(&m_out, verb, m_state.cancelTransfer(*message));
        } else if (verb == QStringLiteral("accept") && message) {
            report(&m_out, verb, m_state.acceptIncomingMessage(*message));
        } else if (verb == QStringLiteral("reject") && message) {
            // No "did" line follows a reject; the test reads the outcome from the rejected status
            // on both sides.
            auto rejecting = m_state.rejectIncomingMessage(*message);
            Q_UNUSED(rejecting)
        } else if (verb == QStringLiteral("cut")) {
            // Taking the interface down closes no connection, so neither side is told and both
            // have to find out by time-out.
            ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lan0"), QStringLiteral("down")});
        } else if (verb == QStringLiteral("relink")) {
            // The routes of the interface went with it; the sandbox's own come back as it made them.
            ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lan0"), QStringLiteral("up")});
            // Multicast, and below it limited broadcast. The host's address and its subnet route
            // need no step, since the kernel keeps the one and restores the other when the
            // interface comes up.
            ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("224.0.0.0/4"), QStringLiteral("dev"),
                QStringLiteral("lan0")});
            ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("255.255.255.255/32"),
                QStringLiteral("dev"), QStringLiteral("lan0")});
        } else if (verb == QStringLiteral("kill")) {
            ::kill(::getpid(), SIGKILL);
        } else {
            // Also reached by "pause", "resume", "cancel", "accept" or "reject" when the
            // conversation has no transfer to apply it to.
            say(QStringLiteral("unknown ") + line);
            return;
        }
        // Says that the call was made, not that its task has finished; a task that suspends prints
        // its "did" line later.
        say(QStringLiteral("ran ") + verb);
    }

    AppState& m_state;
    QString m_peer;
    QTextStream m_out;
    QTimer m_poll;
    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_pending;
    bool m_discovered = false;
    PeerLinkState m_link = PeerLinkState::disconnected;
    // Message id to the status last printed for it.
    QHash<QString, QString> m_statuses;
    std::optional<std::pair<qint64, QString>> m_trigger; // percent of the running transfer, command
};

// One side of a pair, as the test sees it: the role's process and the lines it printed.
class PairSide {
public:
    // Keeps a reference to the LAN, which therefore has to outlive this object. The temporary home
    // belongs to the side and not to the process, so it survives a restart of the role.
    PairSide(LanSandbox& lan, int host, QString name) : m_lan(lan), m_host(host), m_name(std::move(name)) {}

    QTemporaryDir& home() { return m_home; }
    QString dataFolder() const { return m_home.filePath(QStringLiteral("appdata/Parlio")); }
    QString receiveFolder() const { return m_home.filePath(QStringLiteral("home/Downloads/Parlio")); }

    // Used for the first start and for a restart. The mark comes first, while the pointer still
    // names the old process, so its remaining lines are collected and then passed over by later
    // waits.
    void start(const QString& peerId) {
        mark();
        m_process = m_lan.startRole(m_host, QStringLiteral("transfer_state"),
                                    {dataFolder(), m_home.filePath(QStringLiteral("home")), peerId},
                                    programEnvironment(m_home));
    }
    QProcess* process() const { return m_process; }
    // The newline completes the command for the role. QProcess buffers the write and sends it
    // while events are processed, as they are during a following await.
    void command(const QString& line) { m_process->write(line.toUtf8() + '\n'); }
    // Later waits only see lines printed from now on.
    void mark() {
        // Lines already waiting in the pipe are taken in first; otherwise they would count as
        // printed after the mark.
        collect();
        m_read = m_lines.size();
    }

    // Waits for a line (read since the last start or mark) that matches `pattern`; its captures.
    std::optional<QRegularExpressionMatch> await(const QString& pattern, int timeoutMs) {
        // The anchors demand a match of the whole line. They bind tighter than a bare alternation,
        // so alternatives in a pattern need a group, as in "(?:receiving|failed)".
        const QRegularExpression expression(u'^' + pattern + u'$');
        std::optional<QRegularExpressionMatch> found;
        (void)QTest::qWaitFor(
            [&]() {
                collect();
                // Each look starts again at the mark and the first match wins. A match does not
                // move the mark, so a later wait can find an earlier line and the order of the
                // waits is free.
                for (qsizetype i = m_read; i < m_lines.size() && !found; ++i) {
                    const auto match = expression.match(m_lines[i]);
                    if (match.hasMatch()) {
                        found = match;
                    }
                }
                // An ended process stops the wait early, as it will print nothing more; the result
                // is then empty unless a line matched.
                return found.has_value() || m_process->state() == QProcess::NotRunning;
            },
            timeoutMs);
        collect();
        return found;
    }
    // Shows the ends of both streams, where a failure is most likely to be explained. Needs a
    // started process, and reading the error output consumes it, so a second call shows only what
    // was added since.
    QString transcript() {
        collect();
        return m_name + QStringLiteral(":\n") + m_lines.join(u'\n').right(3000) + u'\n' +
               QString::fromUtf8(m_process->readAllStandardError().right(3000));
    }

private:
    void collect() {
        // Takes complete lines only; a half-written one stays in the process's buffer until its
        // newline arrives. The pointer is null when the first start sets its mark.
        while (m_process && m_process->canReadLine()) {
            m_lines << QString::fromUtf8(m_process->readLine()).trimmed();
        }
    }

    LanSandbox& m_lan;
    int m_host;
    QString m_name;
    QTemporaryDir m_home;
    // Null before the first start. Not deleted here, and replaced at a restart while the collected
    // lines stay for the transcript.
    QProcess* m_process = nullptr;
    QStringList m_lines;
    // Index in m_lines of the first line that waits look at.
    qsizetype m_read = 0;
};

// Only the files of a listing (folders cannot travel on their own).
QStringList filesOf(const QStringList& lines) {
    QStringList files;
    for (const QString& line : lines) {
        // A folder's entry ends in a slash. Leaving those out means that the empty folders of the
        // source are not compared.
        if (!line.endsWith(u'/')) {
            files << line;
        }
    }
    return files;
}

} // namespace

// The program's state with the real LAN services of its host, driven from standard input.
// Arguments: the data folder, the home folder, the peer id of the other side. Commands, one a
// line: "send PATH" (a file or a folder), "pause", "resume", "cancel", "accept", "reject" (the
// last file or folder message of the conversation), "cut" and "relink" (the host's LAN interface
// down, up), "kill" (SIGKILL to itself), "at PERCENT COMMAND" (runs COMMAND once the running
// transfer passed PERCENT). Prints "id ID", "peer ID", "link STATE", "msg ID DIRECTION STATUS
// TRANSFERRED BYTES PATH" at each status change, "ran VERB", "did VERB true|false".
PARLIO_TEST_ROLE(transfer_state, args) {
    // The driver needs all three arguments, so a short list ends the role before any state exists.
    if (args.size() < 3)
        return 2;
    AppState::Options options;
    options.dataFolder = args[0];
    options.userHome = args[1];
    options.services = realLanServices();
    options.observeApplicationState = false;
    auto* state = new AppState(std::move(options));
    {
        // Connected before firstFrameDrawn(), so no signal from that call on goes unheard. The
        // inner block destroys the driver, which refers to the state, before the state is
        // released.
        StateDriver driver(*state, args[2]);
        state->firstFrameDrawn();
        QTimer::singleShot(kRoleLifetimeMs, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    AppState::release(state);
    return 0;
}

// Two program states on a namespace LAN, each driven by a test role, exchanging files and folders.
class ParlioPairTransfersTest final : public QObject {
    Q_OBJECT

private:
    // Declared before the sides so that it is destroyed after them, as they hold references to it.
    std::unique_ptr<LanSandbox> m_lan;
    std::unique_ptr<PairSide> m_sender;
    std::unique_ptr<PairSide> m_receiver;
    // Why startPair() returned false; meaningful only then.
    QString m_failure;

    QString transcripts() const { return m_sender->transcript() + u'\n' + m_receiver->transcript(); }
    // Resumes the send of `id` until the link is back (a resume without a link fails the message
    // again), then checks the receiver's copy against `source`.
    void resumeUntilReceived(const QString& id, const QString& source) {
        // Each try sends a resume and gives it 15 seconds, so the 90 seconds allow about six
        // tries. A failed check in this helper returns only from the helper, which is why both
        // callers use it as their last step.
        const auto resumed = [&]() {
            m_sender->command(QStringLiteral("resume"));
            return m_sender->await(QStringLiteral("msg %1 outgoing sent .*").arg(id), 15000).has_value();
        };
        QVERIFY2(QTest::qWaitFor(resumed, kLinkLossMs), qPrintable(transcripts()));
        const auto received = receiverIn(id, QStringLiteral("received"), kTransferMs);
        QVERIFY2(received, qPrintable(transcripts()));
        QCOMPARE(sha256Of(received->second), sha256Of(source));
    }

    // A new LAN with both states started, the sender linked to the receiver.
    bool startPair(bool receiverConfirms) {
        // Host 1 is the sender and host 2 the receiver.
        m_lan = std::make_unique<LanSandbox>(2);
        if (!m_lan->isUp()) {
            m_failure = m_lan->error();
            return false;
        }
        m_sender = std::make_unique<PairSide>(*m_lan, 1, QStringLiteral("sender"));
        m_receiver = std::make_unique<PairSide>(*m_lan, 2, QStringLiteral("receiver"));
        // Seeding comes before the start because the role opens this folder as its data folder.
        // The last argument is the receive confirmation, which matters here for the receiver only.
        if (!ProgramData::seed(m_sender->dataFolder(), kSenderId, true) ||
            !ProgramData::seed(m_receiver->dataFolder(), kReceiverId, receiverConfirms)) {
            m_failure = QStringLiteral("cannot seed the data folders");
            return false;
        }
        m_receiver->start(kSenderId);
        m_sender->start(kReceiverId);
        // Waits for the sender's discovery of the receiver and for the receiver's finished
        // startup, not for a "link" line. Both starts set marks, so lines printed since then
        // count.
        if (!m_sender->await(QStringLiteral("peer ") + kReceiverId, kStartMs) ||
            !m_receiver->await(QStringLiteral("id .*"), kStartMs)) {
            m_failure = transcripts();
            return false;
        }
        return true;
    }

    // Sends `path` and returns the new message's id (empty when none appeared).
    QString send(const QString& path) {
        // Hides the "outgoing sending" lines of earlier transfers. Without it the second send of
        // the folder test would return the id of the first. The receiver needs no mark, as its
        // lines are matched by id.
        m_sender->mark();
        m_sender->command(QStringLiteral("send ") + path);
        const auto started = m_sender->await(QStringLiteral("msg (\\S+) outgoing sending .*"), kStartMs);
        return started ? started->captured(1) : QString();
    }

    // The receiver's message line in `status` for `id`: (transferred, path).
    std::optional<std::pair<qint64, QString>> receiverIn(const QString& id, const QString& status, int timeoutMs) {
        // The id is escaped but `status` goes in as an expression, so it may offer alternatives.
        // Their group must not capture, or the path would no longer be capture 2.
        const auto line = m_receiver->await(
            QStringLiteral("msg %1 incoming %2 (\\d+) \\d+ (.+)").arg(QRegularExpression::escape(id), status),
            timeoutMs);
        if (!line) {
            return std::nullopt;
        }
        return std::pair{line->captured(1).toLongLong(), line->captured(2)};
    }

    QString sourceFile(qint64 size, int seed) {
        // The seed sets both name and content, so two files sent in one test differ in both.
        const QString path = m_sender->home().filePath(QStringLiteral("source/file-%1.bin").arg(seed));
        ProgramData::writeFile(path, ProgramData::pattern(size, seed));
        return path;
    }

private slots:
    void initTestCase() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
    }

    void cleanup() {
        // Runs after each test, failed ones included. The sides go before the LAN they refer to.
        m_sender.reset();
        m_receiver.reset();
        m_lan.reset();
    }

    void aLargeFileArrivesIdenticalAfterAPauseAndResume() {
        QVERIFY2(startPair(false), qPrintable(m_failure));
        const QString source = sourceFile(kLargeFileBytes, 1);
        // Armed before the send, so even a fast transfer cannot pass the mark unwatched.
        m_sender->command(QStringLiteral("at 40 pause"));
        const QString id = send(source);
        QVERIFY2(!id.isEmpty(), qPrintable(transcripts()));
        const auto paused = m_sender->await(QStringLiteral("msg %1 outgoing paused (\\d+) .*").arg(id), kTransferMs);
        QVERIFY2(paused, qPrintable(transcripts()));
        const qint64 at = paused->captured(1).toLongLong();
        // Two fifths of the file is 20,971,520 bytes, the least at which the trigger can fire;
        // staying below the full size shows that the pause came before the end.
        QVERIFY2(at >= kLargeFileBytes * 2 / 5 && at < kLargeFileBytes, qPrintable(paused->captured(0)));
        QVERIFY2(receiverIn(id, QStringLiteral("paused"), kTransferMs), qPrintable(transcripts()));

        m_sender->command(QStringLiteral("resume"));
        QVERIFY2(m_sender->await(QStringLiteral("msg %1 outgoing sent .*").arg(id), kTransferMs),
                 qPrintable(transcripts()));
        const auto received = receiverIn(id, QStringLiteral("received"), kTransferMs);
        QVERIFY2(received, qPrintable(transcripts()));
        QCOMPARE(sha256Of(received->second), sha256Of(source));
    }

    void aLinkCutFailsTheFileAndARelinkedResumeCompletesIt() {
        QVERIFY2(startPair(false), qPrintable(m_failure));
        const QString source = sourceFile(kLargeFileBytes, 2);
        m_sender->command(QStringLiteral("at 50 cut"));
        const QString id = send(source);
        QVERIFY2(!id.isEmpty(), qPrintable(transcripts()));
        // Nothing announces the cut, so this wait has to cover the time-outs.
        QVERIFY2(m_sender->await(QStringLiteral("msg %1 outgoing failed .*").arg(id), kLinkLossMs),
                 qPrintable(transcripts()));
        // The receiver keeps what arrived, for the resume.
        const auto partial = receiverIn(id, QStringLiteral("(?:receiving|failed)"), kStartMs);
        QVERIFY2(partial, qPrintable(transcripts()));
        // The path may come from the early "receiving" line, so the size is read from disk and not
        // from the line. A true partial file is neither empty nor complete.
        const qint64 kept = QFileInfo(partial->second).size();
        QVERIFY2(kept > 0 && kept < kLargeFileBytes, qPrintable(QString::number(kept)));

        m_sender->command(QStringLiteral("relink"));
        // The resume has to wait until the interface and its routes are back.
        QVERIFY2(m_sender->await(QStringLiteral("ran relink"), kStartMs), qPrintable(transcripts()));
        resumeUntilReceived(id, source);
    }

    void aKilledReceiverShowsFailedAfterItsRestartAndAResumeCompletes() {
        QVERIFY2(startPair(false), qPrintable(m_failure));
        const QString source = sourceFile(kLargeFileBytes, 3);
        m_receiver->command(QStringLiteral("at 30 kill"));
        const QString id = send(source);
        QVERIFY2(!id.isEmpty(), qPrintable(transcripts()));
        // The old process has to be gone before the restart below, which uses the same data
        // folder.
        QTRY_VERIFY_WITH_TIMEOUT(m_receiver->process()->state() == QProcess::NotRunning, kTransferMs);
        QVERIFY2(m_sender->await(QStringLiteral("msg %1 outgoing failed .*").arg(id), kLinkLossMs),
                 qPrintable(transcripts()));

        m_receiver->start(kSenderId);
        // Only lines of the new process count here, so "failed" comes from what the restarted
        // state reports about the stored message.
        const auto failed = receiverIn(id, QStringLiteral("failed"), kStartMs);
        QVERIFY2(failed, qPrintable(transcripts()));
        QVERIFY(QFileInfo(failed->second).size() > 0);
        resumeUntilReceived(id, source);
    }

    void withConfirmationTheReceiverAcceptsOneFileAndRejectsAnother() {
        QVERIFY2(startPair(true), qPrintable(m_failure));
        const QString first = sourceFile(kSmallChunkedBytes, 4);
        const QString firstId = send(first);
        QVERIFY2(!firstId.isEmpty(), qPrintable(transcripts()));
        const auto pending = receiverIn(firstId, QStringLiteral("pending"), kTransferMs);
        QVERIFY2(pending, qPrintable(transcripts()));
        // "accept" applies to the latest transfer, so the first file is settled before the second
        // is sent.
        m_receiver->command(QStringLiteral("accept"));
        const auto accepted = receiverIn(firstId, QStringLiteral("received"), kStartMs);
        QVERIFY2(accepted, qPrintable(transcripts()));
        QCOMPARE(sha256Of(accepted->second), sha256Of(first));

        const QString second = sourceFile(kSmallChunkedBytes, 5);
        const QString secondId = send(second);
        QVERIFY2(!secondId.isEmpty(), qPrintable(transcripts()));
        const auto held = receiverIn(secondId, QStringLiteral("pending"), kTransferMs);
        QVERIFY2(held, qPrintable(transcripts()));
        // The bytes are already on disk while the decision is pending, which gives the later check
        // for removal its meaning.
        QVERIFY(QFile::exists(held->second));
        m_receiver->command(QStringLiteral("reject"));
        QVERIFY2(receiverIn(secondId, QStringLiteral("rejected"), kStartMs), qPrintable(transcripts()));
        QVERIFY2(m_sender->await(QStringLiteral("msg %1 outgoing rejected .*").arg(secondId), kStartMs),
                 qPrintable(transcripts()));
        QVERIFY(!QFile::exists(held->second));
        // Looking at the whole folder also catches a rejected file left under another name.
        QCOMPARE(QDir(m_receiver->receiveFolder()).entryList(QDir::Files),
                 QStringList{QFileInfo(accepted->second).fileName()});
    }

    void aCancelBySenderRemovesThePartialFile() {
        QVERIFY2(startPair(false), qPrintable(m_failure));
        const QString source = sourceFile(kLargeFileBytes, 6);
        m_sender->command(QStringLiteral("at 30 cancel"));
        const QString id = send(source);
        QVERIFY2(!id.isEmpty(), qPrintable(transcripts()));
        // Keeps the path of the partial file, which is needed after the cancel to check that it is
        // gone.
        const auto receiving = receiverIn(id, QStringLiteral("receiving"), kTransferMs);
        QVERIFY2(receiving, qPrintable(transcripts()));
        QVERIFY2(m_sender->await(QStringLiteral("msg %1 outgoing cancelled .*").arg(id), kTransferMs),
                 qPrintable(transcripts()));
        QVERIFY2(m_receiver->await(QStringLiteral("msg %1 incoming cancelled .*").arg(id), kStartMs),
                 qPrintable(transcripts()));
        // Polled because the file may disappear a little after the status line is printed.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(receiving->second), kStartMs);
        QCOMPARE(QDir(m_receiver->receiveFolder()).entryList(QDir::Files), QStringList());
    }

    void aFolderTreeArrivesIdenticalAndACutOneLeavesNoPartialTree() {
        QVERIFY2(startPair(false), qPrintable(m_failure));
        // Three levels, names in Chinese and Hindi, empty folders and one 20 MiB file among small ones.
        const QString tree = m_sender->home().filePath(QStringLiteral("source/树 वृक्ष"));
        // A failed check leaves only this lambda; the test itself goes on.
        const auto add = [&](const QString& relative, const QByteArray& bytes) {
            QVERIFY(ProgramData::writeFile(tree + u'/' + relative, bytes));
        };
        add(QStringLiteral("说明.txt"), "top level");
        add(QStringLiteral("文件夹/हिन्दी फ़ाइल.txt"), "second level");
        add(QStringLiteral("文件夹/गहरा/大文件.bin"), ProgramData::pattern(kFolderBigFileBytes, 7));
        // A file without bytes still has to appear in the received tree.
        add(QStringLiteral("文件夹/गहरा/空文件.txt"), QByteArray());
        add(QStringLiteral("文件夹/गहरा/小.txt"), "third level");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/空文件夹")));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/文件夹/खाली")));

        const QString id = send(tree);
        QVERIFY2(!id.isEmpty(), qPrintable(transcripts()));
        QVERIFY2(m_sender->await(QStringLiteral("msg %1 outgoing sent .*").arg(id), kTransferMs),
                 qPrintable(transcripts()));
        const auto received = receiverIn(id, QStringLiteral("received"), kTransferMs);
        QVERIFY2(received, qPrintable(transcripts()));
        QCOMPARE(QFileInfo(received->second).fileName(), QFileInfo(tree).fileName());
        QCOMPARE(filesOf(listing(received->second)), filesOf(listing(tree)));
        // Holds the first tree, so the comparison after the cut shows both that nothing was added
        // and that this copy is unchanged.
        const QStringList before = listing(m_receiver->receiveFolder());

        // The same tree again, the sender's link cut half-way: failed on both sides, and nothing
        // of it in the receive folder or in staging.
        m_sender->command(QStringLiteral("at 50 cut"));
        const QString cutId = send(tree);
        QVERIFY2(!cutId.isEmpty(), qPrintable(transcripts()));
        QVERIFY2(m_sender->await(QStringLiteral("msg %1 outgoing failed .*").arg(cutId), kLinkLossMs),
                 qPrintable(transcripts()));
        // The receiver notices the loss by its own time-outs, so it gets the full link-loss wait
        // as well.
        QVERIFY2(receiverIn(cutId, QStringLiteral("failed"), kLinkLossMs), qPrintable(transcripts()));
        QCOMPARE(listing(m_receiver->receiveFolder()), before);
        QCOMPARE(listing(m_receiver->dataFolder() + QStringLiteral("/incoming_folders")), QStringList());
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioPairTransfersTest)
#include "tst_parlio_pair_transfers.moc"
