// Link throughput: one service sends N MiB (default 1024) as "fileChunk" packets of 262144 bytes to
// another service in a second process on loopback, each chunk waiting for its "fileChunkAck" as the
// transfer protocol does. Printed beside a raw loopback TCP copy of the same bytes, measured in the
// same run, with the ratio and the peak memory of both sides.
//
//   bench_link_throughput [MiB]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "bench_support.h"
#include "models/discovered_peer.h"
#include "services/link/velmora_connection_service.h"
#include "utils/base64_codec.h"

using namespace std::chrono_literals;
using Service = VelmoraConnectionService;

namespace {

// Plays three roles from one executable, chosen by the first argument. The sending role starts the
// same program again as a raw receiver and then as a link receiver, reads a PORT line from each
// child, sends the chunks and collects its RESULT line. A receiver prints that line and quits only
// when its connection ends, so each copy closes its side after the last chunk. The children's
// standard output is therefore a small protocol: its line prefixes and flushes must stay in step
// with the code that parses them.
constexpr qint64 kChunkBytes = 262144;
const QString kSenderId = QStringLiteral("od-windows-bench-sender");
const QString kReceiverId = QStringLiteral("od-windows-bench-receiver");
const QString kTransferId = QStringLiteral("local-1");

// The same bytes in both runs: a chunk whose content depends on its index.
QByteArray chunkBytes(qint64 index) {
    // Leaving the buffer uninitialized is fine because the loop writes 65536 words of 4 bytes,
    // exactly 262144.
    QByteArray bytes(kChunkBytes, Qt::Uninitialized);
    auto* data = reinterpret_cast<quint32*>(bytes.data());
    // The + 1 keeps chunk 0 from seeding with zero, a value the shifts and xors below would never
    // leave. With seed 1 the first word becomes 270369.
    quint32 x = static_cast<quint32>(index) * 2654435761u + 1;
    for (qint64 i = 0; i < kChunkBytes / 4; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = x;
    }
    return bytes;
}

Service::Options benchOptions() {
    Service::Options options;
    options.preferredPort = 0;
    options.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
    return options;
}

// --- receiver process -----------------------------------------------------------------------------

int runLinkReceiver(QCoreApplication& app) {
    Service service(QStringLiteral("avatar.desktop"), QString(), kReceiverId, kReceiverId, QStringLiteral("receiver"),
                    benchOptions());
    // Blocks until the service has started, so the port printed below is the one in use.
    QCoro::waitFor(service.start());
    qint64 received = 0;
    QObject::connect(&service, &Service::linkEvent, &app, [&](const PeerLinkEvent& event) {
        // The sender dropping the link is the end-of-run signal; nothing else makes this process
        // quit.
        if (event.state == PeerLinkState::disconnected) {
            std::printf("RESULT bytes=%lld peakKiB=%ld\n", static_cast<long long>(received), peakKiB());
            std::fflush(stdout);
            app.quit();
            return;
        }
        // Link events without a file transfer, or with another transfer type, are ignored; the
        // check must precede the dereferences below.
        if (!event.fileTransfer || event.fileTransfer->type != FileTransferEventType::chunk) {
            return;
        }
        const auto& chunk = *event.fileTransfer;
        // Decoded as a receiver would before writing the file.
        const QByteArray bytes = Base64::decode(*chunk.payloadBase64).value_or(QByteArray());
        // A payload that fails to decode adds zero bytes but is still acknowledged, so the loss
        // shows up in the RESULT count.
        received += bytes.size();
        // The acknowledged offset is the end of the chunk: a full chunk 1 starts at 262144 and is
        // acknowledged with 524288.
        service.sendFileTransferChunkAck(event.peerId, chunk.id, *chunk.chunkIndex, *chunk.offset + bytes.size());
    });
    std::printf("PORT %u\n", service.port());
    // Standard output is a pipe here and would be buffered; without the flush the parent would not
    // see the port while this process sits in its event loop.
    std::fflush(stdout);
    return app.exec();
}

int runRawReceiver(QCoreApplication& app) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        // The socket pointer is captured by value because it is local to the outer handler, while
        // the byte count lives in the enclosing function until the event loop returns.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            // Read and dropped in pieces, as a receiver streaming to a file would.
            while (socket->bytesAvailable() > 0) {
                received += socket->read(kChunkBytes).size();
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, &app, [&] {
            std::printf("RESULT bytes=%lld peakKiB=%ld\n", static_cast<long long>(received), peakKiB());
            std::fflush(stdout);
            app.quit();
        });
    });
    std::printf("PORT %u\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}

// --- sender ---------------------------------------------------------------------------------------

struct Child {
    // QProcess can be neither copied nor moved, so holding it by pointer lets a Child be returned
    // by value.
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
};

Child startChild(const QString& mode) {
    Child child;
    child.process = std::make_unique<QProcess>();
    // Errors from the child go straight to this program's stderr, leaving stdout for the PORT and
    // RESULT lines.
    child.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.process->start(QCoreApplication::applicationFilePath(), {mode});
    child.process->waitForStarted();
    // Each wait lasts up to 10 s; if it times out or the child exits first, port stays 0.
    while (child.process->waitForReadyRead(10000)) {
        const QByteArray line = child.process->readLine().trimmed();
        if (line.startsWith("PORT ")) {
            child.port = static_cast<quint16>(line.mid(5).toUInt());
            break;
        }
    }
    return child;
}

QByteArray childResult(Child& child) {
    // Waiting for exit first means the output read below is complete, including the line printed
    // just before quitting.
    child.process->waitForFinished(120000);
    for (const QByteArray& line : child.process->readAllStandardOutput().split('\n')) {
        if (line.startsWith("RESULT ")) {
            return line.mid(7);
        }
    }
    return "RESULT missing";
}

QCoro::Task<double> rawCopy(quint16 port, qint64 chunks) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    co_await qCoro(&socket).waitForConnected(5000ms);
    QElapsedTimer timer;
    timer.start();
    for (qint64 i = 0; i < chunks; ++i) {
        // Generating the chunk is inside the timed part here and in linkCopy, so both times carry
        // the same cost.
        const QByteArray bytes = chunkBytes(i);
        socket.write(bytes);
        // Keep about one chunk in flight in the user-space buffer, as a streaming sender would.
        while (socket.bytesToWrite() > kChunkBytes) {
            co_await qCoro(&socket).waitForBytesWritten(5000ms);
        }
    }
    // The clock stops only once Qt's buffer is empty, meaning the bytes are with the kernel, not
    // necessarily read by the receiver.
    while (socket.bytesToWrite() > 0) {
        co_await qCoro(&socket).waitForBytesWritten(5000ms);
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    socket.disconnectFromHost();
    co_return seconds;
}

// Waits for the ack of one chunk.
class AckWaiter final : public QObject {
    Q_OBJECT
public:
    explicit AckWaiter(Service& service) {
        connect(&service, &Service::linkEvent, this, [this](const PeerLinkEvent& event) {
            if (event.fileTransfer && event.fileTransfer->type == FileTransferEventType::chunkAck) {
                // Stored before the signal is emitted, so a resumed waiter already sees the new
                // index.
                lastAck = *event.fileTransfer->chunkIndex;
                Q_EMIT acked();
            }
        });
    }
    // Starts below chunk 0, so the first wait does not pass before an ack arrives.
    qint64 lastAck = -1;
Q_SIGNALS:
    void acked();
};

QCoro::Task<double> linkCopy(Service& sender, quint16 port, qint64 chunks, bool& ok) {
    DiscoveredPeer peer;
    peer.id = kReceiverId;
    peer.address = QStringLiteral("127.0.0.1");
    peer.port = port;
    const bool linked = co_await sender.connectToPeer(peer);
    ok = linked;
    if (!linked) {
        co_return 0.0;
    }
    // Must exist before the first chunk is sent, or an early ack would go unrecorded.
    AckWaiter waiter(sender);
    QElapsedTimer timer;
    timer.start();
    for (qint64 i = 0; i < chunks && ok; ++i) {
        const bool sent =
            co_await sender.sendFileTransferChunkBytes(kReceiverId, kTransferId, i, i * kChunkBytes, chunkBytes(i));
        if (!sent) {
            ok = false;
            break;
        }
        // Tests the stored index before waiting, because the ack may arrive while the send is
        // still being awaited; waiting for the signal then would miss it.
        while (waiter.lastAck < i) {
            const auto acked = co_await qCoro(&waiter, &AckWaiter::acked, 30000ms);
            // An empty result means 30 s passed without an ack. The break leaves only this inner
            // loop; the cleared flag ends the outer one.
            if (!acked) {
                ok = false;
                break;
            }
        }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    sender.dropConnection(kReceiverId);
    co_return seconds;
}

int runSender(qint64 mebibytes) {
    // Four chunks make one MiB, so the default 1024 MiB gives 4096 chunks.
    const qint64 chunks = mebibytes * 1024 * 1024 / kChunkBytes;
    const double totalMiB = static_cast<double>(chunks * kChunkBytes) / (1024.0 * 1024.0);

    Child raw = startChild(QStringLiteral("--raw-receiver"));
    const double rawSeconds = QCoro::waitFor(rawCopy(raw.port, chunks));
    const QByteArray rawResult = childResult(raw);
    // Read before the link service is created, since a peak never falls and the later reading
    // covers both phases.
    const long senderPeakAfterRaw = peakKiB();

    Child link = startChild(QStringLiteral("--link-receiver"));
    Service sender(QStringLiteral("avatar.desktop"), QString(), kSenderId, kSenderId, QStringLiteral("sender"),
                   benchOptions());
    QCoro::waitFor(sender.start());
    bool ok = false;
    const double linkSeconds = QCoro::waitFor(linkCopy(sender, link.port, chunks, ok));
    const QByteArray linkResult = childResult(link);

    std::printf("link_throughput: %.0f MiB in %lld chunks of %lld bytes\n", totalMiB, static_cast<long long>(chunks),
                static_cast<long long>(kChunkBytes));
    std::printf("  raw TCP copy (baseline): %8.3f s  %9.1f MiB/s  receiver: %s\n", rawSeconds, totalMiB / rawSeconds,
                rawResult.constData());
    std::printf("  link fileChunk + ack:    %8.3f s  %9.1f MiB/s  receiver: %s%s\n", linkSeconds,
                totalMiB / linkSeconds, linkResult.constData(), ok ? "" : "  (FAILED)");
    // Above 1 the link is slower: 3 s against 1.5 s prints 2.00.
    std::printf("  ratio link/raw time:     %8.2f\n", linkSeconds / rawSeconds);
    std::printf("  sender peak memory:      %ld KiB (after raw phase: %ld KiB)\n", peakKiB(), senderPeakAfterRaw);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--link-receiver")) {
        return runLinkReceiver(app);
    }
    if (args.value(1) == QLatin1String("--raw-receiver")) {
        return runRawReceiver(app);
    }
    bool parsed = false;
    const qint64 mebibytes = args.value(1).toLongLong(&parsed);
    // A missing, non-numeric, zero or negative size falls back to 1024.
    return runSender(parsed && mebibytes > 0 ? mebibytes : 1024);
}

#include "link_throughput.moc"
