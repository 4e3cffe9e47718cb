/*
 * Exercises the profile, settings and receive folder classes against files in a temporary folder.
 * Their asynchronous steps are driven by run(), which turns the event loop until a coroutine
 * finishes, while file and folder pickers are replaced by callbacks that return prepared answers.
 * A typical test writes a JSON file, loads a store from it, changes something and then checks both
 * the object and what was written back. The receive folder tests also record the roots that are
 * registered, since these decide which files count as managed.
 */
#include <QBuffer>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "state/files/managed_folders.h"
#include "state/identity/app_data_folder.h"
#include "state/settings/profile_store.h"
#include "state/settings/receive_folders.h"
#include "state/settings/settings_store.h"
#include "state/settings/system_brightness.h"
#include "support/test_files.h"
#include "utils/json_file.h"

namespace {

// Upper limit in milliseconds for one awaited step.
constexpr int kWaitMs = 5000;
const QString kPeerId = QStringLiteral("od-windows-abcdefghijkl");

// Lets a plain test function wait for a coroutine. A small wrapper coroutine awaits the task and
// stores its value in a local, while qWaitFor() processes events until that value is there.
template <typename T> T run(QCoro::Task<T> task) {
    std::optional<T> result;
    // The lambda captures nothing and takes what it needs as parameters. Parameters live in the
    // coroutine frame, whereas captures would be gone with the temporary lambda once it suspends.
    [](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<void> { out = co_await inner; }(std::move(task),
                                                                                                   result);
    if (!QTest::qWaitFor([&]() { return result.has_value(); }, kWaitMs)) {
        // Ends the process instead of returning, because the wrapper still refers to the local
        // result and could write to it after this function has left.
        qFatal("a step did not finish");
    }
    return *result;
}

// The same for a task without a value: a flag set after the await marks completion.
void run(QCoro::Task<void> task) {
    bool done = false;
    [](QCoro::Task<void> inner, bool& out) -> QCoro::Task<void> {
        co_await inner;
        out = true;
    }(std::move(task), done);
    if (!QTest::qWaitFor([&]() { return done; }, kWaitMs)) {
        qFatal("a step did not finish");
    }
}

// Wraps a prepared answer as the task a picker callback has to return. An empty optional stands
// for a cancelled pick.
QCoro::Task<std::optional<SelectedTransferFile>> picked(std::optional<SelectedTransferFile> file) {
    co_return file;
}

// The directory flag comes from the caller and is not read from the disk, so a test can present an
// ordinary file as a folder.
SelectedTransferFile pictureFile(const QString& path, bool isDirectory) {
    SelectedTransferFile file;
    file.path = path;
    file.isDirectory = isDirectory;
    return file;
}

// Nothing is looked up on the disk, so paths such as /shared need not exist. The name is the last
// part of the path: /shared gives "shared".
SelectedTransferFile folder(const QString& path, std::optional<QString> bookmark = std::nullopt) {
    SelectedTransferFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    file.isDirectory = true;
    file.bookmarkBase64 = bookmark;
    return file;
}

} // namespace

class ProfileSettingsTest final : public QObject {
    Q_OBJECT

private:
    // Replaced by init() before each test row. The _data functions run ahead of it, so their rows
    // must not use this folder and hold relative paths or plain values instead.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString dataFolder() const { return m_dir->filePath(QStringLiteral("Parlio")); }
    // The fixed peer id decides the profile's file name and link id. The fixed label is what the
    // tests expect as the name of a default profile.
    ProfileStore::Options profileOptions() const {
        ProfileStore::Options options;
        options.dataFolder = dataFolder();
        options.localPeerId = kPeerId;
        options.deviceLabel = []() { return QStringLiteral("Windows-1234"); };
        return options;
    }

private slots:
    void init() {
        // Assigning a new folder destroys the former one, which removes its files, so no row sees
        // what an earlier row wrote.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Two or more runs of letters give the first letter of the first two, so "anna maria berg"
    // gives AM. A single run gives up to two of its own letters, and a name without letters falls
    // back to OD.
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("one run") << "Ab"
                                 << "AB";
        QTest::newRow("one letter") << "x"
                                    << "X";
        QTest::newRow("two runs") << "anna maria berg"
                                  << "AM";
        QTest::newRow("no letters") << "1234"
                                    << "OD";
        QTest::newRow("device label") << "Windows-00000042"
                                      << "WI";
        // Ü and ø are not counted as letters here, so the runs are "lrich" and "rn", which give L
        // and R.
        QTest::newRow("only ASCII letters count") << u"Ülrich ørn"_qs << "LR";
        QTest::newRow("empty") << ""
                               << "OD";
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(ProfileStore::initialsForName(name), initials);
    }

    void linkId_data() {
        QTest::addColumn<QString>("peerId");
        QTest::addColumn<QString>("linkId");
        QTest::newRow("issue example") << kPeerId << "OD-85448";
        // The number is padded with zeros to five digits, so an empty id still gives a complete
        // link id.
        QTest::newRow("empty id pads") << ""
                                       << "OD-00000";
        // The code of "a" is 97, which is padded to 00097.
        QTest::newRow("one unit") << "a"
                                  << "OD-00097";
    }
    void linkId() {
        QFETCH(QString, peerId);
        QFETCH(QString, linkId);
        QCOMPARE(ProfileStore::linkIdForPeerId(peerId), linkId);
    }

    // A new store already offers a usable profile before load(). With no file present, load()
    // returns false and must not create one.
    void defaultProfileIsNotWritten() {
        ProfileStore store(profileOptions());
        QCOMPARE(store.profile().linkId, QStringLiteral("OD-85448"));
        QCOMPARE(store.profile().avatarInitials, QStringLiteral("WI"));
        QVERIFY(store.profile().requireReceiveConfirmation);
        QVERIFY(!run(store.load()));
        QVERIFY(!QFileInfo::exists(store.profileFile()));
    }

    // An update made while the stored profile is still being read must not be overwritten when
    // that read completes.
    void updateDuringLoadWins() {
        UserProfile stored;
        stored.name = QStringLiteral("Stored");
        writeText(QDir(dataFolder()).filePath(AppDataFolder::profileFileName(kPeerId)), dumpJsonBytes(stored.toJson()));
        ProfileStore store(profileOptions());
        auto load = store.load(); // reads on a worker; the update lands meanwhile
        // No events have been processed since load() was started, so the update is in place before
        // the load can be awaited to its end.
        UserProfile mine = store.profile();
        mine.name = QStringLiteral("Mine");
        store.update(mine);
        // False tells the caller that the stored profile was not taken over.
        QVERIFY(!run(std::move(load)));
        QCOMPARE(store.profile().name, QStringLiteral("Mine"));
        // update() gives nothing to await, so pending writes are finished before the file is read.
        store.finishWrites();
        const auto written = readJsonFile(store.profileFile());
        QVERIFY(written);
        QCOMPARE(QString::fromStdString((*written)["name"].get<std::string>()), QStringLiteral("Mine"));
    }

    // A stored profile with exactly these sample values is treated as if the user had never set
    // one: the device label takes the place of its name.
    void legacySampleProfileIsReplacedAndRewritten() {
        UserProfile sample;
        sample.name = QStringLiteral("Ivo Marlen");
        sample.avatarInitials = QStringLiteral("IM");
        sample.linkId = QStringLiteral("OD-88291");
        const QString file = QDir(dataFolder()).filePath(AppDataFolder::profileFileName(kPeerId));
        writeText(file, dumpJsonBytes(sample.toJson()));
        ProfileStore store(profileOptions());
        QVERIFY(run(store.load()));
        QCOMPARE(store.profile().name, QStringLiteral("Windows-1234"));
        // Read without finishWrites(), so the new profile must already be on disk when load()
        // completes.
        const auto written = readJsonFile(file);
        QVERIFY(written);
        QCOMPARE(QString::fromStdString((*written)["name"].get<std::string>()), QStringLiteral("Windows-1234"));
    }

    // The stored avatar id comes without image data. Loading replaces it with the desktop avatar,
    // and both the profile and localAvatarAsset() must agree on that.
    void storedAvatarIdWithoutImageShowsTheDesktopAvatar() {
        UserProfile stored;
        stored.name = QStringLiteral("Anna");
        stored.avatarAsset = QStringLiteral("avatar.cloud");
        writeText(QDir(dataFolder()).filePath(AppDataFolder::profileFileName(kPeerId)), dumpJsonBytes(stored.toJson()));
        ProfileStore store(profileOptions());
        QVERIFY(run(store.load()));
        QCOMPARE(store.profile().avatarAsset, QStringLiteral("avatar.desktop"));
        QCOMPARE(store.localAvatarAsset(), QStringLiteral("avatar.desktop"));
    }

    void avatarIsTheCentreSquareAt96() {
        // Left and right thirds red, the middle square blue.
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::red);
        for (int y = 0; y < 200; ++y) {
            // The centre square of a 300 by 200 picture is 200 wide and starts at (300 - 200) / 2
            // = 50, so blue covers x from 50 to 249.
            for (int x = 50; x < 250; ++x) {
                picture.setPixel(x, y, qRgb(0, 0, 255));
            }
        }
        const QString path = m_dir->filePath(QStringLiteral("picked.png"));
        QVERIFY(picture.save(path));
        auto options = profileOptions();
        // Takes the place of a file dialog. The path is captured by value because the options are
        // moved into the store.
        options.pickPicture = [path]() { return picked(pictureFile(path, false)); };
        ProfileStore store(std::move(options));
        const auto base64 = run(store.pickAvatarImageBase64());
        QVERIFY(base64);
        const QByteArray png = QByteArray::fromBase64(base64->toLatin1());
        // The signature is checked before decoding, so the result has to be PNG data and not some
        // other format that Qt can read.
        QVERIFY(png.startsWith("\x89PNG"));
        const QImage avatar = QImage::fromData(png, "PNG");
        QCOMPARE(avatar.size(), QSize(96, 96));
        // Opposite corners are tested because a crop shifted to the left or right would bring red
        // into one of them.
        QCOMPARE(avatar.pixelColor(0, 0).blue(), 255);
        QCOMPARE(avatar.pixelColor(95, 95).red(), 0);
    }

    // Both rows hand over the same text file. The second differs in the directory flag alone, and
    // either must give no image instead of an error.
    void undecodablePictureOrFolderGivesNone_data() {
        QTest::addColumn<bool>("isDirectory");
        QTest::newRow("not a picture") << false;
        QTest::newRow("a folder") << true;
    }
    void undecodablePictureOrFolderGivesNone() {
        QFETCH(bool, isDirectory);
        const QString path = m_dir->filePath(QStringLiteral("notes.png"));
        writeText(path, "not a picture");
        auto options = profileOptions();
        options.pickPicture = [path, isDirectory]() { return picked(pictureFile(path, isDirectory)); };
        ProfileStore store(std::move(options));
        QVERIFY(!run(store.pickAvatarImageBase64()));
    }

    // Each row pairs a stored file with the exact text expected after one load and one save.
    // Fields that are absent or of the wrong type come back as defaults: language zh-Hans, theme
    // system, diagnostics off.
    void settingsReadRules_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("expected"); // the settings written back afterwards
        // The "sound" entry and the empty video path are dropped. Of the bookmarks, /i stays
        // because the image folder uses it, /gone belongs to no chosen folder, and the one for /c
        // is empty.
        QTest::newRow("receive folders and bookmarks")
            << QByteArray(
                   R"({"languageCode":"fr","receiveSaveLocations":{"commonPath":"/c","categoryPaths":)"
                   R"({"image":"/i","sound":"/x","video":""}},"receiveLocationBookmarks":{"/i":"b1","/gone":"b2","/c":""}})")
            << QByteArray(R"({"languageCode":"fr","themeMode":"system","transferDiagnosticsEnabled":false,)"
                          R"("receiveSaveLocations":{"commonPath":"/c","categoryPaths":{"image":"/i"}},)"
                          R"("receiveLocationBookmarks":{"/i":"b1"}})");
        // An array in place of the categoryPaths object is read as no categories, while the valid
        // theme beside it is kept.
        QTest::newRow("empty common path is written as null")
            << QByteArray(R"({"receiveSaveLocations":{"commonPath":"","categoryPaths":[]},"themeMode":"dark"})")
            << QByteArray(
                   R"({"languageCode":"zh-Hans","themeMode":"dark","transferDiagnosticsEnabled":false,)"
                   R"("receiveSaveLocations":{"commonPath":null,"categoryPaths":{}},"receiveLocationBookmarks":{}})");
        // "/a/b/" and "/a/./b" both clean to /a/b, which is kept once. The relative path, the root
        // folder and the number are dropped. The other rows show that the key is left out when the
        // list is empty.
        QTest::newRow("kept receive folders: absolute, cleaned, once each")
            << QByteArray(R"({"managedReceiveFolders":["/a/b/","relative","/","/a/./b",5,"/c"]})")
            << QByteArray(
                   R"({"languageCode":"zh-Hans","themeMode":"system","transferDiagnosticsEnabled":false,)"
                   R"("receiveSaveLocations":{"commonPath":null,"categoryPaths":{}},"receiveLocationBookmarks":{},)"
                   R"("managedReceiveFolders":["/a/b","/c"]})");
        // The number 1 does not count as true, so diagnostics stay off.
        QTest::newRow("locations not an object")
            << QByteArray(
                   R"({"receiveSaveLocations":"/c","receiveLocationBookmarks":[1],"transferDiagnosticsEnabled":1})")
            << QByteArray(
                   R"({"languageCode":"zh-Hans","themeMode":"system","transferDiagnosticsEnabled":false,)"
                   R"("receiveSaveLocations":{"commonPath":null,"categoryPaths":{}},"receiveLocationBookmarks":{}})");
    }
    void settingsReadRules() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        SettingsStore store(dataFolder());
        writeText(store.settingsFile(), stored);
        QVERIFY(run(store.load()));
        QVERIFY(run(store.saveAndWait()));
        // The bytes are compared as they are, so key order and spacing are part of what is
        // checked.
        QCOMPARE(readText(store.settingsFile()), expected);
    }

    // A setter returns true when the stored value really changes, judged after normalising the
    // input.
    void setterSavesOnlyOnChange() {
        SettingsStore store(dataFolder());
        QVERIFY(!store.setLanguage(QStringLiteral("xx"))); // normalised to the current "zh-Hans"
        QVERIFY(store.setLanguage(QStringLiteral("ja")));
        QVERIFY(store.setThemeMode(ThemeMode::dark));
        QVERIFY(!store.setThemeMode(ThemeMode::dark));
        // The second store reads the same file, so the first one's writes must be complete by
        // then.
        store.finishWrites();
        SettingsStore again(dataFolder());
        // Fetches the theme without a task to await, ahead of the full load. The language is
        // checked after load().
        again.restoreThemeModeSync();
        QCOMPARE(again.settings().themeMode, ThemeMode::dark);
        QVERIFY(run(again.load()));
        QCOMPARE(again.settings().languageCode, QStringLiteral("ja"));
    }

    // Builds every combination of kind, common folder and image folder. An image goes to the image
    // folder if one is set, then to the common folder, then to the default; other kinds skip the
    // first step. With both set, an image expects /i and audio expects /c.
    void kindGoesToItsFolder_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("common");
        QTest::addColumn<bool>("imageFolder");
        QTest::addColumn<QString>("expected");
        const QString def = QStringLiteral("/home/u/Downloads/Parlio");
        for (const auto kind : kTransferKindValues) {
            for (const bool common : {false, true}) {
                for (const bool image : {false, true}) {
                    QString expected = common ? QStringLiteral("/c") : def;
                    if (image && kind == TransferKind::image) {
                        expected = QStringLiteral("/i");
                    }
                    QTest::addRow("%s common=%d image=%d", qPrintable(transferKindName(kind)), common, image)
                        << int(kind) << common << image << expected;
                }
            }
        }
    }
    void kindGoesToItsFolder() {
        QFETCH(int, kind);
        QFETCH(bool, common);
        QFETCH(bool, imageFolder);
        QFETCH(QString, expected);
        SettingsStore settings(dataFolder());
        ReceiveSaveLocations locations;
        if (common) {
            // The with... methods return a changed copy, so the result has to be assigned back.
            locations = locations.withCommonPath(QStringLiteral("/c"));
        }
        if (imageFolder) {
            locations = locations.withCategoryPath(ReceiveSaveCategory::image, QStringLiteral("/i"));
        }
        settings.setReceiveLocations(locations, {});
        // The callbacks are left empty because this test neither picks a folder nor checks
        // registered roots.
        ReceiveFolders folders(settings, {UserFolders::englishUnder(QStringLiteral("/home/u")), {}, {}, {}});
        QCOMPARE(folders.receivedFilesDirectoryForKind(TransferKind(kind)), expected);
        const auto category = saveCategoryForKind(TransferKind(kind));
        // The label is the full path, so it must match the folder the files really go to.
        QCOMPARE(folders.receivedFilesLocationLabelForCategory(category), expected);
    }

    void defaultFoldersFollowTheHome() {
        SettingsStore settings(dataFolder());
        ReceiveFolders withHome(settings, {UserFolders::englishUnder(QStringLiteral("/home/u")), {}, {}, {}});
        QCOMPARE(withHome.defaultReceivedFilesDirectory(), QStringLiteral("/home/u/Downloads/Parlio"));
        QCOMPARE(withHome.imageImportDirectory(), QStringLiteral("/home/u/Pictures/Parlio"));
        QCOMPARE(withHome.videoImportDirectory(), QStringLiteral("/home/u/Videos/Parlio"));
        // Without user folders the default moves below the system's temporary folder, and image
        // imports share that folder instead of having their own.
        ReceiveFolders without(settings, {std::nullopt, {}, {}, {}});
        QCOMPARE(without.defaultReceivedFilesDirectory(), QDir(QDir::tempPath()).filePath(QStringLiteral("Parlio")));
        QCOMPARE(without.imageImportDirectory(), without.defaultReceivedFilesDirectory());
    }

    // Follows one bookmark through two choices and two resets. It must stay as long as some
    // receive location still uses its path.
    void chooseAndResetKeepReferencedBookmarks() {
        SettingsStore settings(dataFolder());
        QList<std::pair<QString, QStringList>> registered;
        std::optional<SelectedTransferFile> next;
        std::optional<QString> startedAt;
        // The callbacks refer to the locals above, which are declared first so that they outlive
        // the ReceiveFolders object. The picker reads next at the time of the call, so the test
        // can change the answer between picks.
        ReceiveFolders::Options options{UserFolders::englishUnder(QStringLiteral("/home/u")),
                                        [&](std::optional<QString> start) {
                                            startedAt = start;
                                            return picked(next);
                                        },
                                        [&](const QString& owner, const QStringList& roots) {
                                            registered.append({owner, roots});
                                        },
                                        {}};
        ReceiveFolders folders(settings, std::move(options));
        QSignalSpy changed(&folders, &ReceiveFolders::changed);

        next = folder(QStringLiteral("/shared"), QStringLiteral("bm"));
        QVERIFY(run(folders.chooseCommonReceiveLocation()));
        // The picker is opened at the folder in effect before the choice, here the default.
        QCOMPARE(*startedAt, QStringLiteral("/home/u/Downloads/Parlio"));
        QVERIFY(run(folders.chooseReceiveLocationFor(ReceiveSaveCategory::image)));
        QCOMPARE(*startedAt, QStringLiteral("/shared")); // the category inherits the common folder
        run(folders.resetCommonReceiveLocation());
        // The image folder still refers to the path: its bookmark stays.
        QCOMPARE(settings.settings().receiveLocationBookmarks, ReceiveLocationBookmarks({{"/shared", "bm"}}));
        QCOMPARE(folders.receivedFilesDirectoryForKind(TransferKind::image), QStringLiteral("/shared"));
        QCOMPARE(folders.receivedFilesDirectoryForKind(TransferKind::audio),
                 QStringLiteral("/home/u/Downloads/Parlio"));
        run(folders.resetReceiveLocationFor(ReceiveSaveCategory::image));
        // The image folder was the last user of /shared, so its bookmark goes with it.
        QVERIFY(settings.settings().receiveLocationBookmarks.isEmpty());
        // Two choices and two resets, with one signal for each.
        QCOMPARE(changed.count(), 4);

        // A cancelled pick or a file changes nothing.
        next.reset();
        QVERIFY(!run(folders.chooseCommonReceiveLocation()));
        SelectedTransferFile file = folder(QStringLiteral("/a.txt"));
        file.isDirectory = false;
        // The picker now returns a file, which is refused although its path is valid.
        next = file;
        QVERIFY(!run(folders.chooseCommonReceiveLocation()));
        QCOMPARE(changed.count(), 4);

        // The containment check got the chosen and default folders per owner.
        QVERIFY(!registered.isEmpty());
        const auto imports = std::find_if(registered.begin(), registered.end(),
                                          [](const auto& entry) { return entry.first == QLatin1String("import"); });
        QVERIFY(imports != registered.end());
        // The order counts as well: pictures first, then videos.
        QCOMPARE(imports->second,
                 QStringList({QStringLiteral("/home/u/Pictures/Parlio"), QStringLiteral("/home/u/Videos/Parlio")}));
        const auto firstChoice = std::find_if(registered.begin(), registered.end(), [](const auto& entry) {
            return entry.first == QLatin1String("receive") && entry.second.contains(QStringLiteral("/shared"));
        });
        QVERIFY(firstChoice != registered.end());
        // Choosing a folder must not push out the default one, where files received earlier may
        // lie.
        QVERIFY(firstChoice->second.contains(QStringLiteral("/home/u/Downloads/Parlio")));
    }

    // Files received into a folder stay the program's after the user picks another one: folders
    // chosen before, and the folders the history's received files lie in, when they are real
    // folders inside the user's home.
    void formerReceiveFoldersStayManaged_data() {
        QTest::addColumn<QString>("file"); // relative to the test folder
        QTest::addColumn<bool>("managed");
        QTest::newRow("a folder inside the home") << QStringLiteral("home/Elsewhere/a.txt") << true;
        QTest::newRow("a nested folder inside the home") << QStringLiteral("home/x/y/a.txt") << true;
        QTest::newRow("the home itself") << QStringLiteral("home/a.txt") << false;
        QTest::newRow("outside the home") << QStringLiteral("outside/a.txt") << false;
        QTest::newRow("through a link inside the home") << QStringLiteral("home/link/a.txt") << false;
        QTest::newRow("a folder that is gone") << QStringLiteral("home/gone/a.txt") << false;
    }
    void formerReceiveFoldersStayManaged() {
        QFETCH(QString, file);
        QFETCH(bool, managed);
        const QString home = m_dir->filePath(QStringLiteral("home"));
        // Creates the folders but not the files in them. "home/gone" is left out on purpose for
        // the row that needs a missing folder.
        for (const char* folder : {"home/Elsewhere", "home/x/y", "outside"}) {
            QVERIFY(QDir().mkpath(m_dir->filePath(QString::fromLatin1(folder))));
        }
        // By its path the link lies inside the home, but it leads to a folder outside. That row
        // passes only if the link is taken into account.
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("outside")), m_dir->filePath(QStringLiteral("home/link"))));
        SettingsStore settings(dataFolder());
        ManagedFolders roots;
        std::optional<SelectedTransferFile> next;
        ReceiveFolders folders(settings,
                               {UserFolders::englishUnder(home),
                                [&](std::optional<QString>) { return picked(next); },
                                [&](const QString& owner, const QStringList& list) { roots.setRoots(owner, list); },
                                {}});
        folders.registerRoots();
        const QString path = m_dir->filePath(file);
        // A relative path and a content address go in together with the real one. They must not
        // disturb how the real path is judged.
        folders.rememberReceivedFiles({path, QStringLiteral("relative/a.txt"), QStringLiteral("content://x/a")});
        QCOMPARE(roots.contains(path), managed);
        QVERIFY(!roots.contains(home)); // never a folder root itself

        // A folder chosen earlier in this run stays managed after the next choice.
        next = folder(m_dir->filePath(QStringLiteral("outside")));
        // An explicit choice is accepted outside the home too; the limit to the home applies to
        // folders taken from received files.
        QVERIFY(run(folders.chooseCommonReceiveLocation()));
        next = folder(m_dir->filePath(QStringLiteral("home/Elsewhere")));
        QVERIFY(run(folders.chooseCommonReceiveLocation()));
        QVERIFY(roots.contains(m_dir->filePath(QStringLiteral("outside/b.txt"))));
        // The default folder remains managed after two other choices.
        QVERIFY(roots.contains(m_dir->filePath(QStringLiteral("home/Downloads/Parlio/c.txt"))));
        // Choosing "outside" makes outside/a.txt managed, which it was not before. The path
        // through the link stays unmanaged even though its target has now been chosen, and the
        // remaining rows keep their first answer.
        QCOMPARE(roots.contains(path), managed || file.startsWith(QLatin1String("outside/")));
    }

    void colorSchemeValues_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected"); // -1 none, 0 light, 1 dark
        QTest::newRow("dark") << QVariant(uint(1)) << 1;
        QTest::newRow("light") << QVariant(uint(2)) << 0;
        QTest::newRow("no preference") << QVariant(uint(0)) << -1;
        // The value may arrive inside nested D-Bus variants, so the wrappers have to be removed
        // until the number is reached.
        QTest::newRow("wrapped twice") << QVariant::fromValue(
                                              QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(uint(1))))))
                                       << 1;
        // The word "dark" is not interpreted; a value that is not a number gives no answer.
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << -1;
    }
    void colorSchemeValues() {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const auto dark = SystemBrightness::darkFromColorScheme(value);
        // Folds the optional into one number so that "no answer" can be told apart from light:
        // empty gives -1, false gives 0 and true gives 1.
        QCOMPARE(dark ? int(*dark) : -1, expected);
    }
};

// Creates the application object whose event loop run() depends on.
QTEST_MAIN(ProfileSettingsTest)
#include "tst_profile_settings.moc"
