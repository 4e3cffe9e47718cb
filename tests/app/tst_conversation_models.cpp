/*
 * Checks the conversation models, bubble texts, message actions and transfer details against a
 * real AppState that runs on fake LAN services and a hand-set clock. Most tests put messages
 * straight into the history, attach a model to the shared page parts, pick the contact, and then
 * read roles or count the model's signals. Later edits reach the models through the history's
 * change signal or the change bus, so many checks wait for the result. QtTest builds a fresh state
 * before every data row and takes it down after it, so nothing but the clock object is carried
 * between rows, and that is set anew.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/chats/bubble_texts.h"
#include "app/chats/conversation_list_model.h"
#include "app/chats/conversation_messages_model.h"
#include "app/chats/message_actions.h"
#include "app/chats/transfer_details_model.h"
#include "app/localization/app_texts.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/contacts/contact_book.h"
#include "state/contacts/contacts_data.h"
#include "state/history/message_history.h"
#include "support/fake_lan_services.h"
#include "support/test_metatypes.h"
#include "utils/clock.h"

namespace {

// Upper limit for the startup and shutdown waits. The QTRY macros return as soon as their
// condition holds, so a high value costs time only when something hangs.
constexpr int kWaitMs = 5000;
// Timestamps are counted in microseconds, so one second is 1,000,000 and "121 s ago" is now minus
// 121,000,000.
constexpr std::int64_t kSecond = 1000 * 1000;
// The message builders below put every message under this contact. A message meant for the other
// contact needs its contactId set afterwards, as conversationRows does.
const QString kPeer = QStringLiteral("peer-ada");
const QString kOther = QStringLiteral("peer-bob");

// Base of the other builders. Without a time the timestamp stays a default DateTime, so tests that
// depend on age, such as the recall ones, must set it themselves.
TransferMessage message(const QString& id, TransferKind kind, TransferDirection direction, TransferStatus status,
                        const DateTime& time = {}) {
    TransferMessage m;
    m.id = id;
    m.contactId = kPeer;
    m.kind = kind;
    m.direction = direction;
    m.status = status;
    m.timestamp = time;
    return m;
}

TransferMessage textMessage(const QString& id, const QString& text, TransferStatus status = TransferStatus::sent) {
    TransferMessage m = message(id, TransferKind::text, TransferDirection::outgoing, status);
    m.text = text;
    return m;
}

// Leaving out the done count means no known progress, which is not the same as 0 bytes done. With
// 1000 bytes and 500 done the bubble reads "50%".
TransferMessage fileMessage(const QString& id, TransferStatus status, std::int64_t bytes = 4096,
                            std::optional<std::int64_t> done = std::nullopt) {
    TransferMessage m = message(id, TransferKind::file, TransferDirection::outgoing, status);
    m.fileName = QStringLiteral("report.pdf");
    m.bytes = bytes;
    m.transferredBytes = done;
    return m;
}

// Names run from p0.png up to one below the count, so pictures(4) ends with p3.png, which the
// image role test looks for.
QList<TransferAttachment> pictures(int count) {
    QList<TransferAttachment> out;
    for (int i = 0; i < count; ++i) {
        out.append(TransferAttachment{QStringLiteral("p%1.png").arg(i), 10, {}, {}});
    }
    return out;
}

} // namespace

// The conversation models over a state on fake LAN services: rows that change in place, the
// titles and status lines, the menu's entries and the recall's second check, pause and resume,
// the conversation rows and the transfer details.
class ConversationModelsTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The state is handed services taken from this object, so it has to be built before the state
    // and outlive it.
    std::unique_ptr<FakeLanServices> m_fakes;
    // Held by value and given to the state by pointer. It lives through all tests, so init sets
    // the time again; otherwise the 30 s that one test advances would carry over into the next.
    ManualClock m_clock;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<AppTexts> m_texts;
    std::unique_ptr<ToastHost> m_toasts;
    std::unique_ptr<ConfirmationDialog> m_confirm;

    // Hands out plain pointers and passes no ownership. They hold only between init and cleanup,
    // so a model attached to them must not be used after cleanup. The two slots given as nullptr
    // are parts these tests do without.
    DesktopPageContext::Parts parts() {
        return {m_state.get(), m_texts.get(), nullptr, m_toasts.get(), m_confirm.get(), nullptr};
    }

    // Replaces the contact's whole list in memory and announces it, without going through a
    // transfer service. Models that are already attached may catch up later, so callers wait with
    // QTRY before they read the outcome. An empty list removes the messages but leaves the
    // conversation's id in place.
    void setMessages(const QString& contact, const QList<TransferMessage>& list) {
        HistoryData& data = m_state->history().data();
        data.messages[contact] = list;
        // Tests call this several times for one contact; without the check its id would be listed
        // once per call.
        if (!data.conversationIds.contains(contact)) {
            data.conversationIds.append(contact);
        }
        emit m_state->history().changed();
    }

    // A hidden toast counts as empty, so a wait for a message cannot be met by text left over from
    // a toast that is no longer shown.
    QString toastText() const { return m_toasts->isVisible() ? m_toasts->text() : QString(); }

private slots:
    // QtTest calls this before every test function and every data row, so each starts with an
    // empty folder, new fakes and a state that has finished starting up.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_fakes = std::make_unique<FakeLanServices>();
        // A fixed time in microseconds, 1,700,000,000 seconds after the epoch. Ages in the tests
        // are exact because time moves only when a test moves it.
        m_clock.setWallMicros(1'700'000'000'000'000);
        AppState::Options options;
        options.dataFolder = m_dir->filePath(QStringLiteral("Parlio"));
        // Must come after the fakes are made, as the services are taken from them.
        options.services = m_fakes->services();
        options.clock = &m_clock;
        options.storageRefreshDelayMs = 1;
        options.deviceLabel = []() { return QStringLiteral("Windows-00000042"); };
        // Both hooks do nothing, so no connection is started or checked behind a test's back.
        // conversationRows relies on this: the connect call it finds in the log has to come from
        // opening the conversation.
        options.autoConnectConversationPeers = []() {};
        options.verifyDesktopConnections = []() {};
        options.observeApplicationState = false;
        m_state = std::make_unique<AppState>(std::move(options));
        // The spy has to exist before the first frame is reported, or a signal sent during that
        // call would be missed and the wait below would run out.
        QSignalSpy started(m_state.get(), &AppState::startupFinished);
        m_state->firstFrameDrawn();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, kWaitMs);
        m_texts = std::make_unique<AppTexts>();
        // The expected strings in the data tables are written in English, so the language is fixed
        // and not taken from the machine.
        m_texts->setLanguageCode(QStringLiteral("en"));
        m_toasts = std::make_unique<ToastHost>();
        m_confirm = std::make_unique<ConfirmationDialog>();
    }

    void cleanup() {
        // Steps still on their way (saves after a deletion) end before the state goes.
        QTRY_VERIFY_WITH_TIMEOUT(m_state->history().writesIdle(), kWaitMs);
        // Waits on the state's own count of steps as well as the history's writes. Both waits need
        // the state, the fakes and the folder to be alive, so they come before any reset.
        QTRY_COMPARE_WITH_TIMEOUT(m_state->pendingSteps(), 0L, kWaitMs);
        // Takes things down in the reverse order of init: what was built last goes first, and the
        // fakes go last because the state uses their services. The temporary folder stays until
        // the next init replaces it or the test object ends.
        m_confirm.reset();
        m_toasts.reset();
        m_texts.reset();
        m_state.reset();
        m_fakes.reset();
    }

    // The rule behind the rows: a text bubble uses its text as title and has a status line only
    // when it failed, while the other kinds read "kind · status". A title falls back from the file
    // name to "Untitled", and a group of images is named by its number.
    void titleAndStatusLine_data() {
        QTest::addColumn<TransferMessage>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("statusLine");
        const auto in = TransferDirection::incoming;
        QTest::newRow("text sent: no status line") << textMessage("t", "Hello") << "Hello"
                                                   << "";
        QTest::newRow("text failed: the word alone") << textMessage("t", "Hello", TransferStatus::failed) << "Hello"
                                                     << "Failed";
        QTest::newRow("blank text") << textMessage("t", "") << ""
                                    << "";
        // Clipboard content has no file name to fall back on, so an item without text gets a fixed
        // title instead of an empty one.
        TransferMessage clip = message("c", TransferKind::clipboard, in, TransferStatus::received);
        QTest::newRow("clipboard without text") << clip << "Clipboard content"
                                                << "Clipboard · Received";
        QTest::newRow("file") << fileMessage("f", TransferStatus::sending) << "report.pdf"
                              << "File · Sending";
        TransferMessage unnamed = message("u", TransferKind::audio, in, TransferStatus::received);
        QTest::newRow("no file name") << unnamed << "Untitled"
                                      << "Audio · Received";
        // For an outgoing file the wording names the recipient as the one who declined, where
        // other statuses use a plain word.
        TransferMessage rejected = fileMessage("r", TransferStatus::rejected);
        QTest::newRow("outgoing rejected") << rejected << "report.pdf"
                                           << "File · Declined by recipient";
        TransferMessage single = message("i1", TransferKind::image, in, TransferStatus::received);
        single.fileName = QStringLiteral("photo.jpg");
        single.attachments = pictures(1);
        QTest::newRow("one image: its name") << single << "photo.jpg"
                                             << "Image · Received";
        // Copied from the single image, so it still carries the name photo.jpg. The expected "5
        // Images" shows that the count wins over the name once there is more than one attachment.
        TransferMessage group = single;
        group.attachments = pictures(5);
        QTest::newRow("image group") << group << "5 Images"
                                     << "Image · Received";
    }

    void titleAndStatusLine() {
        QFETCH(TransferMessage, message);
        QFETCH(QString, title);
        QFETCH(QString, statusLine);
        // Both functions work from the texts and the message alone, so nothing is put into the
        // history here.
        QCOMPARE(BubbleTexts::title(*m_texts, message), title);
        QCOMPARE(BubbleTexts::statusLine(*m_texts, message), statusLine);
    }

    // The fraction becomes a whole percentage, rounded half up and held between 0 and 100. So
    // 0.125 is 12.5 and gives 13%, 0.1249 is 12.49 and gives 12%, and 1.7 would be 170 but stops
    // at 100%. The value 0.125 is exact in binary, which makes it a true test of the half.
    void percentText_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::newRow("a half goes up") << 0.125 << "13%";
        QTest::newRow("below a half") << 0.1249 << "12%";
        QTest::newRow("nothing") << 0.0 << "0%";
        QTest::newRow("past the end") << 1.7 << "100%";
        QTest::newRow("negative") << -0.2 << "0%";
    }

    void percentText() {
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QCOMPARE(BubbleTexts::percentText(fraction), text);
    }

    // The place of an incoming file: "saved to" the label once it is there, the label alone (already
    // a sentence) while it waits for the user's answer, nothing when it failed.
    void savedLine_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<TransferStatus>("status");
        // The table names the form of the line and not its words, because the label comes from the
        // state and differs by language. The test builds the expected words from this form.
        QTest::addColumn<QString>("shape"); // "label", "savedTo" or "none"
        for (const char* language : {"en", "zh-Hans"}) {
            const QString code = QString::fromLatin1(language);
            QTest::addRow("%s pending", language) << code << TransferStatus::pending << "label";
            QTest::addRow("%s received", language) << code << TransferStatus::received << "savedTo";
            QTest::addRow("%s failed", language) << code << TransferStatus::failed << "none";
        }
    }

    void savedLine() {
        QFETCH(QString, language);
        QFETCH(TransferStatus, status);
        QFETCH(QString, shape);
        // The label comes from the state and the "saved to" wording from the texts, and each has
        // its own language setting. Changing only one would mix two languages in a line.
        m_state->setLanguage(language);
        m_texts->setLanguageCode(language);
        TransferMessage incoming = message("in", TransferKind::file, TransferDirection::incoming, status);
        incoming.fileName = QStringLiteral("report.pdf");
        setMessages(kPeer, {incoming});
        const QString label = m_state->savedLocationLabelFor(incoming);
        // With an empty label the "label" and "none" cases would expect the same empty string, and
        // the test could no longer tell them apart.
        QVERIFY(!label.isEmpty());
        const QString expected = shape == "label" ? label : (shape == "savedTo" ? m_texts->savedTo(label) : QString());
        // The label is passed in as a function, so the text helper needs no access to the state.
        // The model has to arrive at the same line from its attached parts.
        const auto labelFor = [this](const TransferMessage& m) { return m_state->savedLocationLabelFor(m); };
        QCOMPARE(BubbleTexts::savedLine(*m_texts, incoming, labelFor), expected);
        // The bubble shows the same words.
        ConversationMessagesModel model;
        model.attach(parts());
        model.setContactId(kPeer);
        QCOMPARE(model.count(), 1);
        QCOMPARE(model.data(model.index(0), ConversationMessagesModel::SavedLineRole).toString(), expected);
        // Wrapping an empty label leaves just the "saved to" words. A pending file's line must not
        // begin with them, since nothing has been saved yet.
        if (shape == "label") {
            QVERIFY(!expected.startsWith(m_texts->savedTo(QString()).trimmed()));
        }
    }

    // A tick changes its one row, a new message inserts one row at the end, a deletion removes one.
    void messageRowsChangeInPlace() {
        setMessages(kPeer, {textMessage("a", "one"), fileMessage("b", TransferStatus::sending, 1000, 100),
                            textMessage("c", "three")});
        ConversationMessagesModel model;
        model.attach(parts());
        model.setContactId(kPeer);
        QCOMPARE(model.count(), 3);
        // The spies are made after the first fill, so their counts cover only the edits that
        // follow and not the loading of the three rows.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy appended(&model, &ConversationMessagesModel::appended);

        // Only "b" differs, with 500 of 1000 bytes done instead of 100. The whole list is handed
        // over again, yet the model has to report one change whose first and last row are both 1.
        setMessages(kPeer, {textMessage("a", "one"), fileMessage("b", TransferStatus::sending, 1000, 500),
                            textMessage("c", "three")});
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
        QCOMPARE(model.data(model.index(1), ConversationMessagesModel::PercentTextRole).toString(), "50%");

        setMessages(kPeer, {textMessage("a", "one"), fileMessage("b", TransferStatus::sending, 1000, 500),
                            textMessage("c", "three"), textMessage("d", "four")});
        QTRY_COMPARE(inserted.count(), 1);
        // Arguments 1 and 2 of rowsInserted are the first and last new row. Both are 3, so "d"
        // came in as a single row after rows 0 to 2.
        QCOMPARE(inserted.at(0).at(1).toInt(), 3);
        QCOMPARE(inserted.at(0).at(2).toInt(), 3);
        QCOMPARE(appended.count(), 1);

        // Takes out "b", which sits at row 1 between two rows that stay. The model has to find the
        // gap and not treat the later rows as changed.
        setMessages(kPeer, {textMessage("a", "one"), textMessage("c", "three"), textMessage("d", "four")});
        QTRY_COMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(model.count(), 3);
        QCOMPARE(appended.count(), 1); // a deletion does not scroll
        // A reset would make a view drop its scroll position and delegates, so none may occur in
        // the whole sequence. The one dataChanged is still the progress tick, which shows that
        // inserting and removing did not touch other rows.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 1);
    }

    // Newest first for a list drawn bottom up: a new message is row 0 and still counts as appended.
    void reversedRowsPutTheNewestFirst() {
        setMessages(kPeer, {textMessage("a", "one"), textMessage("b", "two"), textMessage("c", "three")});
        ConversationMessagesModel model;
        model.setReversed(true);
        model.attach(parts());
        model.setContactId(kPeer);
        // Reads the ids by row, so the result is the order a view would draw and not the order in
        // which the history stores them.
        const auto ids = [&model]() {
            QStringList out;
            for (int row = 0; row < model.count(); ++row) {
                out.append(model.messageAt(row).id);
            }
            return out;
        };
        QCOMPARE(ids(), (QStringList{"c", "b", "a"}));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy appended(&model, &ConversationMessagesModel::appended);
        setMessages(kPeer, {textMessage("a", "one"), textMessage("b", "two"), textMessage("c", "three"),
                            textMessage("d", "four")});
        QTRY_COMPARE(inserted.count(), 1);
        // In the normal order the new message would be row 3; reversed it is row 0, and the rows
        // of the older ones move up by one.
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(appended.count(), 1);
        QCOMPARE(model.indexOf("d"), 0);
        // Drops "a", the oldest message, which is the last row in this order.
        setMessages(kPeer, {textMessage("b", "two"), textMessage("c", "three"), textMessage("d", "four")});
        QTRY_COMPARE(model.count(), 3);
        QCOMPARE(appended.count(), 1); // a deletion does not scroll
        QCOMPARE(reset.count(), 0);
        // Switches the order on a model that is already filled; the rows must follow without
        // attaching again. The reset count is checked before this line, so the test says nothing
        // about whether the switch itself resets the model.
        model.setReversed(false);
        QCOMPARE(ids(), (QStringList{"b", "c", "d"}));
    }

    // What the phone's bubbles read besides the shared roles.
    // A long conversation's rows share the history's chunks: taking it copies no message, and an
    // edit in the middle is found without a pass over it and reported as that one row, in both orders.
    // Marked by id too: an edit near the oldest end or of an id the list never held is found
    // without a walk over the whole list by id.
    void longConversationRowsShareTheHistory_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("byId");
        // Both orders run each edit. First come seven edits announced for the whole conversation,
        // then six announced by message id. "none" and "replace" have no single id to name, so
        // they appear only in the first group, and "stranger" only in the second.
        for (const bool reversed : {false, true}) {
            for (const char* edit : {"none", "append", "remove", "change", "replace", "removeOld", "changeOld"}) {
                QTest::addRow("%s%s", edit, reversed ? " reversed" : "")
                    << QString::fromLatin1(edit) << reversed << false;
            }
            for (const char* edit : {"append", "remove", "change", "removeOld", "changeOld", "stranger"}) {
                QTest::addRow("%s by id%s", edit, reversed ? " reversed" : "")
                    << QString::fromLatin1(edit) << reversed << true;
            }
        }
    }

    void longConversationRowsShareTheHistory() {
        QFETCH(QString, edit);
        QFETCH(bool, reversed);
        QFETCH(bool, byId);
        // Three full chunks and a partial one of 10 messages, so the sharing check covers both
        // kinds. The middle index is one and a half chunks plus 5, well away from either end.
        constexpr qsizetype kMessages = 3 * MessageList::kChunkSize + 10;
        constexpr qsizetype kMiddle = kMessages / 2;
        constexpr qsizetype kOld = 5; // further from the newest end than any walk by id goes
        QList<TransferMessage> messages;
        for (qsizetype i = 0; i < kMessages; ++i) {
            messages.append(textMessage(QStringLiteral("m%1").arg(i), QStringLiteral("text %1").arg(i)));
        }
        setMessages(kPeer, messages);
        ConversationMessagesModel model;
        model.setReversed(reversed);
        model.attach(parts());
        model.setContactId(kPeer);
        // A reference into the history itself. Edits made through it send no signal, so the model
        // learns of them only from the mark on the change bus further down.
        MessageList& stored = *m_state->history().data().messages.find(kPeer);
        QCOMPARE(qsizetype{model.count()}, kMessages);
        // Every message in the model is counted as shared with the stored list, so taking over the
        // conversation made no copies.
        QCOMPARE(model.messages().messagesSharedWith(stored), kMessages);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Turns a place in the stored list into a row, using the list's size at the moment of the
        // call. In a list of 10, place 2 is row 2, or row 7 when reversed. It matters whether it
        // is called before or after an edit that changes the size.
        const auto rowOf = [&](qsizetype at) { return static_cast<int>(reversed ? stored.size() - 1 - at : at); };
        int expectedRow = -1;
        // Stays as it is when no branch below matches, as with "stranger". The bus is then told
        // about an id the list does not hold, and the model must report nothing.
        QString marked = QStringLiteral("never");
        const qsizetype at = edit.endsWith(QLatin1String("Old")) ? kOld : kMiddle;
        if (edit == QLatin1String("append")) {
            stored.append(textMessage(QStringLiteral("new"), QStringLiteral("new")));
            // Worked out after the append, when the size is kMessages + 1. The new row is then
            // kMessages in the normal order and 0 when reversed.
            expectedRow = rowOf(kMessages);
            marked = QStringLiteral("new");
        } else if (edit.startsWith(QLatin1String("remove"))) {
            // The row and the id have to be read before the removal. Afterwards this place holds
            // the next message and the list is one shorter, so both would be wrong.
            expectedRow = rowOf(at);
            marked = stored.at(at).id;
            stored.removeAt(at);
        } else if (edit.startsWith(QLatin1String("change"))) {
            // The size stays the same here, so the row and the id may be read after the edit.
            stored[at].text = QStringLiteral("changed");
            expectedRow = rowOf(at);
            marked = stored.at(at).id;
        } else if (edit == QLatin1String("replace")) {
            // Every message under another id, in chunks of its own, as a merge makes it: a new list.
            QList<TransferMessage> moved = messages;
            for (TransferMessage& m : moved) {
                m.contactId = kOther;
            }
            // No message is equal to its old self and no chunk is shared, so there is no small
            // difference to report. This is the one edit for which a model reset is expected.
            stored = MessageList(moved);
        }
        if (byId) {
            m_state->changeBus().markMessage(kPeer, marked); // as a store, a status or a removal says
        } else {
            m_state->changeBus().markConversation(kPeer); // a list replaced whole, as a deletion or a merge says
        }
        // Delivers the marks at once, which is why the checks below compare directly and do not
        // wait.
        m_state->changeBus().flush();
        QCOMPARE(qsizetype{model.count()}, stored.size());
        // After any edit the model shares everything with the stored list again, so it has taken
        // over the new list and not patched a copy of its own.
        QCOMPARE(model.messages().messagesSharedWith(stored), stored.size());
        // Each edit may cause one kind of signal, sent once. For "none" and "stranger" all four
        // counts have to be 0.
        QCOMPARE(inserted.count(), edit == QLatin1String("append") ? 1 : 0);
        QCOMPARE(removed.count(), edit.startsWith(QLatin1String("remove")) ? 1 : 0);
        QCOMPARE(changed.count(), edit.startsWith(QLatin1String("change")) ? 1 : 0);
        QCOMPARE(reset.count(), edit == QLatin1String("replace") ? 1 : 0);
        // Insertions and removals carry the same arguments, parent, first row and last row, so one
        // loop checks both. Equal first and last rows mean that a single row was reported.
        for (const QSignalSpy* spy : {&inserted, &removed}) {
            if (!spy->isEmpty()) {
                QCOMPARE(spy->at(0).at(1).toInt(), expectedRow);
                QCOMPARE(spy->at(0).at(2).toInt(), expectedRow);
            }
        }
        if (!changed.isEmpty()) {
            QCOMPARE(changed.at(0).at(0).toModelIndex().row(), expectedRow);
            QCOMPARE(model.data(model.index(expectedRow), ConversationMessagesModel::TitleRole)
                         .toString(),
                     QStringLiteral("changed"));
        }
        // Looks at the oldest and newest message and at both edited places. A model that announced
        // the right row but shifted its contents by one would fail here.
        for (const qsizetype place : {qsizetype{0}, kOld, kMiddle, stored.size() - 1}) {
            QCOMPARE(model.data(model.index(rowOf(place)), ConversationMessagesModel::MessageIdRole).toString(),
                     stored.at(place).id);
        }
    }

    void phoneBubbleRoles() {
        // 2,621,440 bytes is 2.5 times 1,048,576, which gives the "2.5 MB" expected below.
        TransferMessage failed = fileMessage("f", TransferStatus::failed, 2'621'440);
        failed.localPath = m_dir->filePath(QStringLiteral("gone.bin"));
        TransferMessage incoming =
            message("i", TransferKind::audio, TransferDirection::incoming, TransferStatus::received);
        incoming.fileName = QStringLiteral("song.mp3");
        // 3 GiB is 3072 MiB. The expected "3072.0 MB" shows that sizes are not carried on to a
        // larger unit.
        incoming.bytes = 3LL * 1024 * 1024 * 1024;
        TransferMessage group =
            message("g", TransferKind::image, TransferDirection::incoming, TransferStatus::received);
        group.attachments = pictures(4);
        setMessages(kPeer, {failed, incoming, group});
        ConversationMessagesModel model;
        model.attach(parts());
        model.setContactId(kPeer);
        // Finds the row by message id, so the checks do not depend on the order of the rows.
        const auto value = [&model](const char* id, int role) {
            return model.data(model.index(model.indexOf(QString::fromLatin1(id))), role);
        };
        QCOMPARE(value("f", ConversationMessagesModel::StatusLineWithSizeRole).toString(), "File · 2.5 MB · Failed");
        QCOMPARE(value("i", ConversationMessagesModel::StatusLineWithSizeRole).toString(),
                 "Audio · 3072.0 MB · Received");
        QCOMPARE(value("i", ConversationMessagesModel::StatusLineRole).toString(), "Audio · Received");
        QCOMPARE(value("f", ConversationMessagesModel::CanResendRole).toBool(), m_state->canResendMessage(failed));
        // The file at this path was never created, and the role is still true. The offer to resend
        // does not look for the file; a missing one comes to light when the resend is tried, as
        // resendOfAMissingFile shows.
        QVERIFY(value("f", ConversationMessagesModel::CanResendRole).toBool());
        QVERIFY(!value("i", ConversationMessagesModel::CanResendRole).toBool());
        const QVariantList images = value("g", ConversationMessagesModel::ImagesRole).toList();
        // This role lists all four pictures, unlike the tile roles, which stop at three. For a
        // message that is not an image the list is empty.
        QCOMPARE(images.size(), 4);
        QCOMPARE(images.at(3).toMap().value("name").toString(), "p3.png");
        QVERIFY(value("f", ConversationMessagesModel::ImagesRole).toList().isEmpty());
    }

    // The conversation's contact, and a viewing that its view never ended ends with the model.
    void contactAndViewingEndWithTheModel() {
        setMessages(kPeer, {textMessage("a", "one")});
        // Made on the heap so that the test can end the model's life halfway through and look at
        // the state afterwards.
        auto model = std::make_unique<ConversationMessagesModel>();
        QSignalSpy contactChanged(model.get(), &ConversationMessagesModel::contactChanged);
        model->attach(parts());
        model->setContactId(kPeer);
        QCOMPARE(model->contact().value("contactId").toString(), kPeer);
        QCOMPARE(model->contact().value("online").toBool(), false);
        // Attaching and choosing the contact may each send the signal, so only a lower limit is
        // set.
        QVERIFY(contactChanged.count() >= 1);
        model->select();
        QCOMPARE(m_state->selectedContactId().value_or(QString()), kPeer);
        // While the conversation is being viewed, an incoming item does not raise its unread
        // count.
        model->beginViewing(kPeer);
        m_state->contacts().countIncomingItem(kPeer);
        QCOMPARE(m_state->unreadCountFor(kPeer), 0);
        // Destroys the model without ending the viewing first. If the state still took the
        // conversation as viewed, the next item would go uncounted. The count is then 1 and not 2,
        // so the item that came during the viewing is not added later.
        model.reset();
        m_state->contacts().countIncomingItem(kPeer);
        QCOMPARE(m_state->unreadCountFor(kPeer), 1);
    }

    // A failed resend says the file has gone; the message stays.
    void resendOfAMissingFile() {
        TransferMessage failed = fileMessage("f", TransferStatus::failed);
        failed.localPath = m_dir->filePath(QStringLiteral("gone.bin"));
        setMessages(kPeer, {failed});
        MessageActions actions;
        actions.attach(parts());
        // The message can be resent by its status, but its path leads to no file, so the attempt
        // ends in a toast. The toast is waited for because the answer may come after the call
        // returns.
        actions.resend(kPeer, "f");
        QTRY_COMPARE(toastText(), m_texts->t("sourceFileMissing"));
        QVERIFY(m_state->history().messageFor(kPeer, "f"));
    }

    // No row allows both actions. Sending can only pause, paused and failed can only resume, and
    // sent allows neither. The resume text is "Retry" for a failed transfer and "Resume" for the
    // others, even where no resume is possible.
    void pauseAndResumeNeverTogether_data() {
        QTest::addColumn<TransferMessage>("message");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QString>("resumeText");
        constexpr std::int64_t big = 4'000'000; // sent in chunks, so it can pause
        QTest::newRow("sending") << fileMessage("s", TransferStatus::sending, big, 10) << true << false << "Resume";
        QTest::newRow("paused") << fileMessage("p", TransferStatus::paused, big, 10) << false << true << "Resume";
        QTest::newRow("failed") << fileMessage("f", TransferStatus::failed, big, 10) << false << true << "Retry";
        QTest::newRow("sent") << fileMessage("d", TransferStatus::sent, big, big) << false << false << "Resume";
    }

    void pauseAndResumeNeverTogether() {
        QFETCH(TransferMessage, message);
        QFETCH(bool, pause);
        QFETCH(bool, resume);
        QFETCH(QString, resumeText);
        setMessages(kPeer, {message});
        ConversationMessagesModel model;
        model.attach(parts());
        model.setContactId(kPeer);
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, ConversationMessagesModel::CanPauseRole).toBool(), pause);
        QCOMPARE(model.data(row, ConversationMessagesModel::CanResumeRole).toBool(), resume);
        QCOMPARE(model.data(row, ConversationMessagesModel::ResumeTextRole).toString(), resumeText);
    }

    // A single image uses no tiles. Two or three get one each, and from four on there are three
    // tiles while the rest are counted as hidden: 10 entries give 3 tiles and 10 - 3 = 7 hidden.
    void imageTiles_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("hidden");
        QTest::newRow("one") << 1 << 0 << 0;
        QTest::newRow("two") << 2 << 2 << 0;
        QTest::newRow("three") << 3 << 3 << 0;
        QTest::newRow("four") << 4 << 3 << 1;
        QTest::newRow("ten") << 10 << 3 << 7;
    }

    void imageTiles() {
        QFETCH(int, entries);
        QFETCH(int, tiles);
        QFETCH(int, hidden);
        TransferMessage group =
            message("g", TransferKind::image, TransferDirection::incoming, TransferStatus::received);
        group.attachments = pictures(entries);
        setMessages(kPeer, {group});
        ConversationMessagesModel model;
        model.attach(parts());
        model.setContactId(kPeer);
        QCOMPARE(model.data(model.index(0), ConversationMessagesModel::TileCountRole).toInt(), tiles);
        QCOMPARE(model.data(model.index(0), ConversationMessagesModel::HiddenCountRole).toInt(), hidden);
        // There are as many sources as tiles, so hidden pictures have no source in this list.
        QCOMPARE(model.data(model.index(0), ConversationMessagesModel::TileSourcesRole).toStringList().size(), tiles);
    }

    void menuEntriesFollowThePermissions_data() {
        QTest::addColumn<TransferMessage>("message");
        QTest::addColumn<QStringList>("entries");
        const DateTime now = DateTime::nowLocal(m_clock);
        // One second past the 120 s in which a sent file can be recalled. The "121 s ago" row has
        // the same message as the fresh one except for this time, so the missing entry is down to
        // age alone.
        const DateTime old = DateTime::fromMicros(now.micros - 121 * kSecond);
        QTest::newRow("text sent") << textMessage("t", "Hi") << QStringList{"copy", "delete"};
        // Spaces alone are not worth copying, and a message still being sent cannot be deleted, so
        // the menu has no entries at all.
        QTest::newRow("blank text sending") << textMessage("t", "  ", TransferStatus::sending) << QStringList{};
        TransferMessage fresh = fileMessage("f", TransferStatus::sent);
        fresh.timestamp = now;
        QTest::newRow("file just sent") << fresh << QStringList{"recall", "delete"};
        TransferMessage stale = fresh;
        stale.timestamp = old;
        QTest::newRow("file sent 121 s ago") << stale << QStringList{"delete"};
        QTest::newRow("file sending") << fileMessage("s", TransferStatus::sending) << QStringList{};
        // As fresh as the recallable file above, but incoming, so recall is not offered.
        TransferMessage incoming =
            message("i", TransferKind::file, TransferDirection::incoming, TransferStatus::received, now);
        QTest::newRow("incoming file") << incoming << QStringList{"delete"};
    }

    void menuEntriesFollowThePermissions() {
        QFETCH(TransferMessage, message);
        QFETCH(QStringList, entries);
        QCOMPARE(MessageActions::menuEntries(*m_state, message), entries);
        setMessages(kPeer, {message});
        ConversationMessagesModel model;
        model.attach(parts());
        model.setContactId(kPeer);
        // The role that tells a bubble whether it has a menu must agree with the list of entries,
        // or a menu could open with nothing in it.
        QCOMPARE(model.data(model.index(0), ConversationMessagesModel::HasActionsRole).toBool(), !entries.isEmpty());
    }

    // The menu was opened inside the 120 s; recall chosen after they passed asks nothing.
    void recallChosenTooLateIsExpired() {
        TransferMessage sent = fileMessage("f", TransferStatus::sent);
        // The file is 100 s old when the menu opens, so recall is still offered. The clock then
        // moves on by 30 s, which makes it 130 s and puts it past the limit of 120 s.
        sent.timestamp = DateTime::fromMicros(DateTime::nowLocal(m_clock).micros - 100 * kSecond);
        setMessages(kPeer, {sent});
        MessageActions actions;
        actions.attach(parts());
        QCOMPARE(actions.openMenu(kPeer, "f"), (QStringList{"recall", "delete"}));
        m_clock.advanceMillis(30 * 1000);
        // The choice carries no message id and acts on the message the menu was opened for, so
        // openMenu has to come first. The age is checked again here, not taken from the time of
        // opening.
        actions.choose(QStringLiteral("recall"));
        QCOMPARE(toastText(), m_texts->t("recallExpired"));
        QVERIFY(!m_confirm->isOpen());
        QVERIFY(m_state->history().messageFor(kPeer, "f"));
    }

    void recallInTimeAsksThenRecalls() {
        TransferMessage sent = fileMessage("f", TransferStatus::sent);
        sent.timestamp = DateTime::nowLocal(m_clock);
        setMessages(kPeer, {sent});
        MessageActions actions;
        actions.attach(parts());
        QCOMPARE(actions.openMenu(kPeer, "f").first(), "recall");
        actions.choose(QStringLiteral("recall"));
        // Choosing recall only opens the question. The message is recalled once the dialog is
        // answered with yes.
        QVERIFY(m_confirm->isOpen());
        QCOMPARE(m_confirm->title(), m_texts->t("recall"));
        m_confirm->answer(true);
        // The toast is waited for, and only then is the message looked up, because the recall may
        // finish after the answer returns.
        QTRY_COMPARE(toastText(), m_texts->t("recallSuccess"));
        QVERIFY(!m_state->history().messageFor(kPeer, "f"));
    }

    // A confirmed deletion runs on the message even when the actions' view has gone.
    void deletionRunsAfterTheViewWent() {
        setMessages(kPeer, {textMessage("a", "one"), textMessage("b", "two")});
        auto actions = std::make_unique<MessageActions>();
        actions->attach(parts());
        QVERIFY(actions->openMenu(kPeer, "a").contains("delete"));
        actions->choose(QStringLiteral("delete"));
        QVERIFY(m_confirm->isOpen());
        // The actions object goes while the question is still open. The dialog belongs to the
        // fixture and stays, so the answer has to carry all it needs and must not reach back into
        // the deleted object.
        actions.reset();
        m_confirm->answer(true);
        QTRY_VERIFY(!m_state->history().messageFor(kPeer, "a"));
        // The neighbouring message must survive, which shows that the deletion kept to the message
        // the menu was opened for.
        QVERIFY(m_state->history().messageFor(kPeer, "b"));
    }

    void cancelAsksFirst() {
        setMessages(kPeer, {fileMessage("f", TransferStatus::paused, 1000, 10)});
        MessageActions actions;
        actions.attach(parts());
        actions.cancel(kPeer, "f");
        QVERIFY(m_confirm->isOpen());
        m_confirm->answer(false);
        // Lets queued events run once, so that a cancel started in spite of the "no" would have a
        // chance to show in the status below.
        QTest::qWait(0);
        QCOMPARE(m_state->history().messageFor(kPeer, "f")->status, TransferStatus::paused);
    }

    // A tap starts a connection only where there is none and none is under way. While connecting
    // or connected it leaves the link alone, so repeated taps do not start a second attempt.
    void tapConnectsOnlyFromDisconnectedOrFailed_data() {
        QTest::addColumn<PeerLinkState>("state");
        QTest::addColumn<bool>("connects");
        QTest::newRow("disconnected") << PeerLinkState::disconnected << true;
        QTest::newRow("connecting") << PeerLinkState::connecting << false;
        QTest::newRow("connected") << PeerLinkState::connected << false;
        QTest::newRow("failed") << PeerLinkState::failed << true;
    }

    void tapConnectsOnlyFromDisconnectedOrFailed() {
        QFETCH(PeerLinkState, state);
        QFETCH(bool, connects);
        QCOMPARE(ConversationListModel::tapConnects(state), connects);
    }

    // Rows in the state's order, the shown contact, unread counts and the tap.
    void conversationRows() {
        DiscoveredPeer peer;
        peer.id = kPeer;
        // Both ids match the contact of the messages, so the discovered device and the
        // conversation are one contact.
        peer.stableDeviceId = kPeer;
        peer.name = QStringLiteral("Ada");
        peer.deviceName = QStringLiteral("Ada's PC");
        peer.address = QStringLiteral("127.0.0.2");
        peer.lastSeen = DateTime::nowLocal(m_clock);
        m_fakes->discovery->peers().emitEvent({peer});
        TransferMessage older = textMessage("a", "old news");
        // One hour old, while the other contact's message is from now. This contact was added
        // first, so finding the other one in row 0 shows that the newest message decides the
        // order.
        older.timestamp = DateTime::fromMicros(DateTime::nowLocal(m_clock).micros - 3600 * kSecond);
        setMessages(kPeer, {older});
        TransferMessage newer = textMessage("b", "fresh");
        newer.contactId = kOther;
        newer.timestamp = DateTime::nowLocal(m_clock);
        setMessages(kOther, {newer});

        ConversationListModel list;
        list.attach(parts(), &m_clock);
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.data(list.index(0), ConversationListModel::ContactIdRole).toString(), kOther);
        QCOMPARE(list.shownContactId(), kOther); // nothing selected: the most recent one
        // The "Me: " in front marks an outgoing message in the preview.
        QCOMPARE(list.data(list.index(1), ConversationListModel::PreviewRole).toString(), "Me: old news");
        QCOMPARE(list.data(list.index(1), ConversationListModel::TrustedRole).toBool(), false);
        QCOMPARE(list.data(list.index(1), ConversationListModel::LinkTextRole).toString(), m_texts->t("notConnected"));
        // The text names what the action would do next and not the present setting. For an
        // untrusted contact it offers automatic receiving, and after the toggle below it offers
        // asking first.
        QCOMPARE(list.trustActionText(kPeer), m_texts->t("autoReceive"));

        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        list.openConversation(kPeer);
        QCOMPARE(list.shownContactId(), kPeer);
        QVERIFY(list.data(list.index(list.indexOf(kPeer)), ConversationListModel::SelectedRole).toBool());
        // The contact was not connected, so opening the conversation also starts a link. The fake
        // services write down their calls, and the entry is waited for because it may come later.
        QTRY_VERIFY(m_fakes->log.calls.contains(QStringLiteral("link.connect:") + kPeer));

        list.toggleTrust(kPeer);
        QTRY_COMPARE(list.trustActionText(kPeer), m_texts->t("confirmReceive"));

        list.deleteConversation(kOther);
        QVERIFY(m_confirm->isOpen());
        m_confirm->answer(false);
        // Gives a deletion that should not happen some time to show itself before the rows are
        // counted.
        QTest::qWait(10);
        QCOMPARE(list.count(), 2);
        list.deleteConversation(kOther);
        m_confirm->answer(true);
        QTRY_COMPARE(list.count(), 1);
        // Opening, trusting and deleting all went through row changes, so a view of the list keeps
        // its place.
        QCOMPARE(reset.count(), 0);
    }

    // Every summary has done, failed and total parts, and a cancelled file counts as failed. A
    // message without file records counts as one file, judged by its own status.
    void detailsSummary_data() {
        QTest::addColumn<TransferMessage>("message");
        QTest::addColumn<QString>("summary");
        QTest::newRow("single file sent") << fileMessage("f", TransferStatus::sent) << "1 done · 0 failed · 1 file";
        QTest::newRow("single file sending")
            << fileMessage("f", TransferStatus::sending) << "0 done · 0 failed · 1 file";
        QTest::newRow("single file cancelled")
            << fileMessage("f", TransferStatus::cancelled) << "0 done · 1 failed · 1 file";
        // The message itself has failed, but the summary goes by its file records: three
        // completed, one failed and one cancelled give 3 done and 1 + 1 = 2 failed, out of 5.
        TransferMessage folder = fileMessage("z", TransferStatus::failed);
        folder.kind = TransferKind::folderZip;
        using S = TransferFileStatus;
        for (const auto& [name, status] : std::initializer_list<std::pair<const char*, S>>{{"a", S::completed},
                                                                                           {"b", S::completed},
                                                                                           {"c", S::completed},
                                                                                           {"d", S::failed},
                                                                                           {"e", S::cancelled}}) {
            folder.folderFiles.append(TransferFileRecord{QString::fromLatin1(name), 1280, status});
        }
        QTest::newRow("folder 3 + 1 + 1 of 5") << folder << "3 done · 2 failed · 5 files";
    }

    void detailsSummary() {
        QFETCH(TransferMessage, message);
        QFETCH(QString, summary);
        setMessages(kPeer, {message});
        TransferDetailsModel details;
        details.attach(parts());
        details.setContactId(kPeer);
        details.setMessageId(message.id);
        QVERIFY(details.found());
        QCOMPARE(details.summary(), summary);
        QCOMPARE(details.hasFolderFiles(), !message.folderFiles.isEmpty());
        if (details.hasFolderFiles()) {
            TransferDetailsFiles* files = details.files();
            // Each record has 1280 bytes, which is 1.25 KB and is shown as 1.3.
            QCOMPARE(files->data(files->index(0), TransferDetailsFiles::SizeTextRole).toString(), "1.3 KB");
            // Row 4 is the cancelled file. Its own label still says cancelled, although the
            // summary adds it to the failed ones.
            QCOMPARE(files->data(files->index(4), TransferDetailsFiles::StatusLabelRole).toString(),
                     m_texts->t("fileStatusCancelled"));
        }
    }

    // Sizes are divided by 1024 and shown with one decimal, and MB starts at exactly 1,048,576
    // bytes. One byte less is 1023.999 KB, which is rounded to "1024.0 KB" because the unit is
    // chosen before the rounding. 500 bytes is 0.488 and gives 0.5.
    void singleSizeText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0.0 KB";
        QTest::newRow("500 B") << qint64(500) << "0.5 KB";
        QTest::newRow("1280 B") << qint64(1280) << "1.3 KB";
        QTest::newRow("last KB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("3 GiB") << qint64(3) * 1024 * 1024 * 1024 << "3072.0 MB";
    }

    void singleSizeText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TransferDetailsModel::singleSizeText(bytes), text);
    }

    // The sheet follows the transfer, shows the diagnostics switch, and closes when it is gone.
    void detailsFollowTheMessage() {
        setMessages(kPeer, {fileMessage("f", TransferStatus::sending, 1000, 10)});
        TransferDetailsModel details;
        details.attach(parts());
        details.setContactId(kPeer);
        details.setMessageId(QStringLiteral("f"));
        QCOMPARE(details.singleStatusLabel(), m_texts->t("fileStatusTransferring"));
        QVERIFY(!details.diagnosticsShown());
        QSignalSpy closed(&details, &TransferDetailsModel::closed);

        // The same id with a new status. The model holds on to the message by contact and id, so
        // it follows the replaced list without being set again.
        setMessages(kPeer, {fileMessage("f", TransferStatus::sent, 1000, 1000)});
        QTRY_COMPARE(details.singleStatusLabel(), m_texts->t("fileStatusCompleted"));
        QCOMPARE(details.summary(), "1 done · 0 failed · 1 file");
        m_state->setTransferDiagnosticsEnabled(true);
        QTRY_VERIFY(details.diagnosticsShown());
        m_state->setTransferDiagnosticsEnabled(false);
        QTRY_VERIFY(!details.diagnosticsShown());

        // Emptying the list takes the message away. The model has to ask for closing exactly once
        // and then report that it no longer finds its message.
        setMessages(kPeer, {});
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!details.found());
    }
};

// The Q_OBJECT class is declared in this source file and not in a header, so its moc file has to
// be included here, after the class.
QTEST_MAIN(ConversationModelsTest)
#include "tst_conversation_models.moc"
