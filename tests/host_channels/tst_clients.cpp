/*
 * Checks the app-side clients for file drops, pickers, QR codes and external links against
 * scripted host ends, all in one process. Where a channel is involved, the client takes the app
 * side of a fresh InProcessMessenger and a fake host, if there is one, takes the other side.
 * Answers are set before the client calls; QCoro::waitFor then runs the event loop until the task
 * ends. Drop events have no task to wait for, so signal spies and the QTRY macros watch them.
 * Tests of the QR save also redirect the user folder through environment variables, which init()
 * and cleanup() save and restore around each run.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <limits>

#include <QSignalSpy>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "models/file_drop_event.h"
#include "services/host_channels/external_link_service.h"
#include "services/host_channels/file_drop_service.h"
#include "services/host_channels/file_selection_service.h"
#include "services/host_channels/host_channel_error.h"
#include "services/host_channels/qr_code_service.h"

#include "fake_host_channel.h"

namespace {

// The code of the HostChannelError the task ends with, or an empty text when it ends normally.
template <typename T>
QCoro::Task<QString> errorCodeOf(QCoro::Task<T> task) {
    QString code;
    try {
        // The task's value is dropped, since only the way it ends matters. An exception of another
        // type is not caught here and reaches the waiting test.
        co_await task;
    } catch (const HostChannelError& error) {
        code = error.code();
    }
    co_return code;
}

// A file that cannot be opened reads as empty, so a comparison with the non-empty kPng fails
// instead of passing unnoticed.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each char is converted to an unsigned byte, so the first byte of kPng arrives as 0x89 even where
// char is signed.
EncodableValue bytesValue(const QByteArray& bytes) {
    return EncodableValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// The PNG signature followed by four letters, not a picture that can be decoded. The tests compare
// these bytes only as a block.
const QByteArray kPng = QByteArrayLiteral("\x89PNG\r\n\x1a\nfake");

using MaybeFile = std::optional<SelectedTransferFile>;

// Gives values a text form, so that a failed comparison prints every field. An absent bookmark or
// original path shows as "-", while one that is present but empty shows as nothing after the
// equals sign; the rows for empty values depend on that difference.
QString describe(const MaybeFile& file) {
    if (!file) return QStringLiteral("none");
    return QStringLiteral("path=%1 name=%2 bytes=%3 dir=%4 bookmark=%5 original=%6")
        .arg(file->path, file->name)
        .arg(file->bytes)
        .arg(file->isDirectory)
        .arg(file->bookmarkBase64.value_or(QStringLiteral("-")), file->originalPath.value_or(QStringLiteral("-")));
}

// An empty list gives an empty text, which is how the picker tests write "nothing was selected".
// Order is kept, so a comparison also checks the order of the files.
QString describe(const QList<SelectedTransferFile>& files) {
    QStringList parts;
    for (const auto& file : files) parts << describe(MaybeFile(file));
    return parts.join(QStringLiteral(" | "));
}

// Left-out bookmark and original path are absent, not empty, and describe() tells the two apart.
SelectedTransferFile fileOf(QString path, QString name, std::int64_t bytes, bool isDirectory = false,
                            std::optional<QString> bookmark = {}, std::optional<QString> original = {}) {
    return SelectedTransferFile{std::move(path), std::move(name), bytes, isDirectory, std::move(bookmark),
                                std::move(original)};
}

// The size is taken as an EncodableValue, so a row can choose its encoded type. The optional keys
// "originalPath" and "bookmarkBase64" are left out; with() adds them.
EncodableValue entry(const char* path, const char* name, EncodableValue bytes, bool isDirectory = false) {
    return textMap({{"path", path}, {"name", name}, {"bytes", std::move(bytes)}, {"isDirectory", isDirectory}});
}

// Works on a copy, so the shared base entry stays as it was for the next row. The key is replaced
// if it is there and added if not: with(plain, "bytes", 12.6) changes the size, with(plain,
// "originalPath", ...) adds a fifth key.
EncodableValue with(EncodableValue base, const char* key, EncodableValue value) {
    EncodableMap map = base.as<EncodableMap>();
    map[EncodableValue(key)] = std::move(value);
    return EncodableValue(std::move(map));
}

// Removes the key itself, which is a different input from a key holding a null value.
EncodableValue without(EncodableValue base, const char* key) {
    EncodableMap map = base.as<EncodableMap>();
    map.erase(EncodableValue(key));
    return EncodableValue(std::move(map));
}

// The host end of "ondalix/file_drop": keeps the current sink, as the host does.
class FakeDropHost {
public:
    // Both handlers capture this, so the object has to stay alive and in place for as long as the
    // channel can call them. Returning no error accepts the listen or the cancel.
    explicit FakeDropHost(BinaryMessenger& hostSide) : m_channel(hostSide, "ondalix/file_drop") {
        m_channel.setStreamHandler(StreamHandler{
            [this](const EncodableValue&, std::unique_ptr<EventSink> sink) -> std::optional<StandardCodec::MethodError> {
                ++listens;
                m_sink = std::move(sink);
                return std::nullopt;
            },
            [this](const EncodableValue&) -> std::optional<StandardCodec::MethodError> {
                ++cancels;
                m_sink.reset();
                return std::nullopt;
            }});
    }
    bool hasSink() const { return m_sink != nullptr; }
    // Uses the sink without a check: a test has to wait for hasSink() first, because the listen
    // reaches the host only when the event loop runs, and must not send after a cancel has cleared
    // it.
    void send(const EncodableValue& event) { m_sink->success(event); }
    void sendError() { m_sink->error("drop_failed", "The drop could not be read."); }

    // These count the requests that reached the host, so a test can prove that a repeated start()
    // sent no second listen.
    int listens = 0;
    int cancels = 0;

private:
    EventChannel m_channel;
    std::unique_ptr<EventSink> m_sink;
};

EncodableValue dropOf(EncodableList files) { return textMap({{"event", "drop"}, {"files", EncodableValue(std::move(files))}}); }
EncodableValue eventOf(const char* name) { return textMap({{"event", name}}); }

// Reads the first argument of each recorded signal, in the order in which the signals were
// emitted.
QList<FileDropEvent> eventsOf(const QSignalSpy& spy) {
    QList<FileDropEvent> events;
    for (const auto& arguments : spy) events << arguments.at(0).value<FileDropEvent>();
    return events;
}

} // namespace

// One slot per behaviour, with the _data slots supplying rows. The only state kept between the
// slots is the saved environment; messengers, hosts and clients are local to each test.
class HostChannelClientsTest final : public QObject {
    Q_OBJECT

private:
    QByteArray m_savedUserProfile;
    QByteArray m_savedHome;
    // qgetenv() returns an empty array both for an unset variable and for an empty one, so these
    // flags are needed to put back the right one of the two.
    bool m_hadUserProfile = false;
    bool m_hadHome = false;

private slots:
    void init() {
        m_hadUserProfile = qEnvironmentVariableIsSet("USERPROFILE");
        m_hadHome = qEnvironmentVariableIsSet("HOME");
        m_savedUserProfile = qgetenv("USERPROFILE");
        m_savedHome = qgetenv("HOME");
    }
    // Qt Test runs this after each data row, also when a check has failed and returned early, so a
    // redirected user folder does not leak into the next test.
    void cleanup() {
        if (m_hadUserProfile) qputenv("USERPROFILE", m_savedUserProfile); else qunsetenv("USERPROFILE");
        if (m_hadHome) qputenv("HOME", m_savedHome); else qunsetenv("HOME");
    }

    // --- host entry maps: one table, both decoders -----------------------------------------

    void entryMapsDecode_data() {
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<MaybeFile>("dropped");
        QTest::addColumn<MaybeFile>("picked");

        // The baseline entry. Rows made by with() or without() change one field of it, so a
        // different result can be traced to that field. The two expected columns exist because the
        // drop decoder and the picker decoder do not agree on every input.
        const auto plain = entry("C:\\in\\a.jpg", "a.jpg", EncodableValue(std::int64_t{1234}));
        const auto file = [](std::int64_t bytes) { return MaybeFile(fileOf("C:\\in\\a.jpg", "a.jpg", bytes)); };
        const MaybeFile none;

        QTest::newRow("plain") << plain << file(1234) << file(1234);
        QTest::newRow("int32 size") << with(plain, "bytes", std::int32_t{77}) << file(77) << file(77);
        QTest::newRow("large size") << with(plain, "bytes", std::int64_t{5'000'000'000'000}) << file(5'000'000'000'000)
                                    << file(5'000'000'000'000);
        // Sizes below zero become 0 and the entry is still accepted, by both decoders.
        QTest::newRow("negative size") << with(plain, "bytes", std::int64_t{-5}) << file(0) << file(0);
        QTest::newRow("fractional size") << with(plain, "bytes", 12.6) << file(13) << file(13);
        // 12.5 is exactly halfway and must give 13; rounding halves to the even neighbour would
        // give 12.
        QTest::newRow("half rounds up") << with(plain, "bytes", 12.5) << file(13) << file(13);
        QTest::newRow("negative fraction") << with(plain, "bytes", -3.7) << file(0) << file(0);
        // 1e30 is far beyond the largest 64-bit integer, about 9.2e18, and converting such a
        // double directly is undefined in C++. The expected result is the cap of 2 to the power
        // 62.
        QTest::newRow("huge number capped") << with(plain, "bytes", 1e30) << file(std::int64_t{1} << 62)
                                            << file(std::int64_t{1} << 62);
        // Here the decoders part ways: without a usable number as size, a dropped file is kept
        // with 0 bytes, while a picked one is rejected. The same holds for the next two rows.
        QTest::newRow("not a number") << with(plain, "bytes", std::numeric_limits<double>::quiet_NaN()) << file(0) << none;
        QTest::newRow("text size") << with(plain, "bytes", "12") << file(0) << none;
        QTest::newRow("missing size") << without(plain, "bytes") << file(0) << none;
        // The split runs the other way for an empty path: the drop decoder rejects the entry and
        // the picker decoder keeps it.
        QTest::newRow("empty path") << with(plain, "path", "") << none << MaybeFile(fileOf("", "a.jpg", 1234));
        // Path and name must both be there and be text for either decoder. An empty name, in
        // contrast, is accepted further down.
        QTest::newRow("missing path") << without(plain, "path") << none << none;
        QTest::newRow("path not text") << with(plain, "path", std::int32_t{5}) << none << none;
        QTest::newRow("missing name") << without(plain, "name") << none << none;
        QTest::newRow("name not text") << with(plain, "name", true) << none << none;
        QTest::newRow("empty name") << with(plain, "name", "") << MaybeFile(fileOf("C:\\in\\a.jpg", "", 1234))
                                    << MaybeFile(fileOf("C:\\in\\a.jpg", "", 1234));
        // Only a real boolean true marks a folder. The text "true", the number 1 and a missing key
        // all give a plain file, and none of them makes the entry unusable.
        QTest::newRow("isDirectory as text true") << with(plain, "isDirectory", "true") << file(1234) << file(1234);
        QTest::newRow("isDirectory as 1") << with(plain, "isDirectory", std::int32_t{1}) << file(1234) << file(1234);
        QTest::newRow("missing isDirectory") << without(plain, "isDirectory") << file(1234) << file(1234);
        QTest::newRow("folder") << entry("C:\\in\\Photos", "Photos", std::int64_t{0}, true)
                                << MaybeFile(fileOf("C:\\in\\Photos", "Photos", 0, true))
                                << MaybeFile(fileOf("C:\\in\\Photos", "Photos", 0, true));
        QTest::newRow("originalPath kept") << with(plain, "originalPath", "D:\\own\\a.jpg")
                                           << MaybeFile(fileOf("C:\\in\\a.jpg", "a.jpg", 1234, false, {}, "D:\\own\\a.jpg"))
                                           << MaybeFile(fileOf("C:\\in\\a.jpg", "a.jpg", 1234, false, {}, "D:\\own\\a.jpg"));
        // An empty text counts as absent: the expected file has no original path at all, not an
        // empty one.
        QTest::newRow("empty originalPath") << with(plain, "originalPath", "") << file(1234) << file(1234);
        QTest::newRow("bookmark read by the picker only")
            << with(plain, "bookmarkBase64", "Ym9vaw==") << file(1234)
            << MaybeFile(fileOf("C:\\in\\a.jpg", "a.jpg", 1234, false, "Ym9vaw=="));
        QTest::newRow("empty bookmark") << with(plain, "bookmarkBase64", "") << file(1234) << file(1234);
        QTest::newRow("not a map") << EncodableValue("C:\\in\\a.jpg") << none << none;
        // A decoder takes one entry and does not look inside a list, even if the only element of
        // that list is a valid entry.
        QTest::newRow("a list") << EncodableValue(EncodableList{plain}) << none << none;
    }

    // Both decoders on their own, and the same maps through the channels: a drop event and a
    // picker reply each carry the one entry.
    void entryMapsDecode() {
        QFETCH(EncodableValue, value);
        QFETCH(MaybeFile, dropped);
        QFETCH(MaybeFile, picked);
        // The direct calls come first, so a failure here points to a decoder, and one further down
        // to the way through the channel.
        QCOMPARE(describe(FileDropService::_fileFromValue(value)), describe(dropped));
        QCOMPARE(describe(FileSelectionService::_selectedFileFromValue(value)), describe(picked));

        InProcessMessenger messenger;
        FakeDropHost dropHost(messenger.hostSide());
        FakeHostChannel pickHost(messenger.hostSide(), "ondalix/file_selection");
        // The picker reply is a list around the value. In the row "a list" this makes a list
        // within a list, which still has to give no file.
        pickHost.reply("pick", EncodableValue(EncodableList{value}));

        FileDropService drops(messenger.appSide());
        QSignalSpy spy(&drops, &FileDropService::events);
        drops.start();
        QTRY_VERIFY(dropHost.hasSink());
        dropHost.send(dropOf({value}));
        dropHost.send(eventOf("exit")); // marks the end: whatever the drop gave comes before it
        QTRY_VERIFY(!spy.isEmpty() && eventsOf(spy).last() == FileDropEvent::exit());
        const QList<FileDropEvent> events = eventsOf(spy);
        if (dropped) {
            QCOMPARE(events.size(), 2);
            QCOMPARE(events[0].type, FileDropEventType::drop);
            QCOMPARE(describe(events[0].files), describe(QList<SelectedTransferFile>{*dropped}));
        } else {
            QCOMPARE(events.size(), 1); // a drop with no usable entry sends nothing
        }

        FileSelectionService picker(messenger.appSide());
        // waitFor() runs an event loop while the task is pending, so the request and the host's
        // reply can be delivered within this one line.
        const auto files = QCoro::waitFor(picker.pickFiles(FileSelectionKind::file));
        QCOMPARE(describe(files), picked ? describe(QList<SelectedTransferFile>{*picked}) : QString());
    }

    // --- file drops -------------------------------------------------------------------------

    void dropEventsFollowTheHost() {
        InProcessMessenger messenger;
        FakeDropHost host(messenger.hostSide());
        FileDropService drops(messenger.appSide());
        QSignalSpy spy(&drops, &FileDropService::events);
        drops.start();
        drops.start(); // already listening: no second listen
        QTRY_VERIFY(host.hasSink());

        const auto good1 = entry("/home/u/b.mp4", "b.mp4", std::int64_t{10});
        const auto good2 = entry("/home/u/Dir", "Dir", std::int64_t{0}, true);
        const auto bad = entry("", "x", std::int64_t{1});
        host.send(eventOf("enter"));
        // The entry with an empty path and the bare number are skipped one by one; the two good
        // entries around them survive in their order, within a single event.
        host.send(dropOf({good1, bad, EncodableValue(std::int32_t{3}), good2}));
        host.send(dropOf({bad, bad}));                                     // nothing usable: no event
        host.send(textMap({{"event", "drop"}, {"files", "not a list"}})); // ignored
        host.send(eventOf("hover"));                                       // unknown: ignored
        host.send(EncodableValue("drop"));                                 // not a map: ignored
        host.send(textMap({{"files", EncodableList{good1}}}));             // no event name: ignored
        host.sendError();                                                  // ignored
        host.send(eventOf("exit"));
        // Nine sends give three events: enter, the mixed drop and exit. As exit is sent last, its
        // arrival also shows that the six sends before it, from the all-bad drop to the error,
        // produced nothing.
        QTRY_COMPARE(spy.size(), 3);
        const QList<FileDropEvent> events = eventsOf(spy);
        QCOMPARE(events[0], FileDropEvent::enter());
        QCOMPARE(events[1].type, FileDropEventType::drop);
        QCOMPARE(describe(events[1].files),
                 describe(QList<SelectedTransferFile>{fileOf("/home/u/b.mp4", "b.mp4", 10),
                                                      fileOf("/home/u/Dir", "Dir", 0, true)}));
        QCOMPARE(events[2], FileDropEvent::exit());
        QVERIFY(events[2].files.isEmpty());
        QCOMPARE(host.listens, 1);
    }

    void dropEventsArriveAfterTheHandlingReturns() {
        InProcessMessenger messenger;
        FileDropService drops(messenger.appSide());
        QSignalSpy spy(&drops, &FileDropService::events);
        // Calls the handler directly, without a host. The spy must still be empty right after the
        // call and gets its one signal only once the event loop runs, so receivers are never
        // entered from inside the handler.
        drops._handleEvent(dropOf({entry("/a", "a", std::int64_t{1})}));
        QCOMPARE(spy.size(), 0);
        QTRY_COMPARE(spy.size(), 1);
    }

    void stopAndDisposeEndListening() {
        InProcessMessenger messenger;
        FakeDropHost host(messenger.hostSide());
        FileDropService drops(messenger.appSide());
        QSignalSpy spy(&drops, &FileDropService::events);
        QSignalSpy closed(&drops, &FileDropService::eventsClosed);

        drops.start();
        QTRY_VERIFY(host.hasSink());
        drops.stop();
        // The client's own state changes at once, while the cancel needs the event loop to reach
        // the host; hence a plain check here and a waiting one below.
        QVERIFY(!drops.isListening());
        QTRY_COMPARE(host.cancels, 1);

        drops.start(); // listening again after a stop
        QTRY_COMPARE(host.listens, 2);
        // The first sink was reset by the cancel, so this event can only travel over the sink of
        // the second listen.
        host.send(eventOf("exit"));
        QTRY_COMPARE(spy.size(), 1);

        // Disposing while listening does two things: it cancels on the host, the second cancel in
        // this test, and it reports the end once through eventsClosed.
        drops.dispose();
        QTRY_COMPARE(host.cancels, 2);
        QTRY_COMPARE(closed.size(), 1);
        drops.start(); // closed for good
        drops._handleEvent(eventOf("enter"));
        // That nothing happens can only be seen after giving queued messages a chance to run. The
        // counts must then still be those from before dispose().
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(host.listens, 2);
        QCOMPARE(spy.size(), 1);
        QVERIFY(!drops.isListening());
    }

    // --- pickers ----------------------------------------------------------------------------

    void pickSendsTheKindName_data() {
        QTest::addColumn<FileSelectionKind>("kind");
        QTest::addColumn<QString>("name");
        // The names are written out because they are what the host receives; renaming an
        // enumerator must not change them unnoticed.
        QTest::newRow("image") << FileSelectionKind::image << "image";
        QTest::newRow("video") << FileSelectionKind::video << "video";
        QTest::newRow("audio") << FileSelectionKind::audio << "audio";
        QTest::newRow("file") << FileSelectionKind::file << "file";
        QTest::newRow("directory") << FileSelectionKind::directory << "directory";
    }
    void pickSendsTheKindName() {
        QFETCH(FileSelectionKind, kind);
        QFETCH(QString, name);
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/file_selection");
        // A null reply is a cancelled dialog. It must give no file and no error, and the host has
        // still recorded the call.
        host.reply("pick", EncodableValue());
        FileSelectionService picker(messenger.appSide());
        QCOMPARE(QCoro::waitFor(picker.pick(kind)), std::nullopt);
        QCOMPARE(host.calls()[0].method, std::string("pick"));
        QCOMPARE(host.calls()[0].arguments, textMap({{"kind", name.toStdString()}}));
    }

    void pickRepliesOfEveryShape_data() {
        QTest::addColumn<EncodableValue>("reply");
        QTest::addColumn<QString>("files");
        const auto a = entry("/p/a.png", "a.png", std::int64_t{1});
        const auto b = entry("/p/b.png", "b.png", std::int64_t{2});
        const QString fa = describe(MaybeFile(fileOf("/p/a.png", "a.png", 1)));
        const QString fb = describe(MaybeFile(fileOf("/p/b.png", "b.png", 2)));
        QTest::newRow("cancelled") << EncodableValue() << QString();
        // The host's order b, a is kept and not sorted. The middle entry has its size as text,
        // which the picker rejects, and it drops out without spoiling the rest.
        QTest::newRow("list in order, bad dropped")
            << EncodableValue(EncodableList{b, with(a, "bytes", "1"), a}) << fb + " | " + fa;
        QTest::newRow("empty list") << EncodableValue(EncodableList{}) << QString();
        // A bare map is accepted as if it were a list with one entry.
        QTest::newRow("one map") << a << fa;
        QTest::newRow("one unusable map") << without(a, "name") << QString();
        QTest::newRow("text") << EncodableValue("/p/a.png") << QString();
    }
    void pickRepliesOfEveryShape() {
        QFETCH(EncodableValue, reply);
        QFETCH(QString, files);
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/file_selection");
        host.reply("pick", reply);
        FileSelectionService picker(messenger.appSide());
        const auto picked = QCoro::waitFor(picker.pickFiles(FileSelectionKind::image));
        QCOMPARE(describe(picked), files);
        // Asks the host a second time, with the same scripted reply. pick() must give the first
        // usable entry of what pickFiles() gave, so b in the list row, or none if that was empty.
        const auto first = QCoro::waitFor(picker.pick(FileSelectionKind::image));
        QCOMPARE(describe(first), picked.isEmpty() ? QStringLiteral("none") : describe(MaybeFile(picked.first())));
    }

    void pickerErrorsReachTheCaller() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/file_selection");
        // A host error must reach the caller as an exception with its code. An empty result would
        // look the same as a cancelled dialog.
        host.fail("pick", "file_selection_failed", "Unable to open file picker.");
        host.fail("pickReceiveDirectory", "file_selection_failed", "Unable to open folder picker.");
        FileSelectionService picker(messenger.appSide());
        QCOMPARE(QCoro::waitFor(errorCodeOf(picker.pickFiles(FileSelectionKind::file))),
                 QStringLiteral("file_selection_failed"));
        QCOMPARE(QCoro::waitFor(errorCodeOf(picker.pick(FileSelectionKind::video))),
                 QStringLiteral("file_selection_failed"));
        QCOMPARE(QCoro::waitFor(errorCodeOf(picker.pickReceiveDirectory(QStringLiteral("/srv")))),
                 QStringLiteral("file_selection_failed"));
    }

    void pickReceiveDirectoryArguments_data() {
        QTest::addColumn<std::optional<QString>>("initialPath");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::newRow("given") << std::optional<QString>(QStringLiteral("D:\\Inbox"))
                               << textMap({{"initialPath", "D:\\Inbox"}});
        // An empty start folder is treated like none: the key is left out, so the host gets an
        // empty map and not an empty path.
        QTest::newRow("empty") << std::optional<QString>(QString()) << EncodableValue(EncodableMap{});
        QTest::newRow("none") << std::optional<QString>() << EncodableValue(EncodableMap{});
    }
    void pickReceiveDirectoryArguments() {
        QFETCH(std::optional<QString>, initialPath);
        QFETCH(EncodableValue, arguments);
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/file_selection");
        host.reply("pickReceiveDirectory", entry("D:\\Inbox", "Inbox", std::int64_t{0}, true));
        FileSelectionService picker(messenger.appSide());
        const auto folder = QCoro::waitFor(picker.pickReceiveDirectory(initialPath));
        QCOMPARE(describe(folder), describe(MaybeFile(fileOf("D:\\Inbox", "Inbox", 0, true))));
        QCOMPARE(host.calls().size(), 1u);
        QCOMPARE(host.calls()[0].method, std::string("pickReceiveDirectory"));
        QCOMPARE(host.calls()[0].arguments, arguments);
    }

    void pickReceiveDirectoryUnusableReplies() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/file_selection");
        FileSelectionService picker(messenger.appSide());
        // Setting a new answer replaces the old one, also between two calls of the same client. A
        // null reply and a list both give none: unlike the plain picker, this method does not
        // accept a list, even with one good folder in it.
        host.reply("pickReceiveDirectory", EncodableValue());
        QCOMPARE(QCoro::waitFor(picker.pickReceiveDirectory()), std::nullopt);
        host.reply("pickReceiveDirectory", EncodableValue(EncodableList{entry("/d", "d", std::int64_t{0}, true)}));
        QCOMPARE(QCoro::waitFor(picker.pickReceiveDirectory()), std::nullopt);
        QCOMPARE(host.calls().size(), 2u); // never falls back to "pick" for a served method
    }

    void folderPickerFallsBackToPlainPicker() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/file_selection");
        // Only "pick" has an answer. The call to "pickReceiveDirectory" is recorded but goes
        // unanswered, and that is the signal for the client to try the plain picker.
        host.reply("pick", EncodableValue(EncodableList{entry("/srv/in", "in", std::int64_t{0}, true)}));
        FileSelectionService picker(messenger.appSide());
        const auto folder = QCoro::waitFor(picker.pickReceiveDirectory(QStringLiteral("/srv")));
        QCOMPARE(describe(folder), describe(MaybeFile(fileOf("/srv/in", "in", 0, true))));
        QCOMPARE(host.calls().size(), 2u);
        QCOMPARE(host.calls()[1].method, std::string("pick"));
        // The fallback asks for the kind "directory" only; the start folder "/srv" is not passed
        // along.
        QCOMPARE(host.calls()[1].arguments, textMap({{"kind", "directory"}}));
    }

    // --- no host at all ---------------------------------------------------------------------

    void everyClientIsNeutralWithoutHandler() {
        QTemporaryDir profile;
        // savePng() below really writes a file, so the user folder has to point to the temporary
        // one before that call.
        qputenv("USERPROFILE", profile.path().toUtf8());
        InProcessMessenger messenger;

        FileSelectionService picker(messenger.appSide());
        QVERIFY(QCoro::waitFor(picker.pickFiles(FileSelectionKind::image)).isEmpty());
        QCOMPARE(QCoro::waitFor(picker.pick(FileSelectionKind::file)), std::nullopt);
        // Neither the folder method nor the plain picker it falls back to is served here, and the
        // result is still none rather than an error.
        QCOMPARE(QCoro::waitFor(picker.pickReceiveDirectory(QStringLiteral("/srv"))), std::nullopt);

        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.generatePng(QStringLiteral("http://10.0.0.2/s/ABCDEF"))), std::nullopt);
        // The one client call here that succeeds without a host: the image is written by the
        // client itself and the path of the new file is returned.
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral("qr.png"))),
                 std::optional<QString>(profile.path() + QStringLiteral("/Downloads/Parlio/qr.png")));

        ExternalLinkService links(messenger.appSide());
        QCOMPARE(QCoro::waitFor(links.open(QStringLiteral("https://example.org"))), false);
        QCOMPARE(QCoro::waitFor(links.openMail()), false);

        FileDropService drops(messenger.appSide());
        QSignalSpy spy(&drops, &FileDropService::events);
        drops.start();
        // The refused listen and any stray value settle; nothing arrives.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 0);
        drops.dispose();
    }

    // --- external links ---------------------------------------------------------------------

    void feedbackMailLinkIsExact() {
        // The subject and body use form encoding: a space becomes a plus sign, the colon %3A, and
        // the two line feeds at the end %0A%0A. Escaping the values keeps them from being read as
        // further parts of the query.
        QCOMPARE(ExternalLinkService::feedbackMailLink(),
                 QStringLiteral("mailto:feedback@parlio.app?subject=Parlio+Feedback&body=App+Version%3A+1.0.4%0A%0A"));

        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/external_links");
        host.reply("open", EncodableValue(true));
        ExternalLinkService links(messenger.appSide());
        // openMail() goes through the same "open" method as other links, so the host must receive
        // exactly the text checked above.
        QVERIFY(QCoro::waitFor(links.openMail()));
        QCOMPARE(host.calls().size(), 1u);
        QCOMPARE(host.calls()[0].method, std::string("open"));
        QCOMPARE(host.calls()[0].arguments,
                 textMap({{"url", "mailto:feedback@parlio.app?subject=Parlio+Feedback&body=App+Version%3A+1.0.4%0A%0A"}}));
    }

    void queryComponentsAreFormEncoded_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("space as plus") << "a b" << "a+b";
        // A literal plus sign must become %2B, since a bare one stands for a space, and a percent
        // sign becomes %25 so that it does not start an escape.
        QTest::newRow("reserved") << "a&b=c?d/e+f%" << "a%26b%3Dc%3Fd%2Fe%2Bf%25";
        QTest::newRow("unreserved kept") << "Az09-._*" << "Az09-._*";
        // Escaping works on UTF-8 bytes, not on characters: U+00E9 is the two bytes C3 A9 and so
        // gives two escapes.
        QTest::newRow("line feed and utf-8") << QStringLiteral("\n\u00e9") << "%0A%C3%A9";
    }
    void queryComponentsAreFormEncoded() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(ExternalLinkService::encodeQueryComponent(text), encoded);
    }

    void openReturnsTheHostsAnswer_data() {
        QTest::addColumn<EncodableValue>("reply");
        QTest::addColumn<bool>("opened");
        QTest::newRow("true") << EncodableValue(true) << true;
        QTest::newRow("false") << EncodableValue(false) << false;
        QTest::newRow("no reply") << EncodableValue() << false;
        // Only a boolean true counts as opened; the number 1 is not converted.
        QTest::newRow("not a boolean") << EncodableValue(std::int32_t{1}) << false;
    }
    void openReturnsTheHostsAnswer() {
        QFETCH(EncodableValue, reply);
        QFETCH(bool, opened);
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/external_links");
        host.reply("open", reply);
        ExternalLinkService links(messenger.appSide());
        QCOMPARE(QCoro::waitFor(links.open(QStringLiteral("https://example.org/a b"))), opened);
        // The address is handed over as given, with its space unescaped.
        QCOMPARE(host.calls()[0].arguments, textMap({{"url", "https://example.org/a b"}}));
    }

    void openPassesOtherErrorsOn() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/external_links");
        // An error from a host that serves the method is passed on, whereas a missing handler just
        // gives false, as the test without any host shows.
        host.fail("open", "launch_failed", "No browser.");
        ExternalLinkService links(messenger.appSide());
        QCOMPARE(QCoro::waitFor(errorCodeOf(links.open(QStringLiteral("https://example.org")))),
                 QStringLiteral("launch_failed"));
        QCOMPARE(QCoro::waitFor(errorCodeOf(links.openMail())), QStringLiteral("launch_failed"));
    }

    // --- QR codes ---------------------------------------------------------------------------

    void generatePngAsksForSize220() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        host.reply("generatePng", bytesValue(kPng));
        QrCodeService qr(messenger.appSide());
        const auto png = QCoro::waitFor(qr.generatePng(QStringLiteral(" http://10.0.0.2:8080/s/ABC234 ")));
        QCOMPARE(png, std::optional<QByteArray>(kPng));
        // The blanks around the text are kept in what is sent, although a text of nothing but
        // blanks is refused before any call. The size of 220 matches the edge length the screen
        // test expects of the shown image.
        QCOMPARE(host.calls()[0].arguments,
                 textMap({{"data", " http://10.0.0.2:8080/s/ABC234 "}, {"size", EncodableValue(std::int32_t{220})}}));
    }

    void generatePngGivesNoneForUnusableAnswers_data() {
        QTest::addColumn<int>("answer"); // 0 empty bytes, 1 null, 2 text, 3 error
        QTest::newRow("empty bytes") << 0;
        QTest::newRow("no reply") << 1;
        QTest::newRow("text reply") << 2;
        QTest::newRow("error") << 3;
    }
    void generatePngGivesNoneForUnusableAnswers() {
        QFETCH(int, answer);
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        switch (answer) {
        case 0: host.reply("generatePng", bytesValue({})); break;
        case 1: host.reply("generatePng", EncodableValue()); break;
        case 2: host.reply("generatePng", EncodableValue("png")); break;
        // Unlike the pickers and links, this client turns a host error into none, so the caller
        // does not have to catch anything.
        default: host.fail("generatePng", "encode_failed"); break;
        }
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.generatePng(QStringLiteral("data"))), std::nullopt);
        // One call only: an unusable answer is not asked for again.
        QCOMPARE(host.calls().size(), 1u);
    }

    void blankInputsMakeNoCall() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        // Both methods have good answers ready, so a call that got through by mistake would return
        // a value and not none.
        host.reply("generatePng", bytesValue(kPng));
        host.reply("savePng", EncodableValue("/x/y.png"));
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.generatePng(QStringLiteral("   "))), std::nullopt);
        QCOMPARE(QCoro::waitFor(qr.savePng(QByteArray(), QStringLiteral("a.png"))), std::nullopt);
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral(" \t"))), std::nullopt);
        // Lets a message that is still queued reach the host before the calls are counted.
        QCoreApplication::processEvents();
        QCOMPARE(host.calls().size(), 0u);
    }

    void savePngTakesTheHostsPath() {
        QTemporaryDir profile;
        qputenv("USERPROFILE", profile.path().toUtf8());
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        host.reply("savePng", EncodableValue("C:\\Users\\me\\Downloads\\Parlio\\qr.png"));
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral("qr.png"))),
                 std::optional<QString>(QStringLiteral("C:\\Users\\me\\Downloads\\Parlio\\qr.png")));
        QCOMPARE(host.calls()[0].arguments, textMap({{"bytes", bytesValue(kPng)}, {"fileName", "qr.png"}}));
        // The reply was a usable path, so the client must not save a copy of its own; not even the
        // folder for it may appear.
        QVERIFY(!QDir(profile.filePath(QStringLiteral("Downloads"))).exists());
    }

    // An empty or missing answer, an error or no handler: the image is saved here instead.
    void savePngFallsBackToOwnSave_data() {
        QTest::addColumn<int>("answer"); // 0 empty text, 1 null, 2 error, 3 no handler
        QTest::addColumn<bool>("userProfile");
        // The rows cross the kind of answer with the variable that names the user folder. An error
        // also leads to the client's own save and is not passed on.
        QTest::newRow("empty reply, USERPROFILE") << 0 << true;
        QTest::newRow("no reply, USERPROFILE") << 1 << true;
        QTest::newRow("error, USERPROFILE") << 2 << true;
        QTest::newRow("no handler, USERPROFILE") << 3 << true;
        QTest::newRow("empty reply, HOME only") << 0 << false;
        QTest::newRow("no handler, HOME only") << 3 << false;
    }
    void savePngFallsBackToOwnSave() {
        QFETCH(int, answer);
        QFETCH(bool, userProfile);
        QTemporaryDir profile;
        QTemporaryDir home;
        // An empty USERPROFILE has to be treated as missing, so HOME takes over.
        if (userProfile) qputenv("USERPROFILE", profile.path().toUtf8()); else qputenv("USERPROFILE", "");
        // HOME is set in every row and points to a different folder, so the path of the saved file
        // shows which variable was used and that USERPROFILE comes first.
        qputenv("HOME", home.path().toUtf8());
        const QString base = userProfile ? profile.path() : home.path();

        InProcessMessenger messenger;
        // FakeHostChannel cannot be copied, so it is built in place when needed. In the rows with
        // answer 3 it stays empty and the channel has no handler.
        std::optional<FakeHostChannel> host;
        if (answer != 3) {
            host.emplace(messenger.hostSide(), "ondalix/qr_code");
            if (answer == 0) host->reply("savePng", EncodableValue(""));
            if (answer == 1) host->reply("savePng", EncodableValue());
            if (answer == 2) host->fail("savePng", "write_failed");
        }
        // An older file of the same name is replaced.
        const QString expected = base + QStringLiteral("/Downloads/Parlio/a_b_c_d.png");
        QVERIFY(QDir().mkpath(base + QStringLiteral("/Downloads/Parlio")));
        {
            // The inner block closes the file before the save starts, so the old contents are on
            // disk by then.
            QFile old(expected);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Longer than kPng on purpose of the check: if the save overwrote the start without
            // cutting the file, the old tail would remain and the comparison of the bytes would
            // fail.
            old.write("old contents that are longer than the image");
        }
        QrCodeService qr(messenger.appSide());
        // Slash, backslash and colon each become an underscore, so a/b\c:d.png turns into
        // a_b_c_d.png and the name cannot lead into another folder.
        const auto saved = QCoro::waitFor(qr.savePng(kPng, QStringLiteral("a/b\\c:d.png")));
        QCOMPARE(saved, std::optional<QString>(expected));
        QCOMPARE(readAll(expected), kPng);
    }

    void savePngWithoutAnyUserFolderGivesNone() {
        // With one variable empty and the other unset there is no base folder, and without a host
        // there is no other way to save.
        qputenv("USERPROFILE", "");
        qunsetenv("HOME");
        InProcessMessenger messenger;
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral("qr.png"))), std::nullopt);
    }

    void savePngGivesNoneWhenTheFolderCannotBeMade() {
        QTemporaryDir profile;
        // A file where the Downloads folder should be.
        QFile blocker(profile.filePath(QStringLiteral("Downloads")));
        // Opening for writing creates the file. A plain file with the name of the needed folder
        // makes creating that folder fail, and the client has to report this as none.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("USERPROFILE", profile.path().toUtf8());
        InProcessMessenger messenger;
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral("qr.png"))), std::nullopt);
    }
};

// A core application without a GUI is enough: the tests need an event loop for messages and tasks,
// but no window or display.
QTEST_GUILESS_MAIN(HostChannelClientsTest)
#include "tst_clients.moc"
