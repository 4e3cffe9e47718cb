/*
 * Runs transfers between two TransferPeer states in one process and checks their side effects:
 * analytics events, preview files, repaired paths and debug log lines. Each test sends from a to b
 * and polls, since the two ends settle at different moments. The helpers turn the event record and
 * the log into values that can be compared; both are shared by the two peers, so init empties them
 * before each run.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include "services/device/analytics_service.h"
#include "state/settings/receive_folders.h"
#include "state/transfers/transfers.h"
#include "transfer_harness.h"
#include "utils/transfer_debug_log.h"

namespace {

// The analytics events recorded so far, each as "event:kind[:direction[:reason]]", sorted: two
// states in one process log into one record, in an order their links decide.
QStringList recordedOutcomes() {
    QStringList out;
    for (const AnalyticsService::RecordedEvent& event : AnalyticsService::recordedEvents()) {
        if (event.event != AnalyticsService::kTransferStartedEvent &&
            event.event != AnalyticsService::kTransferSucceededEvent &&
            event.event != AnalyticsService::kTransferFailedEvent)
            continue; // the services' start and the peers seen are logged too
        QString line = event.event + QLatin1Char(':') + event.parameters.value(QStringLiteral("kind")).toString();
        // A key without a value adds nothing: a start stays "event:kind", a success gains its
        // direction, and a rejection gains both, as in ":file:incoming:rejected".
        for (const char* key : {"direction", "reason"}) {
            const QString value = event.parameters.value(QString::fromLatin1(key)).toString();
            if (!value.isEmpty())
                line += QLatin1Char(':') + value;
        }
        out.append(line);
    }
    out.sort();
    return out;
}

QList<qlonglong> startedBytes() {
    QList<qlonglong> out;
    for (const AnalyticsService::RecordedEvent& event : AnalyticsService::recordedEvents()) {
        if (event.event == AnalyticsService::kTransferStartedEvent)
            out.append(event.parameters.value(QStringLiteral("bytes")).toLongLong());
    }
    return out;
}

// Empty when the conversation holds no message and also when it holds more than one, so a
// duplicate does not pass for the expected message.
std::optional<TransferMessage> onlyMessage(const TransferPeer& peer, const TransferPeer& other) {
    const auto list = peer.messagesWith(other);
    return list.size() == 1 ? std::optional<TransferMessage>(list.first()) : std::nullopt;
}

// Falls back to queued when there is not exactly one message, which lets the QTRY macros poll
// before the message exists. With a duplicate, a wait for another status times out instead of
// reading the first entry.
TransferStatus statusOf(const TransferPeer& peer, const TransferPeer& other) {
    const auto message = onlyMessage(peer, other);
    return message ? message->status : TransferStatus::queued;
}

// The files directly in the previews folder of a state.
QStringList previewFiles(const TransferPeer& peer) {
    return QDir(QDir(peer.state->dataFolder()).filePath(QStringLiteral("previews"))).entryList(QDir::Files);
}

// Returns the first match, or an empty string. The name must be followed by a space or end the
// line, so an event whose name merely begins with the asked one is passed over.
QString lineWith(const QString& event) {
    for (const QString& line : TransferDebugLog::lines()) {
        if (line.contains(QStringLiteral(" event=") + event + QLatin1Char(' ')) ||
            line.endsWith(QStringLiteral(" event=") + event))
            return line;
    }
    return {};
}

} // namespace

// Two states on loopback: what a transfer leaves besides its file (analytics, previews, paths
// repaired at the next start, diagnostics).
class TransferOutcomesTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so one row's events do not
    // count towards the next.
    void init() {
        AnalyticsService::clearRecordedEvents();
        TransferDebugLog::resetForTesting();
    }

    // Each row lists the events of both ends together, since they share one record: a chunked file
    // starts and succeeds once per side, which makes four.
    void analyticsPerOutcome_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QStringList>("events");
        const QString started = AnalyticsService::kTransferStartedEvent;
        const QString succeeded = AnalyticsService::kTransferSucceededEvent;
        const QString failed = AnalyticsService::kTransferFailedEvent;
        // An inline item is received whole: only its sender saw it run.
        QTest::newRow("inline file sent")
            << "inline" << QStringList{started + ":file", succeeded + ":file:outgoing"};
        QTest::newRow("chunked file sent")
            << "chunked"
            << QStringList{started + ":file", started + ":file", succeeded + ":file:incoming",
                           succeeded + ":file:outgoing"};
        QTest::newRow("folder sent")
            << "folder"
            << QStringList{started + ":folderZip", started + ":folderZip", succeeded + ":folderZip:incoming",
                           succeeded + ":folderZip:outgoing"};
        // Sent, then refused by the receiver's user: the sender's message ends rejected too.
        QTest::newRow("inline file rejected")
            << "rejected"
            << QStringList{failed + ":file:incoming:rejected", failed + ":file:outgoing:rejected", started + ":file",
                           succeeded + ":file:outgoing"};
    }
    void analyticsPerOutcome() {
        QFETCH(QString, shape);
        QFETCH(QStringList, events);
        // recordedOutcomes returns its lines sorted, so the rows may list theirs in a readable
        // order.
        events.sort();
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(shape == QLatin1String("rejected"));
        a.see(b);
        const TransferStatus done = shape == QLatin1String("rejected") ? TransferStatus::rejected : TransferStatus::sent;
        // Stays 0 for a folder, whose zip size is not worked out here, and that skips the size
        // check at the end.
        qint64 bytes = 0;
        if (shape == QLatin1String("folder")) {
            a.makeFile(QStringLiteral("tree/a.txt"), 3000);
            a.makeFile(QStringLiteral("tree/sub/b.txt"), 2'000'000);
            SelectedTransferFile folder = TransferPeer::selection(a.dir.filePath(QStringLiteral("own/tree")));
            folder.isDirectory = true;
            QVERIFY(await(a.state->sendFile(b.id(), folder, TransferKind::folderZip)));
        } else {
            bytes = shape == QLatin1String("chunked") ? 3'000'000 : 4000;
            const QString file = a.makeFile(QStringLiteral("report.bin"), bytes);
            QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(file), TransferKind::file)));
        }
        if (shape == QLatin1String("rejected")) {
            // The message must have reached b before it can be rejected: the next line
            // dereferences onlyMessage, which is empty until then.
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(b, a), TransferStatus::pending, TransferPeer::kWaitMs);
            awaitVoid(b.state->rejectIncomingMessage(*onlyMessage(b, a)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(a, b), done, TransferPeer::kWaitMs);
        // Waiting for the count gives the slower end time to log. The pause after it leaves room
        // for a surplus event, which the list comparison would then report.
        QTRY_COMPARE_WITH_TIMEOUT(recordedOutcomes().size(), events.size(), TransferPeer::kWaitMs);
        QTest::qWait(50); // nothing more arrives
        QCOMPARE(recordedOutcomes(), events);
        if (bytes > 0) {
            // Each end that logs a start must give the full size: the chunked row has two starts
            // of 3000000.
            for (const qlonglong started : startedBytes())
                QCOMPARE(started, bytes);
        }
    }

    // A received and a sent inline picture keep a preview: once the file is gone, the preview is
    // what the screens get for it.
    void previewStandsInForAGoneFile() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        const QString original = a.makeFile(QStringLiteral("pic.png"), 5000);
        // Read now, because the loop below removes the file each message points at.
        const QByteArray bytes = readAll(original);
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(original), TransferKind::image)));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(b, a), TransferStatus::received, TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(previewFiles(a).size(), 1, TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(previewFiles(b).size(), 1, TransferPeer::kWaitMs);

        for (TransferPeer* peer : {&a, &b}) {
            TransferPeer& other = peer == &a ? b : a;
            const TransferMessage message = *onlyMessage(*peer, other);
            const QString file = *message.localPath;
            // While the file exists the resolver must return the file itself, so a different
            // answer afterwards comes from its removal.
            QCOMPARE(await(peer->state->resolveReadableLocalPathForPreview(message)), std::optional<QString>(file));
            QVERIFY(QFile::remove(file));
            const std::optional<QString> stand = await(peer->state->resolveReadableLocalPathForPreview(message));
            QVERIFY(stand);
            QVERIFY2(stand->startsWith(QDir(peer->state->dataFolder()).filePath(QStringLiteral("previews"))),
                     qPrintable(*stand));
            // The preview of this 5000-byte picture is byte for byte the same, not a scaled copy.
            QCOMPARE(readAll(*stand), bytes);
        }
    }

    // A picture moved into a subfolder of the receive folder, under a counted name, is found at
    // the next start: the message points at it and the history keeps that.
    void movedPictureIsFoundAtStart() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        const QString original = a.makeFile(QStringLiteral("holiday.png"), 7000);
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(original), TransferKind::image)));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(b, a), TransferStatus::received, TransferPeer::kWaitMs);
        const QString received = *onlyMessage(b, a)->localPath;
        // Its preview is there too, and must not stand in for the moved file.
        QTRY_COMPARE_WITH_TIMEOUT(previewFiles(b).size(), 1, TransferPeer::kWaitMs);
        // Two folders deeper and with " (2)" before the suffix, so neither the old path nor the
        // exact old name leads to it.
        const QString moved = QFileInfo(received).absolutePath() + QStringLiteral("/2026/trip/holiday (2).png");
        QVERIFY(QDir().mkpath(QFileInfo(moved).absolutePath()));
        QVERIFY(QFile::rename(received, moved));

        b.restart();
        // Polled because the repair may finish after restart returns; until then a missing message
        // or path reads as an empty string.
        QTRY_COMPARE_WITH_TIMEOUT(onlyMessage(b, a).value_or(TransferMessage()).localPath.value_or(QString()), moved,
                                  TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(b.messagesFile()).contains(moved.toUtf8()), TransferPeer::kWaitMs);
        // The new path has "/2026/trip/" before the name and so does not contain the old one: a
        // match here would be a leftover of the old path.
        QVERIFY(!readAll(b.messagesFile()).contains(received.toUtf8()));
    }

    // The lost-link sweep says how many transfers of each kind it ends.
    void lostLinkLineCountsEachKind_data() {
        // The expected texts are looked for right after the peer id and may stop before the end of
        // the line: the folder row leaves whatever follows inFolder unchecked.
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("receiver");
        QTest::newRow("folder") << true << "outFolder=1 outChunk=0 inFolder=0" << "outFolder=0 outChunk=0 inFolder=1";
        QTest::newRow("chunked file") << false << "outFolder=0 outChunk=1 inFolder=0"
                                      << "outFolder=0 outChunk=0 inFolder=0 inChunk=1";
    }
    void lostLinkLineCountsEachKind() {
        QFETCH(bool, folder);
        QFETCH(QString, sender);
        QFETCH(QString, receiver);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        SelectedTransferFile selection;
        if (folder) {
            a.makeFile(QStringLiteral("big/a.bin"), 64 << 20);
            selection = TransferPeer::selection(a.dir.filePath(QStringLiteral("own/big")));
            selection.isDirectory = true;
        } else {
            selection = TransferPeer::selection(a.makeFile(QStringLiteral("big.bin"), 64 << 20));
        }
        // Not awaited yet, because the transfer has to be running when the link is lost. The file
        // is 64 << 20 = 67108864 bytes.
        auto sending = a.state->sendFile(b.id(), selection, folder ? TransferKind::folderZip : TransferKind::file);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(b, a), TransferStatus::receiving, TransferPeer::kWaitMs);

        a.state->transfers().linkLost(b.id());
        const QString out = lineWith(QStringLiteral("peer_transfers_interrupted"));
        QVERIFY2(out.contains(QStringLiteral("peer=") + b.id() + QLatin1Char(' ') + sender), qPrintable(out));
        // lineWith returns the first match, so a's line has to go before b logs its own, or the
        // second check would read a's counts again.
        TransferDebugLog::resetForTesting();
        b.state->transfers().linkLost(a.id());
        const QString in = lineWith(QStringLiteral("peer_transfers_interrupted"));
        QVERIFY2(in.contains(QStringLiteral("peer=") + a.id() + QLatin1Char(' ') + receiver), qPrintable(in));
        // Lets the send end while both peers still exist; its result is not checked.
        await(std::move(sending));
    }
};

QTEST_GUILESS_MAIN(TransferOutcomesTest)
#include "tst_transfer_outcomes.moc"
