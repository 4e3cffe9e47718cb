/*
 * Builds a throw-away test network from Linux network namespaces by running the ip tool, one
 * command per step, and runs programs inside its hosts. The constructor clears leftovers of dead
 * owners, derives names and a subnet from the pid and a process-wide counter, then builds the
 * switch and the hosts; the first failing command stops the work and tears everything down.
 * Started programs are held until teardown, which kills them before it deletes the namespaces. A
 * test binary can also start itself on a host: startRole passes the arguments that dispatch reads
 * in the child and looks up in the role registry.
 */
#include "support/lan_sandbox.h"

#include <atomic>
#include <map>
#include <memory>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// Every sandbox name starts with this, then the owner's pid in base 36, then a counter letter.
const QString kPrefix = QStringLiteral("pl");
// Shared by all sandboxes of the process, so objects that live side by side get different letters
// and subnets; the letter repeats after 26.
std::atomic<int> g_counter{0};

// PATH may lack the sbin folders, hence the fixed candidates. An empty result means no tool was
// found, and available() is then false.
QString ipTool() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (!found.isEmpty()) return found;
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"}) {
        if (QFile::exists(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
    }
    return {};
}

} // namespace

bool LanSandbox::available() {
    return geteuid() == 0 && !ipTool().isEmpty();
}

bool LanSandbox::ip(const QStringList& arguments, QString* error) {
    QProcess process;
    process.start(ipTool(), arguments);
    // waitForFinished is also false when the tool could not start, so a failed start, a timeout, a
    // crash and a non-zero exit all count as failure.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error) {
            *error = QStringLiteral("ip %1: %2").arg(arguments.join(u' '), QString::fromUtf8(process.readAllStandardError()));
        }
        return false;
    }
    return true;
}

void LanSandbox::removeStale() {
    QProcess process;
    process.start(ipTool(), {QStringLiteral("netns"), QStringLiteral("list")});
    process.waitForFinished(10000);
    // The greedy group gives back just the last letter before the dash, which is the counter
    // letter: "plrsa-1" captures "rs", pid 1000 in base 36 (27 * 36 + 28).
    static const QRegularExpression pattern(QStringLiteral("^pl([0-9a-z]+)[a-z]-(\\d+|sw)\\b"));
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        const auto match = pattern.match(line.trimmed());
        if (!match.hasMatch()) continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok, 36);
        if (!ok || pid == getpid()) continue;
        // Signal 0 delivers nothing and only asks whether the pid exists; EPERM means it does,
        // under another user.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue; // owner still runs
        // The list can show an id after the name, as in "plrsa-1 (id: 0)", so only the first word
        // is passed on.
        const QString ns = line.trimmed().section(u' ', 0, 0);
        ip({QStringLiteral("netns"), QStringLiteral("del"), ns});
    }
}

LanSandbox::LanSandbox(int hosts, const QString& rate) : m_hosts(hosts) {
    if (!available()) {
        m_error = QStringLiteral("network namespaces need root and the ip tool");
        return;
    }
    removeStale();
    const int counter = g_counter.fetch_add(1);
    m_name = kPrefix + QString::number(getpid(), 36) + QChar(u'a' + counter % 26);
    // Keeps the third octet within 20 to 219: pid 1001 with counter 0 gives 7007 % 200 = 7, so 27,
    // and host 1 is 10.77.27.1.
    m_subnet = 20 + static_cast<int>((getpid() * 7 + counter) % 200);
    const QString sw = m_name + QStringLiteral("-sw");

    // Once m_error is set, later steps do nothing, so the calls below go unchecked and the message
    // stays that of the first failure.
    auto step = [this](const QStringList& arguments) {
        if (!m_error.isEmpty()) return false;
        return ip(arguments, &m_error);
    };
    // Interface names stay under the kernel's 15 characters: name (<= 9) + "h" or "s" + index.
    step({"netns", "add", sw});
    step({"-n", sw, "link", "set", "lo", "up"});
    step({"-n", sw, "link", "add", "br0", "type", "bridge"});
    step({"-n", sw, "link", "set", "br0", "up"});
    for (int i = 1; i <= hosts && m_error.isEmpty(); ++i) {
        const QString host = namespaceOf(i);
        const QString hostSide = m_name + QStringLiteral("h%1").arg(i);
        const QString switchSide = m_name + QStringLiteral("s%1").arg(i);
        step({"netns", "add", host});
        step({"-n", host, "link", "set", "lo", "up"});
        // Both ends are created in the caller's namespace, where parallel sandboxes meet, hence
        // the unique names. Only after the move can every host call its own end lan0.
        step({"link", "add", hostSide, "type", "veth", "peer", "name", switchSide});
        step({"link", "set", hostSide, "netns", host});
        step({"link", "set", switchSide, "netns", sw});
        step({"-n", host, "link", "set", hostSide, "name", "lan0"});
        step({"-n", host, "addr", "add", address(i).toString() + QStringLiteral("/24"), "broadcast", broadcastAddress(),
              "dev", "lan0"});
        // Must come before the routes: the kernel refuses a route through an interface that is
        // down.
        step({"-n", host, "link", "set", "lan0", "up"});
        step({"-n", host, "route", "add", "224.0.0.0/4", "dev", "lan0"});
        step({"-n", host, "route", "add", "255.255.255.255/32", "dev", "lan0"});
        step({"-n", sw, "link", "set", switchSide, "master", "br0"});
        step({"-n", sw, "link", "set", switchSide, "up"});
        if (!rate.isEmpty() && m_error.isEmpty()) {
            QProcess tc;
            tc.start(ipTool(), {"netns", "exec", host, "tc", "qdisc", "add", "dev", "lan0", "root", "tbf", "rate", rate,
                                "burst", "512kb", "latency", "50ms"});
            tc.waitForFinished(10000);
            if (tc.exitCode() != 0) m_error = QStringLiteral("tc failed: ") + QString::fromUtf8(tc.readAllStandardError());
        }
    }
    m_up = m_error.isEmpty();
    if (!m_up) {
        qWarning() << "[LanSandbox]" << m_error;
        // Removes what the finished steps made. It leaves m_name empty, so the later call from the
        // destructor returns early.
        teardown();
    }
}

LanSandbox::~LanSandbox() { teardown(); }

void LanSandbox::teardown() {
    for (auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // Pointers handed out by start() and startRole() dangle from here on.
    m_processes.clear();
    if (m_name.isEmpty()) return;
    QStringList namespaces;
    for (int i = 1; i <= m_hosts; ++i) namespaces << namespaceOf(i);
    namespaces << m_name + QStringLiteral("-sw");
    // Deleting a namespace removes only its name while a process still runs in it, so descendants
    // that outlived the processes above are looked up and killed first. After a half-finished
    // set-up some names do not exist; ip then fails and the loop goes on.
    for (const QString& ns : namespaces) {
        QProcess pids;
        pids.start(ipTool(), {"netns", "pids", ns});
        pids.waitForFinished(5000);
        for (const QString& pid : QString::fromUtf8(pids.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
            kill(static_cast<pid_t>(pid.trimmed().toInt()), SIGKILL);
        }
        ip({"netns", "del", ns});
    }
    m_name.clear();
    m_up = false;
}

QString LanSandbox::namespaceOf(int host) const { return m_name + QStringLiteral("-%1").arg(host); }

// The host number is not checked here; 255 would be the broadcast address of the /24.
QHostAddress LanSandbox::address(int host) const {
    return QHostAddress(QStringLiteral("10.77.%1.%2").arg(m_subnet).arg(host));
}

QString LanSandbox::broadcastAddress() const { return QStringLiteral("10.77.%1.255").arg(m_subnet); }

QProcess* LanSandbox::start(int host, const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList all{QStringLiteral("netns"), QStringLiteral("exec"), namespaceOf(host), program};
    all << arguments;
    process->start(ipTool(), all);
    // Waits for the ip tool, which then becomes the program by exec. The result is not null even
    // when the start failed, so callers must look at the process state.
    process->waitForStarted(10000);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

QProcess* LanSandbox::startRole(int host, const QString& role, const QStringList& arguments,
                                const QProcessEnvironment& environment) {
    QStringList all{QStringLiteral("--role"), role};
    all << arguments;
    // The child finds "--role" in argv[1] and the role in argv[2], where dispatch() reads them.
    return start(host, QCoreApplication::applicationFilePath(), all, environment);
}

// Blocks until the program ends and gives its exit code, or -1 after a timeout, a failed start or
// a crash. Output holds both streams in one and stays untouched on a timeout.
int LanSandbox::run(int host, const QString& program, const QStringList& arguments, QByteArray* output,
                    int timeoutMs) {
    QProcess process;
    QStringList all{QStringLiteral("netns"), QStringLiteral("exec"), namespaceOf(host), program};
    all << arguments;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ipTool(), all);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output) *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

namespace TestRoles {

namespace {
struct Registered {
    Role role;
    bool gui = false;
};
} // namespace

// A function-local map is built on first use, so static initialisers in other source files can add
// roles whatever order they run in.
static std::map<QString, Registered>& registry() {
    static std::map<QString, Registered> roles;
    return roles;
}

// Returns true so that a registration can initialise a static bool and thus run before main.
static bool addRole(const QString& name, Role role, bool gui) {
    // A second role under one name would silently replace the first in a program of many tests.
    if (!registry().emplace(name, Registered{std::move(role), gui}).second) {
        qFatal("test role %s is registered twice", qPrintable(name));
    }
    return true;
}

bool add(const QString& name, Role role) { return addRole(name, std::move(role), false); }

bool addGui(const QString& name, Role role) { return addRole(name, std::move(role), true); }

// When handled comes back false, the 0 has no meaning and the caller goes on to its tests; when
// true, the result is the exit code, 2 for an unknown role.
int dispatch(int argc, char** argv, bool* handled) {
    *handled = false;
    if (argc < 3 || QString::fromLocal8Bit(argv[1]) != QStringLiteral("--role")) return 0;
    *handled = true;
    const QString name = QString::fromLocal8Bit(argv[2]);
    const auto it = registry().find(name);
    // A role that opens windows needs the GUI application; all others stay without a display.
    const std::unique_ptr<QCoreApplication> app(it != registry().end() && it->second.gui
                                                    ? new QGuiApplication(argc, argv)
                                                    : new QCoreApplication(argc, argv));
    if (it == registry().end()) {
        qWarning() << "unknown role" << name;
        return 2;
    }
    QStringList arguments;
    // The application takes argc by reference and removes the options it handles itself, so a GUI
    // role does not see "-platform offscreen", for example.
    for (int i = 3; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return it->second.role(arguments);
}

} // namespace TestRoles

QProcessEnvironment programEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    // An inherited XDG_DATA_HOME would win over HOME and lead data out of the test's folder.
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("USERPROFILE"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}
