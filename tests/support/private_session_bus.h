#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A D-Bus session bus of the test's own (Debian's dbus-daemon on a socket in a temporary
// folder), with no service activation, so nothing of the machine's desktop answers on it.
// Gone with the object. Tests skip when `isUp()` is false.
class PrivateSessionBus final {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isUp() const { return !m_address.isEmpty(); }
    const QString& error() const { return m_error; }
    const QString& address() const { return m_address; }
    // A connection of its own on the bus, under a name unique in the process.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QStringList m_connections;
};
