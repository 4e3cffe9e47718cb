#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QtTest>
#include <functional>

#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "transfer_harness.h"

inline const QString kRawPeer = QStringLiteral("od-windows-raw000000001");

// A client of the link protocol that is not a Parlio: it says hello and then writes whatever
// lines a test gives it, and keeps the decisions it hears.
class RawPeer final : public QObject {
public:
    struct Decision {
        bool accepted = false;
        QString reason;
    };

    explicit RawPeer(QString id = kRawPeer) : peerId(std::move(id)) {}

    QString peerId;
    QTcpSocket socket;
    QHash<QString, Decision> decisions;
    int answers = 0; // every decision heard, repeats included
    int chunkAcks = 0;
    // Called as each decision is read, before the next one.
    std::function<void(const QString& id, const Decision& decision)> onDecision;

    bool link(quint16 port, const QString& asPeer) {
        peerId = asPeer;
        return link(port);
    }
    bool link(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(TransferPeer::kWaitMs)) {
            return false;
        }
        connect(&socket, &QTcpSocket::readyRead, this, [this]() { readLines(); });
        send({{"type", "hello"}, {"peerId", peerId.toStdString()}, {"name", "Raw"}, {"platform", "windows"}});
        return true;
    }

    void send(const nlohmann::ordered_json& packet) {
        socket.write(QByteArray::fromStdString(packet.dump()) + '\n');
        socket.flush();
    }

    // Ends its side once all it wrote is with the kernel, and reads on: a close() with answers
    // still unread resets the connection, and the kernel drops what it had not sent yet.
    bool finishSending(int waitMs = TransferPeer::kWaitMs) {
        // The event loop runs meanwhile: the receiving side may live in this process.
        const bool written = QTest::qWaitFor([this] { return socket.bytesToWrite() == 0; }, waitMs);
        ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
        return written;
    }

    static nlohmann::ordered_json message(const QString& id, const QString& fileName, const QByteArray& payload) {
        return {{"type", "message"},
                {"id", id.toStdString()},
                {"kind", "file"},
                {"text", nullptr},
                {"fileName", fileName.toStdString()},
                {"bytes", payload.size()},
                {"payloadBase64", payload.toStdString()},
                {"attachments", nlohmann::ordered_json::array()},
                {"timestamp", "2026-01-01T10:00:00.000"}};
    }

    static nlohmann::ordered_json text(const QString& id, const QString& body) {
        auto packet = message(id, QString(), QByteArray());
        packet["kind"] = "text";
        packet["text"] = body.toStdString();
        packet["fileName"] = nullptr;
        packet["payloadBase64"] = nullptr;
        packet["bytes"] = nullptr;
        return packet;
    }

private:
    void readLines() {
        while (socket.canReadLine()) {
            const auto packet = nlohmann::json::parse(socket.readLine().toStdString(), nullptr, false);
            if (packet.is_object() && packet.value("type", "") == "fileChunkAck") {
                ++chunkAcks;
            }
            if (packet.is_object() && packet.value("type", "") == "messageDecision") {
                ++answers;
                const QString id = QString::fromStdString(packet.value("id", ""));
                const Decision decision{packet.value("accepted", false),
                                        QString::fromStdString(packet.value("reason", ""))};
                decisions.insert(id, decision);
                if (onDecision) {
                    onDecision(id, decision);
                }
            }
        }
    }
};
