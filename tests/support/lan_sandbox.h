#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away LAN of network namespaces: hosts NAME-1..NAME-N on one bridge (inside its own
// namespace), each with loopback and one interface "lan0" at 10.77.X.i/24, routes for multicast
// and the limited broadcast. Everything that broadcasts, multicasts or probes runs in tests only
// here, never on the machine's own interfaces. Names are unique per process and object, so tests
// run in parallel; the destructor kills what runs inside and removes every namespace, and a new
// sandbox first removes those left by a process that died.
class LanSandbox {
public:
    // Needs root and the "ip" tool; tests skip when this is false.
    static bool available();

    // rate: optional tbf shaping of every host's interface, e.g. "1gbit".
    explicit LanSandbox(int hosts, const QString& rate = {});
    ~LanSandbox();
    LanSandbox(const LanSandbox&) = delete;
    LanSandbox& operator=(const LanSandbox&) = delete;

    bool isUp() const { return m_up; }
    const QString& error() const { return m_error; }
    int hostCount() const { return m_hosts; }
    QString name() const { return m_name; }
    QString namespaceOf(int host) const; // 1-based
    QHostAddress address(int host) const;
    QString broadcastAddress() const;

    // Starts a program as the given host; the sandbox owns the process and ends it on teardown.
    QProcess* start(int host, const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // Starts this test program itself in a role (see TestRoles) as the given host.
    QProcess* startRole(int host, const QString& role, const QStringList& arguments = {},
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // Runs a program to its end as the given host (for short set-up commands).
    int run(int host, const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
            int timeoutMs = 30000);

private:
    static bool ip(const QStringList& arguments, QString* error = nullptr);
    static void removeStale();
    void teardown();

    QString m_name;
    int m_hosts = 0;
    int m_subnet = 0;
    bool m_up = false;
    QString m_error;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The environment of a Parlio program started as a namespace host: offscreen, with its data and
// home folders inside `home` ("appdata", "home").
QProcessEnvironment programEnvironment(const QTemporaryDir& home);

// Roles let a test program run parts of itself inside a namespace host:
//   when the program is started as "<program> --role NAME args...", it runs the registered role
//   instead of the tests. Role names are unique in the program.
namespace TestRoles {
using Role = std::function<int(const QStringList& arguments)>;
bool add(const QString& name, Role role);
// A role that runs under a QGuiApplication, for test windows on a display.
bool addGui(const QString& name, Role role);
int dispatch(int argc, char** argv, bool* handled);
} // namespace TestRoles

#define PARLIO_TEST_ROLE(NAME, ARGS)                                                  \
    static int parlioRole_##NAME(const QStringList& ARGS);                           \
    static const bool parlioRoleAdded_##NAME = TestRoles::add(#NAME, parlioRole_##NAME); \
    static int parlioRole_##NAME(const QStringList& ARGS)

#define PARLIO_TEST_GUI_ROLE(NAME, ARGS)                                                     \
    static int parlioRole_##NAME(const QStringList& ARGS);                                  \
    static const bool parlioRoleAdded_##NAME = TestRoles::addGui(#NAME, parlioRole_##NAME); \
    static int parlioRole_##NAME(const QStringList& ARGS)

// Roles are dispatched by the test program's main before any suite runs (support/test_suite.cpp).
#define PARLIO_TEST_MAIN_WITH_ROLES(TestObject) QTEST_GUILESS_MAIN(TestObject)
