/*
 * Starts a dbus-daemon on a configuration written to a temporary folder and takes the bus address
 * from the first line it prints. The constructor waits for that line; on failure the address stays
 * empty and the error holds a text, so callers check before connecting. Connection names are
 * collected for the destructor, which closes them before it ends the daemon.
 */
#include "support/private_session_bus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

namespace {
// The daemon prints its address within milliseconds; a loaded machine may take longer.
constexpr int kStartMs = 10000;
} // namespace

PrivateSessionBus::PrivateSessionBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !m_folder.isValid()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    // No service folders: a name that nobody owns stays unowned.
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return;
    }
    // With "unix:dir" the daemon picks a socket name in the folder itself.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_folder.path())
                   .toUtf8());
    // Closing writes out the buffered text before the daemon reads it.
    file.close();
    // Without forking, the daemon remains the process that m_daemon watches and ends.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    QByteArray out;
    const QDeadlineTimer deadline(kStartMs);
    // Short waits let the loop notice a complete line, the deadline or a daemon that has exited.
    while (!out.contains('\n') && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning) {
        m_daemon.waitForReadyRead(50);
        out += m_daemon.readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return;
    }
    m_address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
}

PrivateSessionBus::~PrivateSessionBus() {
    for (const QString& name : m_connections) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) {
    static int serial = 0;
    // Qt keeps connections by name for the whole process, and a reused name would return the old
    // one. Two calls with "ui" in process 4711 may give "ui-4711-1" and "ui-4711-2".
    const QString unique = QStringLiteral("%1-%2-%3").arg(name).arg(QCoreApplication::applicationPid()).arg(++serial);
    m_connections << unique;
    return QDBusConnection::connectToBus(m_address, unique);
}
