/*
 * Checks where a device keeps its identity, how the ids are read, renewed and written, and how an
 * older folder's identity is adopted. Environment variables lead to the data folder. An
 * IdentityStore opened on such a folder gives two ids, and persistIfNeeded is then handed those
 * same ids and decides whether the file must change. Migration works on the same files from the
 * other side: makeLegacy builds an old folder, findLegacyPair chooses among several, and migrate
 * fills the data folder before a store is opened on it. The tests share only the temporary folder,
 * which init() replaces, so no row sees the files of another.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_files.h"
#include "state/identity/app_data_folder.h"
#include "state/identity/identity_store.h"
#include "state/identity/legacy_identity_migration.h"
#include "utils/json_file.h"

namespace {

// A generated id cannot be known in advance, so the tests compare its form. Both ends are
// anchored: exactly 12 lower-case letters or digits after the prefix. Stored ids are accepted more
// loosely, as the "OD-Windows-AbC" row of storedIdentity_data shows.
const QRegularExpression kPeerIdShape(QStringLiteral("^od-windows-[a-z0-9]{12}$"));
const QRegularExpression kDeviceIdShape(QStringLiteral("^sd-windows-[a-z0-9]{12}$"));


// Gives a file a fixed age, so that choices by "newer" do not depend on how fast the test writes.
// A QVERIFY that fails in here returns from this helper only: the test is recorded as failed, but
// the caller runs on.
void setModified(const QString& path, const QDateTime& when) {
    QFile file(path);
    // The time can be set on an open file only. ReadWrite keeps the contents, where WriteOnly
    // alone would truncate them.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Restores the variables a test changes.
class EnvironmentGuard {
public:
    // Takes the values as they are at construction, so the guard must stand before the test's
    // first qputenv. A test that changes a further variable has to add its name to this list.
    EnvironmentGuard() {
        for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"}) {
            // qgetenv gives an empty array both for an unset and for an empty variable, so whether
            // it was set is kept separately.
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        }
    }
    // Runs on every way out of the test, also when a failed QVERIFY or QCOMPARE returns early, so
    // later tests find the original values.
    ~EnvironmentGuard() {
        for (const auto& saved : m_saved) {
            if (saved.set) {
                qputenv(saved.name, saved.value);
            } else {
                // Writing back an empty value could leave a variable present that was absent
                // before.
                qunsetenv(saved.name);
            }
        }
    }

private:
    struct Saved {
        // Points to a string literal, which lives as long as the program, so no copy is needed.
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

// Five months apart, so the resolution of a file system's time stamps cannot make them equal, and
// in UTC, so the machine's time zone does not matter.
const QDateTime kOlder = QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
const QDateTime kNewer = QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC);

} // namespace

// Each private slot is one test, run once for each row of the slot of the same name ending in
// _data, if there is one. The helpers stay outside the slots section, since Qt Test would run them
// as tests otherwise.
class IdentityTest final : public QObject {
    Q_OBJECT

private:
    QString identityPath() const { return QDir(m_dir->path()).filePath(QStringLiteral("identity.json")); }

    // One legacy folder with an identity and a profile of the given name and time.
    void makeLegacy(const QString& folder, const QString& peerId, const std::optional<QString>& name,
                    const QDateTime& modified) {
        // The device id is the same for every legacy folder. The migration test recognises by it
        // that the device id came over together with the peer id.
        nlohmann::ordered_json identity{{"peerId", toStd(peerId)}, {"stableDeviceId", "sd-windows-legacy0000000"}};
        writeText(folder + QStringLiteral("/identity.json"), dumpJsonBytes(identity));
        nlohmann::ordered_json profile{{"linkId", "OD-12345"}};
        // Without a value the key is left out altogether, which is a different case from a name
        // that is present but blank.
        if (name) {
            profile["name"] = toStd(*name);
        }
        // The identity stores the peer id as given, while the profile is named after the trimmed
        // id. "  od-windows-padded00000 " therefore keeps its blanks in identity.json but belongs
        // to profile_od-windows-padded00000.json.
        const QString profilePath = folder + QStringLiteral("/") + AppDataFolder::profileFileName(peerId.trimmed());
        writeText(profilePath, dumpJsonBytes(profile));
        // Has to come after the write, which would set the time to the present again.
        setModified(profilePath, modified);
    }

    // Empty until init() has run. Replacing the object deletes the previous folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    // Qt Test calls this before each test and before each row of a table, so every row starts with
    // an empty folder.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void dataFolderFollowsTheEnvironment_data() {
        QTest::addColumn<QString>("appData");
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("expectedBase"); // relative to the temporary folder
        QTest::newRow("APPDATA set") << "roaming"
                                     << "xdg"
                                     << "roaming";
        // An APPDATA that is present but empty counts as not given, and the next variable is
        // asked.
        QTest::newRow("APPDATA empty, XDG set") << ""
                                                << "xdg"
                                                << "xdg";
        QTest::newRow("both empty: home share") << ""
                                                << ""
                                                << "home/.local/share";
    }
    void dataFolderFollowsTheEnvironment() {
        QFETCH(QString, appData);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, expectedBase);
        // Declared before the first qputenv, so that it saves the real values.
        EnvironmentGuard guard;
        const QDir root(m_dir->path());
        // Set in every row, though only the last one needs it: the fallback then ends in the
        // temporary folder and not in the home of whoever runs the test.
        qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
        // The empty case is handled apart because filePath of an empty name gives the root folder
        // itself, so the variable would not be empty at all.
        qputenv("APPDATA", appData.isEmpty() ? QByteArray() : root.filePath(appData).toUtf8());
        qputenv("XDG_DATA_HOME", xdgDataHome.isEmpty() ? QByteArray() : root.filePath(xdgDataHome).toUtf8());

        const QString base = root.filePath(expectedBase);
        QCOMPARE(AppDataFolder::path(), base + QStringLiteral("/Parlio"));
        // The order is part of the result, since a tie between two legacy folders goes to the
        // earlier one; see the row with equal times in legacyChoice_data.
        QCOMPARE(AppDataFolder::legacyFolders(),
                 QStringList({base + QStringLiteral("/Velmora"), base + QStringLiteral("/Drosset"),
                              base + QStringLiteral("/Ondalix")}));
        // Asking does not create; ensure creates it with its parents, owner-only.
        QVERIFY(!QFileInfo::exists(AppDataFolder::path()));
        QVERIFY(AppDataFolder::ensure(AppDataFolder::path()));
        const QFileInfo created(AppDataFolder::path());
        QVERIFY(created.isDir());
        // Masks out the six bits of group and others and expects none of them. Comparing the whole
        // value would fail, because Qt also reports the rights of the current user in it. A folder
        // with mode 0755 would leave read and execute for both and fail here.
        QCOMPARE(created.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        // The execute right belongs to the three because a folder cannot be entered without it.
        QVERIFY(created.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void sharedWorkspaceOnlyWhenItExists() {
        EnvironmentGuard guard;
        const QString home = m_dir->filePath(QStringLiteral("user"));
        qputenv("HOME", home.toUtf8());
        // The home folder does not exist at this point, so there is no workspace to find.
        QVERIFY(!AppDataFolder::sharedWorkspace());
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Documents/Shared/nimbra")));
        QCOMPARE(AppDataFolder::sharedWorkspace().value_or(QString()),
                 home + QStringLiteral("/Documents/Shared/nimbra"));
        // The shared folder is really created below this home as well. The empty answer that
        // follows is thus due to the path through Library/Containers and not to a missing folder.
        const QString sandboxed = m_dir->filePath(QStringLiteral("x/Library/Containers/app"));
        QVERIFY(QDir().mkpath(sandboxed + QStringLiteral("/Documents/Shared/nimbra")));
        qputenv("HOME", sandboxed.toUtf8());
        QVERIFY(!AppDataFolder::sharedWorkspace());
    }

    // Each run of characters outside letters, digits, dot, underscore and hyphen becomes one
    // underscore, and the text can then serve as part of a file name.
    void safeStorageSegment_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("segment");
        QTest::newRow("allowed symbols unchanged") << "od-windows-Ab9._x"
                                                   << "od-windows-Ab9._x";
        // The allowed "b" stands between the two separators, so they are two runs and give two
        // underscores.
        QTest::newRow("slash and backslash") << "a/b\\c"
                                             << "a_b_c";
        // Blank, colon, slash, backslash and blank follow each other directly: five characters,
        // one underscore.
        QTest::newRow("run becomes one") << "a :/\\ b"
                                         << "a_b";
        // Letters outside ASCII count as disallowed. The two at the end are neighbours and share
        // one underscore.
        QTest::newRow("non-ASCII letters") << QStringLiteral("caf\u00e9\u4e2d") << "caf_";
        // Empty text has nothing to replace, and without the substitute the profile would be
        // called "profile_.json".
        QTest::newRow("empty gives local") << ""
                                           << "local";
        // The underscore stays as the result: the substitute "local" is for text that was empty
        // from the start.
        QTest::newRow("only disallowed") << "::"
                                         << "_";
    }
    void safeStorageSegment() {
        QFETCH(QString, text);
        QFETCH(QString, segment);
        QCOMPARE(AppDataFolder::safeStorageSegment(text), segment);
        // The profile's name is built from the same segment, so empty text leads to
        // profile_local.json.
        QCOMPARE(AppDataFolder::profileFileName(text), QStringLiteral("profile_") + segment + QStringLiteral(".json"));
    }

    void newIdsHaveTheirShapeAndDiffer() {
        const QString a = IdentityStore::newPeerId();
        const QString b = IdentityStore::newPeerId();
        QVERIFY2(kPeerIdShape.match(a).hasMatch(), qPrintable(a));
        QVERIFY2(kDeviceIdShape.match(IdentityStore::newStableDeviceId()).hasMatch(), "device id shape");
        QVERIFY(a != b);
    }

    // What the start reads from "identity.json", and what it writes back.
    void storedIdentity_data() {
        QTest::addColumn<QByteArray>("contents"); // empty: no file
        QTest::addColumn<QString>("peerId");      // empty: a new id is expected
        QTest::addColumn<QString>("deviceId");
        // Kept as an int, so that the table's column does not depend on the enum being known to
        // Qt's meta-type system.
        QTest::addColumn<int>("persist");
        using R = IdentityStore::PersistResult;
        QTest::newRow("missing") << QByteArray() << ""
                                 << "" << int(R::Written);
        // Sound JSON of the wrong kind is simply replaced, without a copy aside, and the ids
        // inside the list are not picked up.
        QTest::newRow("list instead of object")
            << QByteArray("[\"od-windows-aaaaaaaaaaaa\",\"sd-windows-bbbbbbbbbbbb\"]") << ""
            << "" << int(R::Written);
        // Text that breaks off cannot be parsed. This is the one row in which the old file is
        // moved aside before the new one is written.
        QTest::newRow("invalid JSON") << QByteArray("{\"peerId\": \"od-windows-aaaa") << ""
                                      << "" << int(R::MovedAndWritten);
        // The "createdAt" value is no date, and still nothing is rewritten: only the two ids
        // decide.
        QTest::newRow("valid and current") << QByteArray("{\"peerId\":\"od-windows-aaaaaaaaaaaa\",\"stableDeviceId\":"
                                                         "\"sd-windows-bbbbbbbbbbbb\",\"createdAt\":\"x\"}")
                                           << "od-windows-aaaaaaaaaaaa"
                                           << "sd-windows-bbbbbbbbbbbb" << int(R::UpToDate);
        // The two ids are judged separately. The peer id is replaced because of its platform,
        // while the device id stays whatever platform it names, less its blanks.
        QTest::newRow("other platform keeps the device id, trimmed")
            << QByteArray("{\"peerId\":\"od-macos-aaaaaaaaaaaa\",\"stableDeviceId\":\"  sd-macos-keep  \"}") << ""
            << "sd-macos-keep" << int(R::Written);
        // The prefix is compared without regard to case and the length of the rest is not checked.
        // The id is kept exactly as stored, so there is nothing to write.
        QTest::newRow("upper-case prefix adopted as stored")
            << QByteArray("{\"peerId\":\"OD-Windows-AbC\",\"stableDeviceId\":\"sd-windows-bbbbbbbbbbbb\"}")
            << "OD-Windows-AbC"
            << "sd-windows-bbbbbbbbbbbb" << int(R::UpToDate);
        // A number counts as no peer id and does no harm to the device id beside it.
        QTest::newRow("peer id not text")
            << QByteArray("{\"peerId\":42,\"stableDeviceId\":\"sd-windows-bbbbbbbbbbbb\"}") << ""
            << "sd-windows-bbbbbbbbbbbb" << int(R::Written);
        // Blanks are treated differently in the two fields. A device id is trimmed, and "   "
        // leaves nothing, so a new one is made; a peer id is compared as it stands, and one
        // leading blank already spoils its prefix.
        QTest::newRow("device id blank, padded peer id not adopted")
            << QByteArray("{\"peerId\":\" od-windows-aaaaaaaaaaaa\",\"stableDeviceId\":\"   \"}") << ""
            << "" << int(R::Written);
        QTest::newRow("simulator id") << QByteArray("{\"peerId\":\"od-ios-simulator\",\"stableDeviceId\":\"sd-x\"}")
                                      << ""
                                      << "sd-x" << int(R::Written);
    }
    void storedIdentity() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, peerId);
        QFETCH(QString, deviceId);
        QFETCH(int, persist);
        if (!contents.isEmpty()) {
            writeText(identityPath(), contents);
        }
        const IdentityStore store(m_dir->path());
        // Either id may be a new one that is stored nowhere yet. The two values are therefore
        // taken once and carried through the write and all later checks.
        const QString localPeer = store.stableLocalPeerId();
        const QString localDevice = store.stableLocalDeviceId();
        if (peerId.isEmpty()) {
            QVERIFY2(kPeerIdShape.match(localPeer).hasMatch(), qPrintable(localPeer));
        } else {
            QCOMPARE(localPeer, peerId);
        }
        if (deviceId.isEmpty()) {
            QVERIFY2(kDeviceIdShape.match(localDevice).hasMatch(), qPrintable(localDevice));
        } else {
            QCOMPARE(localDevice, deviceId);
        }

        // A fixed time in microseconds. Both the "createdAt" text and the name of the file put
        // aside derive from it, so the test can work out each of them.
        const std::int64_t now = 1'700'000'000'123'000;
        QCOMPARE(int(store.persistIfNeeded(localPeer, localDevice, now)), persist);
        // Equal bytes show that the file was not even reformatted. The checks below concern a
        // written file and do not apply.
        if (persist == int(IdentityStore::PersistResult::UpToDate)) {
            QCOMPARE(readText(identityPath()), contents); // untouched
            return;
        }
        // Written whole with the three keys in order; earlier keys dropped.
        const auto written = parseJson(readText(identityPath()));
        QVERIFY(written && written->is_object());
        QCOMPARE(written->size(), std::size_t(3));
        // Walking the keys tests their order as well. It relies on an object that keeps the order
        // of the file; a sorted one would begin with "createdAt".
        auto key = written->begin();
        QCOMPARE(key.key(), std::string("peerId"));
        QCOMPARE(fromStd(key.value().get<std::string>()), localPeer);
        // The increment inside the comparison moves the iterator on, and the value line after it
        // reads the new place. These lines cannot be exchanged.
        QCOMPARE((++key).key(), std::string("stableDeviceId"));
        QCOMPARE(fromStd(key.value().get<std::string>()), localDevice);
        QCOMPARE((++key).key(), std::string("createdAt"));
        QCOMPARE(fromStd(key.value().get<std::string>()), IdentityStore::createdAtText(now));

        const QString aside = m_dir->filePath(IdentityStore::corruptFileName(now));
        if (persist == int(IdentityStore::PersistResult::MovedAndWritten)) {
            QCOMPARE(readText(aside), contents); // the damaged file is kept beside the new one
        } else {
            QVERIFY(!QFileInfo::exists(aside));
        }
        // The next start keeps the ids just written.
        const IdentityStore next(m_dir->path());
        QCOMPARE(next.stableLocalPeerId(), localPeer);
        QCOMPARE(next.stableLocalDeviceId(), localDevice);
        // The time passed in is one microsecond later and would give another "createdAt". A
        // different time alone is thus no reason to write.
        QCOMPARE(next.persistIfNeeded(localPeer, localDevice, now + 1), IdentityStore::PersistResult::UpToDate);
    }

    void persistCreatesTheFolder() {
        // None of the three levels exists yet, so the write has to create them all.
        const QString folder = m_dir->filePath(QStringLiteral("a/b/Parlio"));
        const IdentityStore store(folder);
        QCOMPARE(store.persistIfNeeded(QStringLiteral("od-windows-x"), QStringLiteral("sd-windows-y"), 1),
                 IdentityStore::PersistResult::Written);
        const QFileInfo written(folder + QStringLiteral("/identity.json"));
        QVERIFY(written.isFile());
        // The id is the device's identity on the LAN: nobody but the owner reads it.
        QCOMPARE(written.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    void createdAtText_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("fraction");
        QTest::newRow("whole millis: three digits") << qint64(1'700'000'000'123'000) << ".123";
        // The fraction is 123'045 microseconds. Its last three digits are not zero, so all six are
        // written.
        QTest::newRow("micros: six digits") << qint64(1'700'000'000'123'045) << ".123045";
        // A fraction of zero is still written with three digits and not dropped.
        QTest::newRow("zero fraction") << qint64(1'700'000'000'000'000) << ".000";
    }
    void createdAtText() {
        QFETCH(qint64, micros);
        QFETCH(QString, fraction);
        const QString text = IdentityStore::createdAtText(micros);
        // The expected text is computed in the machine's own time zone, so the test passes in any
        // zone. Dividing by 1000 turns microseconds into the milliseconds Qt takes, and the digits
        // lost by it come back from the table's fraction.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000).toLocalTime();
        QCOMPARE(text, local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + fraction);
        // The text is local time, and a final Z would declare it to be UTC.
        QVERIFY(!text.endsWith(QLatin1Char('Z')));
    }

    // Separates names that a device made up from names that a person chose. The choice between
    // legacy folders prefers the latter.
    void generatedDeviceProfileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("generated");
        QTest::newRow("empty") << "  " << true;
        QTest::newRow("product default") << " Velmora User " << true;
        QTest::newRow("device label") << "Windows-12345678" << true;
        QTest::newRow("device label any case") << "iphone-7" << true;
        // The whole name has to fit the label; a beginning that fits is not enough.
        QTest::newRow("label with more text") << "Windows-123 x" << false;
        QTest::newRow("label without digits") << "Mac-" << false;
        QTest::newRow("user name") << "Anna" << false;
        // Case counts for the default name, in contrast to the device labels, where "iphone-7" is
        // recognised.
        QTest::newRow("default name other case") << "parlio user" << false;
    }
    void generatedDeviceProfileName() {
        QFETCH(QString, name);
        QFETCH(bool, generated);
        QCOMPARE(LegacyIdentityMigration::isGeneratedDeviceProfileName(name), generated);
    }

    void bestProfileFile() {
        const QString folder = m_dir->filePath(QStringLiteral("f"));
        QVERIFY(!LegacyIdentityMigration::bestProfileFileInDirectory(folder));
        writeText(folder + QStringLiteral("/profile_a.json"), "{}");
        writeText(folder + QStringLiteral("/profile_b.json"), "{}");
        // Written last and never dated back, so it is the newest file of the folder. It must still
        // lose, as it does not end in .json.
        writeText(folder + QStringLiteral("/profile_c.txt"), "{}");
        setModified(folder + QStringLiteral("/profile_a.json"), kNewer);
        setModified(folder + QStringLiteral("/profile_b.json"), kOlder);
        QCOMPARE(LegacyIdentityMigration::bestProfileFileInDirectory(folder).value_or(QString()),
                 folder + QStringLiteral("/profile_a.json"));
        // The profile that belongs to the given id wins over a newer one of another id.
        QCOMPARE(LegacyIdentityMigration::bestProfileFileInDirectory(folder, QStringLiteral("b")).value_or(QString()),
                 folder + QStringLiteral("/profile_b.json"));
        // An id without a profile of its own still gives a file. This one, written just now, is
        // also the newest .json file here.
        writeText(folder + QStringLiteral("/profile.json"), "{}");
        QCOMPARE(LegacyIdentityMigration::bestProfileFileInDirectory(folder, QStringLiteral("zzz")).value_or(QString()),
                 folder + QStringLiteral("/profile.json"));
    }

    // Which of the legacy folders the first start adopts.
    void legacyChoice_data() {
        QTest::addColumn<QString>("velmoraName"); // "-": no folder; "!": profile without a name
        QTest::addColumn<bool>("velmoraNewer");
        QTest::addColumn<QString>("drossetName");
        QTest::addColumn<bool>("drossetNewer");
        QTest::addColumn<QString>("chosen"); // folder name, or empty for none
        // A user-chosen name outweighs the time: "Anna" is the older profile here and is taken
        // nevertheless.
        QTest::newRow("user-chosen older beats device label newer")
            << "Windows-4711" << true << "Anna" << false << "Drosset";
        QTest::newRow("both user-chosen: newer wins") << "Anna" << false << "Bert" << true << "Drosset";
        // With equal names in rank and equal times, the folder that stands first in the list is
        // kept.
        QTest::newRow("both user-chosen, equal times: Velmora") << "Anna" << true << "Bert" << true << "Velmora";
        QTest::newRow("both generated: newer wins") << "Parlio User" << false << "Linux-9" << true << "Drosset";
        // The profile without a name is the newer one, yet it does not take part, and the
        // generated "Windows-1" wins without a rival.
        QTest::newRow("missing name gives no candidate") << "!" << true << "Windows-1" << false << "Drosset";
        // A blank name counts as generated in isGeneratedDeviceProfileName, but here it takes the
        // folder out of the choice altogether.
        QTest::newRow("empty name gives no candidate") << "  " << true << "-" << false << "";
        QTest::newRow("no legacy folder") << "-" << false << "-" << false << "";
    }
    void legacyChoice() {
        QFETCH(QString, velmoraName);
        QFETCH(bool, velmoraNewer);
        QFETCH(QString, drossetName);
        QFETCH(bool, drossetNewer);
        QFETCH(QString, chosen);
        const QDir root(m_dir->path());
        const QStringList legacy = {root.filePath(QStringLiteral("Velmora")), root.filePath(QStringLiteral("Drosset")),
                                    root.filePath(QStringLiteral("Ondalix"))};
        // Turns a table cell into a folder: "-" creates nothing, "!" gives a profile without the
        // name key, and other text becomes the name.
        const auto make = [&](const QString& folder, const QString& name, bool newer, const QString& peerId) {
            if (name == QLatin1String("-")) {
                return;
            }
            makeLegacy(folder, peerId, name == QLatin1String("!") ? std::nullopt : std::optional<QString>(name),
                       newer ? kNewer : kOlder);
        };
        make(legacy[0], velmoraName, velmoraNewer, QStringLiteral("od-windows-velmora00000"));
        make(legacy[1], drossetName, drossetNewer, QStringLiteral("od-windows-drosset00000"));
        // A folder of another platform never gives a candidate.
        makeLegacy(legacy[2], QStringLiteral("od-macos-ondalix00000"), QStringLiteral("Zed"), kNewer);

        const auto pair = LegacyIdentityMigration::findLegacyPair(legacy);
        if (chosen.isEmpty()) {
            QVERIFY(!pair);
            return;
        }
        QVERIFY(pair);
        QCOMPARE(QFileInfo(pair->folder).fileName(), chosen);
        // The ids above repeat the folder's name in lower case, "Drosset" giving
        // od-windows-drosset00000. This shows that folder and id come from the same candidate.
        QCOMPARE(pair->peerId, QStringLiteral("od-windows-") + chosen.toLower() + QStringLiteral("00000"));
    }

    void migrationAdoptsIdentityProfileAndSettings_data() {
        QTest::addColumn<bool>("settingsPresent");
        QTest::newRow("no settings: legacy settings copied") << false;
        QTest::newRow("existing settings stay") << true;
    }
    void migrationAdoptsIdentityProfileAndSettings() {
        QFETCH(bool, settingsPresent);
        const QDir root(m_dir->path());
        const QString data = root.filePath(QStringLiteral("Parlio"));
        const QString legacy = root.filePath(QStringLiteral("Ondalix"));
        makeLegacy(legacy, QStringLiteral("od-windows-legacy000000"), QStringLiteral("Anna"), kOlder);
        writeText(legacy + QStringLiteral("/settings.json"), "{\"themeMode\":\"dark\"}");
        // A current identity whose profile was never saved does not stop the adoption.
        writeText(data + QStringLiteral("/identity.json"),
                  "{\"peerId\":\"od-windows-current0000\",\"stableDeviceId\":\"sd\"}");
        if (settingsPresent) {
            writeText(data + QStringLiteral("/settings.json"), "{\"themeMode\":\"light\"}");
        }
        // Read before the migration, so that the comparison is with the bytes as they were,
        // whatever happens to the source.
        const QByteArray legacyProfile = readText(legacy + QStringLiteral("/profile_od-windows-legacy000000.json"));

        QCOMPARE(LegacyIdentityMigration::migrate(data, {legacy}), LegacyIdentityMigration::Result::Adopted);
        QCOMPARE(readText(data + QStringLiteral("/profile_od-windows-legacy000000.json")), legacyProfile);
        QCOMPARE(readText(data + QStringLiteral("/settings.json")),
                 settingsPresent ? QByteArray("{\"themeMode\":\"light\"}") : QByteArray("{\"themeMode\":\"dark\"}"));
        // Opened only after the migration, which has to replace the identity written above.
        const IdentityStore store(data);
        QCOMPARE(store.stableLocalPeerId(), QStringLiteral("od-windows-legacy000000"));
        QCOMPARE(store.stableLocalDeviceId(), QStringLiteral("sd-windows-legacy0000000"));
        // The adopted identity now has its profile: the next start migrates nothing.
        QCOMPARE(LegacyIdentityMigration::migrate(data, {legacy}), LegacyIdentityMigration::Result::NotNeeded);
    }

    // A store does not adopt a peer id with blanks around it. Had the migration copied the padded
    // id, the first start would make a new id without a profile, and the next start would migrate
    // again.
    void paddedLegacyPeerIdIsStoredTrimmed() {
        const QDir root(m_dir->path());
        const QString data = root.filePath(QStringLiteral("Parlio"));
        const QString legacy = root.filePath(QStringLiteral("Velmora"));
        makeLegacy(legacy, QStringLiteral("  od-windows-padded00000 "), QStringLiteral("Anna"), kOlder);
        QCOMPARE(LegacyIdentityMigration::migrate(data, {legacy}), LegacyIdentityMigration::Result::Adopted);

        // Two starts in a row: the first keeps the adopted id, the second has nothing to migrate.
        for (int start = 0; start < 2; ++start) {
            const IdentityStore store(data);
            const QString peer = store.stableLocalPeerId();
            QCOMPARE(peer, QStringLiteral("od-windows-padded00000"));
            store.persistIfNeeded(peer, store.stableLocalDeviceId(), 1);
            QCOMPARE(LegacyIdentityMigration::migrate(data, {legacy}), LegacyIdentityMigration::Result::NotNeeded);
        }
    }

    void currentIdentityWithProfileReadsNoLegacyFolder() {
        const QDir root(m_dir->path());
        const QString data = root.filePath(QStringLiteral("Parlio"));
        // The peer id and its profile are enough to make a migration unnecessary; the device id
        // may be absent.
        writeText(data + QStringLiteral("/identity.json"), "{\"peerId\":\"od-windows-current0000\"}");
        writeText(data + QStringLiteral("/profile_od-windows-current0000.json"), "{\"name\":\"Me\"}");
        // A legacy identity whose peer id is not text would end the search with an error if it were read.
        writeText(root.filePath(QStringLiteral("Velmora/identity.json")), "{\"peerId\":7}");
        QCOMPARE(LegacyIdentityMigration::migrate(data, {root.filePath(QStringLiteral("Velmora"))}),
                 LegacyIdentityMigration::Result::NotNeeded);
        // The counter-check: this data folder has no identity, so the same legacy file is read now
        // and ends in an error. The result above was therefore reached without reading it.
        QCOMPARE(LegacyIdentityMigration::migrate(root.filePath(QStringLiteral("Other")),
                                                  {root.filePath(QStringLiteral("Velmora"))}),
                 LegacyIdentityMigration::Result::Failed);
    }
};

// Runs the tests with a core application only, so no display is needed. The .moc file has to be
// included because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(IdentityTest)
#include "tst_identity.moc"
