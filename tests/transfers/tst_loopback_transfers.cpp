/*
 * Runs two complete transfer states against each other over a loopback link and checks what the
 * sender and the receiver each end up storing. The transfer tests share one path: peer `a` is told
 * about peer `b` with `see`, sends through its own state, and the test then polls `b`'s message
 * list, because arrival is asynchronous even after the send has returned. The pairs are built
 * inside each test, so no messages or folders carry over from one to the next. Results are judged
 * from message status, from the bytes on disk and in places from the saved messages file. The last
 * test needs no peers and checks only how archive names are cleaned.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include "state/contacts/contact_book.h"
#include "state/settings/receive_folders.h"
#include "state/transfers/outgoing_queue.h"
#include "state/transfers/transfers.h"
#include "support/test_files.h"
#include "transfer_harness.h"

namespace {

// Every file under `root` by its path relative to it, with its digest.
QMap<QString, QByteArray> treeOf(const QString& root) {
    QMap<QString, QByteArray> files;
    // Only files are listed, hidden ones included, so an empty subfolder leaves no trace in the
    // result and two trees that differ only in empty folders compare equal.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative keys let trees under different roots be compared, and the sorted map makes the
        // order in which the iterator visits the files irrelevant.
        files.insert(QDir(root).relativeFilePath(path), sha256Of(path));
    }
    return files;
}

// The status `peer` has stored for its message `id` with `other`. A message that is not there also
// reads as `queued`, so use this to wait for some other status; a result of `queued` does not
// prove that the message exists.
TransferStatus statusOf(const TransferPeer& peer, const TransferPeer& other, const QString& id) {
    const auto message = byId(peer.messagesWith(other), id);
    return message ? message->status : TransferStatus::queued;
}

} // namespace

// Two states linked on loopback through their real link services.
class LoopbackTransfersTest final : public QObject {
    Q_OBJECT

private slots:
    void textAndClipboardAreStoredAndAccepted() {
        TransferPeer a;
        TransferPeer b;
        a.see(b);
        QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("  hello  "))));
        // Text is trimmed before it is judged, so three blanks count as empty and the send is
        // refused. Nothing is stored for it either: the lists below hold 2 messages after three
        // calls. The clipboard send on the next line takes two blanks and succeeds.
        QVERIFY(!await(a.state->sendText(b.id(), QStringLiteral("   "))));
        QVERIFY(await(a.state->sendKind(b.id(), QStringLiteral("  "))));

        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 2, TransferPeer::kWaitMs);
        const TransferMessage text = b.messagesWith(a).at(0);
        QCOMPARE(text.text, QStringLiteral("hello"));
        QCOMPARE(text.status, TransferStatus::received);
        QCOMPARE(text.direction, TransferDirection::incoming);
        QCOMPARE(b.messagesWith(a).at(1).text, QStringLiteral("  ")); // a clipboard text goes as given
        QCOMPARE(b.state->unreadCountFor(a.id()), 2);
        QCOMPARE(a.messagesWith(b).size(), 2);
        QCOMPARE(a.messagesWith(b).at(0).status, TransferStatus::sent);
        // Stored as received in the file, not only in memory.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(b.messagesFile()).contains("\"hello\""), TransferPeer::kWaitMs);
    }

    // Covers both sides of the inline limit and then an image group. The messages are read by
    // index, so each part waits for its own message to arrive before the next one is sent.
    void inlineFileByRealSizeAndImageGroup() {
        TransferPeer a;
        TransferPeer b;
        // With confirmation off the receiver keeps a file as soon as it arrives. Left on, the
        // message would stop at `pending` and have no local path.
        b.setConfirmation(false);
        a.see(b);
        // The picker could not read the size (0): the real size decides, exactly 1 MiB is inline.
        const QString exact = a.makeFile(QStringLiteral("exact.bin"), 1'048'576);
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(exact, 0), TransferKind::file)));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        const TransferMessage file = b.messagesWith(a).at(0);
        QCOMPARE(file.status, TransferStatus::received);
        // A failed QVERIFY leaves the test function, so the dereferences below run only when there
        // is a path.
        QVERIFY(file.localPath);
        QCOMPARE(QFileInfo(*file.localPath).absolutePath(), QDir(b.receiveFolder()).absolutePath());
        QCOMPARE(readAll(*file.localPath), readAll(exact));
        // Once the file is on disk the message drops its encoded copy of the content, which keeps
        // the stored history small.
        QVERIFY(!file.payloadBase64);
        QTRY_COMPARE_WITH_TIMEOUT(a.messagesWith(b).at(0).status, TransferStatus::sent, TransferPeer::kWaitMs);

        // One byte more goes to the chunked transfers, never inline.
        const QString bigger = a.makeFile(QStringLiteral("bigger.bin"), 1'048'577);
        // The selection claims 10 bytes while the file has 1,048,577. Trusting the claim would
        // send it inline; the real size is one above 1,048,576, so it is chunked.
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(bigger, 10), TransferKind::file)));
        // No polling here, unlike the inline file above: a chunked send that returns true has
        // already marked its own message `sent`. The receiver may still be finishing, so its side
        // is waited for.
        QCOMPARE(a.messagesWith(b).last().status, TransferStatus::sent);
        QVERIFY(!a.messagesWith(b).last().payloadBase64);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 2, TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).at(1).status, TransferStatus::received, TransferPeer::kWaitMs);
        QCOMPARE(sha256Of(*b.messagesWith(a).at(1).localPath), sha256Of(bigger));

        // Three small images: one message, three attachments, titled in the sender's language.
        a.state->setLanguage(QStringLiteral("en"));
        // The files are 1000, 1001 and 1002 bytes long, so attachments that arrived in the wrong
        // order would fail the content comparison by index below.
        QList<SelectedTransferFile> images;
        for (int i = 0; i < 3; ++i) {
            images.append(TransferPeer::selection(a.makeFile(QStringLiteral("p%1.png").arg(i), 1000 + i)));
        }
        QVERIFY(await(a.state->sendImageGroup(b.id(), images)));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 3, TransferPeer::kWaitMs);
        const TransferMessage group = b.messagesWith(a).at(2);
        QCOMPARE(group.fileName, QStringLiteral("3 Images"));
        QCOMPARE(group.attachments.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(group.attachments[i].localPath);
            QCOMPARE(readAll(*group.attachments[i].localPath), readAll(images[i].path));
            QVERIFY(!group.attachments[i].payloadBase64);
        }
        QCOMPARE(group.status, TransferStatus::received);
    }

    // The same name of 252-255 bytes received twice into one folder: the second copy's counted
    // name is cut to fit, never refused.
    void aLongNameReceivedTwiceIsKeptTwice_data() {
        QTest::addColumn<QString>("name");
        // Values streamed into a row must have exactly the column's type, which is why the plain
        // numbers below are wrapped in `qint64`. 300 bytes takes the inline path; 1,048,577 is one
        // byte over the limit and takes the chunked one, so both ways of saving a file meet a long
        // name.
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("inline, 255 bytes of ASCII") << nameOfBytes(255, QStringLiteral("a"), QStringLiteral(".txt"))
                                                    << qint64(300);
        QTest::newRow("inline, 252 bytes of 2-byte characters") << nameOfBytes(252, QStringLiteral("ü")) << qint64(300);
        QTest::newRow("chunked, 254 bytes of 3-byte characters")
            << nameOfBytes(254, QStringLiteral("日"), QStringLiteral(".bin")) << qint64(1'048'577);
        QTest::newRow("chunked, 253 bytes of 4-byte characters")
            << nameOfBytes(253, QStringLiteral("😀"), QStringLiteral(".bin")) << qint64(1'048'577);
    }
    void aLongNameReceivedTwiceIsKeptTwice() {
        QFETCH(QString, name);
        QFETCH(qint64, bytes);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        const QString source = a.makeFile(name, bytes);
        // Each copy must be fully received before the next is sent. That way the first surely
        // holds the plain name when the second is saved, and index `i` in the list belongs to
        // round `i`.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(source), TransferKind::file)));
            QTRY_VERIFY_WITH_TIMEOUT(b.messagesWith(a).size() == i + 1 &&
                                         b.messagesWith(a).at(i).status == TransferStatus::received,
                                     TransferPeer::kWaitMs);
        }
        const QString first = *b.messagesWith(a).at(0).localPath;
        const QString second = *b.messagesWith(a).at(1).localPath;
        QCOMPARE(QFileInfo(first).fileName(), name);
        QVERIFY(first != second);
        QCOMPARE(QFileInfo(second).absolutePath(), QFileInfo(first).absolutePath());
        // The name is measured in bytes, and the cut must not split a character. A name already at
        // 255 bytes has no room for a counter, so part of it has to give way. The full name of the
        // first copy was checked above.
        QVERIFY2(isWholeNameWithin255(QFileInfo(second).fileName()), qPrintable(second));
        QCOMPARE(sha256Of(second), sha256Of(source));
        QCOMPARE(sha256Of(first), sha256Of(source));
        QTRY_COMPARE_WITH_TIMEOUT(a.messagesWith(b).at(1).status, TransferStatus::sent, TransferPeer::kWaitMs);
    }

    void pendingFilesAreAcceptedOrRejected() {
        TransferPeer a;
        TransferPeer b; // asks before it keeps a file: the default
        a.see(b);
        const QString first = a.makeFile(QStringLiteral("keep.txt"), 100);
        const QString second = a.makeFile(QStringLiteral("drop.txt"), 200);
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(first), TransferKind::file)));
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(second), TransferKind::file)));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 2, TransferPeer::kWaitMs);
        // An undecided file lives only inside its message: the payload is there and no path is
        // set. The receive folder must therefore still be missing or empty, which the check after
        // the loop accepts either way.
        for (const TransferMessage& message : b.messagesWith(a)) {
            QCOMPARE(message.status, TransferStatus::pending);
            QVERIFY(!message.localPath);
            QVERIFY(message.payloadBase64);
        }
        QVERIFY(!QDir(b.receiveFolder()).exists() || QDir(b.receiveFolder()).isEmpty());

        // These are copies taken before any answer, so `keep` goes on saying `pending` after it is
        // accepted. The second accept is refused although it is handed that old copy, which shows
        // that the decision rests on the stored message and not on the argument.
        const TransferMessage keep = b.messagesWith(a).at(0);
        const TransferMessage drop = b.messagesWith(a).at(1);
        QVERIFY(await(b.state->acceptIncomingMessage(keep)));
        QVERIFY(!await(b.state->acceptIncomingMessage(keep))); // once only
        awaitVoid(b.state->rejectIncomingMessage(drop));

        const auto kept = byId(b.messagesWith(a), keep.id);
        QCOMPARE(kept->status, TransferStatus::received);
        QCOMPARE(readAll(*kept->localPath), readAll(first));
        const auto dropped = byId(b.messagesWith(a), drop.id);
        QCOMPARE(dropped->status, TransferStatus::rejected);
        // Rejecting also discards the payload, as there is no later step that could still save it.
        // Only the accepted file is then in the folder.
        QVERIFY(!dropped->payloadBase64);
        QCOMPARE(QDir(b.receiveFolder()).entryList(QDir::Files).size(), 1);
        // The sender hears both answers.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(a, b, drop.id), TransferStatus::rejected, TransferPeer::kWaitMs);
        // For the sender an accepted file simply stays `sent`; only a rejection changes the status
        // it shows.
        QCOMPARE(statusOf(a, b, keep.id), TransferStatus::sent);
    }

    // The receiver applies the recall window by its own clock, counted from when it got the
    // message. Only `b` is given the manual clock, so moving it ages the first message for `b`
    // while `a` sees hardly any time pass.
    void recallWorksOnlyInsideTheWindow() {
        // The clock counts in microseconds, hence the factor of 1000 on the milliseconds. Starting
        // from the present keeps `b`'s times close to those of `a`.
        ManualClock clock(QDateTime::currentMSecsSinceEpoch() * 1000);
        TransferPeer a;
        TransferPeer b(&clock);
        b.setConfirmation(false);
        a.see(b);
        const QString early = a.makeFile(QStringLiteral("early.txt"), 10);
        const QString late = a.makeFile(QStringLiteral("late.txt"), 20);
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(early), TransferKind::file)));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        clock.advanceMillis(121'000); // past the window for the first, then the second arrives
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(late), TransferKind::file)));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 2, TransferPeer::kWaitMs);
        const TransferMessage old = b.messagesWith(a).at(0);
        // Copied before the recall, because the message is about to vanish from `b`'s list and its
        // id and path are needed to check that both are gone.
        const TransferMessage fresh = b.messagesWith(a).at(1);
        QTRY_COMPARE_WITH_TIMEOUT(a.messagesWith(b).at(1).status, TransferStatus::sent, TransferPeer::kWaitMs);

        // The newer message is recalled first, so the older one is still at index 0 on the
        // sender's side when its turn comes.
        QVERIFY(await(a.state->recallMessage(a.messagesWith(b).at(1))));
        QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), fresh.id), TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(*fresh.localPath), TransferPeer::kWaitMs); // once saved without it

        // The sender's own window still holds, but the receiver got the first one long ago.
        QVERIFY(await(a.state->recallMessage(a.messagesWith(b).at(0))));
        // A recall that is ignored gives no signal to wait for. This pause gives it time to
        // arrive, so that the two checks below do not pass merely because it is still on its way.
        QTest::qWait(200);
        QVERIFY(byId(b.messagesWith(a), old.id));
        QVERIFY(QFile::exists(*old.localPath));
    }

    // Follows items from staging, through a drain once the contact can be reached, to the final
    // state on both sides. Two of the three share a file name on purpose.
    void queuedItemsAreDrainedInOrderWhenTheContactLinks() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        // Nothing listens on this port, so the sends cannot link and have to be queued.
        a.see(b, closedPort());
        QStringList names{QStringLiteral("report.pdf"), QStringLiteral("report.pdf"), QStringLiteral("z.txt")};
        QStringList sources;
        for (int i = 0; i < names.size(); ++i) {
            // Each source gets a folder of its own, `d0/` to `d2/`, so two files named report.pdf
            // can exist side by side. Their sizes, 100 to 102 bytes, differ, so a mix-up of the
            // two would show in the contents.
            const QString path = a.makeFile(QStringLiteral("d%1/").arg(i) + names[i], 100 + i);
            sources.append(path);
            // True here means that the item was accepted, not that it was delivered: it is queued
            // and the call still succeeds.
            QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(path), TransferKind::file)));
        }
        const QString queueFolder = a.state->transfers().queue().outgoingQueueDirectory();
        QCOMPARE(a.messagesWith(b).size(), 3);
        for (const TransferMessage& message : a.messagesWith(b)) {
            QCOMPARE(message.status, TransferStatus::queued);
            QVERIFY(message.localPath->startsWith(queueFolder));
        }
        // The second report.pdf is staged under a counted name so that it does not overwrite the
        // first. The counter belongs to the staged copy alone; the receiver is still given the
        // original name, as the `fileName` check further down shows.
        QVERIFY(QFile::exists(QDir(queueFolder).filePath(QStringLiteral("report (1).pdf"))));
        QVERIFY(readAll(a.messagesFile()).contains("\"queued\""));

        // The contact comes back: the items go out oldest first, each as a new transfer.
        a.see(b);
        QVERIFY(await(a.state->connectToPeer(b.id())));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 3, TransferPeer::kWaitMs);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(b.messagesWith(a).at(i).fileName, names[i]);
            QCOMPARE(readAll(*b.messagesWith(a).at(i).localPath), readAll(sources[i]));
        }
        // The last file can reach `b` before the drain has finished its work on the sender's side,
        // so the statuses are read only after the drain has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!a.state->transfers().queue().isDraining(b.id()), TransferPeer::kWaitMs);
        QCOMPARE(a.messagesWith(b).size(), 3);
        for (const TransferMessage& message : a.messagesWith(b)) {
            QVERIFY(message.status == TransferStatus::sent);
        }
        // The staged copies stay: the sent messages name them, so they can still be opened.
        for (int i = 0; i < 3; ++i) {
            const TransferMessage sent = a.messagesWith(b).at(i);
            QVERIFY(sent.localPath->startsWith(queueFolder));
            QCOMPARE(readAll(*sent.localPath), readAll(sources[i]));
        }
    }

    // Breaks the link at a chosen point in a drain: item 0 is out, item 1 is marked `sending`,
    // item 2 has not been touched. Afterwards the sender must hold one sent and two queued
    // messages in their old order, and a second link must deliver the rest without repeating
    // anything.
    void aLinkLostMidDrainRequeuesTheItemInItsPlace() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        const quint16 closed = closedPort();
        a.see(b, closed);
        QStringList sources;
        for (int i = 0; i < 3; ++i) {
            sources.append(a.makeFile(QStringLiteral("q%1.txt").arg(i), 50 + i));
            QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(sources.last()), TransferKind::file)));
        }
        // A snapshot from before the drain; the staged path of the second item is compared with it
        // after the break.
        QList<TransferMessage> queued = a.messagesWith(b);
        QCOMPARE(queued.size(), 3);

        // The second item's line is about to go out when the link drops and the contact is gone.
        bool cut = false;
        const QString second = queued.at(1).id;
        // Reacts to the state's change signal, which catches the moment the second item turns
        // `sending`; polling from the test could miss it.
        QObject::connect(a.state.get(), &AppState::changed, a.state.get(), [&]() {
            const auto message = byId(a.messagesWith(b), second);
            if (!cut && message && message->status == TransferStatus::sending) {
                // The flag is set before the link is touched, so the cut happens once even if the
                // calls below bring on another change, and the later drain passes through the same
                // status undisturbed. The contact is moved to the closed port before the
                // connection is dropped, so a reconnect has nowhere to go and the item must return
                // to the queue.
                cut = true;
                a.see(b, closed);
                a.link->dropConnection(b.id());
            }
        });
        a.see(b);
        QVERIFY(await(a.state->connectToPeer(b.id())));
        // Waiting for `cut` as well matters: before the drain has started `isDraining` may be
        // false, and that alone would end the wait too early.
        QTRY_VERIFY_WITH_TIMEOUT(cut && !a.state->transfers().queue().isDraining(b.id()), TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        QList<TransferMessage> after = a.messagesWith(b);
        QCOMPARE(after.size(), 3);
        QCOMPARE(after.at(0).status, TransferStatus::sent);
        // The broken item is queued again in its place, under the same staged copy, before the third.
        QCOMPARE(after.at(1).status, TransferStatus::queued);
        QCOMPARE(after.at(1).localPath, queued.at(1).localPath);
        QVERIFY(QFile::exists(*after.at(1).localPath));
        QCOMPARE(after.at(2).status, TransferStatus::queued);
        // The file is polled because it can be written later than the list in memory changes. Two
        // matches stand for the second and third items.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(a.messagesFile()).count("\"queued\"") == 2, TransferPeer::kWaitMs);

        // Linked again: the rest go out in order, each once.
        a.see(b);
        QVERIFY(await(a.state->connectToPeer(b.id())));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 3, TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!a.state->transfers().queue().isDraining(b.id()), TransferPeer::kWaitMs);
        QTest::qWait(100); // a second copy of an item would have arrived by now
        QCOMPARE(b.messagesWith(a).size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(b.messagesWith(a).at(i).fileName, QFileInfo(sources[i]).fileName());
            QCOMPARE(readAll(*b.messagesWith(a).at(i).localPath), readAll(sources[i]));
            QCOMPARE(a.messagesWith(b).at(i).status, TransferStatus::sent);
        }
    }

    void largeFileIsStreamedInChunks() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        // 3 MiB is three times the inline limit, so the file has to take the chunked path.
        const QString source = a.makeFile(QStringLiteral("big.bin"), 3 * 1'048'576);
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(source), TransferKind::file)));
        QCOMPARE(a.messagesWith(b).size(), 1);
        QCOMPARE(a.messagesWith(b).at(0).status, TransferStatus::sent);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).at(0).status, TransferStatus::received, TransferPeer::kWaitMs);
        const TransferMessage received = b.messagesWith(a).at(0);
        QCOMPARE(received.direction, TransferDirection::incoming);
        QCOMPARE(received.fileName, QStringLiteral("big.bin"));
        QCOMPARE(QFileInfo(*received.localPath).absolutePath(), QDir(b.receiveFolder()).absolutePath());
        QCOMPARE(sha256Of(*received.localPath), sha256Of(source));
        // The message appears first and turns `received` later, yet it counts as one unread item,
        // not one for each stage.
        QCOMPARE(b.state->unreadCountFor(a.id()), 1);
        // Both ends stored as finished in the file, not only in memory.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(b.messagesFile()).contains("\"received\""), TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(a.messagesFile()).contains("\"sent\""), TransferPeer::kWaitMs);
    }

    // Pauses a chunked send in the middle, checks that both sides agree on it, then resumes. The
    // send's task ends with false on a pause, and the resume is a job of its own that carries the
    // same message to the end.
    void chunkedSendPausesAndResumes() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        // Large enough that the pause lands while chunks are still going out.
        const QString source = a.makeFile(QStringLiteral("long.bin"), 16 * 1'048'576);
        std::optional<bool> sent;
        // The send is started without waiting for it, since the pause has to happen while it runs.
        // The task and the pointer are passed as parameters because a coroutine keeps those in its
        // own frame; captures would belong to the lambda object, which is gone after this
        // statement. `sent` must outlive the job that writes to it.
        [](QCoro::Task<bool> running, std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await running;
        }(a.state->sendFile(b.id(), TransferPeer::selection(source), TransferKind::file), &sent);
        // The receiver showing `receiving` proves that the transfer is under way at both ends. A
        // pause before that could come before `b` has a message to pause.
        QTRY_VERIFY_WITH_TIMEOUT(!b.messagesWith(a).isEmpty() &&
                                     b.messagesWith(a).at(0).status == TransferStatus::receiving,
                                 TransferPeer::kWaitMs);
        QVERIFY(await(a.state->pauseTransfer(a.messagesWith(b).at(0))));
        QCOMPARE(a.messagesWith(b).at(0).status, TransferStatus::paused);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).at(0).status, TransferStatus::paused, TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), TransferPeer::kWaitMs); // a paused send ends its job
        QVERIFY(!*sent);
        // Fewer bytes than the full 16,777,216 shows that the pause cut into the transfer and did
        // not arrive after its end.
        QVERIFY(a.messagesWith(b).at(0).transferredBytes.value_or(0) < 16 * 1'048'576);

        // The message is read again from the list, so the call gets its present, paused form and
        // not the one from before the pause.
        QVERIFY(await(a.state->resumeTransfer(a.messagesWith(b).at(0))));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).at(0).status, TransferStatus::received, TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(a.messagesWith(b).at(0).status, TransferStatus::sent, TransferPeer::kWaitMs);
        QCOMPARE(b.messagesWith(a).size(), 1); // the same message, not a second file
        QCOMPARE(sha256Of(*b.messagesWith(a).at(0).localPath), sha256Of(source));
    }

    // A paused send still reads from the working copy it was given, so clearing the cache has to
    // spare that folder while it removes the unused one beside it.
    void clearingTheCacheKeepsAPausedSendsWorkingCopy() {
        // The cache clearing looks at the temporary folder: one of this test's own.
        QTemporaryDir temp;
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // The guard also runs when a failed check leaves the test early. Being declared before the
        // peers it is destroyed after them, so they keep this temporary folder for their whole
        // life.
        const auto restore = qScopeGuard([&]() { qputenv("TMPDIR", oldTemp); });
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        const QString source = a.makeFile(QStringLiteral("copy.bin"), 16 * 1'048'576);
        const QString workingCopy = temp.filePath(QStringLiteral("ParlioSelection-send/copy.bin"));
        QVERIFY(QDir().mkpath(QFileInfo(workingCopy).absolutePath()));
        QVERIFY(QFile::copy(source, workingCopy));
        const QString leftOver = temp.filePath(QStringLiteral("ParlioSelection-old"));
        QVERIFY(QDir().mkpath(leftOver));
        // The path to send is the copy in the temporary folder, while `originalPath` names the
        // file it was made from.
        SelectedTransferFile selection = TransferPeer::selection(workingCopy);
        selection.originalPath = source;

        std::optional<bool> sent;
        [](QCoro::Task<bool> running, std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await running;
        }(a.state->sendFile(b.id(), selection, TransferKind::file), &sent);
        QTRY_VERIFY_WITH_TIMEOUT(!b.messagesWith(a).isEmpty() &&
                                     b.messagesWith(a).at(0).status == TransferStatus::receiving,
                                 TransferPeer::kWaitMs);
        QVERIFY(await(a.state->pauseTransfer(a.messagesWith(b).at(0))));
        // The first send's job must be over before the cache is cleared; otherwise the copy might
        // survive just because a running job was using it, and the paused case would go untested.
        QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), TransferPeer::kWaitMs);

        awaitVoid(a.state->clearCache());
        QVERIFY(!QFileInfo::exists(leftOver)); // the clearing ran
        QVERIFY(QFileInfo::exists(workingCopy));
        // Resuming and comparing digests shows that the copy was kept whole and usable, not just
        // that its name still exists.
        QVERIFY(await(a.state->resumeTransfer(a.messagesWith(b).at(0))));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).at(0).status, TransferStatus::received, TransferPeer::kWaitMs);
        QCOMPARE(sha256Of(*b.messagesWith(a).at(0).localPath), sha256Of(source));
    }

    void folderTreeArrivesInTheFolderReceiveFolder() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        // The tree holds files at two depths, with sizes from 1 to 70,000 bytes. The parent of
        // notes.txt is the folder that gets sent.
        const QString one = a.makeFile(QStringLiteral("tree/notes.txt"), 300);
        a.makeFile(QStringLiteral("tree/sub/photo.png"), 70'000);
        a.makeFile(QStringLiteral("tree/sub/deep.bin"), 1);
        const QString root = QFileInfo(one).absolutePath();
        SelectedTransferFile folder = TransferPeer::selection(root);
        // Marks the selection as a folder; `sendFile` is the same entry point that single files
        // use, with the kind `folderZip`.
        folder.isDirectory = true;
        QVERIFY(await(a.state->sendFile(b.id(), folder, TransferKind::folderZip)));
        QCOMPARE(a.messagesWith(b).at(0).status, TransferStatus::sent);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).at(0).status, TransferStatus::received, TransferPeer::kWaitMs);
        const TransferMessage received = b.messagesWith(a).at(0);
        QCOMPARE(received.kind, TransferKind::folderZip);
        QVERIFY(received.localPath);
        const QString target = b.state->receiveFolders().receivedFilesDirectoryForKind(TransferKind::folderZip);
        // The local path is the received folder itself, so its parent has to be the directory set
        // aside for this kind.
        QCOMPARE(QFileInfo(*received.localPath).absolutePath(), QDir(target).absolutePath());
        QCOMPARE(treeOf(*received.localPath), treeOf(root));
        // Guards the comparison above: two empty maps would be equal too, so the source must
        // really list its three files.
        QCOMPARE(treeOf(root).size(), 3);
        // Nothing is left behind in the staging area.
        const QString staging = QDir(b.state->dataFolder()).filePath(QStringLiteral("incoming_folders"));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(staging).exists() || QDir(staging).isEmpty(), TransferPeer::kWaitMs);
    }

    void safeArchiveNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        // Names with nothing usable left after trimming fall back to a fixed one. A single or
        // double dot is treated likewise, since those mean the current and the parent directory
        // and not a new folder.
        QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("ParlioFolder");
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("ParlioFolder");
        QTest::newRow("dotdot") << QStringLiteral(" .. ") << QStringLiteral("ParlioFolder");
        // Blanks at the ends go, and the colon, the slash and the backslash each become an
        // underscore, so the result is a single path component.
        QTest::newRow("separators") << QStringLiteral(" a:b/c\\d ") << QStringLiteral("a_b_c_d");
        // The limit is 255 bytes. One byte per character here, so 300 characters are cut to 255.
        QTest::newRow("long") << QString(300, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
        // 100 characters of three bytes each: 85 fit in 255 bytes, none is cut in half.
        QTest::newRow("multibyte") << QString(100, QChar(0x4E2D)) << QString(85, QChar(0x4E2D));
        // Each character takes four bytes in UTF-8 and two units in a QString. Seventy need 280
        // bytes; 63 need 252, and one more would make 256. The cut has to fall between whole
        // pairs, as half a pair is no valid character.
        QTest::newRow("surrogates") << QString::fromUtf8(QByteArray(100 * 4 / 4, 'a')).repeated(0) +
                                           QString::fromUcs4(std::u32string(70, U'\U0001F600').c_str())
                                    << QString::fromUcs4(std::u32string(63, U'\U0001F600').c_str());
    }

    void safeArchiveNames() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(OutgoingQueue::safeArchiveName(name), safe);
    }
};

// Supplies `main` with an application object, whose event loop drives the links and the polling
// above. The class is declared in a .cpp file, so its generated meta-object code has to be
// included below it.
QTEST_MAIN(LoopbackTransfersTest)
#include "tst_loopback_transfers.moc"
