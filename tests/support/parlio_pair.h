#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/lan_sandbox.h"

// One program's state with the real LAN services of a namespace host, run as the test role
// "parlio_node" of the test program and driven through its standard input: one JSON command a
// line, answered by "done <seq> true|false". It also prints "id <own peer id>" once started and
// "peer <id>" for each peer it discovers. Commands ("op"): text, clipboard (to, text); file,
// folder (to, path); images (to, paths); accept, reject, recall (peer, id); connect (to); quit.
class ParlioNode {
public:
    static constexpr int kWaitMs = 45000;

    ParlioNode(LanSandbox& lan, int host, const QString& folder);

    // Starts the node (again, on the same folders after a stop); false when it printed no id.
    bool start();
    // Ends the node through its quit command, so its history is written.
    bool stop();
    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    const QString& id() const { return m_id; }
    QString dataFolder() const;
    QString home() const;
    QString receiveFolder() const;
    // Waits until this node has discovered `peerId`.
    bool waitForPeer(const QString& peerId, int timeoutMs = kWaitMs);
    // Runs one command and returns its result; none when it did not answer in time.
    std::optional<bool> command(nlohmann::ordered_json command, int timeoutMs = kWaitMs);
    // The stored messages with `peerId`, read from this node's messages.json, in file order.
    QList<nlohmann::ordered_json> stored(const QString& peerId) const;
    // What the node printed, for failure messages.
    QString output();

private:
    bool waitForLine(const std::function<bool(const QByteArray&)>& match, int timeoutMs);

    LanSandbox& m_lan;
    int m_host;
    QString m_folder;
    QProcess* m_process = nullptr;
    QString m_id;
    QByteArray m_seen;
    QByteArray m_partial;
    int m_seq = 0;
};

// Two nodes on hosts 1 and 2 of their own namespace LAN, each in its own folder.
class ParlioPair {
public:
    ParlioPair();

    // Starts both and waits until each has discovered the other.
    bool start();
    bool isUp() const { return m_lan.isUp(); }
    QString error() const { return m_lan.error(); }
    ParlioNode& a() { return *m_a; }
    ParlioNode& b() { return *m_b; }
    // A folder of the test for files to send.
    QString filePath(const QString& name) const { return m_dir.filePath(QStringLiteral("own/") + name); }
    // Writes `bytes` bytes of a repeating pattern at filePath(name) and returns its path.
    QString makeFile(const QString& name, qint64 bytes) const;

private:
    LanSandbox m_lan;
    QTemporaryDir m_dir;
    std::unique_ptr<ParlioNode> m_a;
    std::unique_ptr<ParlioNode> m_b;
};
