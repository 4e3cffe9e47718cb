/*
 * Drives a real AppState on fake LAN services and counts the model signals that follow a step,
 * holding the conversation, conversation list and shell models to small updates batched by the
 * change bus. For each test init() builds a fresh state, puts three messages straight into its
 * history and attaches the models. Steps then enter through the history's update methods, through
 * the state or as peer link events, and the test waits for the bus to announce them. The later
 * tests turn to long texts: how they are cut for bubbles and previews, and how LongTextModel
 * splits them into pieces on the loop or on a worker.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include "app/chats/conversation_list_model.h"
#include "app/chats/conversation_messages_model.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/localization/app_texts.h"
#include "app/views/bounded_text.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/long_text_model.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/changes/change_bus.h"
#include "state/changes/message_counts.h"
#include "state/history/long_text_store.h"
#include "state/history/message_history.h"
#include "support/fake_lan_services.h"
#include "utils/clock.h"

namespace {

// An upper limit, not a delay: a wait ends as soon as its condition holds.
constexpr int kWaitMs = 5000;
const QString kPeer = QStringLiteral("od-windows-ada00001");

// The messages built here share one timestamp, the same instant that init() sets on the manual
// clock.
TransferMessage message(const QString& id, TransferKind kind, TransferDirection direction, TransferStatus status) {
    TransferMessage m;
    m.id = id;
    m.contactId = kPeer;
    m.kind = kind;
    m.direction = direction;
    m.status = status;
    m.timestamp = DateTime::fromMicros(1'700'000'000'000'000LL, true);
    return m;
}

// 100 << 20 is 104,857,600 bytes, so the progress steps of 1 << 20 and 2 << 20 used below stand
// for 1 and 2 percent and leave the transfer unfinished.
TransferMessage file(const QString& id, TransferStatus status, TransferDirection direction) {
    TransferMessage m = message(id, TransferKind::file, direction, status);
    m.fileName = QStringLiteral("report.pdf");
    m.bytes = 100 << 20;
    m.transferredBytes = 0;
    return m;
}

// What one step did to the views, counted between two announcements of the state.
struct Seen {
    int resets = 0;
    int inserted = 0;
    // A set keeps a row once however often it is reported. Where repeats matter, the burst test
    // counts them per row in a hash instead.
    QSet<int> changedRows;
    int countsChanged = 0;
};

} // namespace

// The views follow the state's change bus: a step changes the rows it names and the counts it
// touches, never a whole list; a burst costs one refresh.
class ViewUpdatesTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeLanServices> m_fakes;
    // The state and the list model are given its address, so it is a plain member that stays in
    // place while init() and tearDown() replace the others. Its time is set in init() and no test
    // moves it on.
    ManualClock m_clock;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<AppTexts> m_texts;
    std::unique_ptr<ToastHost> m_toasts;
    std::unique_ptr<ConfirmationDialog> m_confirm;
    std::unique_ptr<ConversationMessagesModel> m_messages;
    std::unique_ptr<ConversationListModel> m_list;
    std::unique_ptr<DesktopShellModel> m_shell;

    // The pointers are borrowed from the members above, so call this after init() has created
    // them. The two null entries are parts that these models run without here.
    DesktopPageContext::Parts parts() {
        return {m_state.get(), m_texts.get(), nullptr, m_toasts.get(), m_confirm.get(), nullptr};
    }

    // Waits for the next announcement of the state's bus and the views' work on it.
    void nextFrame() {
        // The spy starts listening here, so an announcement made before the call does not count.
        // Call this right after the step, before the event loop gets a turn.
        QSignalSpy announced(&m_state->changeBus(), &ChangeBus::changes);
        QVERIFY(announced.wait(kWaitMs));
    }

    // The row is looked up afresh, since an insertion can move a message.
    int rowOf(const QString& id) const { return m_messages->indexOf(id); }

    // An incoming item over the link, as a peer sends it.
    void receive(const TransferMessage& item) {
        // The event goes through the fake link's stream, so the item takes the state's own
        // receiving path instead of being placed in the history directly.
        PeerLinkEvent event;
        event.peerId = kPeer;
        event.state = PeerLinkState::connected;
        event.message = item;
        m_fakes->link->events().emitEvent(event);
    }

    // The views go before the state, and the state before the fakes and the folder it uses.
    void tearDown() {
        // Resetting an empty pointer does nothing, so this also works before the first init() and
        // when it runs twice in a row. The models hold raw pointers taken from parts(), which is
        // why they go before the toasts, texts and state.
        m_shell.reset();
        m_list.reset();
        m_messages.reset();
        m_confirm.reset();
        m_toasts.reset();
        m_texts.reset();
        m_state.reset();
        m_fakes.reset();
        m_dir.reset();
    }

private slots:
    void init() {
        tearDown(); // Qt Test calls no cleanup() after a failed init(), and a failed cleanup() stops half-way
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_fakes = std::make_unique<FakeLanServices>();
        m_clock.setWallMicros(1'700'000'000'000'000);
        AppState::Options options;
        // Data folder and home both lie in this test's own temporary folder, so no files carry
        // over from one test to the next.
        options.dataFolder = m_dir->filePath(QStringLiteral("Parlio"));
        options.userHome = m_dir->filePath(QStringLiteral("home"));
        options.services = m_fakes->services();
        options.clock = &m_clock;
        options.storageRefreshDelayMs = 1;
        // With these two hooks empty, neither of them can start link activity that would mix with
        // the signals being counted.
        options.autoConnectConversationPeers = []() {};
        options.verifyDesktopConnections = []() {};
        options.observeApplicationState = false;
        m_state = std::make_unique<AppState>(std::move(options));
        // The spy is in place before firstFrameDrawn(), so startup is counted whether it finishes
        // inside that call or later on the loop.
        QSignalSpy started(m_state.get(), &AppState::startupFinished);
        m_state->firstFrameDrawn();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, kWaitMs);
        m_texts = std::make_unique<AppTexts>();
        m_texts->setLanguageCode(QStringLiteral("en"));
        m_toasts = std::make_unique<ToastHost>();
        m_confirm = std::make_unique<ConfirmationDialog>();
        // Receiving asks first: an incoming file waits for a decision.
        UserProfile profile = m_state->profile();
        profile.requireReceiveConfirmation = true;
        m_state->updateProfile(profile);

        // The messages are put into the data directly, past the history's update methods. The
        // conversation id therefore has to be added by hand, and so does the changed() signal.
        HistoryData& data = m_state->history().data();
        data.messages[kPeer] = {message("text", TransferKind::text, TransferDirection::outgoing, TransferStatus::sent),
                                file("run", TransferStatus::receiving, TransferDirection::incoming),
                                file("wait", TransferStatus::pending, TransferDirection::incoming)};
        data.messages[kPeer][0].text = QStringLiteral("Hello");
        data.conversationIds.append(kPeer);
        // Announces the direct edits above, which nothing else has reported.
        emit m_state->history().changed();
        m_messages = std::make_unique<ConversationMessagesModel>();
        m_messages->setContactId(kPeer);
        m_messages->attach(parts());
        m_list = std::make_unique<ConversationListModel>();
        m_list->attach(parts(), &m_clock);
        m_shell = std::make_unique<DesktopShellModel>(*m_state, *m_texts, *m_toasts);
        // Takes up the announcement of the seeding, so that a test does not count it as its own.
        nextFrame();
        QCOMPARE(m_messages->count(), 3);
        // One notification, for the pending file "wait": the sent text and the file still being
        // received add none.
        QCOMPARE(m_shell->notificationCount(), 1);
        // The first announcement of a running transfer names its status; later ones are progress.
        m_state->history().updateMessageProgress(kPeer, QStringLiteral("run"), 1 << 20, TransferStatus::receiving);
        // This frame is used up here as well, so the progress test starts from a transfer whose
        // status is already known.
        nextFrame();
    }

    void cleanup() {
        // The models go before the event loop runs again in the waits below: a test's lambdas
        // capture its locals by reference, and those are gone by now.
        m_shell.reset();
        m_list.reset();
        m_messages.reset();
        // The state must have finished its writes and pending steps before tearDown() removes it
        // and the folder they work in.
        QTRY_VERIFY_WITH_TIMEOUT(m_state->history().writesIdle(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_state->pendingSteps(), 0L, kWaitMs);
        tearDown();
    }

    void aStepChangesItsRowsAndCounts_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("changedRows"); // message ids of rows reported changed
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<bool>("countsAnnounced");
        // The notifications column holds the total after the step, not the difference. init()
        // leaves 1, so a new pending file gives 2, the rejection 0 and the failure 2.
        QTest::newRow("a progress tick: one row, no count") << "progress" << QStringList{"run"} << 0 << 1 << false;
        QTest::newRow("a new pending file: one row more, one notification more")
            << "pending" << QStringList{} << 1 << 2 << true;
        QTest::newRow("a rejection: the row and one notification less")
            << "reject" << QStringList{"wait"} << 0 << 0 << true;
        QTest::newRow("a failed transfer: the row and one notification more")
            << "fail" << QStringList{"run"} << 0 << 2 << true;
        // The total stays at 1, yet an announcement is expected: countsChanged covers more than
        // the notification figure.
        QTest::newRow("a text: one row more, no notification") << "text" << QStringList{} << 1 << 1 << true;
    }
    void aStepChangesItsRowsAndCounts() {
        QFETCH(QString, step);
        QFETCH(QStringList, changedRows);
        QFETCH(int, inserted);
        QFETCH(int, notifications);
        QFETCH(bool, countsAnnounced);
        // Counting starts after the frames that init() has used up, so what lands here comes from
        // the step under test.
        Seen seen;
        connect(m_messages.get(), &QAbstractItemModel::modelReset, this, [&]() { ++seen.resets; });
        // Both ends of the range are included: first 3 and last 3 is one row.
        connect(m_messages.get(), &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex&, int first, int last) { seen.inserted += last - first + 1; });
        connect(m_messages.get(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex& to) {
                    // One signal may cover a span of rows, so each row in it is noted by itself.
                    for (int row = from.row(); row <= to.row(); ++row) {
                        seen.changedRows.insert(row);
                    }
                });
        connect(m_shell.get(), &DesktopShellModel::countsChanged, this, [&]() { ++seen.countsChanged; });
        QSignalSpy listReset(m_list.get(), &QAbstractItemModel::modelReset);
        QSignalSpy listChanged(m_list.get(), &QAbstractItemModel::dataChanged);

        // init() has already reported this transfer as receiving at 1 << 20 bytes. Here the byte
        // count alone moves, which is what makes it a pure progress tick.
        if (step == QLatin1String("progress")) {
            m_state->history().updateMessageProgress(kPeer, QStringLiteral("run"), 2 << 20, TransferStatus::receiving);
        } else if (step == QLatin1String("pending")) {
            // The item carries the sender's status, sent. Because the profile asks for
            // confirmation, its arrival is expected to add a notification.
            TransferMessage picture = message("remote-pic", TransferKind::image, TransferDirection::incoming,
                                              TransferStatus::sent);
            picture.fileName = QStringLiteral("p.png");
            picture.payloadBase64 = QStringLiteral("iVBORw0KGgo=");
            picture.bytes = 8;
            receive(picture);
        } else if (step == QLatin1String("reject")) {
            QCoro::waitFor(m_state->rejectIncomingMessage(*m_state->history().messageFor(kPeer, "wait")));
        } else if (step == QLatin1String("fail")) {
            // A failed transfer counts as a notification too, so the total becomes 2 with the file
            // that is still waiting.
            m_state->history().updateMessageStatus(kPeer, QStringLiteral("run"), TransferStatus::failed);
        } else if (step == QLatin1String("text")) {
            TransferMessage text = message("remote-text", TransferKind::text, TransferDirection::incoming,
                                           TransferStatus::sent);
            text.text = QStringLiteral("Hi there");
            receive(text);
        }
        nextFrame();
        QTest::qWait(3 * ChangeBus::kFrameMs); // anything that would follow late
        // Ids are turned into rows after the step, when an inserted message already has its place.
        QSet<int> expected;
        for (const QString& id : changedRows) {
            expected.insert(rowOf(id));
        }
        QCOMPARE(seen.resets, 0);
        QCOMPARE(seen.inserted, inserted);
        QCOMPARE(seen.changedRows, expected);
        QCOMPARE(m_shell->notificationCount(), notifications);
        // The shell's figure and the state's are compared separately, so a shell that lags behind
        // the state shows up.
        QCOMPARE(m_state->notificationCount(), notifications);
        // Whether the counts were announced matters here, not how often; the burst test checks the
        // number.
        QCOMPARE(seen.countsChanged > 0, countsAnnounced);
        QCOMPARE(listReset.count(), 0);
        if (step == QLatin1String("progress")) {
            QCOMPARE(listChanged.count(), 0); // the conversation row shows no progress
        }
    }

    // Any number of state events between two frames: one announcement, one refresh of each view.
    void aBurstBetweenTwoFramesIsOneRefresh_data() {
        QTest::addColumn<int>("events");
        QTest::newRow("ten") << 10;
        QTest::newRow("five hundred") << 500;
    }
    void aBurstBetweenTwoFramesIsOneRefresh() {
        QFETCH(int, events);
        // The held files are added directly and announced once, so the burst itself consists
        // purely of the status updates further down.
        HistoryData& data = m_state->history().data();
        for (int i = 0; i < events; ++i) {
            data.messages[kPeer].append(
                file(QStringLiteral("held-%1").arg(i), TransferStatus::pending, TransferDirection::incoming));
        }
        emit m_state->history().changed();
        nextFrame();
        // The held files plus "wait" from init(): ten events give 11.
        QCOMPARE(m_shell->notificationCount(), events + 1);
        // These spies are created after the frame of the seeding, so they start at zero for the
        // burst.
        QSignalSpy announced(&m_state->changeBus(), &ChangeBus::changes);
        QSignalSpy counts(m_shell.get(), &DesktopShellModel::countsChanged);
        QSignalSpy resets(m_messages.get(), &QAbstractItemModel::modelReset);
        // Maps a row to the number of times it was reported changed. For ten events it must end
        // with ten keys, each with the value 1.
        QHash<int, int> changes;
        connect(m_messages.get(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex& to) {
                    for (int row = from.row(); row <= to.row(); ++row) {
                        ++changes[row];
                    }
                });
        // The loop does not return to the event loop, so the updates are all made before the bus
        // can announce the first one.
        for (int i = 0; i < events; ++i) {
            m_state->history().updateMessageStatus(kPeer, QStringLiteral("held-%1").arg(i), TransferStatus::failed);
        }
        QVERIFY(announced.wait(kWaitMs));
        // Stays for three more frames, so that a second announcement would arrive in time to break
        // the count below.
        QTest::qWait(3 * ChangeBus::kFrameMs);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.size(), events);
        for (const int times : std::as_const(changes)) {
            QCOMPARE(times, 1);
        }
        // A pending file and a failed one each count as one notification, so with ten events the
        // total is still 11 while the failed count has gone from 0 to 10.
        QCOMPARE(m_shell->notificationCount(), events + 1);
        QCOMPARE(m_state->messageCounts().failed(), events);
    }

    // Texts arriving one after another are stored on the loop and drawn a frame at a time.
    void textsArrivingTogetherAreDrawnAFrameAtATime() {
        QSignalSpy announced(&m_state->changeBus(), &ChangeBus::changes);
        QSignalSpy rows(m_messages.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(m_messages.get(), &QAbstractItemModel::modelReset);
        constexpr int kTexts = 200;
        for (int i = 0; i < kTexts; ++i) {
            TransferMessage text = message(QStringLiteral("remote-%1").arg(i), TransferKind::text,
                                           TransferDirection::incoming, TransferStatus::sent);
            text.text = QStringLiteral("Text %1").arg(i);
            receive(text);
        }
        // The three messages from init() and the 200 texts make 203 rows.
        QTRY_COMPARE_WITH_TIMEOUT(m_messages->count(), 3 + kTexts, kWaitMs);
        QTest::qWait(3 * ChangeBus::kFrameMs);
        // The number of frames depends on the speed of the machine, so this is a loose limit:
        // fewer than 50 announcements for 200 texts.
        QVERIFY2(announced.count() < kTexts / 4, qPrintable(QString::number(announced.count())));
        // New rows of one frame come in as one range, so there can be no more insert signals than
        // announcements.
        QVERIFY(rows.count() <= announced.count());
        QCOMPARE(resets.count(), 0);
    }

    void aLongTextShowsItsStartAndAllOnRequest_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << 12 << false;
        // The bound itself still fits: a text of exactly kBubbleChars is shown whole, and one
        // character more is cut.
        QTest::newRow("at the bound") << int(BoundedText::kBubbleChars) << false;
        QTest::newRow("one more") << int(BoundedText::kBubbleChars) + 1 << true;
        QTest::newRow("a megabyte") << (1 << 20) << true;
    }
    void aLongTextShowsItsStartAndAllOnRequest() {
        QFETCH(int, length);
        QFETCH(bool, cut);
        QString body(length, QLatin1Char('x'));
        TransferMessage text =
            message("remote-long", TransferKind::text, TransferDirection::incoming, TransferStatus::sent);
        text.text = body;
        receive(text);
        // The long text is the fourth row, after the three from init().
        QTRY_COMPARE_WITH_TIMEOUT(m_messages->count(), 4, kWaitMs);
        const QModelIndex row = m_messages->index(m_messages->indexOf(QStringLiteral("remote-long")));
        const QString title = m_messages->data(row, ConversationMessagesModel::TitleRole).toString();
        QCOMPARE(m_messages->data(row, ConversationMessagesModel::TitleCutRole).toBool(), cut);
        // A cut title is kBubbleChars characters and the ellipsis. For the "one more" case that is
        // as long as the text itself, so the size alone cannot tell a cut title from a whole one;
        // TitleCutRole does.
        QCOMPARE(title.size(), cut ? BoundedText::kBubbleChars + 1 : length);
        // Taking kBubbleChars from the title leaves out the ellipsis, which is not part of the
        // text.
        QVERIFY(body.startsWith(title.left(BoundedText::kBubbleChars)));
        if (length > LongTextStore::kKeptApartChars) {
            // Kept in a file of its own: the message holds its start, the file the whole text.
            QCOMPARE(m_messages->wholeTitle(QStringLiteral("remote-long")), body.left(LongTextStore::kStartChars));
            QFile kept(m_messages->wholeTextFile(QStringLiteral("remote-long")));
            QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
            QCOMPARE(QString::fromUtf8(kept.readAll()), body);
        } else {
            QCOMPARE(m_messages->wholeTitle(QStringLiteral("remote-long")), body);
        }
        // The conversation row's preview is bounded too.
        const QString preview =
            m_list->data(m_list->index(m_list->indexOf(kPeer)), ConversationListModel::PreviewRole).toString();
        // The one extra character is the ellipsis.
        QVERIFY(preview.size() <= BoundedText::kLineChars + 1);
        // The whole text in pieces: each bounded, together the text.
        LongTextModel pieces;
        pieces.setText(body);
        QTRY_VERIFY(!pieces.loading()); // a megabyte is split on a worker
        QString joined;
        for (int i = 0; i < pieces.count(); ++i) {
            QVERIFY(pieces.piece(i).size() <= LongTextModel::kPieceChars);
            joined += pieces.piece(i);
        }
        // Joining the pieces must give the text back exactly, so splitting may neither drop a
        // break nor add one.
        QCOMPARE(joined, body);
    }

    void cutsNeverSplitACharacter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        QTest::newRow("shorter") << "abc" << 5 << "abc";
        // The limit counts the kept UTF-16 units and the ellipsis comes on top: "abcdef" with 3
        // gives four characters.
        QTest::newRow("cut") << "abcdef" << 3 << QString::fromUtf8("abc\xE2\x80\xA6");
        // The units are a, b, high half, low half, c, d. A cut after 3 would part the two halves,
        // so it moves back to 2 and the character is dropped whole.
        QTest::newRow("pair at the bound") << ("ab" + smile + "cd") << 3 << QString::fromUtf8("ab\xE2\x80\xA6");
        // With 4 the cut falls right behind the pair, which is kept.
        QTest::newRow("pair inside") << ("ab" + smile + "cd") << 4 << ("ab" + smile + QChar(0x2026));
    }
    void cutsNeverSplitACharacter() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(BoundedText::cut(text, max), expected);
    }

    // A text kept whole by an older history is split on a worker: right after it is set only its
    // start is split (on the loop), and once the worker ends the pieces are those of the whole
    // text split in one pass; a text set meanwhile wins.
    void aLongTextIsSplitOnAWorker_data() {
        QTest::addColumn<QString>("text");
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        QString words;
        QString lines;
        QString pairs;
        // The length of words ends the loop, and the others grow with it: 5 units a pass for
        // words, 18 for lines and 2 for pairs. Even pairs reaches at least 1.6 times
        // kSplitOnLoopChars, so every text is long enough for the worker.
        while (words.size() < 4 * LongTextModel::kSplitOnLoopChars) {
            words += QStringLiteral("word ");
            lines += QStringLiteral("a line of its own\n");
            pairs += smile;
        }
        QTest::newRow("words") << words;
        QTest::newRow("lines") << lines;
        // The leading x puts the high halves at odd positions, so a cut at an even position from 2
        // on would fall inside a pair.
        QTest::newRow("pairs, no breaks") << QStringLiteral("x") + pairs;
        // There is no space or line end to break at, so the pieces have to be cut by length.
        QTest::newRow("one long word") << QString(3 * LongTextModel::kSplitOnLoopChars + 7, QLatin1Char('w'));
    }
    void aLongTextIsSplitOnAWorker() {
        QFETCH(QString, text);
        LongTextModel pieces;
        pieces.setText(text);
        // The event loop has not run since setText(), so what is seen here is the start split on
        // the loop, not the worker's result.
        QVERIFY(pieces.loading());
        QVERIFY(pieces.text().size() <= LongTextModel::kSplitOnLoopChars);
        QVERIFY(text.startsWith(pieces.text()));
        // A break is looked for within the last kBreakWindow characters of a piece, so a piece
        // other than the last has at least kPieceChars - kBreakWindow. That limits how many fit
        // into the start; the 1 allows for a short last piece.
        QVERIFY(pieces.count() <= LongTextModel::kSplitOnLoopChars / (LongTextModel::kPieceChars - LongTextModel::kBreakWindow) + 1);
        QTRY_VERIFY(!pieces.loading());
        QCOMPARE(pieces.text(), text);
        const QList<qsizetype> starts = LongTextModel::pieceStarts(text);
        QCOMPARE(pieces.count(), starts.size());
        for (int i = 0; i < pieces.count(); ++i) {
            // A piece runs up to the start of the next one, and the last piece to the end of the
            // text.
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
            QCOMPARE(pieces.piece(i), text.mid(starts[i], end - starts[i]));
        }

        pieces.setText(text);
        // The short text is set while the split of the long one may still be running; that late
        // result must not replace it.
        pieces.setText(QStringLiteral("short"));
        QVERIFY(!pieces.loading());
        QThreadPool::globalInstance()->waitForDone(); // the first split has ended and reported
        // The worker's report is delivered by the event loop. Without the wait and this turn, the
        // checks below could pass before the old result had a chance to arrive.
        QCoreApplication::processEvents();
        QCOMPARE(pieces.text(), QStringLiteral("short"));
        QCOMPARE(pieces.count(), 1);
    }

    // The same pieces whether the text is set or read from the file it is kept in (there the
    // worker that reads it finds them).
    void piecesBreakAtSpacesAndKeepPairs_data() {
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("set") << false;
        QTest::newRow("read from its file") << true;
    }
    void piecesBreakAtSpacesAndKeepPairs() {
        QFETCH(bool, fromFile);
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        QString words;
        while (words.size() < 3 * LongTextModel::kPieceChars) {
            words += QStringLiteral("word ");
        }
        QString pairs;
        while (pairs.size() < 3 * LongTextModel::kPieceChars) {
            pairs += smile;
        }
        QTemporaryDir dir;
        for (const QString& text : {words, QStringLiteral("x") + pairs}) {
            LongTextModel pieces;
            if (fromFile) {
                // Both texts pass through the same file name, the second replacing the first.
                QFile file(dir.filePath(QStringLiteral("kept.txt")));
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QVERIFY(file.write(text.toUtf8()) == text.toUtf8().size());
                file.close();
                // Gives the model a short start first, so the comparison after loading proves that
                // the file's text has taken its place.
                pieces.setText(text.left(10));
                pieces.loadFile(file.fileName());
                QTRY_VERIFY(!pieces.loading());
                QCOMPARE(pieces.text(), text);
            } else {
                pieces.setText(text);
            }
            // The text has at least three times kPieceChars and no piece is longer than
            // kPieceChars, so fewer than three pieces cannot hold it.
            QVERIFY(pieces.count() >= 3);
            QString joined;
            for (int i = 0; i < pieces.count(); ++i) {
                const QString piece = pieces.piece(i);
                QVERIFY(!piece.isEmpty());
                // A high half at the end would mean that its low half had gone to the next piece.
                QVERIFY(!piece.back().isHighSurrogate());
                // The text of pairs has no spaces to break at, and the last piece ends where the
                // text does, so neither is held to this.
                if (text == words && i + 1 < pieces.count()) {
                    QVERIFY(piece.endsWith(QLatin1Char(' ')));
                }
                joined += piece;
            }
            QCOMPARE(joined, text);
        }
    }
};

QTEST_MAIN(ViewUpdatesTest)
#include "tst_view_updates.moc"
