/*
 * Checks how the file actions channel turns method calls into desktop actions and replies. Most
 * tests register the channel on the host side of a fresh in-process messenger with a fake desktop,
 * call it from the app side and compare both the reply and what the fake recorded. Others use
 * small shell scripts as real opener programs; these log their argument beside themselves, which
 * shows whether they ran and with what. The last test uses the system's own thumbnailer, first on
 * a file that holds no video and then with a picture in the thumbnail cache.
 */
#include <QCryptographicHash>
#include <QImage>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "file_actions_channel.h"
#include "host_channels.h"
#include "support/test_files.h"
#include "support/test_metatypes.h"

namespace {

const char* const kChannel = "ondalix/file_actions";

// Builds the argument map of a call. If a key is given twice the first value stays, since emplace
// does not overwrite.
EncodableValue argumentsOf(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
    EncodableMap map;
    for (const auto& [key, value] : entries)
        map.emplace(EncodableValue(key), value);
    return EncodableValue(std::move(map));
}

EncodableValue text(const QString& value) {
    return EncodableValue(value.toStdString());
}

// Sends one call and runs the event loop until the reply is there, so answers that come later from
// a started program are received as well.
MethodResult call(BinaryMessenger& appSide, const std::string& method, const EncodableValue& arguments) {
    return QCoro::waitFor(MethodChannel(appSide, kChannel).invoke(method, arguments));
}

// True only for a successful reply that holds true. An error, an unknown method and a value of
// another type all give false, so a test that needs a real false has to check the reply itself.
bool boolOf(const MethodResult& result) {
    const auto* value = result.value.getIf<bool>();
    return result.isSuccess() && value && *value;
}

// The desktop as the channel sees it, recording instead of opening anything.
struct FakeDesktop {
    QStringList opened;
    QStringList shown;
    // These answers are set by a test before its call; the lists record what the channel asked
    // for, even when the answer is a refusal.
    bool openAnswer = true;
    bool showAnswer = true;
    QList<int> thumbnailSides;
    bool thumbnailAnswer = true;

    // The functions keep a pointer to this object, so it must stay alive and in place for as long
    // as calls are made.
    FileActionsChannel::Desktop desktop() {
        return {.openPath =
                    [this](const QString& path, DesktopOpener::Done done) {
                        // Answers inside the call, which a real opener must not do; openWith()
                        // checks that for the program openers.
                        opened.append(path);
                        done(openAnswer);
                    },
                .showItem =
                    [this](const QString& path, std::function<void(bool)> done) {
                        shown.append(path);
                        done(showAnswer);
                    },
                .thumbnail =
                    [this](const QString&, const QString&, int side) {
                        // Records only the size. The paths are ignored and no file is written, so
                        // the test can use paths that do not exist.
                        thumbnailSides.append(side);
                        return thumbnailAnswer;
                    }};
    }
};

} // namespace

// Small opener programs: they note their argument and end with the code they were made with,
// or keep running like an opener that waits for the program it started.
QString opener(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    // The log is appended to, so two runs leave two lines, and the quotes around $1 keep an
    // argument with spaces on one line. The script finds its log through $0, its own path.
    writeText(path, (QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n") + body + "\n").toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Gives the logged arguments, one for each run. A missing log means that the program never ran and
// gives an empty list. Blank lines are dropped, so a run with an empty argument would not show.
QStringList openerLog(const QString& opener) {
    QFile log(opener + QStringLiteral(".log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs an opener and waits up to 10 seconds for its answer. Both an answer given inside the call
// and no answer at all return nullopt, which equals neither true nor false in the callers'
// comparisons.
std::optional<bool> openWith(const DesktopOpener::Open& open, const QString& target) {
    std::optional<bool> answer;
    open(target, [&answer](bool opened) { answer = opened; });
    if (answer)
        return std::nullopt; // answered inside the call: never allowed
    (void)QTest::qWaitFor([&answer]() { return answer.has_value(); }, 10000);
    return answer;
}

class FileActionsTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test takes the rows of a test from the slot of the same name ending in _data, so the two
    // names must change together.
    void openAnswersWhetherStarted_data();
    void openAnswersWhetherStarted();
    void revealFallsBackToFolder_data();
    void revealFallsBackToFolder();
    void storageStatsFromVolume_data();
    void storageStatsFromVolume();
    void thumbnailBox_data();
    void thumbnailBox();
    void argumentsNotMapAndUnknownMethods();
    void registeredWithTheNativeChannels();
    void openerAnswersByItsExitStatus_data();
    void openerAnswersByItsExitStatus();
    void realThumbnailerRefusesNonVideo();
};

// The column "asked" tells whether the desktop may be reached at all. For the empty and the
// missing path the fake would answer true, so a false result can come only from a check made
// before it.
void FileActionsTest::openAnswersWhetherStarted_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("desktopAnswer");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("asked");
    QTest::newRow("existing file") << "doc.txt" << true << true << true;
    QTest::newRow("desktop refuses") << "doc.txt" << false << false << true;
    QTest::newRow("empty path") << "" << true << false << false;
    QTest::newRow("missing file") << "missing.txt" << true << false << false;
}

void FileActionsTest::openAnswersWhetherStarted() {
    QFETCH(QString, name);
    QFETCH(bool, desktopAnswer);
    QFETCH(bool, result);
    QFETCH(bool, asked);
    QTemporaryDir dir;
    writeText(dir.filePath(QStringLiteral("doc.txt")), "x");
    InProcessMessenger messenger;
    FakeDesktop desktop;
    desktop.openAnswer = desktopAnswer;
    FileActionsChannel::registerOn(messenger.hostSide(), desktop.desktop());
    // An empty name must stay an empty path: dir.filePath() would turn it into the temporary
    // folder, which exists.
    const QString path = name.isEmpty() ? QString() : dir.filePath(name);
    const MethodResult answer =
        call(messenger.appSide(), "open", argumentsOf({{"path", text(path)}, {"kind", EncodableValue("file")}}));
    // A refusal is still a successful reply that carries false; it is not an error.
    QVERIFY(answer.isSuccess());
    QCOMPARE(boolOf(answer), result);
    QCOMPARE(desktop.opened, asked ? QStringList{path} : QStringList());
}

// The first row has the item shown, so no folder is opened. In the others showing fails and the
// answer of opening the folder becomes the result.
void FileActionsTest::revealFallsBackToFolder_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("openAnswer");
    QTest::addColumn<bool>("result");
    QTest::newRow("file shown") << false << true << true << true;
    QTest::newRow("file: parent folder opened") << false << false << true << true;
    QTest::newRow("folder: itself opened") << true << false << true << true;
    QTest::newRow("nothing works") << false << false << false << false;
}

void FileActionsTest::revealFallsBackToFolder() {
    QFETCH(bool, folder);
    QFETCH(bool, shown);
    QFETCH(bool, openAnswer);
    QFETCH(bool, result);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sub/doc.txt"));
    writeText(file, "x");
    // Either the file sub/doc.txt or its folder sub is revealed.
    const QString target = folder ? dir.filePath(QStringLiteral("sub")) : file;
    InProcessMessenger messenger;
    FakeDesktop desktop;
    desktop.showAnswer = shown;
    desktop.openAnswer = openAnswer;
    FileActionsChannel::registerOn(messenger.hostSide(), desktop.desktop());
    QCOMPARE(boolOf(call(messenger.appSide(), "reveal", argumentsOf({{"path", text(target)}}))), result);
    QCOMPARE(desktop.shown, QStringList{target});
    // One expected folder serves both cases: a file falls back to its parent and a folder to
    // itself, and both are sub. The item itself is always tried first.
    QCOMPARE(desktop.opened, shown ? QStringList() : QStringList{dir.filePath(QStringLiteral("sub"))});

    // A missing item is neither shown nor opened.
    QVERIFY(!boolOf(call(messenger.appSide(), "reveal", argumentsOf({{"path", text(file + "x")}}))));
    // The size is still 1, left from the first call, so the missing file never reached the
    // desktop.
    QCOMPARE(desktop.shown.size(), 1);
}

// TMP stands for the temporary folder, which gets its path only when the test runs. The second
// column names the place whose volume the reply should describe.
void FileActionsTest::storageStatsFromVolume_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("volumeOf");
    QTest::newRow("data folder") << "TMP"
                                 << "TMP";
    QTest::newRow("empty: the root volume") << ""
                                            << "/";
    QTest::newRow("missing folder: the root volume") << "TMP/missing/folder"
                                                     << "/";
}

void FileActionsTest::storageStatsFromVolume() {
    QFETCH(QString, path);
    QFETCH(QString, volumeOf);
    QTemporaryDir dir;
    path.replace(QStringLiteral("TMP"), dir.path());
    volumeOf.replace(QStringLiteral("TMP"), dir.path());
    InProcessMessenger messenger;
    FakeDesktop desktop;
    FileActionsChannel::registerOn(messenger.hostSide(), desktop.desktop());
    const MethodResult answer = call(messenger.appSide(), "storageStats", argumentsOf({{"path", text(path)}}));
    QVERIFY(answer.isSuccess());
    const QStorageInfo volume(volumeOf);
    // Both sizes must arrive as 64-bit integers; a value of another type gives null here and fails
    // the check below.
    const auto* total = answer.value[std::string("totalBytes")].getIf<std::int64_t>();
    const auto* free = answer.value[std::string("freeBytes")].getIf<std::int64_t>();
    QVERIFY(total && free);
    QCOMPARE(*total, std::int64_t(volume.bytesTotal()));
    // The total is compared exactly, but the free space can change between the two readings, so
    // only its range is checked.
    QVERIFY(*free >= 0 && *free <= *total);
}

// Pairs a requested width with the box side the desktop should be given. A missing or non-numeric
// width gives 480, and 16 is raised to 64.
void FileActionsTest::thumbnailBox_data() {
    QTest::addColumn<EncodableValue>("width");
    QTest::addColumn<int>("side");
    QTest::newRow("none: 480") << EncodableValue() << 480;
    QTest::newRow("16: at least 64") << EncodableValue(std::int32_t(16)) << 64;
    // The value is 4294967596. Its upper half is dropped and 300 remains, which is above the
    // minimum and passes unchanged.
    QTest::newRow("64-bit: its low 32 bits") << EncodableValue((std::int64_t(1) << 32) + 300) << 300;
    QTest::newRow("a text: 480") << EncodableValue("200") << 480;
}

void FileActionsTest::thumbnailBox() {
    QFETCH(EncodableValue, width);
    QFETCH(int, side);
    InProcessMessenger messenger;
    FakeDesktop desktop;
    FileActionsChannel::registerOn(messenger.hostSide(), desktop.desktop());
    EncodableMap arguments{{EncodableValue("videoPath"), EncodableValue("/v.mp4")},
                           {EncodableValue("outputPath"), EncodableValue("/p/out")},
                           {EncodableValue("timeMs"), EncodableValue(std::int32_t(1000))}};
    // A null width is left out of the map, so that row tests a missing argument and not one that
    // is present but null.
    if (!width.isNull())
        arguments.emplace(EncodableValue("maxWidth"), width);
    QVERIFY(boolOf(call(messenger.appSide(), "generateVideoThumbnail", EncodableValue(arguments))));
    QCOMPARE(desktop.thumbnailSides, QList<int>{side});
    // Without both paths nothing is decoded.
    QVERIFY(!boolOf(
        call(messenger.appSide(), "generateVideoThumbnail", argumentsOf({{"videoPath", EncodableValue("/v.mp4")}}))));
    // Still one entry, from the complete call above; the call without outputPath added none.
    QCOMPARE(desktop.thumbnailSides.size(), 1);
}

// Covers calls the channel must turn down without touching the desktop.
void FileActionsTest::argumentsNotMapAndUnknownMethods() {
    InProcessMessenger messenger;
    FakeDesktop desktop;
    FileActionsChannel::registerOn(messenger.hostSide(), desktop.desktop());
    const EncodableValue list(EncodableList{EncodableValue("/etc/passwd")});
    // With a list in place of a map each method answers false. That includes setKeepScreenOn,
    // which is not implemented when it gets a map below, so the arguments are checked before the
    // method is looked up.
    for (const char* method : {"open", "reveal", "storageStats", "generateVideoThumbnail", "setKeepScreenOn"}) {
        const MethodResult answer = call(messenger.appSide(), method, list);
        QVERIFY2(answer.isSuccess() && answer.value.getIf<bool>() && !*answer.value.getIf<bool>(), method);
    }
    for (const char* method : {"setKeepScreenOn", "saveReceivedFile", "saveReceivedFileFromPath"})
        QVERIFY(call(messenger.appSide(), method, argumentsOf({{"enabled", EncodableValue(true)}})).isNotImplemented());
    // The fake would have recorded any request, so empty lists show that the path inside the list
    // was not used.
    QVERIFY(desktop.opened.isEmpty() && desktop.shown.isEmpty() && desktop.thumbnailSides.isEmpty());
}

void FileActionsTest::registeredWithTheNativeChannels() {
    // The native channels open files with the opener they are given; its answer is the reply.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("doc.txt"));
    writeText(file, "x");
    // Two scripts that differ only in their exit code, so a different reply can come only from the
    // opener's own answer.
    const QString succeeds = opener(dir, QStringLiteral("succeeds"), QStringLiteral("exit 0"));
    const QString fails = opener(dir, QStringLiteral("fails"), QStringLiteral("exit 4"));
    InProcessMessenger messenger;
    registerNativeChannels(nullptr, messenger.hostSide(), DesktopOpener::program(succeeds));
    QVERIFY(boolOf(call(messenger.appSide(), "open", argumentsOf({{"path", text(file)}}))));
    QCOMPARE(openerLog(succeeds), QStringList{file});
    // An empty map is still a map, so the call succeeds without a path.
    QVERIFY(call(messenger.appSide(), "storageStats", argumentsOf({})).isSuccess());

    // A second messenger keeps the two registrations apart, so the failing opener cannot be mixed
    // up with the first one.
    InProcessMessenger failing;
    registerNativeChannels(nullptr, failing.hostSide(), DesktopOpener::program(fails));
    const MethodResult answer = call(failing.appSide(), "open", argumentsOf({{"path", text(file)}}));
    // Checked by hand because boolOf() would also give false for an error reply.
    QVERIFY(answer.isSuccess() && answer.value.getIf<bool>() && !*answer.value.getIf<bool>());
    QCOMPARE(openerLog(fails), QStringList{file});
}

// The column "ran" separates a program that ran and failed from one that was never started. A
// target that starts with a dash or is empty must be refused beforehand, even though the script
// would exit with 0.
void FileActionsTest::openerAnswersByItsExitStatus_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("ran");
    QTest::newRow("ends with 0") << "exit 0" << "/a/b c.txt" << true << true;
    QTest::newRow("no method available") << "exit 3" << "/a/folder" << false << true;
    // The script logs its argument and then kills itself, so it ends by a signal and has no exit
    // code; that counts as not opened.
    QTest::newRow("killed") << "kill -9 $$" << "/a/b.txt" << false << true;
    // However long it runs, its end decides (no time limit counts it as done).
    QTest::newRow("a slow failure") << "sleep 1; exit 4" << "/a/b.txt" << false << true;
    QTest::newRow("a slow success") << "sleep 1; exit 0" << "/a/b.txt" << true << true;
    // If a shell read this target, it would create the files x and y in the test's folder. Both
    // ways of writing a command substitution are tried.
    QTest::newRow("a name of shell words") << "exit 0" << "/a/$(touch DIR/x); `touch DIR/y`.txt" << true << true;
    QTest::newRow("read as an option") << "exit 0" << "--help" << false << false;
    QTest::newRow("empty") << "exit 0" << "" << false << false;
}

void FileActionsTest::openerAnswersByItsExitStatus() {
    QFETCH(QString, body);
    QFETCH(QString, target);
    QFETCH(bool, opened);
    QFETCH(bool, ran);
    QTemporaryDir dir;
    // Puts the real folder into the target, so the commands inside it would leave traces where the
    // checks below look.
    target.replace(QStringLiteral("DIR"), dir.path());
    const QString program = opener(dir, QStringLiteral("opener"), body);
    QCOMPARE(openWith(DesktopOpener::program(program), target), std::optional<bool>(opened));
    // The target reaches the opener as one argument, word for word.
    QCOMPARE(openerLog(program), ran ? QStringList{target} : QStringList());
    // Neither file exists, so no shell took the target for commands.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("y"))));

    // A program that is not there fails.
    QCOMPARE(openWith(DesktopOpener::program(dir.filePath(QStringLiteral("missing"))), QStringLiteral("/a")),
             std::optional<bool>(false));
}

// Tries the real thumbnailer on a text file named like a video. It first has to fail, and then has
// to succeed through the desktop's thumbnail cache.
void FileActionsTest::realThumbnailerRefusesNonVideo() {
    QTemporaryDir dir;
    const QString notVideo = dir.filePath(QStringLiteral("clip.mp4"));
    writeText(notVideo, "not a video at all");
    const QString output = dir.filePath(QStringLiteral("previews/thumb"));
    QVERIFY(!FileActionsChannel::systemDesktop().thumbnail(notVideo, output, 480));
    // After a failure there may be no output file or an empty one, but not one with content that
    // could pass for a picture.
    QVERIFY(!QFileInfo(output).isFile() || QFileInfo(output).size() == 0);

    // The desktop's thumbnail cache stands in when the video cannot be decoded.
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    // Points the cache at the test's own folder, so thumbnails of the user's real cache play no
    // part in the result.
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
    // Asked before a picture is stored, so the result must be empty; the later success can then
    // come only from the file written below.
    const QString cached = FileActionsChannel::cachedDesktopThumbnail(notVideo);
    QVERIFY(cached.isEmpty());
    // The desktop's cache names a thumbnail after the MD5 of the file's encoded URI, in hex with
    // .png added. The hash covers the exact bytes, so a URI encoded differently would give another
    // name and miss the picture.
    const QByteArray uri = QUrl::fromLocalFile(notVideo).toEncoded();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
    const QString stored = dir.filePath(QStringLiteral("cache/thumbnails/large/") + name);
    QDir().mkpath(QFileInfo(stored).absolutePath());
    // Twice as wide as high and larger than the box of 480, so the result shows both the scaling
    // and the kept proportions.
    QImage picture(800, 400, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(stored, "PNG"));
    QVERIFY(FileActionsChannel::systemDesktop().thumbnail(notVideo, output, 480));
    const QImage written(output, "JPEG");
    // The longer side is fitted to the box: 800 becomes 480, and 400 * 480 / 800 gives 240.
    QCOMPARE(written.size(), QSize(480, 240));
    // The environment belongs to the whole process, so the earlier value is put back for whatever
    // runs after this test.
    qputenv("XDG_CACHE_HOME", oldCache);
}

QTEST_MAIN(FileActionsTest)
#include "tst_file_actions.moc"
