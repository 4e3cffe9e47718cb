#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

#include <sys/socket.h>

#include "state/contacts/peer_links.h"
#include "state/transfers/transfers.h"
#include "transfer_harness.h"
#include "utils/transfer_debug_log.h"

namespace {

const QString kRawPeer = QStringLiteral("od-windows-lost00000001");

// What a row sends first, and what waits behind it.
enum class Item { none, chunkedFile, folder };
// What the far side does with a new connection once it has reset the first one.
enum class Then { refuse, neverAnswer };

// A far side that speaks just enough of the link protocol to take a send: it answers the hello
// and acknowledges nothing, so a send waits on it until a test resets the link. Later connections
// are refused or left unanswered, so no link comes back. It keeps the type and id of every line.
class ResettingPeer final : public QObject {
public:
    explicit ResettingPeer(Then then) : m_then(then) {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this]() { accept(); });
    }

    QTcpServer server;
    QList<QPair<QString, QString>> heard; // (type, id) of each line, across connections
    bool reset = false;

    // Resets the link that brought the last chunk, as a peer that crashed or lost power: a close
    // with a zero linger time.
    void resetNow() {
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(m_chunked->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        reset = true;
        m_chunked->abort();
    }

    int countOf(const QString& type) const {
        return static_cast<int>(std::count_if(heard.cbegin(), heard.cend(), [&](const auto& line) { return line.first == type; }));
    }
    bool heardType(const QString& type, const QString& id) const {
        return std::any_of(heard.cbegin(), heard.cend(), [&](const auto& line) { return line.first == type && line.second == id; });
    }
    // A start of another transfer than `id`.
    bool heardStartBesides(const QString& id) const {
        return std::any_of(heard.cbegin(), heard.cend(), [&](const auto& line) {
            return (line.first == QStringLiteral("fileStart") || line.first == QStringLiteral("folderStart")) &&
                   line.second != id;
        });
    }

private:
    void accept() {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setParent(this);
            if (reset && m_then == Then::refuse) {
                socket->abort();
                server.close();
                continue;
            }
            const bool answers = !reset;
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, answers]() {
                buffer->append(socket->readAll());
                qsizetype end = 0;
                while ((end = buffer->indexOf('\n')) >= 0) {
                    const QByteArray line = buffer->left(end);
                    buffer->remove(0, end + 1);
                    take(socket, line, answers);
                }
            });
        }
    }

    void take(QTcpSocket* socket, const QByteArray& line, bool answers) {
        const QJsonObject packet = QJsonDocument::fromJson(line).object();
        const QString type = packet.value(QStringLiteral("type")).toString();
        heard.append({type, packet.value(QStringLiteral("id")).toString()});
        if (answers && type == QStringLiteral("hello")) {
            socket->write(R"({"type":"hello","peerId":")" + kRawPeer.toUtf8() +
                          R"(","name":"Lost","platform":"windows"})" + "\n");
        }
        if (type == QStringLiteral("fileChunk")) {
            m_chunked = socket;
        }
    }

    Then m_then;
    QPointer<QTcpSocket> m_chunked; // the link that brought a chunk
};

SelectedTransferFile makeItem(const TransferPeer& peer, Item item, const QString& name) {
    if (item == Item::folder) {
        peer.makeFile(name + QStringLiteral("/a.bin"), 3 * 1'048'576);
        peer.makeFile(name + QStringLiteral("/b.txt"), 100);
        SelectedTransferFile folder = TransferPeer::selection(peer.dir.filePath(QStringLiteral("own/") + name));
        folder.isDirectory = true;
        return folder;
    }
    return TransferPeer::selection(peer.makeFile(name + QStringLiteral(".bin"), 3 * 1'048'576));
}

TransferKind kindOf(Item item) {
    return item == Item::folder ? TransferKind::folderZip : TransferKind::file;
}

// A send started and left running; `ended` shows once its task returned.
struct Running {
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
};

Running launchSend(TransferPeer& peer, const SelectedTransferFile& item, TransferKind kind) {
    Running running;
    [](QCoro::Task<bool> task, std::shared_ptr<bool> ended) -> QCoro::Task<void> {
        co_await task;
        *ended = true;
    }(peer.state->sendFile(kRawPeer, item, kind), running.ended);
    return running;
}

int loggedCount(const QString& event) {
    return static_cast<int>(TransferDebugLog::lines().join('\n').count(QStringLiteral("event=") + event));
}

} // namespace

// A link reset in the middle of a send, with or without another send waiting behind it in the
// contact's chain and whether or not a new connect is under way when the grace time ends.
class LinkLostMidSendTest final : public QObject {
    Q_OBJECT

private slots:
    void init() { TransferDebugLog::resetForTesting(); }

    void aLostLinkEndsTheSendsAtTheGraceEnd_data() {
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("behind");
        QTest::addColumn<int>("then");
        QTest::newRow("file, nothing behind") << int(Item::chunkedFile) << int(Item::none) << int(Then::refuse);
        QTest::newRow("file, folder behind") << int(Item::chunkedFile) << int(Item::folder) << int(Then::refuse);
        QTest::newRow("folder, file behind") << int(Item::folder) << int(Item::chunkedFile) << int(Then::refuse);
        QTest::newRow("folder, nothing behind, connect unanswered")
            << int(Item::folder) << int(Item::none) << int(Then::neverAnswer);
        QTest::newRow("file, folder behind, connect unanswered")
            << int(Item::chunkedFile) << int(Item::folder) << int(Then::neverAnswer);
    }
    void aLostLinkEndsTheSendsAtTheGraceEnd() {
        QFETCH(int, running);
        QFETCH(int, behind);
        QFETCH(int, then);
        ResettingPeer far{Then(then)};
        TransferPeer a(nullptr, std::nullopt, std::nullopt, 300);
        DiscoveredPeer peer;
        peer.id = kRawPeer;
        peer.stableDeviceId = QStringLiteral("lost-device");
        peer.name = QStringLiteral("Lost");
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = far.server.serverPort();
        a.fakes.discovery->peers().emitEvent({peer});

        const Running first = launchSend(a, makeItem(a, Item(running), QStringLiteral("first")), kindOf(Item(running)));
        QTRY_VERIFY_WITH_TIMEOUT(a.state->messagesFor(kRawPeer).toList().size() == 1, TransferPeer::kWaitMs);
        const QString firstId = a.state->messagesFor(kRawPeer).toList().at(0).id;
        QTRY_VERIFY_WITH_TIMEOUT(far.heardType(QStringLiteral("fileChunk"), firstId), TransferPeer::kWaitMs);
        Running second;
        if (Item(behind) != Item::none) {
            // It checks the link (a keepalive) and then waits behind the first; a folder is listed
            // before it waits.
            const int keepalives = far.countOf(QStringLiteral("keepalive"));
            second = launchSend(a, makeItem(a, Item(behind), QStringLiteral("second")), kindOf(Item(behind)));
            QTRY_VERIFY_WITH_TIMEOUT(far.countOf(QStringLiteral("keepalive")) > keepalives, TransferPeer::kWaitMs);
            if (Item(behind) == Item::folder) {
                QTRY_VERIFY_WITH_TIMEOUT(a.state->messagesFor(kRawPeer).toList().size() == 2, TransferPeer::kWaitMs);
            }
        }
        far.resetNow();
        if (Then(then) == Then::neverAnswer) {
            // A connect, once the loss is seen, that runs across the end of the grace time.
            QTRY_VERIFY_WITH_TIMEOUT(a.state->links().hasDisconnectGrace(kRawPeer), TransferPeer::kWaitMs);
            [](QCoro::Task<bool> task) -> QCoro::Task<void> { co_await task; }(a.state->connectToPeer(kRawPeer));
        }

        QTRY_VERIFY_WITH_TIMEOUT(*first.ended && (Item(behind) == Item::none || *second.ended),
                                 TransferPeer::kWaitMs);
        // The grace time ended the sends, not the first one's wait for an acknowledgement.
        QVERIFY(loggedCount(QStringLiteral("peer_transfers_interrupted")) >= 1);
        QCOMPARE(loggedCount(QStringLiteral("ack_timeout")), 0);

        const QList<TransferMessage> messages = a.state->messagesFor(kRawPeer).toList();
        QCOMPARE(messages.at(0).status, TransferStatus::failed);
        for (const TransferMessage& message : messages) {
            QVERIFY2(message.status != TransferStatus::sending, qPrintable(message.id));
            for (const TransferFileRecord& file : message.folderFiles) {
                QVERIFY2(file.status != TransferFileStatus::transferring, qPrintable(file.relativePath));
            }
        }
        // What waited never started on the link that was gone (nor on one that never came).
        QVERIFY(!far.heardStartBesides(firstId));
    }
};

QTEST_MAIN(LinkLostMidSendTest)
#include "tst_link_lost_mid_send.moc"
