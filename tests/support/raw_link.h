#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QIODevice>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <optional>

#include <nlohmann/json.hpp>

#include "utils/json_file.h"

// A raw link client speaking the packets by hand, with blocking reads (it runs in a test role's
// own process): a peer that is not a Parlio.
class RawLink {
public:
    static constexpr int kAnswerMs = 30000; // a running program answers a chunk well within this

    // A stable device id, when given, goes with the hello as a device's own would.
    explicit RawLink(QString peerId, QString stableDeviceId = {})
        : m_peerId(std::move(peerId)), m_stableDeviceId(std::move(stableDeviceId)) {}

    bool open(const QString& address, quint16 port) {
        for (int attempt = 0; attempt < 80; ++attempt) {
            m_socket.connectToHost(QHostAddress(address), port);
            if (m_socket.waitForConnected(1000)) {
                nlohmann::ordered_json hello{
                    {"type", "hello"}, {"peerId", m_peerId.toStdString()}, {"name", "Raw"}, {"platform", "windows"}};
                if (!m_stableDeviceId.isEmpty()) {
                    hello["stableDeviceId"] = m_stableDeviceId.toStdString();
                }
                send(hello);
                return true;
            }
            m_socket.abort();
            QThread::msleep(250);
        }
        return false;
    }
    QTcpSocket& socket() { return m_socket; }
    void send(const nlohmann::ordered_json& packet) {
        m_socket.write(QByteArray::fromStdString(packet.dump()) + '\n');
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(kAnswerMs)) {
        }
    }
    // The next packet of one of `types`, skipping the others; none after `timeoutMs`.
    std::optional<nlohmann::ordered_json> next(const QStringList& types, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (m_socket.canReadLine()) {
                const auto packet = parseJson(m_socket.readLine());
                if (packet && packet->is_object() && types.contains(fromStd(packet->value("type", "")))) {
                    return packet;
                }
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                return std::nullopt;
            }
            m_socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, timeoutMs - timer.elapsed())));
        }
        return std::nullopt;
    }
    // Sends one chunk and prints its acknowledgement ("ack <index> <offset>") when `out` is given;
    // false without one.
    bool chunk(const std::string& id, qint64 index, qint64 offset, const QByteArray& payload, QTextStream* out) {
        send({{"type", "fileChunk"},
              {"id", id},
              {"chunkIndex", index},
              {"offset", offset},
              {"payloadBase64", payload.toBase64().toStdString()}});
        const auto ack = next({QStringLiteral("fileChunkAck"), QStringLiteral("messageDecision")}, kAnswerMs);
        if (!ack || ack->value("type", "") != "fileChunkAck") {
            if (out) {
                *out << "no-ack " << index << ' ' << (ack ? fromStd(ack->dump()) : QString()) << Qt::endl;
            }
            return false;
        }
        if (out) {
            *out << "ack " << ack->value("chunkIndex", -1) << ' ' << ack->value("offset", -1) << Qt::endl;
        }
        return true;
    }
    // Sends `size` bytes of `source` as "fileStart", chunks of `chunkBytes` acknowledged one by
    // one, and "fileComplete"; false when a chunk was not acknowledged.
    bool sendFile(const std::string& id, const std::string& name, QIODevice& source, qint64 size, qint64 chunkBytes,
                  const char* timestamp, QTextStream* out) {
        send({{"type", "fileStart"},
              {"id", id},
              {"kind", "file"},
              {"fileName", name},
              {"bytes", size},
              {"timestamp", timestamp}});
        for (qint64 offset = 0, index = 0; offset < size; offset += chunkBytes, ++index) {
            if (!chunk(id, index, offset, source.read(chunkBytes), out)) {
                return false;
            }
        }
        send({{"type", "fileComplete"}, {"id", id}});
        return true;
    }
    // Prints the next decision ("decision <id> accepted|<reason>", or "decision none").
    void printDecision(QTextStream& out, int timeoutMs = kAnswerMs) {
        out << decisionLine(next({QStringLiteral("messageDecision")}, timeoutMs)) << Qt::endl;
    }
    static QString decisionLine(const std::optional<nlohmann::ordered_json>& decision) {
        return QStringLiteral("decision ") +
               (decision ? fromStd(decision->value("id", "")) + u' ' +
                               (decision->value("accepted", false) ? QStringLiteral("accepted")
                                                                   : fromStd(decision->value("reason", "none")))
                         : QStringLiteral("none"));
    }

private:
    QString m_peerId;
    QString m_stableDeviceId;
    QTcpSocket m_socket;
};
