#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "engine/binary_messenger.h"
#include "host_channels/fake_host_channel.h"
#include "services/host_channels/file_actions_service.h"
#include "services/web_transfer/web_transfer_names.h"
#include "state/files/file_launcher.h"
#include "state/history/history_data.h"
#include "state/history/message_history.h"
#include "state/transfers/received_files.h"
#include "state/web/web_transfer_glue.h"
#include "support/test_files.h"

namespace {

// The session as the glue drives it: a phase to set and a log of what it was told.
class FakeSession final : public WebTransferPort {
public:
    WebTransferSessionPhase currentPhase = WebTransferSessionPhase::inactive;
    QStringList log;

    // The listener is never called: the tests hand their uploads to the glue directly.
    Subscription subscribeEvents(std::function<void(const WebTransferNotice&)>) override { return {}; }
    void dispose() override {}
    // Succeeds every time and goes straight to authorized, with no join to wait for.
    bool start(const QString& dataFolder) override {
        log.append(QStringLiteral("start ") + dataFolder);
        currentPhase = WebTransferSessionPhase::authorized;
        return true;
    }
    void stop() override { currentPhase = WebTransferSessionPhase::inactive; }
    // There is a token exactly while the phase is not inactive, so stopping also takes the short
    // code away.
    std::optional<QString> token() const override {
        return currentPhase == WebTransferSessionPhase::inactive ? std::nullopt : std::optional<QString>("ABC123");
    }
    WebTransferSessionPhase phase() const override { return currentPhase; }
    // Tests compare whole log lines, so the order of path, name and size is part of what they
    // check.
    void addSharedFile(const QString& path, const QString& name, qint64 bytes) override {
        log.append(QStringLiteral("share %1 %2 %3").arg(path, name).arg(bytes));
    }
    void updateReceivedFileLocation(const QString& id, const QString& path, qint64 bytes) override {
        log.append(QStringLiteral("moved %1 %2 %3").arg(id, path).arg(bytes));
    }
};

// Gives an empty string when the path is not text, so a comparison with a real path fails instead
// of dereferencing null.
QString pathOf(const StandardCodec::MethodCall& call) {
    const auto* text = call.arguments[std::string("path")].getIf<std::string>();
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

class TestWebTransferGlue final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void uniqueNames_data();
    void uniqueNames();
    void longNamesStayNamesWhenCounted_data();
    void longNamesStayNamesWhenCounted();
    void aLongNameUploadedTwiceIsKeptTwice();
    void uploadBecomesReceivedMessage();
    void uploadThatCannotMoveStaysWhereItIs();
    void failedCopyLeavesNoPartialFile();
    void startPickAndJoin();
    void openAndRevealUploads_data();
    void openAndRevealUploads();

private:
    WebTransferGlue::Options options();
    QString receive() const { return m_dir->filePath(QStringLiteral("Downloads/Parlio/Files")); }
    QString incoming() const { return m_dir->filePath(QStringLiteral("data/.web_transfer/incoming")); }

    // One test object serves all tests, so these are held by pointer: init replaces them and
    // cleanup drops them in a chosen order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MessageHistory> m_history;
    // The glue keeps the address of this member; init assigns a fresh value to it and the address
    // stays the same.
    FakeSession m_session;
    int m_notified = 0;
    int m_refreshed = 0;
    int m_picks = 0;
    // The answer of the file picker; an empty list stands for a cancelled pick.
    QList<SelectedTransferFile> m_picked;
};

// Qt Test calls this before each test and, with a data table, before each row, so no row sees the
// files or counters of another.
void TestWebTransferGlue::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    MessageHistory::Options history;
    history.dataFolder = m_dir->filePath(QStringLiteral("data"));
    history.localPeerId = QStringLiteral("od-windows-local");
    m_history = std::make_unique<MessageHistory>(std::move(history));
    // Waited for, so that a test never adds to a history that is still loading.
    QCoro::waitFor(m_history->load());
    m_session = FakeSession();
    m_notified = m_refreshed = m_picks = 0;
    m_picked.clear();
}

void TestWebTransferGlue::cleanup() {
    // The history goes first, while the folder it stores its files in still exists.
    m_history.reset();
    m_dir.reset();
}

// Returned by value, so a test can replace a single field, such as the receive folder or the
// launcher, before it builds the glue.
WebTransferGlue::Options TestWebTransferGlue::options() {
    return {.session = &m_session,
            .history = m_history.get(),
            .dataFolder = m_dir->filePath(QStringLiteral("data")),
            .fileReceiveFolder = [this] { return receive(); },
            .pickFiles = [this]() -> QCoro::Task<QList<SelectedTransferFile>> {
                // The result is read when the picker runs, not when the options are made, so a
                // test can fill m_picked between two picks on the same glue.
                ++m_picks;
                co_return m_picked;
            },
            .refreshStorage = [this]() -> QCoro::Task<void> {
                ++m_refreshed;
                co_return;
            },
            .notify = [this] { ++m_notified; }};
}

// The counter goes in front of the last extension, and 0 leaves the name as it is. A leading dot
// starts no extension: .profile becomes ".profile (1)", not " (1).profile".
void TestWebTransferGlue::uniqueNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("candidate");
    QTest::newRow("extension") << "report.pdf" << 1 << "report (1).pdf";
    QTest::newRow("last extension only") << "a.tar.gz" << 2 << "a.tar (2).gz";
    QTest::newRow("no extension") << "README" << 3 << "README (3)";
    QTest::newRow("hidden name") << ".profile" << 1 << ".profile (1)";
    QTest::newRow("the name itself") << "a.txt" << 0 << "a.txt";
}

void TestWebTransferGlue::uniqueNames() {
    QFETCH(QString, name);
    QFETCH(int, counter);
    QFETCH(QString, candidate);
    QCOMPARE(ReceivedFiles::candidateName(name, counter), candidate);
}

// Every counted candidate of a name that fits fits too: the base is cut at a character boundary
// and the extension kept; the candidates differ from each other.
void TestWebTransferGlue::longNamesStayNamesWhenCounted_data() {
    // The limit is counted in bytes, not characters. The shortest counter, " (1)", takes 4 bytes
    // and the names leave at most 3 of the 255 free, so each candidate needs a cut; the wider
    // characters show whether it falls inside one.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::newRow("255 bytes of ASCII") << nameOfBytes(255, QStringLiteral("a"), QStringLiteral(".txt")) << ".txt";
    QTest::newRow("254 bytes of 3-byte characters")
        << nameOfBytes(254, QStringLiteral("日"), QStringLiteral(".pdf")) << ".pdf";
    QTest::newRow("253 bytes of 4-byte characters")
        << nameOfBytes(253, QStringLiteral("😀"), QStringLiteral(".bin")) << ".bin";
    QTest::newRow("252 bytes of 2-byte characters, no extension") << nameOfBytes(252, QStringLiteral("ü")) << "";
    // With its dot the extension takes 251 bytes, and " (1)" brings that to 255, leaving nothing
    // for the base. It is therefore cut like the rest of the name, and none is expected at the
    // end.
    QTest::newRow("an extension too long to keep") << QStringLiteral("a.") + nameOfBytes(250, QStringLiteral("é"))
                                                   << "";
}

void TestWebTransferGlue::longNamesStayNamesWhenCounted() {
    QFETCH(QString, name);
    QFETCH(QString, extension);
    // The name itself is in the set from the start, so a candidate equal to it fails as well.
    QSet<QString> seen{name};
    // The counters have one to four digits, from 4 bytes for " (1)" to 7 for " (9999)"; a longer
    // one must shorten the base further.
    for (int counter : {1, 9, 10, 100, 9999}) {
        const QString candidate = ReceivedFiles::candidateName(name, counter);
        QVERIFY2(isWholeNameWithin255(candidate), qPrintable(candidate));
        QVERIFY(candidate.endsWith(QStringLiteral(" (%1)").arg(counter) + extension));
        QVERIFY(!seen.contains(candidate));
        seen.insert(candidate);
    }
}

// The browser uploads the same 255-byte name twice: both land in the receive folder.
void TestWebTransferGlue::aLongNameUploadedTwiceIsKeptTwice() {
    const QString name = nameOfBytes(255, QStringLiteral("ж"), QStringLiteral(".txt"));
    WebTransferGlue glue(options());
    QStringList targets;
    for (const QString& id : {QStringLiteral("f1"), QStringLiteral("f2")}) {
        const QString uploaded = incoming() + QLatin1Char('/') + id;
        // Each file holds its own id, so the read below shows that a message points at its own
        // upload and not at the other one.
        writeText(uploaded, id.toUtf8());
        QCoro::waitFor(glue.recordUpload({.id = id, .name = name, .path = uploaded}));
        QVERIFY(!QFileInfo::exists(uploaded));
        // Uploads are kept under the contact web-transfer, with "web-" put before the upload's id.
        const auto message = m_history->messageFor(QStringLiteral("web-transfer"), QStringLiteral("web-") + id);
        QVERIFY(message && message->localPath);
        QCOMPARE(QFileInfo(*message->localPath).absolutePath(), receive());
        QCOMPARE(readText(*message->localPath), id.toUtf8());
        targets.append(QFileInfo(*message->localPath).fileName());
    }
    QCOMPARE(targets.first(), WebTransferNames::cleanUploadName(name)); // stored names are cut shorter still
    QVERIFY(isWholeNameWithin255(targets.last()));
    // The first upload has taken the plain name by now, so the second gets counter 1.
    QVERIFY(targets.last().endsWith(QStringLiteral(" (1).txt")));
}

void TestWebTransferGlue::uploadBecomesReceivedMessage() {
    // Takes the wanted name beforehand: the upload has to move on to the next free one and leave
    // this file unchanged.
    writeText(receive() + QStringLiteral("/report.pdf"), "someone else's");
    const QString uploaded = incoming() + QStringLiteral("/f1_report.pdf");
    writeText(uploaded, "the uploaded bytes");
    WebTransferGlue glue(options());
    const WebTransferNotice::Upload upload{.id = QStringLiteral("f1"),
                                           .name = QStringLiteral("report.pdf"),
                                           .bytes = 3, // the glue reads the stored length
                                           .path = uploaded,
                                           .receivedAtMicros = 1'700'000'000'000'000};
    QCoro::waitFor(glue.recordUpload(upload));

    const QString target = receive() + QStringLiteral("/report (1).pdf");
    QCOMPARE(readText(target), QByteArray("the uploaded bytes"));
    QCOMPARE(readText(receive() + QStringLiteral("/report.pdf")), QByteArray("someone else's"));
    QVERIFY(!QFileInfo::exists(uploaded));
    // The text on disk is 18 bytes long, and that is what the session hears, not the 3 from the
    // notice.
    QCOMPARE(m_session.log, QStringList{QStringLiteral("moved f1 %1 18").arg(target)});

    const QList<TransferMessage> list = m_history->data().messages.value(QStringLiteral("web-transfer"));
    QCOMPARE(list.size(), 1);
    // Refers into the local copy of the list, so the second upload below cannot invalidate it.
    const TransferMessage& message = list.first();
    QCOMPARE(message.id, QStringLiteral("web-f1"));
    QCOMPARE(message.contactId, QStringLiteral("web-transfer"));
    QCOMPARE(message.kind, TransferKind::file);
    QCOMPARE(message.direction, TransferDirection::incoming);
    QCOMPARE(message.status, TransferStatus::received);
    // The message keeps the name as uploaded; the counter shows only in localPath.
    QCOMPARE(message.fileName, std::optional<QString>(QStringLiteral("report.pdf")));
    QCOMPARE(message.bytes, std::optional<std::int64_t>(18));
    QCOMPARE(message.localPath, std::optional<QString>(target));
    QCOMPARE(message.timestamp.micros, std::int64_t(1'700'000'000'000'000));
    QCOMPARE(m_refreshed, 1);
    QCOMPARE(m_notified, 1);

    // Saved: "messages.json" holds it.
    const auto stored = nlohmann::json::parse(readText(m_history->messagesFile()).toStdString());
    // Read from disk without any further wait: once recordUpload has finished, the save is done
    // too.
    QCOMPARE(QString::fromStdString(stored["messages"][0]["id"].get<std::string>()), QStringLiteral("web-f1"));
    QCOMPARE(QString::fromStdString(stored["messages"][0]["contactId"].get<std::string>()),
             QStringLiteral("web-transfer"));

    // The next one (an image: still a file message) goes first; a name that climbs is cleaned.
    const QString second = incoming() + QStringLiteral("/f2_x.jpg");
    writeText(second, "jpg");
    // Used as it stands, this name would lead one folder above the receive folder, and Windows
    // does not allow a colon in a file name. The check on the parent folder below covers the
    // first, the check on fileName both characters.
    QCoro::waitFor(
        glue.recordUpload({.id = QStringLiteral("f2"), .name = QStringLiteral("../x:y.jpg"), .path = second}));
    const QList<TransferMessage> after = m_history->data().messages.value(QStringLiteral("web-transfer"));
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.first().id, QStringLiteral("web-f2"));
    QCOMPARE(after.first().kind, TransferKind::file);
    QCOMPARE(QFileInfo(*after.first().localPath).absolutePath(), receive());
    QVERIFY(!after.first().fileName->contains(QLatin1Char('/')) && !after.first().fileName->contains(QLatin1Char(':')));
}

void TestWebTransferGlue::uploadThatCannotMoveStaysWhereItIs() {
    const QString uploaded = incoming() + QStringLiteral("/f1_a.txt");
    writeText(uploaded, "abc");
    // A file at this path makes it impossible to create blocker/Files for any user; a read-only
    // folder would not stop a test that runs as root.
    writeText(m_dir->filePath(QStringLiteral("blocker")), "a file where a folder should be");
    WebTransferGlue::Options blocked = options();
    blocked.fileReceiveFolder = [this] { return m_dir->filePath(QStringLiteral("blocker/Files")); };
    WebTransferGlue glue(std::move(blocked));
    QCoro::waitFor(
        glue.recordUpload({.id = QStringLiteral("f1"), .name = QStringLiteral("a.txt"), .bytes = 3, .path = uploaded}));
    QCOMPARE(readText(uploaded), QByteArray("abc"));
    // Nothing moved, so the path the session knows is still right and it is told nothing.
    QVERIFY(m_session.log.isEmpty());
    const auto list = m_history->data().messages.value(QStringLiteral("web-transfer"));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().localPath, std::optional<QString>(uploaded)); // recorded in every case
    QCOMPARE(list.first().bytes, std::optional<std::int64_t>(3));

    // An upload whose file is gone is recorded with its own values.
    QCoro::waitFor(glue.recordUpload({.id = QStringLiteral("f2"),
                                      .name = QStringLiteral("b.txt"),
                                      .bytes = 9,
                                      .path = incoming() + QStringLiteral("/gone")}));
    QCOMPARE(m_history->data().messages.value(QStringLiteral("web-transfer")).size(), 2);
}

void TestWebTransferGlue::failedCopyLeavesNoPartialFile() {
    // A folder can be neither renamed onto the reserved file nor read: the copy fails.
    const QString source = m_dir->filePath(QStringLiteral("not-a-file"));
    // Writing a file inside it turns the source into a folder.
    writeText(source + QStringLiteral("/inner"), "x");
    QCOMPARE(WebTransferGlue::moveIntoFolder(source, receive(), QStringLiteral("a.bin")), std::nullopt);
    // The reserved name has to be given back after the failure; left in place, the empty file
    // would push the next upload of that name to "a (1).bin".
    QVERIFY(!QFileInfo::exists(receive() + QStringLiteral("/a.bin")));
    // A failed move must leave the source complete, as it is still the only copy.
    QVERIFY(QFileInfo::exists(source + QStringLiteral("/inner")));

    // Across volumes the rename fails and the copy takes over (when this machine has two).
    const QString shm = QStringLiteral("/dev/shm");
    // The checks above have passed by now; skipping leaves out only the copy between volumes.
    if (!QFileInfo(shm).isDir() || !QFileInfo(shm).isWritable())
        QSKIP("no second volume to copy from");
    QTemporaryDir other(shm + QStringLiteral("/glue-XXXXXX"));
    const QString far = other.filePath(QStringLiteral("far.bin"));
    // Three full chunks and 7 bytes more, so the copy loop also has to deal with a short last
    // read.
    writeText(far, QByteArray(3 * WebTransferGlue::kCopyChunkBytes + 7, 'z'));
    const auto moved = WebTransferGlue::moveIntoFolder(far, receive(), QStringLiteral("far.bin"));
    QVERIFY(moved);
    QCOMPARE(QFileInfo(*moved).size(), 3 * WebTransferGlue::kCopyChunkBytes + 7);
    // A rename takes the source away by itself, but after a copy it has to be removed in a step of
    // its own.
    QVERIFY(!QFileInfo::exists(far));
}

void TestWebTransferGlue::startPickAndJoin() {
    WebTransferGlue glue(options());
    // No session: no picker.
    QCoro::waitFor(glue.pickWebTransferSharedFiles());
    QCOMPARE(m_picks, 0);
    QVERIFY(!glue.webTransferActive());

    QVERIFY(glue.startWebTransferSession());
    QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("data"))).isDir());
    QVERIFY(glue.webTransferActive());
    QCOMPARE(glue.webTransferShortCode(), std::optional<QString>(QStringLiteral("ABC123")));
    // This one comes from the start; the pick refused before it notified nobody.
    QCOMPARE(m_notified, 1);

    // Cancelled: nothing added, no notification.
    QCoro::waitFor(glue.pickWebTransferSharedFiles());
    QCOMPARE(m_picks, 1);
    QCOMPARE(m_notified, 1);
    m_picked = {SelectedTransferFile{.path = QStringLiteral("/p/a"), .name = QStringLiteral("a"), .bytes = 1},
                SelectedTransferFile{.path = QStringLiteral("/p/b"), .name = QStringLiteral("b"), .bytes = 2}};
    QCoro::waitFor(glue.pickWebTransferSharedFiles());
    // The first log entry is the start, so it is left out. The files reach the session in the
    // order they were picked.
    QCOMPARE(m_session.log.mid(1), (QStringList{"share /p/a a 1", "share /p/b b 2"}));
    // Two files from one pick make one notification, not two.
    QCOMPARE(m_notified, 2);

    glue.resolveWebTransferJoin(true);
    glue.stopWebTransferSession();
    QVERIFY(!glue.webTransferActive());
    // Answering the join and stopping notify once each: 2 + 2 = 4.
    QCOMPARE(m_notified, 4);
}

// The two failures differ: without a handler for open the attempt ends with false and nothing else
// is called, while an answer of false leads on to reveal, whose success then becomes the result.
void TestWebTransferGlue::openAndRevealUploads_data() {
    QTest::addColumn<int>("openServed"); // 0: no handler, 1: answers false, 2: answers true
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("methods");
    QTest::newRow("no handler: false") << 0 << false << QStringList{"open"};
    QTest::newRow("false: revealed") << 1 << true << QStringList{"open", "reveal"};
    QTest::newRow("opened") << 2 << true << QStringList{"open"};
}

void TestWebTransferGlue::openAndRevealUploads() {
    QFETCH(int, openServed);
    QFETCH(bool, result);
    QFETCH(QStringList, methods);
    const QString file = receive() + QStringLiteral("/a.txt");
    writeText(file, "x");
    InProcessMessenger messenger;
    FakeHostChannel host(messenger.hostSide(), FileActionsService::kChannelName);
    // For 0 nothing is registered; for 1 and 2 the comparison makes the answer false or true.
    if (openServed > 0)
        host.reply("open", EncodableValue(openServed == 2));
    // Served in each row, so where reveal is not called, that is a decision and not the lack of a
    // handler.
    host.reply("reveal", EncodableValue(true));
    const FileActionsService service(messenger.appSide());
    // Service, launcher and glue are declared in this order because each is reached by plain
    // pointer from the next; they are destroyed in reverse.
    const FileLauncher launcher({.fileActions = &service, .commonReceiveFolder = [this] { return receive(); }});
    WebTransferGlue::Options withLauncher = options();
    withLauncher.launcher = &launcher;
    WebTransferGlue glue(std::move(withLauncher));

    QCOMPARE(QCoro::waitFor(glue.openWebTransferReceivedFile({.id = "f", .name = "a.txt", .path = file})), result);
    QStringList called;
    for (const auto& call : host.calls()) {
        called.append(QString::fromStdString(call.method));
        QCOMPARE(pathOf(call), file);
    }
    // Compared as a list, so the order counts as well: open is tried before reveal.
    QCOMPARE(called, methods);
    // No path: nothing opened; revealing shows the common receive folder.
    QVERIFY(!QCoro::waitFor(glue.openWebTransferReceivedFile({})));
    QVERIFY(QCoro::waitFor(glue.revealWebTransferReceivedFile({})));
    QCOMPARE(pathOf(host.calls().back()), receive());
}

QTEST_GUILESS_MAIN(TestWebTransferGlue)
#include "tst_web_transfer_glue.moc"
