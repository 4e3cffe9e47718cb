/*
 * Links a hand-driven RawPeer to a real TransferPeer over TCP, writes it JSON packets one per
 * line, and checks how the receiver copes with retries, forged fields, bad names, absurd sizes and
 * floods. A test judges the receiver from three sides: the answers the raw peer hears, the
 * messages kept in the state, and what lies in the receive folder or the saved history. Answers
 * arrive asynchronously, so a test waits for a count or a decision before it reads the state, and
 * often sends a plain text last to show that the packets before it were read. Paired functions
 * ending in _data supply the rows that the test of the same name then runs with a fresh receiver.
 */
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "services/device/analytics_service.h"
#include "state/changes/message_counts.h"
#include "state/history/long_text_store.h"
#include "state/transfers/incoming_messages.h"
#include "state/transfers/transfers.h"
#include "utils/transfer_debug_log.h"
#include "raw_peer.h"
#include "transfer_harness.h"

namespace {

// The size is that of the decoded payload; base64 turns 3 bytes into 4 characters, so 1 MiB
// becomes 1,398,104 characters on the wire.
QByteArray base64Of(qsizetype bytes, char fill) {
    return QByteArray(bytes, fill).toBase64();
}

} // namespace

// A peer that speaks the link protocol badly, on purpose.
class HostilePeerTest final : public QObject {
    Q_OBJECT

private slots:
    // A text sent again under its id (a retry) is answered again and stored once: among many
    // texts, after a restart's load, and again after the user deleted it.
    void aRetriedTextIsStoredOnceAndAnsweredEachTime() {
        constexpr int kTexts = 40;
        TransferPeer target;
        // Reads target.state afresh on every call, so the same lambda serves before and after
        // target.restart().
        const auto stored = [&]() { return target.state->messagesFor(kRawPeer).size(); };
        {
            // The scope ends the first raw peer before the receiver restarts, so the second one
            // starts with its own link and an answer count of zero.
            RawPeer raw;
            QVERIFY(raw.link(target.port()));
            for (int i = 0; i < kTexts; ++i) {
                raw.send(RawPeer::text(QStringLiteral("t-%1").arg(i), QStringLiteral("text %1").arg(i)));
            }
            QTRY_COMPARE_WITH_TIMEOUT(raw.answers, kTexts, TransferPeer::kWaitMs);
            // One id from deep in the conversation and the very last one are sent again, both with
            // a changed body, so a retry has to be recognised by its id and not by its text or by
            // being the newest.
            raw.send(RawPeer::text(QStringLiteral("t-3"), QStringLiteral("again")));
            raw.send(RawPeer::text(QStringLiteral("t-39"), QStringLiteral("again")));
            // The counter rises with every answer, here to 40 + 2 = 42. The decisions are keyed by
            // id, so a second answer to t-3 would not show in their size.
            QTRY_COMPARE_WITH_TIMEOUT(raw.answers, kTexts + 2, TransferPeer::kWaitMs);
            QVERIFY(raw.decisions.value(QStringLiteral("t-3")).accepted);
            QCOMPARE(stored(), kTexts);
        }
        // From here on the ids already received can only be known from the history that was
        // loaded.
        target.restart();
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        raw.send(RawPeer::text(QStringLiteral("t-5"), QStringLiteral("again")));
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, 1, TransferPeer::kWaitMs);
        QCOMPARE(stored(), kTexts);
        const auto message = target.state->history().messageFor(kRawPeer, QStringLiteral("t-7"));
        QVERIFY(message);
        // Blocks until the deletion has finished; without the wait the count below could still
        // include t-7.
        QCoro::waitFor(target.state->deleteMessageLocally(*message));
        QCOMPARE(stored(), kTexts - 1);
        // With t-7 gone its id is free again, so this is a new text and no retry: the count goes
        // from 39 back to 40 and the new body is the one kept.
        raw.send(RawPeer::text(QStringLiteral("t-7"), QStringLiteral("after the deletion")));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), kTexts, TransferPeer::kWaitMs);
        QCOMPARE(target.state->history().messageFor(kRawPeer, QStringLiteral("t-7"))->text,
                 QStringLiteral("after the deletion"));
    }

    // A text of 20 MiB is stored whole and identical and answered once; the texts written right
    // behind it are stored after it, in order, each answered once, also when the peer closes its
    // link right after writing them; and it survives a restart.
    void aLongTextIsStoredWholeAmongTheTextsAroundIt_data() {
        QTest::addColumn<bool>("closeAfter");
        QTest::newRow("link kept") << false;
        QTest::newRow("peer closes right after") << true;
    }
    void aLongTextIsStoredWholeAmongTheTextsAroundIt() {
        QFETCH(bool, closeAfter);
        constexpr int kAfter = 30;
        constexpr int kWaitMs = 120000; // a 20 MiB line under the sanitizers
        TransferPeer target;
        // The start mixes characters of 2, 3 and 4 bytes in UTF-8, the last of them two UTF-16
        // units, so a count of bytes taken for a count of characters, or a character split between
        // two reads, would change the text.
        QString body = QStringLiteral("start \u00e9\u20ac\U0001F600 ");
        body.reserve(20 << 20);
        // The length is counted in UTF-16 units: 11 at the start, then 1,310,720 blocks of 16 pass
        // the limit at 20,971,531, and the end mark brings it to 20,971,535. The mark makes a
        // cut-off tail visible.
        while (body.size() < (20 << 20)) {
            body += QStringLiteral("0123456789abcdef");
        }
        body += QStringLiteral(" end");
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        raw.send(RawPeer::text(QStringLiteral("before"), QStringLiteral("before")));
        // The compact dump() has no line break, since JSON escapes those inside strings, so the
        // '\n' added here ends the packet.
        QByteArray bytes = QByteArray::fromStdString(RawPeer::text(QStringLiteral("long"), body).dump()) + '\n';
        for (int i = 0; i < kAfter; ++i) {
            bytes += QByteArray::fromStdString(RawPeer::text(QStringLiteral("a-%1").arg(i), QStringLiteral("after %1").arg(i)).dump()) + '\n';
        }
        // The long line and the 30 behind it go out in a single write, so the short texts are
        // already queued while the long one is still being read.
        raw.socket.write(bytes);
        if (closeAfter) {
            QVERIFY(raw.finishSending(kWaitMs));
        }
        const auto stored = [&]() { return target.state->messagesFor(kRawPeer).toList(); };
        // The total is 32: the text before, the long one and the 30 after it.
        QTRY_COMPARE_WITH_TIMEOUT(stored().size(), kAfter + 2, kWaitMs);
        // Runs against both the live state and the reloaded one, so a restart has to give back the
        // same order and the same long text.
        const auto check = [&](const QList<TransferMessage>& messages) {
            QCOMPARE(messages.size(), kAfter + 2);
            QCOMPARE(messages.at(0).id, QStringLiteral("before"));
            QCOMPARE(messages.at(1).id, QStringLiteral("long"));
            // Kept whole in a file of its own; the history holds its start.
            QVERIFY(messages.at(1).text == LongTextStore::startOf(body, LongTextStore::kStartChars));
            // The path is asked from the state each time the check runs, so after the restart it
            // also shows that the message still leads to its file.
            const auto file = target.state->longTexts().pathOf(messages.at(1));
            QVERIFY(file);
            QVERIFY(LongTextStore::readFile(*file) == body);
            for (int i = 0; i < kAfter; ++i) {
                QCOMPARE(messages.at(2 + i).id, QStringLiteral("a-%1").arg(i));
            }
        };
        check(stored());
        // A peer that has closed its link cannot be relied on to hear answers, so they are counted
        // only in the row that keeps it.
        if (!closeAfter) {
            QTRY_COMPARE_WITH_TIMEOUT(raw.answers, kAfter + 2, kWaitMs);
            QTest::qWait(200); // a repeated answer would have come by now
            QCOMPARE(raw.answers, kAfter + 2);
            // 32 answers spread over 32 different ids leave no room for a text answered twice or
            // not at all.
            QCOMPARE(raw.decisions.size(), kAfter + 2);
            QVERIFY(raw.decisions.value(QStringLiteral("long")).accepted);
        }
        target.restart();
        check(stored());
    }

    // Sends a single file and a group of images that claim fields belonging to the receiver, such
    // as localPath and status, along with climbing and absolute names. It then checks the outside
    // file, the stored messages and the saved history for traces of them.
    void peerChosenPathsNeverReachTheDisk() {
        TransferPeer target;
        // Files are kept on arrival instead of waiting as pending, so there is a path on disk to
        // check.
        target.setConfirmation(false);
        const QString outside = target.dir.filePath(QStringLiteral("outside/secret.txt"));
        QDir().mkpath(QFileInfo(outside).absolutePath());
        QFile secret(outside);
        // The target of the forged paths exists beforehand with known content, so an overwrite
        // would show as "new" in place of "mine".
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("mine");
        // Closing flushes the content to disk before the peer gets a chance to write there.
        secret.close();

        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        auto packet = RawPeer::message(QStringLiteral("m-path"), QStringLiteral("../../outside/secret.txt"),
                                       QByteArray("new").toBase64());
        // The same outside file is now named in two ways, by the climbing file name and by an
        // absolute localPath. The status and byte count below claim a transfer that has already
        // happened.
        packet["localPath"] = outside.toStdString();
        packet["status"] = "received";
        packet["transferredBytes"] = 999;
        packet["attachments"] = nlohmann::ordered_json::array();
        raw.send(packet);
        auto group = RawPeer::message(QStringLiteral("m-group"), QStringLiteral("2 images"), QByteArray());
        // In a group the payloads sit in the attachments, so the packet's own payload is null.
        group["kind"] = "image";
        group["payloadBase64"] = nullptr;
        // The elements of this list are objects and not name and value pairs, so the JSON library
        // builds an array from it. Both attachments claim the outside path, and the second also
        // has an absolute name.
        group["attachments"] = {
            {{"name", "a.png"}, {"bytes", 1}, {"payloadBase64", "QQ=="}, {"localPath", outside.toStdString()}},
            {{"name", "/etc/b.png"}, {"bytes", 1}, {"payloadBase64", "Qg=="}, {"localPath", outside.toStdString()}}};
        raw.send(group);
        QTRY_COMPARE_WITH_TIMEOUT(raw.decisions.size(), 2, TransferPeer::kWaitMs);
        QVERIFY(raw.decisions.value(QStringLiteral("m-path")).accepted);

        // The file went into the receive folder under a flattened name; the outside one is untouched.
        QCOMPARE(readAll(outside), QByteArray("mine"));
        const auto messages = target.state->messagesFor(kRawPeer);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(QFileInfo(*messages[0].localPath).absolutePath(), QDir(target.receiveFolder()).absolutePath());
        // Every "/" of "../../outside/secret.txt" has become "_", which leaves one plain file name
        // whose dots no longer climb.
        QCOMPARE(QFileInfo(*messages[0].localPath).fileName(), QStringLiteral(".._.._outside_secret.txt"));
        // The 999 the peer claimed must not be stored, as it would pass for the progress of a
        // transfer on this side.
        QVERIFY(!messages[0].transferredBytes);
        for (const TransferAttachment& attachment : messages[1].attachments) {
            QVERIFY(attachment.localPath);
            QCOMPARE(QFileInfo(*attachment.localPath).absolutePath(), QDir(target.receiveFolder()).absolutePath());
        }
        // The history reaches the disk some time after the state changes. Waiting for m-group
        // first makes sure the next check looks at a file that already holds these messages.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(target.messagesFile()).contains("m-group"), TransferPeer::kWaitMs);
        QVERIFY(!readAll(target.messagesFile()).contains(outside.toUtf8()));
    }

    // The receiver first sends a text to a second peer, then a third peer answers for it under the
    // same id. The sent message must keep its status, since a decision counts only from the peer
    // the message went to.
    void aDecisionReachesOnlyTheSendersOwnTransfers() {
        TransferPeer target;
        TransferPeer other;
        target.see(other);
        QVERIFY(await(target.state->sendText(other.id(), QStringLiteral("for the other one"))));
        // A copy taken before the forged decisions; its id is the real one, so only the identity
        // of the answering peer can make the decisions void.
        const TransferMessage sent = target.messagesWith(other).at(0);
        QCOMPARE(sent.status, TransferStatus::sent);

        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        raw.send(
            {{"type", "messageDecision"}, {"id", sent.id.toStdString()}, {"accepted", false}, {"reason", "rejected"}});
        // A second refusal with another reason, so that neither a rejection nor a cancellation
        // gets through.
        raw.send(
            {{"type", "messageDecision"}, {"id", sent.id.toStdString()}, {"accepted", false}, {"reason", "cancelled"}});
        // A text afterwards shows the decisions have been read.
        raw.send(RawPeer::text(QStringLiteral("m-after"), QStringLiteral("after")));
        QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("m-after")), TransferPeer::kWaitMs);
        QCOMPARE(target.messagesWith(other).at(0).status, TransferStatus::sent);
    }

    // One rule for the names a peer gives, whatever way the file comes: "/", "\\" and ":" become
    // "_", NUL goes, then a nameless name (empty, blank, "." or "..") is "file" for a file and a
    // dropped part for a folder entry (an entry left with no part is refused), and a name over
    // 255 bytes is refused everywhere.
    void namesFollowOneRuleOnEveryPath_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inlineName");  // empty: refused
        QTest::addColumn<QString>("chunkedName"); // empty: refused
        QTest::addColumn<QString>("entryPath");   // empty: refused; "-": no entry (the packet names none)
        const QString file = QStringLiteral("file");
        // An empty relative path names no entry at all, so the folder is taken without files. The
        // dots and blanks in the rows below do name an entry, but no part of it is left, so the
        // folder is refused.
        QTest::newRow("empty") << QString() << file << file << QStringLiteral("-");
        QTest::newRow("dot") << QStringLiteral(".") << file << file << QString();
        QTest::newRow("dot dot") << QStringLiteral("..") << file << file << QString();
        QTest::newRow("blanks around dots") << QStringLiteral(" .. ") << file << file << QString();
        QTest::newRow("blanks only") << QStringLiteral("   ") << file << file << QString();
        // The NUL is joined in as a QChar between two literals, and the name closes up around it
        // to "ab.txt".
        QTest::newRow("NUL inside") << QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt") << QStringLiteral("ab.txt")
                                    << QStringLiteral("ab.txt") << QStringLiteral("ab.txt");
        // Holds the order of the steps: the NUL goes first, which leaves "..", and only then is
        // the name tested for being nameless. Tested the other way round, it would pass as a name
        // and turn into ".." afterwards.
        QTest::newRow("dots around NUL") << QStringLiteral(".") + QChar(0) + QStringLiteral(".") << file << file << QString();
        // Once the backslashes are "_" the name is one part, "a_.._b", and its dots are no longer
        // a part of their own, so it stays valid as a folder entry too.
        QTest::newRow("backslash climb") << QStringLiteral("a\\..\\b") << QStringLiteral("a_.._b")
                                         << QStringLiteral("a_.._b") << QStringLiteral("a_.._b");
        QTest::newRow("drive") << QStringLiteral("C:x.txt") << QStringLiteral("C_x.txt") << QStringLiteral("C_x.txt")
                               << QStringLiteral("C_x.txt");
        // The letter takes one byte in UTF-8, so here the length in characters is the length in
        // bytes: 255 is the last that passes, and 256 in the next row is refused on all three
        // ways.
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('n')) << QString(255, QLatin1Char('n'))
                                   << QString(255, QLatin1Char('n')) << QString(255, QLatin1Char('n'));
        QTest::newRow("256 bytes") << QString(256, QLatin1Char('n')) << QString() << QString() << QString();
    }
    // Sends the same name by three ways over one link: as an inline file, as the start of a
    // chunked file and as an entry of a folder. Each way has its own id, and its outcome is
    // checked against its own column.
    void namesFollowOneRuleOnEveryPath() {
        QFETCH(QString, name);
        QFETCH(QString, inlineName);
        QFETCH(QString, chunkedName);
        QFETCH(QString, entryPath);
        TransferPeer target;
        target.setConfirmation(false);
        // The chunked file is a video imported on its own, so its name meets no inline file's.
        UserProfile profile = target.state->profile();
        // The profile is a copy, so the change takes effect only through updateProfile(), and that
        // has to happen before the file arrives.
        profile.autoImportVideos = true;
        target.state->updateProfile(profile);
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        const std::string stamp = "2026-01-01T10:00:00.000";
        raw.send(RawPeer::message(QStringLiteral("m-inline"), name, QByteArray("data").toBase64()));
        // Announces 2,000,000 bytes and no chunk ever follows, so an accepted start stays an open
        // transfer. Its name can be read from the stored message while no decision is due.
        raw.send({{"type", "fileStart"},
                  {"id", "f-chunked"},
                  {"kind", "video"},
                  {"fileName", name.toStdString()},
                  {"bytes", 2'000'000},
                  {"timestamp", stamp}});
        // The one file of this folder has 0 bytes, so no chunk is needed between its entry and the
        // completion.
        raw.send({{"type", "folderStart"},
                  {"id", "d-folder"},
                  {"folderName", "box"},
                  {"bytes", 0},
                  {"fileCount", 1},
                  {"timestamp", stamp}});
        raw.send({{"type", "folderFile"}, {"id", "d-folder"}, {"relativePath", name.toStdString()}, {"bytes", 0}});
        raw.send({{"type", "folderComplete"}, {"id", "d-folder"}});
        // Returns a copy, or nothing when no message has the id, which lets the waits below poll
        // for a message that is not there yet.
        const auto message = [&](const char* id) {
            for (const TransferMessage& m : target.state->messagesFor(kRawPeer)) {
                if (m.id == QLatin1String(id))
                    return std::optional<TransferMessage>(m);
            }
            return std::optional<TransferMessage>();
        };
        // value() gives a default Decision for an id that was never answered, so contains() is
        // what tells a refusal from silence.
        const auto refused = [&](const char* id) {
            const RawPeer::Decision decision = raw.decisions.value(QString::fromLatin1(id));
            return raw.decisions.contains(QString::fromLatin1(id)) && !decision.accepted &&
                   decision.reason == QLatin1String("receiveFailed");
        };

        QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("m-inline")), TransferPeer::kWaitMs);
        if (inlineName.isEmpty()) {
            QVERIFY(refused("m-inline"));
        } else {
            QVERIFY(raw.decisions.value(QStringLiteral("m-inline")).accepted);
            QCOMPARE(QFileInfo(message("m-inline")->localPath.value_or(QString())).fileName(), inlineName);
        }

        if (chunkedName.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(refused("f-chunked"), TransferPeer::kWaitMs);
            // A refused start may leave a failed record or none. Both are fine here as long as no
            // file exists at a path it names.
            const auto chunked = message("f-chunked");
            QVERIFY(!chunked || !chunked->localPath || !QFileInfo::exists(*chunked->localPath));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(message("f-chunked") && message("f-chunked")->localPath, TransferPeer::kWaitMs);
            QCOMPARE(QFileInfo(*message("f-chunked")->localPath).fileName(), chunkedName);
            // The transfer is still waiting for its chunks, so an answer at this point would mean
            // it had ended.
            QVERIFY(!raw.decisions.contains(QStringLiteral("f-chunked")));
        }

        QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("d-folder")), TransferPeer::kWaitMs);
        if (entryPath.isEmpty()) {
            QVERIFY(refused("d-folder"));
        } else if (entryPath == QLatin1String("-")) {
            // The folder is accepted although it announced one file and ends up with none.
            QVERIFY(raw.decisions.value(QStringLiteral("d-folder")).accepted);
            QVERIFY(message("d-folder")->folderFiles.isEmpty());
        } else {
            QVERIFY(raw.decisions.value(QStringLiteral("d-folder")).accepted);
            const auto folder = message("d-folder");
            QVERIFY(folder);
            QCOMPARE(folder->folderFiles.size(), 1);
            QCOMPARE(folder->folderFiles[0].relativePath, entryPath);
            // The stored name and the name on disk have to agree, also for a file of 0 bytes.
            QVERIFY(QFileInfo(QDir(*folder->localPath).filePath(entryPath)).isFile());
        }
    }

    // A chunk at the wrong offset fails the receive: the analytics count a start and a failure.
    void aFailedReceiveIsCountedAsFailed() {
        TransferPeer target;
        target.setConfirmation(false);
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        // The recorded events are shared by the whole process, so those of earlier tests and of
        // the setup are dropped before the transfer starts.
        AnalyticsService::clearRecordedEvents();
        raw.send({{"type", "fileStart"},
                  {"id", "f-bad"},
                  {"kind", "video"},
                  {"fileName", "clip.mp4"},
                  {"bytes", 2'000'000},
                  {"timestamp", "2026-01-01T10:00:00.000"}});
        // Index 0 is the first chunk and nothing has been received, so the only offset that fits
        // is 0; 262144 would leave a gap.
        raw.send({{"type", "fileChunk"}, {"id", "f-bad"}, {"chunkIndex", 0}, {"offset", 262144}, {"payloadBase64", "QUJD"}});
        QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("f-bad")), TransferPeer::kWaitMs);
        // The events are flattened to strings in the order they were recorded, so one comparison
        // covers their number, order and parameters. Other kinds of events are left out.
        QStringList events;
        for (const AnalyticsService::RecordedEvent& event : AnalyticsService::recordedEvents()) {
            if (event.event == AnalyticsService::kTransferStartedEvent) {
                events.append(event.event + QLatin1Char(':') + event.parameters.value(QStringLiteral("kind")).toString() +
                              QLatin1Char(':') + event.parameters.value(QStringLiteral("bytes")).toString());
            } else if (event.event == AnalyticsService::kTransferFailedEvent ||
                       event.event == AnalyticsService::kTransferSucceededEvent) {
                events.append(event.event + QLatin1Char(':') + event.parameters.value(QStringLiteral("kind")).toString() +
                              QLatin1Char(':') + event.parameters.value(QStringLiteral("direction")).toString() +
                              QLatin1Char(':') + event.parameters.value(QStringLiteral("reason")).toString());
            }
        }
        // The extra parentheses keep the commas inside the braces from being read as further
        // arguments of the macro.
        QCOMPARE(events, (QStringList{AnalyticsService::kTransferStartedEvent + QStringLiteral(":video:2000000"),
                                      AnalyticsService::kTransferFailedEvent + QStringLiteral(":video:incoming:failed")}));
    }

    // A "fileStart" that cannot be taken is answered "receiveFailed" and shows as a failed file.
    void aRefusedFileStartIsRecordedFailed_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("sizeKept"); // a size below 0 is no size
        // 2^52 bytes are 4 PiB, which lies inside the range of sizes that are taken as numbers at
        // all, so it is the lack of space that refuses the file.
        QTest::newRow("larger than the free space") << QStringLiteral("huge.bin") << (qint64{1} << 52) << true;
        // A size below 0 is out of range: refused and not stored (see the out-of-range table).
    }
    // Follows one refused start through all its effects: the answer, the failed record, the unread
    // count, the empty folder and the saved history. A late chunk for the same id must then change
    // none of them.
    void aRefusedFileStartIsRecordedFailed() {
        QFETCH(QString, fileName);
        QFETCH(qint64, bytes);
        QFETCH(bool, sizeKept);
        TransferPeer target;
        target.setConfirmation(false);
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        raw.send({{"type", "fileStart"},
                  {"id", "m-start"},
                  {"kind", "file"},
                  {"fileName", fileName.toStdString()},
                  {"bytes", bytes},
                  {"timestamp", "2026-01-01T10:00:00.000"}});
        QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("m-start")), TransferPeer::kWaitMs);
        QVERIFY(!raw.decisions.value(QStringLiteral("m-start")).accepted);
        QCOMPARE(raw.decisions.value(QStringLiteral("m-start")).reason, QStringLiteral("receiveFailed"));

        const auto messages = target.state->messagesFor(kRawPeer);
        QCOMPARE(messages.size(), 1);
        // This reference points into messages, which has to stay alive as long as it is used.
        const TransferMessage& refused = messages.first();
        QCOMPARE(refused.id, QStringLiteral("m-start"));
        QCOMPARE(refused.direction, TransferDirection::incoming);
        QCOMPARE(refused.status, TransferStatus::failed);
        QCOMPARE(refused.fileName, fileName);
        QCOMPARE(refused.bytes, sizeKept ? std::optional<std::int64_t>(bytes) : std::nullopt);
        QVERIFY(!refused.localPath);
        // The user is told about a refused file like about any other arrival, so its record counts
        // as unread.
        QCOMPARE(target.state->unreadCountFor(kRawPeer), 1);
        // The folder may not have been created yet, so a missing one is as good as an empty one.
        QVERIFY(!QDir(target.receiveFolder()).exists() || QDir(target.receiveFolder()).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(target.messagesFile()).contains("m-start"), TransferPeer::kWaitMs);

        // Its chunks find no transfer and write nothing.
        raw.send({{"type", "fileChunk"},
                  {"id", "m-start"},
                  {"chunkIndex", 0},
                  {"offset", 0},
                  {"payloadBase64", QByteArray("late").toBase64().toStdString()}});
        // The answer to this text shows that the chunk before it has been read, so the checks that
        // follow do not simply run too early.
        raw.send(RawPeer::text(QStringLiteral("m-after"), QStringLiteral("after")));
        QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("m-after")), TransferPeer::kWaitMs);
        QVERIFY(!QDir(target.receiveFolder()).exists() || QDir(target.receiveFolder()).isEmpty());
        QCOMPARE(target.state->messagesFor(kRawPeer).first().status, TransferStatus::failed);
    }

    // Two inline payloads that must be refused outright come first, then a flood of valid files
    // that wait for the user's consent. The second half follows how refusals over the cap share a
    // record as other messages arrive and time passes.
    void badPayloadsAreRefusedAndPendingItemsAreCapped() {
        ManualClock clock;
        TransferPeer target(&clock); // asks before it keeps a file
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        QByteArray stray = QByteArray("hello world").toBase64();
        // "*" is not a base64 character. Qt's decoder skips such characters unless told otherwise,
        // so a lenient decode would quietly yield "hello world" and the file would be taken.
        stray.insert(4, '*');
        raw.send(RawPeer::message(QStringLiteral("m-stray"), QStringLiteral("a.txt"), stray));
        // 2 MiB is too much for one inline file, while the 1 MiB files of the flood below are
        // taken.
        raw.send(RawPeer::message(QStringLiteral("m-huge"), QStringLiteral("b.bin"), base64Of(2 << 20, 'h')));
        QTRY_COMPARE_WITH_TIMEOUT(raw.decisions.size(), 2, TransferPeer::kWaitMs);
        for (const QString id : {QStringLiteral("m-stray"), QStringLiteral("m-huge")}) {
            QVERIFY(!raw.decisions.value(id).accepted);
            QCOMPARE(raw.decisions.value(id).reason, QStringLiteral("receiveFailed"));
        }
        QVERIFY(target.state->messagesFor(kRawPeer).isEmpty()); // nothing refused is stored

        // A flood of pending files: what waits for the user stays under the cap.
        constexpr int kFlood = 36;
        const QByteArray oneMiB = base64Of(1 << 20, 'f');
        for (int i = 0; i < kFlood; ++i) {
            raw.send(RawPeer::message(QStringLiteral("m-flood-%1").arg(i), QStringLiteral("f.bin"), oneMiB));
        }
        raw.send(RawPeer::message(QStringLiteral("m-flood-0"), QStringLiteral("f.bin"), oneMiB)); // a retry
        // The files refused while the peer is over its cap share one failed record.
        QTRY_COMPARE_WITH_TIMEOUT(raw.decisions.size(), 2 + kFlood - 32, 60000);
        // 32 files wait and the other 4 share one failed record, which makes 33. Waiting files get
        // no answer, so the decisions are the 2 from above and these 4 refusals, 6 in all. The
        // retry of m-flood-0 adds to neither.
        QCOMPARE(target.state->messagesFor(kRawPeer).size(), 33);
        const std::int64_t held = target.state->transfers().incoming().pendingPayloadBytes(kRawPeer);
        QVERIFY(held <= IncomingMessages::kMaxPendingBytesPerPeer);
        // Less than one more file of 1 MiB would have fitted, so files are not refused while there
        // is still room for them.
        QVERIFY(held >= IncomingMessages::kMaxPendingBytesPerPeer - (1 << 20));
        int pending = 0;
        std::int64_t waiting = 0; // the kept figure is what a pass over the conversation finds
        for (const TransferMessage& message : target.state->messagesFor(kRawPeer)) {
            pending += message.status == TransferStatus::pending ? 1 : 0;
            waiting += message.status == TransferStatus::pending ? MessageCounts::inlineFileBytesOf(message) : 0;
        }
        QCOMPARE(pending, 32);
        QCOMPARE(held, waiting);
        // Sharing a record does not silence the answers: m-flood-32 to m-flood-35 are each refused
        // under their own id.
        for (int i = 32; i < kFlood; ++i) {
            QCOMPARE(raw.decisions.value(QStringLiteral("m-flood-%1").arg(i)).reason, QStringLiteral("receiveFailed"));
        }
        QVERIFY(!raw.decisions.contains(QStringLiteral("m-flood-0"))); // pending: no answer yet
        // A pending file stays out of the receive folder until the user has agreed to it.
        QVERIFY(!QDir(target.receiveFolder()).exists() || QDir(target.receiveFolder()).isEmpty());
        const auto failedIds = [&]() {
            QStringList ids;
            for (const TransferMessage& message : target.state->messagesFor(kRawPeer)) {
                if (message.status == TransferStatus::failed) {
                    ids.append(message.id);
                }
            }
            return ids;
        };
        // The shared record carries the id of the first file refused, and later refusals leave
        // that id as it is.
        QCOMPARE(failedIds(), QStringList{QStringLiteral("m-flood-32")});

        // A text after it, then a file within the minute: still the one record. Minutes later,
        // with the record no longer the newest, a refused file has a record of its own.
        int answered = raw.decisions.size();
        // Counts on an answer for every id passed in, so it suits only new ids that are accepted
        // or refused at once. A file left pending would never be answered, and the wait would time
        // out.
        const auto send = [&](const QString& id, bool file) {
            raw.send(file ? RawPeer::message(id, QStringLiteral("f.bin"), oneMiB) : RawPeer::text(id, QStringLiteral("hi")));
            ++answered;
        };
        send(QStringLiteral("m-text"), false);
        send(QStringLiteral("m-late-0"), true);
        QTRY_COMPARE_WITH_TIMEOUT(raw.decisions.size(), answered, 60000);
        // The cap on pending files does not hold back texts.
        QVERIFY(raw.decisions.value(QStringLiteral("m-text")).accepted);
        QVERIFY(!raw.decisions.value(QStringLiteral("m-late-0")).accepted);
        // The text is now the newest message, but the clock has not moved since the record was
        // made, so m-late-0 still joins it.
        QCOMPARE(failedIds(), QStringList{QStringLiteral("m-flood-32")});
        // Twice the sharing time has passed and a text lies after the old record, so m-late-1
        // opens a new one. That is then the newest message, and m-late-2 joins it.
        clock.advanceMillis(2 * IncomingMessages::kSharedRefusalMs);
        send(QStringLiteral("m-late-1"), true);
        send(QStringLiteral("m-late-2"), true);
        QTRY_COMPARE_WITH_TIMEOUT(raw.decisions.size(), answered, 60000);
        QCOMPARE(failedIds(), (QStringList{QStringLiteral("m-flood-32"), QStringLiteral("m-late-1")}));
        QCOMPARE(raw.decisions.value(QStringLiteral("m-late-2")).reason, QStringLiteral("receiveFailed"));
    }

    // Texts beyond what one peer, or all peers together, may keep are answered "receiveFailed" and
    // show failed with only their start; what is kept is counted again after a restart, and a
    // deleted text makes room again.
    void textsBeyondTheBudgetAreRefused_data() {
        QTest::addColumn<bool>("twoPeers");
        QTest::addColumn<QString>("reason");
        // The peer hears "receiveFailed" in both rows; the reasons here are those in the debug
        // log, the only place where this test can tell the two budgets apart.
        QTest::newRow("one peer over its own budget") << false << "peer_text_budget";
        QTest::newRow("a second peer over the budget of all") << true << "text_budget";
    }
    void textsBeyondTheBudgetAreRefused() {
        QFETCH(bool, twoPeers);
        QFETCH(QString, reason);
        const QString other = QStringLiteral("od-windows-raw000000002");
        // A text of 10,000 characters takes 20,000 bytes and its record: three of one peer fit, a
        // fourth does not; three of one and one of another fit in all, a second of the other does
        // not.
        constexpr qsizetype kChars = 10'000;
        TextBudget budget;
        // Three texts use 60,000 of the 65,536 bytes and three of the four records. The 5,536 left
        // are too few for another 20,000 but plenty for a short text.
        budget.perPeerBytes = 65'536 + 4 * TextBudget::kRecordBytes;
        // With four texts kept, 80,000 of the 98,304 bytes are used, and the 18,304 left are short
        // of 20,000. The second peer has then used only 20,000 of its own budget, so it is the
        // budget of all that refuses its next text.
        budget.totalBytes = 98'304 + 6 * TextBudget::kRecordBytes;
        TransferPeer target(budget);
        // The log is shared by the process too; without the reset the reason could be found in a
        // line of an earlier test.
        TransferDebugLog::resetForTesting();
        const QString body = QString(kChars, QLatin1Char('b'));
        RawPeer first;
        QVERIFY(first.link(target.port()));
        for (int i = 0; i < 3; ++i) {
            first.send(RawPeer::text(QStringLiteral("t-%1").arg(i), body));
        }
        QTRY_COMPARE_WITH_TIMEOUT(first.answers, 3, TransferPeer::kWaitMs);
        RawPeer second;
        // The peer that goes over the budget is the second one or the first one itself, and the
        // rest of the test speaks of it only as the sender. In the row with one peer, second is
        // never linked.
        RawPeer& sender = twoPeers ? second : first;
        const QString senderId = twoPeers ? other : kRawPeer;
        if (twoPeers) {
            QVERIFY(second.link(target.port(), other));
            second.send(RawPeer::text(QStringLiteral("u-0"), body));
            QTRY_COMPARE_WITH_TIMEOUT(second.answers, 1, TransferPeer::kWaitMs);
            QVERIFY(second.decisions.value(QStringLiteral("u-0")).accepted);
        }
        const QString over = QStringLiteral("over");
        // The leading character takes two UTF-16 units, so this text has 10,002 of them and starts
        // differently from the texts that were kept.
        sender.send(RawPeer::text(over, QStringLiteral("\U0001F600") + body));
        // Sent after the refused one, it shows that a refusal does not shut the peer out: a text
        // small enough for the remaining room is still taken.
        sender.send(RawPeer::text(QStringLiteral("short"), QStringLiteral("still fits")));
        QTRY_VERIFY_WITH_TIMEOUT(sender.decisions.contains(QStringLiteral("short")), TransferPeer::kWaitMs);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(first.decisions.value(QStringLiteral("t-%1").arg(i)).accepted);
        }
        QVERIFY(!sender.decisions.value(over).accepted);
        QCOMPARE(sender.decisions.value(over).reason, QStringLiteral("receiveFailed"));
        QVERIFY(sender.decisions.value(QStringLiteral("short")).accepted);
        QVERIFY(TransferDebugLog::lines().join(u'\n').contains(QStringLiteral("reason=") + reason));

        const auto refused = [&]() { return byId(target.state->messagesFor(senderId).toList(), over); };
        QVERIFY(refused());
        QCOMPARE(refused()->status, TransferStatus::failed);
        QCOMPARE(refused()->direction, TransferDirection::incoming);
        QCOMPARE(refused()->text, (QStringLiteral("\U0001F600") + body).left(IncomingMessages::kFailedTextChars));
        // The failed record counts as unread like a kept text: u-0, over and short make 3 for the
        // second peer, and t-0 to t-2, over and short make 5 for a single one.
        QCOMPARE(target.state->unreadCountFor(senderId), twoPeers ? 3 : 5);

        // After a restart the texts kept are counted from the history: still no room.
        target.restart();
        RawPeer again;
        QVERIFY(again.link(target.port(), senderId));
        // If the count began at zero after the restart, this text would find an empty budget and
        // be accepted.
        again.send(RawPeer::text(QStringLiteral("again"), body));
        QTRY_VERIFY_WITH_TIMEOUT(again.decisions.contains(QStringLiteral("again")), TransferPeer::kWaitMs);
        QVERIFY(!again.decisions.value(QStringLiteral("again")).accepted);

        // A text the user deleted no longer counts.
        const auto kept = byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("t-0"));
        QVERIFY(kept);
        // t-0 belongs to the first peer in both rows, so with two peers this also shows that room
        // freed in one conversation serves another.
        awaitVoid(target.state->deleteMessageLocally(*kept));
        again.send(RawPeer::text(QStringLiteral("after delete"), body));
        QTRY_VERIFY_WITH_TIMEOUT(again.decisions.contains(QStringLiteral("after delete")), TransferPeer::kWaitMs);
        QVERIFY(again.decisions.value(QStringLiteral("after delete")).accepted);
        // Accepted has to mean kept whole, and not cut to its start like a refused text.
        QCOMPARE(byId(target.state->messagesFor(senderId).toList(), QStringLiteral("after delete"))->text, body);
    }

    // A peer that goes on sending over its budget hears "receiveFailed" for every text, but its
    // refusals share one failed record while that is the newest of the conversation, and within
    // a minute in any case; once room is freed its texts are kept as before.
    void refusedTextsShareOneRecord_data() {
        QTest::addColumn<bool>("keptBetween"); // a text that still fits between the two floods
        QTest::addColumn<int>("minutesBetween");
        QTest::addColumn<int>("records");
        // A refusal joins the existing record if that is still the newest message or is less than
        // a minute old. The rows go through the four combinations, and only the last one, with a
        // text between and 2 minutes gone, breaks both conditions.
        QTest::newRow("two floods in a row") << false << 0 << 1;
        QTest::newRow("two floods minutes apart") << false << 2 << 1;
        QTest::newRow("a kept text between, within the minute") << true << 0 << 1;
        QTest::newRow("a kept text between, minutes later") << true << 2 << 2;
    }
    void refusedTextsShareOneRecord() {
        QFETCH(bool, keptBetween);
        QFETCH(int, minutesBetween);
        QFETCH(int, records);
        constexpr int kFlood = 30;
        ManualClock clock;
        TextBudget budget;
        budget.perPeerBytes = 65'536 + 4 * TextBudget::kRecordBytes;
        TransferPeer target(budget, &clock);
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        const QString body(10'000, QLatin1Char('b')); // 20,000 bytes and its record: three fit
        for (int i = 0; i < 3; ++i) {
            raw.send(RawPeer::text(QStringLiteral("t-%1").arg(i), body));
        }
        int answers = 3;
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, answers, TransferPeer::kWaitMs);
        // At 2 bytes a character this needs 6,000 bytes, and 65,536 less three times 20,000 leaves
        // 5,536. The two letters of the text "fits" still go in.
        const QString over(3'000, QLatin1Char('o')); // more than is left
        // Waits for all 30 answers before it returns, so the clock is moved only after the whole
        // flood has been judged at the old time.
        const auto flood = [&](const QString& prefix) {
            for (int i = 0; i < kFlood; ++i) {
                raw.send(RawPeer::text(prefix + QString::number(i), over));
            }
            answers += kFlood;
            QTRY_COMPARE_WITH_TIMEOUT(raw.answers, answers, TransferPeer::kWaitMs);
        };
        flood(QStringLiteral("a-"));
        if (keptBetween) {
            raw.send(RawPeer::text(QStringLiteral("fits"), QStringLiteral("ok")));
            ++answers;
            QTRY_COMPARE_WITH_TIMEOUT(raw.answers, answers, TransferPeer::kWaitMs);
            QVERIFY(raw.decisions.value(QStringLiteral("fits")).accepted);
        }
        // 0 minutes leave the clock where it is, and 2 move it on by 120,000 ms, past the minute
        // in which refusals share a record.
        clock.advanceMillis(minutesBetween * 60'000);
        flood(QStringLiteral("b-"));
        for (const char* prefix : {"a-", "b-"}) {
            for (int i = 0; i < kFlood; ++i) {
                const auto decision = raw.decisions.value(QLatin1String(prefix) + QString::number(i));
                QVERIFY(!decision.accepted);
                QCOMPARE(decision.reason, QStringLiteral("receiveFailed"));
            }
        }
        // Collects the failed records from the current state on every call, in conversation order,
        // so first() is the older one.
        const auto failed = [&]() {
            QList<TransferMessage> found;
            for (const TransferMessage& message : target.state->messagesFor(kRawPeer)) {
                if (message.status == TransferStatus::failed) {
                    found.append(message);
                }
            }
            return found;
        };
        QCOMPARE(failed().size(), records);
        QCOMPARE(failed().first().id, QStringLiteral("a-0"));
        // Only the start of the first refused text is stored, so a record stays small however long
        // the text was.
        QCOMPARE(failed().first().text, over.left(IncomingMessages::kFailedTextChars));
        if (records > 1) {
            QCOMPARE(failed().last().id, QStringLiteral("b-0"));
        }
        // A refusal that joins a record adds nothing unread: in the last row 3 texts, 2 records
        // and the text between make 6, although 60 texts were refused.
        QCOMPARE(target.state->unreadCountFor(kRawPeer), 3 + records + (keptBetween ? 1 : 0));

        // Room freed: a text is kept whole, and the refusals stay as they were.
        const auto kept = byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("t-0"));
        QVERIFY(kept);
        // Frees the 20,000 bytes and the record of t-0, which is what the next text of the same
        // length needs.
        awaitVoid(target.state->deleteMessageLocally(*kept));
        raw.send(RawPeer::text(QStringLiteral("after"), body));
        ++answers;
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, answers, TransferPeer::kWaitMs);
        QVERIFY(raw.decisions.value(QStringLiteral("after")).accepted);
        const auto after = byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("after"));
        QVERIFY(after);
        QCOMPARE(after->status, TransferStatus::received);
        QCOMPARE(after->text, body);
        // A text being accepted again neither removes the failed records nor adds to them.
        QCOMPARE(failed().size(), records);
    }

    // A flood of tiny texts meets the budget too: each costs its record besides its characters
    // (and its id, which the peer chooses), so far fewer than the budget's bytes are kept; the
    // rest are refused and share one failed record.
    void aFloodOfShortTextsMeetsTheBudget_data() {
        QTest::addColumn<int>("textChars");
        QTest::addColumn<int>("idChars");
        QTest::newRow("one character") << 1 << 4;
        QTest::newRow("empty") << 0 << 4;
        QTest::newRow("one character under long ids") << 1 << 600;
        QTest::newRow("a short sentence") << 40 << 4;
    }
    void aFloodOfShortTextsMeetsTheBudget() {
        QFETCH(int, textChars);
        QFETCH(int, idChars);
        constexpr int kFlood = 64;
        ManualClock clock;
        TextBudget budget;
        // Even the row with the longest texts needs only 64 times 40 characters at 2 bytes, which
        // is 5,120 bytes, so any refusal here comes from the cost of records and ids.
        budget.perPeerBytes = 8'192; // its bytes alone would hold every text of the flood
        TransferPeer target(budget, &clock);
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        // Pads the number with zeros to the wanted width, so 7 becomes "0007" with 4 characters.
        // All ids of a row have the same length and stay different.
        const auto idOf = [&](int i) { return QStringLiteral("%1").arg(i, idChars, 10, QLatin1Char('0')); };
        for (int i = 0; i < kFlood; ++i) {
            raw.send(RawPeer::text(idOf(i), QString(textChars, QLatin1Char('x'))));
        }
        // Refused texts are answered too, so the count reaches 64 whatever number of them is kept.
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, kFlood, TransferPeer::kWaitMs);
        int kept = 0;
        int failed = 0;
        for (const TransferMessage& message : target.state->messagesFor(kRawPeer)) {
            kept += message.status == TransferStatus::received ? 1 : 0;
            failed += message.status == TransferStatus::failed ? 1 : 0;
        }
        int accepted = 0;
        for (int i = 0; i < kFlood; ++i) {
            const auto decision = raw.decisions.value(idOf(i));
            accepted += decision.accepted ? 1 : 0;
            if (!decision.accepted) {
                QCOMPARE(decision.reason, QStringLiteral("receiveFailed"));
            }
        }
        // What the peer was told and what was stored must agree: no text is accepted and then
        // missing, and none is kept after a refusal.
        QCOMPARE(accepted, kept);
        QVERIFY(kept >= 1);
        // A record takes well over 512 bytes in memory and in messages.json together, and a long
        // id more: the budget holds no more records than that.
        const int recordAtLeast = 512 + 2 * idChars;
        // With ids of 4 characters a record counts for at least 520 bytes, so at most 15 of the 64
        // texts may be kept; with 600 characters it is 1,712 bytes and at most 4.
        QVERIFY2(kept <= budget.perPeerBytes / recordAtLeast, qPrintable(QString::number(kept)));
        // The limits above leave texts to refuse in every row, so there is exactly one shared
        // record and never none.
        QCOMPARE(failed, 1);
    }

    // Sizes and counts no file system holds, per packet that carries them: each is answered
    // "receiveFailed" and nothing of it is stored, and the link goes on.
    void numbersOutOfRangeAreRefusedAndNotStored_data() {
        QTest::addColumn<QByteArray>("packet");
        using Json = nlohmann::ordered_json;
        // Starts from a valid text and replaces only its size, so nothing else can be the cause of
        // the refusal. Taking the value as JSON lets a row pass signed and unsigned numbers
        // unchanged.
        const auto text = [](Json bytes) {
            Json packet = RawPeer::text(QStringLiteral("m-range"), "hello");
            packet["bytes"] = bytes;
            return packet;
        };
        // The group's own size is 0 and in range, so only the number of attachments or their sizes
        // can be at fault.
        const auto group = [](int count, Json bytes) {
            Json packet = RawPeer::message(QStringLiteral("m-range"), QStringLiteral("Photos"), QByteArray());
            packet["kind"] = "image";
            packet["payloadBase64"] = nullptr;
            packet["bytes"] = 0;
            Json attachments = Json::array();
            for (int i = 0; i < count; ++i) {
                attachments.push_back({{"name", "a.png"}, {"bytes", bytes}, {"payloadBase64", nullptr}});
            }
            packet["attachments"] = attachments;
            return packet;
        };
        const auto fileStart = [](Json bytes) {
            return Json{{"type", "fileStart"}, {"id", "m-range"},   {"kind", "file"},
                        {"fileName", "f.bin"}, {"bytes", bytes}, {"timestamp", "2026-01-01T10:00:00.000"}};
        };
        const auto folderStart = [](Json bytes, Json count) {
            return Json{{"type", "folderStart"}, {"id", "m-range"},      {"folderName", "F"},
                        {"bytes", bytes},        {"fileCount", count}, {"timestamp", "2026-01-01T10:00:00.000"}};
        };
        // Stores the finished line without its line break, which the test adds when it writes the
        // packet.
        const auto row = [](const char* name, const Json& packet) {
            QTest::newRow(name) << QByteArray::fromStdString(packet.dump());
        };
        const std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
        const std::int64_t minInt = std::numeric_limits<std::int64_t>::min();
        row("text bytes 2^63-1", text(maxInt));
        row("text bytes -2^63", text(minInt));
        row("text bytes -1", text(-1));
        row("file bytes over 8 PiB", [&] {
            Json packet = RawPeer::message(QStringLiteral("m-range"), QStringLiteral("a.txt"), QByteArray("QQ=="));
            // 2^53 + 1 is just over the limit, and also the first whole number a double cannot
            // hold: read as a double it would round down to 2^53 and no longer be over.
            packet["bytes"] = (std::int64_t{1} << 53) + 1;
            return packet;
        }());
        row("100000 attachments", group(100000, 1));
        row("attachment bytes 2^63-1", group(2, maxInt));
        row("attachment bytes negative", group(2, -5));
        // Each size is 4 PiB and in range by itself; only the sum of 12 PiB is too large, so the
        // sizes have to be added up and not just checked one by one.
        row("attachments over 8 PiB in all", group(3, std::int64_t{1} << 52));
        // One more than the largest signed 64-bit number, so it is passed as unsigned; forced into
        // a signed one it would turn negative.
        row("fileStart bytes 2^63", fileStart(std::uint64_t{1} << 63));
        row("fileStart bytes -2^63", fileStart(minInt));
        row("folderStart bytes 2^63", folderStart(std::uint64_t{1} << 63, 1));
        row("folderStart bytes negative", folderStart(-1, 1));
        // The size of 10 bytes is fine, so the count alone is out of range. Cut to 32 bits, 2^40
        // would be 0 and look harmless.
        row("folderStart fileCount 2^40", folderStart(10, std::int64_t{1} << 40));
        row("folderStart fileCount -2^63", folderStart(10, minInt));
    }
    // Sends one packet with an impossible number and then a normal text, which must be taken over
    // the same link and be the only message stored.
    void numbersOutOfRangeAreRefusedAndNotStored() {
        QFETCH(QByteArray, packet);
        TransferPeer target;
        target.setConfirmation(false);
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        // The row already holds the serialized packet, so it goes straight to the socket with the
        // '\n' that ends a line.
        raw.socket.write(packet + '\n');
        raw.send(RawPeer::text(QStringLiteral("m-after"), "after"));
        QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("m-after")), TransferPeer::kWaitMs);
        // A line that would build far more than its own size (100,000 attachments) is dropped by
        // the link's parse bound before it is a message: not answered, and not stored either.
        if (QByteArray(QTest::currentDataTag()) != "100000 attachments") {
            // The refusal has its own wait, so the test does not depend on which of the two
            // answers comes first.
            QTRY_VERIFY_WITH_TIMEOUT(raw.decisions.contains(QStringLiteral("m-range")), TransferPeer::kWaitMs);
            QVERIFY(!raw.decisions.value(QStringLiteral("m-range")).accepted);
            QCOMPARE(raw.decisions.value(QStringLiteral("m-range")).reason, QStringLiteral("receiveFailed"));
        }
        QVERIFY(raw.decisions.value(QStringLiteral("m-after")).accepted);
        const auto stored = target.state->messagesFor(kRawPeer);
        // Unlike a file that is merely too large for the free space, a number out of range leaves
        // no failed record, so the text sent afterwards stands alone.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).id, QStringLiteral("m-after"));
        QVERIFY(!QDir(target.receiveFolder()).exists() || QDir(target.receiveFolder()).isEmpty());
    }
};

// Supplies main() and runs the private slots as tests. The .moc file comes after the class because
// Q_OBJECT is used in a .cpp file, and the generated code needs the full class before it.
QTEST_MAIN(HostilePeerTest)
#include "tst_hostile_peer.moc"
