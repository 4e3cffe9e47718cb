/*
 * Runs the programs of a test as child processes: the test side writes numbered JSON commands to a
 * child's standard input and waits for lines on its standard output. In the child, a role builds
 * an AppState with the real LAN services, runs commands as coroutines on the event loop and prints
 * each one's number and outcome, so answers may come in another order than the commands. Waits for
 * an id, a peer or an answer share one line reader, which keeps the lines it has passed for later
 * lookups.
 */
#include "support/parlio_pair.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <QtTest>

#include "models/selected_transfer_file.h"
#include "state/app_state.h"
#include "state/ports/real_lan_services.h"
#include "utils/json_file.h"

#include <unistd.h>

namespace {

constexpr int kNodeLifetimeMs = 300000; // a node left behind by a failed test ends on its own
constexpr int kStopWaitMs = 15000;
constexpr qsizetype kMaxCommandBytes = 64 * 1024; // commands name paths and short texts

SelectedTransferFile selectionOf(const QString& path, bool folder = false) {
    SelectedTransferFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    // QFileInfo's size of a folder is not that of its contents, so a folder goes in with 0.
    file.bytes = folder ? 0 : QFileInfo(path).size();
    file.isDirectory = folder;
    return file;
}

// Returns a copy, so a command that suspends does not depend on the list staying as it was.
std::optional<TransferMessage> messageById(AppState& state, const QString& peerId, const QString& id) {
    for (const TransferMessage& message : state.messagesFor(peerId)) {
        if (message.id == id) {
            return message;
        }
    }
    return std::nullopt;
}

// A missing key or a value of another type gives an empty string instead of an exception.
QString text(const nlohmann::ordered_json& command, const char* key) {
    const auto it = command.find(key);
    return it != command.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// Takes the command by value: the coroutine's frame must own it, as the caller's copy may be gone
// after a suspension.
QCoro::Task<bool> run(AppState& state, nlohmann::ordered_json command) {
    const QString op = text(command, "op");
    const QString to = text(command, "to");
    if (op == QLatin1String("text")) {
        auto sending = state.sendText(to, text(command, "text"));
        co_return co_await sending;
    }
    if (op == QLatin1String("clipboard")) {
        auto sending = state.sendKind(to, text(command, "text"));
        co_return co_await sending;
    }
    if (op == QLatin1String("file") || op == QLatin1String("folder")) {
        const bool folder = op == QLatin1String("folder");
        auto sending = state.sendFile(to, selectionOf(text(command, "path"), folder),
                                      folder ? TransferKind::folderZip : TransferKind::file);
        co_return co_await sending;
    }
    if (op == QLatin1String("images")) {
        QList<SelectedTransferFile> images;
        for (const auto& path : command.value("paths", nlohmann::ordered_json::array())) {
            if (path.is_string()) {
                images.append(selectionOf(fromStd(path.get<std::string>())));
            }
        }
        auto sending = state.sendImageGroup(to, images);
        co_return co_await sending;
    }
    if (op == QLatin1String("connect")) {
        auto connecting = state.connectToPeer(to);
        co_return co_await connecting;
    }
    // The operations below act on a message already in the peer's history; an unknown id answers
    // false.
    const auto message = messageById(state, text(command, "peer"), text(command, "id"));
    if (!message) {
        co_return false;
    }
    if (op == QLatin1String("accept")) {
        auto accepting = state.acceptIncomingMessage(*message);
        co_return co_await accepting;
    }
    if (op == QLatin1String("reject")) {
        auto rejecting = state.rejectIncomingMessage(*message);
        // The answer true says only that the rejection ran to its end.
        co_await rejecting;
        co_return true;
    }
    if (op == QLatin1String("recall")) {
        auto recalling = state.recallMessage(*message);
        co_return co_await recalling;
    }
    co_return false;
}

} // namespace

// Arguments: the data folder, the home folder.
PARLIO_TEST_ROLE(parlio_node, args) {
    if (args.size() < 2) {
        return 2;
    }
    AppState::Options options;
    options.dataFolder = args[0];
    options.userHome = args[1];
    options.services = realLanServices();
    options.observeApplicationState = false;
    auto* state = new AppState(std::move(options));
    QTextStream out(stdout);
    QSet<QString> peers;
    // Qt::endl also flushes; without that the line could stay in the buffer while the test waits
    // for it.
    QObject::connect(state, &AppState::startupFinished, [&]() { out << "id " << state->localPeerId() << Qt::endl; });
    QObject::connect(state, &AppState::changed, [&]() {
        for (const DiscoveredPeer& peer : state->discoveredPeers()) {
            // Nothing is removed from the set, so a peer that goes and returns is printed once:
            // the line means "seen", not "there now".
            if (!peers.contains(peer.id)) {
                peers.insert(peer.id);
                out << "peer " << peer.id << Qt::endl;
            }
        }
    });
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // At end of input the descriptor stays readable, so the notifier would keep firing
            // until the loop ends.
            input.setEnabled(false);
            QCoreApplication::quit(); // the test has gone
            return;
        }
        pending.append(buffer, got);
        // Counts all unread bytes, so input without a line end cannot grow without bound. Commands
        // dropped here get no answer.
        if (pending.size() > kMaxCommandBytes) {
            pending.clear();
        }
        // A read may hold several commands or part of one: after "A\nB\nC" two are run and "C"
        // waits for the next read.
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const auto command = parseJson(line);
            if (!command || !command->is_object()) {
                continue;
            }
            // ParlioNode numbers from 1, so the 0 of a command without a number matches none of
            // its waits.
            const int seq = command->value("seq", 0);
            // Answered here, before the loop ends; commands after it in the buffer are not run.
            if (command->value("op", "") == "quit") {
                out << "done " << seq << " true" << Qt::endl;
                QCoreApplication::quit();
                return;
            }
            // The lambda captures nothing: its closure is gone after this statement, while
            // parameters live on in the coroutine's frame. The dropped task runs on by itself, so
            // a slow command does not hold up the next.
            [](AppState* target, nlohmann::ordered_json given, int number, QTextStream* stream) -> QCoro::Task<void> {
                auto running = run(*target, std::move(given));
                const bool ok = co_await running;
                *stream << "done " << number << ' ' << (ok ? "true" : "false") << Qt::endl;
            }(state, *command, seq, &out);
        }
    });
    // Comes after the connections above, so signals sent from within this call are printed too.
    state->firstFrameDrawn();
    QTimer::singleShot(kNodeLifetimeMs, QCoreApplication::instance(), &QCoreApplication::quit);
    const int result = QCoreApplication::exec();
    // Released while `out` and `peers` still exist, since the connected lambdas refer to them.
    AppState::release(state);
    return result;
}

ParlioNode::ParlioNode(LanSandbox& lan, int host, const QString& folder) : m_lan(lan), m_host(host), m_folder(folder) {
    QDir().mkpath(dataFolder());
    QDir().mkpath(home());
}

QString ParlioNode::dataFolder() const {
    return QDir(m_folder).filePath(QStringLiteral("Parlio"));
}

QString ParlioNode::home() const {
    return QDir(m_folder).filePath(QStringLiteral("home"));
}

QString ParlioNode::receiveFolder() const {
    return QDir(home()).filePath(QStringLiteral("Downloads/Parlio"));
}

bool ParlioNode::start() {
    // A "peer" line of an earlier run must not satisfy a wait in this one. The command number is
    // not reset and goes on rising.
    m_seen.clear();
    m_partial.clear();
    m_process = m_lan.startRole(m_host, QStringLiteral("parlio_node"), {dataFolder(), home()});
    if (!m_process) {
        return false;
    }
    QString id;
    // Lines before the id are passed over but kept in m_seen, where waitForPeer finds them.
    const bool started = waitForLine(
        [&](const QByteArray& line) {
            if (!line.startsWith("id ")) {
                return false;
            }
            id = QString::fromUtf8(line.mid(3));
            return true;
        },
        kWaitMs);
    if (started) {
        m_id = id;
    }
    return started;
}

bool ParlioNode::stop() {
    if (!running()) {
        return true;
    }
    const bool answered = command({{"op", "quit"}}, kStopWaitMs).has_value();
    // The answer comes before the AppState is released, so the process's end is awaited as well;
    // both waits together may take 30 seconds.
    const bool ended = QTest::qWaitFor([this]() { return m_process->state() == QProcess::NotRunning; }, kStopWaitMs);
    return answered && ended;
}

bool ParlioNode::waitForPeer(const QString& peerId, int timeoutMs) {
    const QByteArray wanted = "peer " + peerId.toUtf8();
    // An earlier wait, such as one for an answer, may already have passed the line. The line end
    // keeps "peer ab" from matching "peer abc".
    if (m_seen.contains(wanted + '\n')) {
        return true;
    }
    return waitForLine([&](const QByteArray& line) { return line == wanted; }, timeoutMs);
}

// No value means the node was not running or gave no answer in time; false means it answered that
// the command failed.
std::optional<bool> ParlioNode::command(nlohmann::ordered_json command, int timeoutMs) {
    if (!running()) {
        return std::nullopt;
    }
    const int seq = ++m_seq;
    command["seq"] = seq;
    m_process->write(QByteArray::fromStdString(command.dump()) + '\n');
    // The closing space keeps "done 1 " from matching "done 12 true". A late answer to a timed-out
    // command has an older number and is passed over.
    const QByteArray prefix = "done " + QByteArray::number(seq) + ' ';
    std::optional<bool> result;
    waitForLine(
        [&](const QByteArray& line) {
            if (!line.startsWith(prefix)) {
                return false;
            }
            result = line.mid(prefix.size()) == "true";
            return true;
        },
        timeoutMs);
    return result;
}

// Reads the file, not the running node, so it shows only what has been written. A missing or
// differently shaped file gives an empty list.
QList<nlohmann::ordered_json> ParlioNode::stored(const QString& peerId) const {
    QList<nlohmann::ordered_json> list;
    const auto file = readJsonFile(QDir(dataFolder()).filePath(QStringLiteral("messages.json")));
    if (!file || !file->is_object() || !file->contains("messages") || !(*file)["messages"].is_array()) {
        return list;
    }
    for (const auto& message : (*file)["messages"]) {
        if (message.is_object() && message.value("contactId", "") == peerId.toStdString()) {
            list.append(message);
        }
    }
    return list;
}

QString ParlioNode::output() {
    if (m_process) {
        m_seen += m_process->readAllStandardOutput();
    }
    return QString::fromUtf8(m_seen.right(4000)) +
           (m_process ? QString::fromUtf8(m_process->readAllStandardError().right(4000)) : QString());
}

// qWaitFor runs the event loop between tries, which lets the process's input and output move on.
bool ParlioNode::waitForLine(const std::function<bool(const QByteArray&)>& match, int timeoutMs) {
    return QTest::qWaitFor(
        [&]() {
            if (!m_process) {
                return false;
            }
            m_partial += m_process->readAllStandardOutput();
            for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
                const QByteArray line = m_partial.left(end).trimmed();
                m_partial.remove(0, end + 1);
                m_seen += line + '\n';
                if (match(line)) {
                    // Later lines stay in m_partial: of "id X\npeer Y\n", start() takes the first
                    // and the next wait begins with the second.
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

// The LAN and the folder are declared before the nodes, so they exist first and outlive them.
ParlioPair::ParlioPair() : m_lan(2) {
    m_a = std::make_unique<ParlioNode>(m_lan, 1, m_dir.filePath(QStringLiteral("a")));
    m_b = std::make_unique<ParlioNode>(m_lan, 2, m_dir.filePath(QStringLiteral("b")));
}

bool ParlioPair::start() {
    // The order matters: a node's id is known only after its start, and the first failure skips
    // the rest.
    return m_lan.isUp() && m_a->start() && m_b->start() && m_a->waitForPeer(m_b->id()) && m_b->waitForPeer(m_a->id());
}

QString ParlioPair::makeFile(const QString& name, qint64 bytes) const {
    const QString path = filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < block.size(); ++i) {
        // The name's length shifts the letters: with 5 characters the block begins "fm", from 5
        // and 12. Names of equal length give equal contents for equal sizes.
        block[i] = static_cast<char>('a' + (i * 7 + name.size()) % 26);
    }
    // For 100000 bytes this writes 65536, then 34464; for 0 the file stays empty.
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return path;
}
