// The user's own folders: the user-dirs file in XDG_CONFIG_HOME or ~/.config, HOME's English names
// where it sets nothing, USERPROFILE's English names; and the receive folders and the QR picture
// that follow them.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "services/host_channels/qr_code_service.h"
#include "state/settings/receive_folders.h"
#include "state/settings/settings_store.h"
#include "utils/user_folders.h"

namespace {

// The variables the folders are read from, put back after each test.
const QList<QByteArray> kVariables{"HOME", "USERPROFILE", "XDG_CONFIG_HOME"};

// Creates the parent folders first, since neither home nor .config exists in a fresh temporary
// directory. QVERIFY leaves just this helper, so after a failed open the calling test runs on,
// already marked as failed.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class UserFoldersTest final : public QObject {
    Q_OBJECT

private:
    // An empty optional records that the variable was unset, which is not the same as set to an
    // empty text; cleanup() needs the difference to restore it exactly.
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
    // Replaced by init() for each test and data row, so no user-dirs file written by one row is
    // there for the next.
    std::unique_ptr<QTemporaryDir> m_dir;

    // The path alone: the folder comes into being when a test writes a file below it.
    QString home() const { return m_dir->filePath(QStringLiteral("home")); }
    // "~" stands for the test's HOME.
    QString expanded(const QString& path) const {
        // "~/Videos" becomes home() + "/Videos"; cleanPath keeps the result in the normal form
        // that the comparison expects. Paths without the tilde, such as "/srv/incoming", pass
        // through unchanged.
        return path.startsWith(u'~') ? QDir::cleanPath(home() + path.sliced(1)) : path;
    }

private slots:
    void init() {
        // Saving comes before the changes below, or cleanup() would put the test's own values
        // back.
        for (const QByteArray& name : kVariables) {
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        }
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("HOME", home().toUtf8());
        // Both are cleared so that the tester's own desktop setup cannot leak into the results; a
        // row that needs one sets it again.
        qunsetenv("USERPROFILE");
        qunsetenv("XDG_CONFIG_HOME");
    }
    void cleanup() {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value()) {
                qputenv(it.key(), *it.value());
            } else {
                qunsetenv(it.key());
            }
        }
    }

    // Each row gives the file's text and two variables, and the three folders that must come out.
    // A tilde or <profile> in the expected paths is filled in by the test, because the temporary
    // directory is not known here.
    void foldersFromTheEnvironment_data() {
        QTest::addColumn<QByteArray>("userDirs");  // the file's text; empty: no file
        QTest::addColumn<QString>("configHome");   // "": unset; "absolute": <tmp>/cfg; else as given
        QTest::addColumn<bool>("userProfile");     // USERPROFILE set to <tmp>/profile
        QTest::addColumn<QStringList>("expected"); // downloads, pictures, videos
        const QStringList english{"~/Downloads", "~/Pictures", "~/Videos"};
        const QByteArray localized = "# written by xdg-user-dirs-update\n"
                                     "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                     "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                                     "XDG_PICTURES_DIR=\"$HOME/Images\"\n"
                                     "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n";
        const QStringList french{"~/Téléchargements", "~/Images", "~/Vidéos"};
        QTest::newRow("no file") << QByteArray() << "" << false << english;
        QTest::newRow("localized, in ~/.config") << localized << "" << false << french;
        QTest::newRow("localized, in XDG_CONFIG_HOME") << localized << "absolute" << false << french;
        // The test writes the file to ~/.config for this row, so getting the French names shows
        // that "cfg" was passed over in favour of the default place.
        QTest::newRow("a relative XDG_CONFIG_HOME is ignored") << localized << "cfg" << false << french;
        // Each folder falls back on its own: setting the download folder leaves the other two with
        // their English names.
        QTest::newRow("moved elsewhere") << QByteArray("XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n") << "" << false
                                         << QStringList{"/srv/incoming", "~/Pictures", "~/Videos"};
        QTest::newRow("set to HOME itself: disabled")
            << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME\"\n") << "" << false << english;
        // Two different faults: "dl" is not an absolute path, and the pictures line has no quotes
        // around its value. Neither line may count, so all three names stay English.
        QTest::newRow("a relative value is ignored")
            << QByteArray("XDG_DOWNLOAD_DIR=\"dl\"\nXDG_PICTURES_DIR=$HOME/p\n") << "" << false << english;
        QTest::newRow("blanks, the last line wins, escapes")
            << QByteArray("  XDG_DOWNLOAD_DIR = \"$HOME/first\"\n"
                          "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\\\ x\"  # mine\n")
            << "" << false << QStringList{"~/My \"DL\" \\ x", "~/Pictures", "~/Videos"};
        // DOCUMENTS is a folder not asked for, DOWNLOADS differs from DOWNLOAD by one letter, and
        // the videos line is commented out.
        QTest::newRow("other names and look-alikes")
            << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOADS_DIR=\"$HOME/x\"\n#XDG_VIDEOS_DIR=\"/v\"\n")
            << "" << false << english;
        // HOME and a localized file are both present here, yet USERPROFILE decides.
        QTest::newRow("USERPROFILE has the English names")
            << localized << "" << true << QStringList{"<profile>/Downloads", "<profile>/Pictures", "<profile>/Videos"};
    }
    void foldersFromTheEnvironment() {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, configHome);
        QFETCH(bool, userProfile);
        QFETCH(QStringList, expected);
        QString configDir = QDir(home()).filePath(QStringLiteral(".config"));
        if (configHome == QLatin1String("absolute")) {
            configDir = m_dir->filePath(QStringLiteral("cfg"));
            qputenv("XDG_CONFIG_HOME", configDir.toUtf8());
            // A file at the default place is not read then.
            writeFile(QDir(home()).filePath(QStringLiteral(".config/user-dirs.dirs")), "XDG_DOWNLOAD_DIR=\"/wrong\"\n");
        } else if (!configHome.isEmpty()) {
            // configDir stays at ~/.config on purpose: the file must be found there although the
            // variable is set.
            qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        }
        if (!userDirs.isEmpty()) {
            writeFile(QDir(configDir).filePath(QStringLiteral("user-dirs.dirs")), userDirs);
        }
        const QString profile = m_dir->filePath(QStringLiteral("profile"));
        if (userProfile) {
            qputenv("USERPROFILE", profile.toUtf8());
        }
        const std::optional<UserFolders> folders = UserFolders::fromEnvironment();
        // Must come before the dereferences below, as fromEnvironment() returns an empty optional
        // when there is no home.
        QVERIFY(folders);
        QStringList actual{folders->downloads, folders->pictures, folders->videos};
        for (QString& path : expected) {
            // A path starting with <profile> has no tilde, so expanded() hands it back as it is
            // and the replacement then fills in the directory.
            path = expanded(path).replace(QLatin1String("<profile>"), profile);
        }
        QCOMPARE(actual, expected);
    }

    void noHomeNoFolders() {
        // init() has already cleared USERPROFILE, so no variable names a home any more.
        qunsetenv("HOME");
        QVERIFY(!UserFolders::fromEnvironment());
        QVERIFY(!QrCodeService::_fallbackSaveDirectory());
    }

    // The default receive folders and the QR picture's folder follow the user's folders.
    void theDefaultFoldersFollowThem() {
        // The pictures line is left out, so one folder below has to come from the English fallback
        // while the other two are localized.
        writeFile(QDir(home()).filePath(QStringLiteral(".config/user-dirs.dirs")),
                  "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\nXDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n");
        SettingsStore settings(m_dir->filePath(QStringLiteral("data")));
        ReceiveFolders folders(settings, {UserFolders::fromEnvironment(), {}, {}, {}});
        QCOMPARE(folders.defaultReceivedFilesDirectory(), expanded(QStringLiteral("~/Téléchargements/Parlio")));
        QCOMPARE(folders.imageImportDirectory(), expanded(QStringLiteral("~/Pictures/Parlio")));
        QCOMPARE(folders.videoImportDirectory(), expanded(QStringLiteral("~/Vidéos/Parlio")));
        QCOMPARE(QrCodeService::_fallbackSaveDirectory(), expanded(QStringLiteral("~/Téléchargements/Parlio")));
        // The colon must turn into an underscore in the stored name. The bytes are no real
        // picture, as the fallback just has to write what it is given.
        const auto saved = QrCodeService::_savePngFallback("png", QStringLiteral("a:b.png"));
        QCOMPARE(saved, expanded(QStringLiteral("~/Téléchargements/Parlio/a_b.png")));
        QVERIFY(QFile::exists(*saved));
    }
};

QTEST_GUILESS_MAIN(UserFoldersTest)
#include "tst_user_folders.moc"
