#include <QPointer>
#include <QtTest>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "raw_peer.h"
#include "state/history/history_loader.h"
#include "state/history/message_journal.h"
#include "support/fake_lan_services.h"
#include "transfer_harness.h"
#include "utils/clock.h"

namespace {

// More than one link's share of what waits for the history: the rest waits in its socket.
constexpr int kTexts = 100;
constexpr int kTextsWhileHeld = 30;
constexpr qsizetype kChunkBytes = 64 * 1024;

QCoro::Task<void> loadWhenOpen(QPointer<Gate> gate, AppState* state) {
    auto wait = waitFor(gate);
    co_await wait;
    auto load = state->history().load();
    co_await load;
}

// The peer's conversation as the next start reads it from disk. The state folds meanwhile, and a
// record only moves forward (live journal, sealed journal, "messages.json"), so the files are
// copied in that order: each copy is taken later than the one before and still holds the record.
QList<TransferMessage> storedOnDisk(const QString& dataFolder, const QString& localPeerId) {
    QTemporaryDir copy;
    for (const char* name : {MessageJournal::kFileName, MessageJournal::kSealedFileName, HistoryLoader::kMessagesFileName}) {
        QFile::copy(QDir(dataFolder).filePath(QLatin1String(name)), copy.filePath(QLatin1String(name)));
    }
    ManualClock clock(1'800'000'000'000'000LL);
    const HistoryLoader::Inputs inputs{copy.path(), {}, std::nullopt, localPeerId, {}, &clock};
    const HistoryLoader::Result read = HistoryLoader::load(inputs);
    const auto* list = read.data.messages.find(kRawPeer);
    return list ? list->toList() : QList<TransferMessage>();
}

QString textId(int i) {
    return QStringLiteral("t-%1").arg(i);
}

} // namespace

// What a peer sends while this side still loads its history: the link port answers at once, and
// what arrives waits for the history, so it is stored once, in order, and answered only once stored.
class StartupArrivalsTest final : public QObject {
    Q_OBJECT

private slots:
    void arrivalsWhileTheHistoryLoadsAreStoredOnceInOrderAndAnsweredWhenDurable() {
        TransferPeer target;
        target.setConfirmation(false);
        {
            RawPeer before(kRawPeer);
            QVERIFY(before.link(target.port()));
            before.send(RawPeer::text(QStringLiteral("old-0"), QStringLiteral("kept")));
            QTRY_COMPARE_WITH_TIMEOUT(before.answers, 1, TransferPeer::kWaitMs);
            QVERIFY(await(target.state->sendText(kRawPeer, QStringLiteral("from this side"))));
        }
        const QString sentId = target.state->messagesFor(kRawPeer).last().id;
        Gate gate;
        target.loadMessages = [&gate](AppState& state) { return loadWhenOpen(QPointer<Gate>(&gate), &state); };
        target.restart();
        QVERIFY(!target.state->history().isLoaded());

        const QString dataFolder = target.state->dataFolder();
        const QString localId = target.id();
        QStringList answeredBeforeStored;
        QStringList answered;
        RawPeer raw(kRawPeer);
        raw.onDecision = [&](const QString& id, const RawPeer::Decision& decision) {
            answered.append(id);
            bool stored = false;
            for (const TransferMessage& m : storedOnDisk(dataFolder, localId)) {
                stored = stored || (m.id == id && m.status == TransferStatus::received);
            }
            if (!decision.accepted || !stored) {
                answeredBeforeStored.append(id);
            }
        };
        QVERIFY(raw.link(target.port()));
        raw.send(RawPeer::text(QStringLiteral("old-0"), QStringLiteral("sent again"))); // a retry
        for (int i = 0; i < kTexts; ++i) {
            raw.send(RawPeer::text(textId(i), QStringLiteral("text %1").arg(i)));
        }
        raw.send(RawPeer::message(QStringLiteral("inline-file"), QStringLiteral("note.txt"),
                                  QByteArray("a small file").toBase64()));
        const QByteArray chunk(kChunkBytes, 'c');
        raw.send({{"type", "fileStart"},
                  {"id", "chunked-file"},
                  {"kind", "file"},
                  {"fileName", "chunked.bin"},
                  {"bytes", kChunkBytes},
                  {"timestamp", "2026-01-01T10:00:00.000"}});
        raw.send({{"type", "fileChunk"},
                  {"id", "chunked-file"},
                  {"chunkIndex", 0},
                  {"offset", 0},
                  {"payloadBase64", chunk.toBase64().toStdString()}});
        // The peer could not take what this side sent before the restart.
        raw.send({{"type", "messageDecision"},
                  {"id", sentId.toStdString()},
                  {"accepted", false},
                  {"reason", "receiveFailed"}});

        // Over its share the link is no longer read; what comes meanwhile waits in its socket.
        QTRY_VERIFY_WITH_TIMEOUT(target.link->heldReadsForTesting() > 0, TransferPeer::kWaitMs);
        for (int i = kTexts; i < kTexts + kTextsWhileHeld; ++i) {
            raw.send(RawPeer::text(textId(i), QStringLiteral("text %1").arg(i)));
        }
        QVERIFY(QTest::qWaitFor([&]() { return raw.socket.bytesToWrite() == 0; }, TransferPeer::kWaitMs));
        QCOMPARE(raw.answers, 0);
        QCOMPARE(raw.chunkAcks, 0);

        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(raw.chunkAcks, 1, TransferPeer::kStartWaitMs);
        raw.send({{"type", "fileComplete"}, {"id", "chunked-file"}});
        const int expected = 1 + kTexts + kTextsWhileHeld + 1 + 1; // the retry, the texts, both files
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, expected, TransferPeer::kStartWaitMs);
        QVERIFY2(answeredBeforeStored.isEmpty(), qPrintable(answeredBeforeStored.join(u' ')));

        // Messages in the order they came (the chunked file runs on a chain of its own beside them).
        QStringList expectedOrder{QStringLiteral("old-0"), sentId};
        for (int i = 0; i < kTexts; ++i) {
            expectedOrder.append(textId(i));
        }
        expectedOrder.append(QStringLiteral("inline-file"));
        for (int i = kTexts; i < kTexts + kTextsWhileHeld; ++i) {
            expectedOrder.append(textId(i));
        }
        const auto idsOf = [](const QList<TransferMessage>& messages) {
            QStringList ids;
            for (const TransferMessage& m : messages) {
                ids.append(m.id);
            }
            return ids;
        };
        // Kept in memory and on disk, and answered: old-0 once, the file once.
        QStringList answeredOrder = expectedOrder;
        answeredOrder.removeOne(sentId);
        const QList<TransferMessage> kept = storedOnDisk(dataFolder, localId);
        const QList<QPair<QStringList, QStringList>> seen{{idsOf(target.state->messagesFor(kRawPeer).toList()), expectedOrder},
                                                        {idsOf(kept), expectedOrder},
                                                        {answered, answeredOrder}};
        for (auto [ids, expected] : seen) {
            QCOMPARE(ids.removeAll(QStringLiteral("chunked-file")), qsizetype{1});
            QCOMPARE(ids, expected);
        }
        // The peer's decision waited for the message it names.
        QCOMPARE(kept.at(1).status, TransferStatus::failed);
        QCOMPARE(target.state->messagesFor(kRawPeer).at(1).status, TransferStatus::failed);
        QCOMPARE(readAll(target.receiveFolder() + QStringLiteral("/chunked.bin")), chunk);
        QCOMPARE(readAll(target.receiveFolder() + QStringLiteral("/note.txt")), QByteArray("a small file"));
    }
};

QTEST_GUILESS_MAIN(StartupArrivalsTest)
#include "tst_startup_arrivals.moc"
