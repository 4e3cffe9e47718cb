/*
 * Drives the file selection channel end to end: a call enters at the app side of an in-process
 * messenger, and the host side answers it through a fake portal on a private session bus or
 * through a recorded fallback dialog. A test prepares the answers first and then calls pick, which
 * spins the event loop until the reply is there, so the fake's slot and timers run inside that
 * wait. The fakes record what they were asked, and the checks read those records afterwards. The
 * bus connections last for the whole run, while messenger, start folder and fallback are renewed
 * before each test.
 */
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>
#include <QtTest>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "file_selection_channel.h"
#include "picker_start_folder.h"
#include "portal_file_chooser.h"
#include "support/private_session_bus.h"

namespace {

constexpr const char* kRequestPrefix = "/org/freedesktop/portal/desktop/request/";

// The desktop's file chooser portal as a test plays it: it records each call and answers with
// the Response signal of the request, an error, or a request path of its own.
class FakeFileChooser final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)

public:
    // With response, the request path is built from the caller's name and its handle_token, so the
    // caller can know it beforehand. With ownPath it ends in a name the caller cannot predict and
    // has to take from the reply. With error, no Response signal follows.
    enum class Answer { response, error, ownPath };
    struct Call {
        QString parentWindow;
        QString title;
        QVariantMap options;
    };

    explicit FakeFileChooser(QDBusConnection bus) : m_bus(std::move(bus)) {}

    Answer answer = Answer::response;
    // Sent as the first argument of Response. 0 is the portal protocol's success; the tests for a
    // cancelled and an ended dialog set other codes.
    uint response = 0;
    // Read when the timer fires, not when OpenFile is called, and kept between calls, so two picks
    // in a row get the same answer unless the test changes it.
    QStringList uris;
    // Served to the client as the D-Bus property "version". The default is enough for folder
    // picks; the "old" row lowers it to 2.
    uint portalVersion = 3;
    QList<Call> calls;

    uint version() const { return portalVersion; }

public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options) {
        // Recorded before the answer is chosen, so a call that ends in an error counts as well.
        calls.append({parentWindow, title, options});
        if (answer == Answer::error) {
            // sendErrorReply makes Qt D-Bus ignore the slot's return value, so the empty path
            // returned next is not sent as a second reply.
            sendErrorReply(QDBusError::Failed, QStringLiteral("no dialog today"));
            return {};
        }
        // The portal protocol derives the path from the caller's unique bus name without its colon
        // and with dots turned to underscores: ":1.42" becomes "1_42", and with the token "t" the
        // path ends in "request/1_42/t".
        const QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QString::fromLatin1(kRequestPrefix) + sender + QLatin1Char('/') +
                             (answer == Answer::ownPath ? QStringLiteral("old7")
                                                        : options.value(QStringLiteral("handle_token")).toString());
        // The answer follows the reply, as the user closes the dialog.
        QTimer::singleShot(10, this, [this, path]() {
            // The object path is what ties the signal to its request. It was captured by value, so
            // it is still valid after the slot has returned.
            QDBusMessage signal =
                QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            // The signature has to be a uint and a string-to-variant map. The URIs go along
            // whatever the code is, which lets the cancel test show that they are ignored then.
            signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    // The connection that also owns the portal's name, so calls are answered and signals sent by
    // the same bus peer.
    QDBusConnection m_bus;
};

// Records what falls back to the toolkit's dialog and answers with prepared paths.
struct FallbackDialog {
    bool opens = true;
    QStringList answer;
    QList<FileSelectionChannel::Request> requests;

    // The returned function keeps a pointer to this object, so the object must stay at its address
    // as long as the channel lives. That is why init assigns a fresh value to m_fallback in place.
    FileSelectionChannel::Dialog dialog() {
        return [this](const FileSelectionChannel::Request& request, FileSelectionChannel::Done done) {
            // False says that no dialog was opened; done is not called and the request is not
            // recorded.
            if (!opens)
                return false;
            requests.append(request);
            // Answers from the event loop, after this function has returned true, as a real dialog
            // would. The paths are copied now, so a later change to answer does not reach this
            // request.
            QTimer::singleShot(0, [done, chosen = answer]() { done(chosen); });
            return true;
        };
    }
};

EncodableValue kindMap(const std::string& kind) {
    EncodableMap map;
    map[EncodableValue("kind")] = EncodableValue(kind);
    return EncodableValue(std::move(map));
}

QStringList pathsOf(const EncodableValue& value) {
    QStringList paths;
    const auto pathOf = [](const EncodableValue& entry) {
        const auto* text = entry["path"].getIf<std::string>();
        return text ? QString::fromStdString(*text) : QStringLiteral("<none>");
    };
    if (const auto* list = value.getIf<EncodableList>()) {
        for (const EncodableValue& entry : *list)
            paths << pathOf(entry);
    } else if (value.is<EncodableMap>()) {
        paths << pathOf(value);
    }
    return paths;
}

// Full encoding turns "a b#.txt" into "a%20b%23.txt" and writes non-ASCII letters as
// percent-encoded UTF-8, so the code under test has to decode them.
QString uriOf(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

// The desktop's own file dialog through a portal on a bus of the test's own, and the toolkit's
// dialog when that portal is absent or fails.
class PortalFileChooserTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> m_bus;
    // QDBusConnection has no default constructor, so both handles start as placeholders and
    // initTestCase assigns the real connections. App and portal get one each, so the calls come
    // from a different bus peer than the one serving them.
    QDBusConnection m_client{QString()};
    QDBusConnection m_portalSide{QString()};
    std::unique_ptr<FakeFileChooser> m_portal;
    // Shared with the dialog function built in serveChannel. A new one for each test keeps one
    // test's last folder from becoming the next one's start.
    std::shared_ptr<PickerStartFolder> m_startFolder;
    FallbackDialog m_fallback;
    // Owned by this class through a raw pointer: init creates it, cleanup deletes it, and the "no
    // bus" row replaces it midway.
    InProcessMessenger* m_messenger = nullptr;
    QTemporaryDir m_home;
    QByteArray m_oldHome;

    // The portal's well-known name is taken only by tests that want a portal.
    bool servePortal() {
        // The object is registered before the name, so a client that sees the name also finds the
        // object behind it. Exporting the properties is needed for the version to be readable.
        m_portal = std::make_unique<FakeFileChooser>(m_portalSide);
        return m_portalSide.registerObject(QString::fromLatin1(PortalFileChooser::kPath), m_portal.get(),
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               m_portalSide.registerService(QString::fromLatin1(PortalFileChooser::kService));
    }

    // Blocks the test but not the event loop, which both ends of the bus and the fakes' timers
    // need. The temporary channel lives to the end of the full expression, and so through the
    // wait.
    MethodResult pick(const std::string& method, const EncodableValue& arguments) {
        return QCoro::waitFor(
            MethodChannel(m_messenger->appSide(), FileSelectionChannel::kChannelName).invoke(method, arguments));
    }

    // Hands over the m_startFolder of this moment, so init has to create that first. The fixed
    // window handle is compared with what reaches the portal.
    void serveChannel(std::function<QDBusConnection()> bus) {
        FileSelectionChannel::registerOn(
            m_messenger->hostSide(),
            PortalFileChooser::dialog(std::move(bus), []() { return QStringLiteral("x11:2a"); }, m_startFolder,
                                      m_fallback.dialog()));
    }

private slots:
    void initTestCase() {
        m_bus = std::make_unique<PrivateSessionBus>();
        // A skip in initTestCase skips all the tests, so a machine that cannot start a bus reports
        // no failures.
        if (!m_bus->isUp())
            QSKIP(qPrintable(m_bus->error()));
        m_client = m_bus->connect(QStringLiteral("app"));
        m_portalSide = m_bus->connect(QStringLiteral("portal"));
        QVERIFY(m_client.isConnected() && m_portalSide.isConnected());
        PortalFileChooser::registerTypes();
        m_oldHome = qgetenv("HOME");
        // QDir::homePath reads HOME on Unix, so the default start folder becomes a known, empty
        // one.
        qputenv("HOME", m_home.path().toUtf8());
    }

    void cleanupTestCase() { qputenv("HOME", m_oldHome); }

    void init() {
        m_fallback = FallbackDialog();
        m_startFolder = std::make_shared<PickerStartFolder>();
        m_messenger = new InProcessMessenger();
        serveChannel([this]() { return m_client; });
    }

    // The messenger goes first, then the name, then the object, and the fake is destroyed last,
    // when the bus no longer points to it. After a test that served no portal the two unregister
    // calls have nothing to undo.
    void cleanup() {
        delete m_messenger;
        m_messenger = nullptr;
        m_portalSide.unregisterService(QString::fromLatin1(PortalFileChooser::kService));
        m_portalSide.unregisterObject(QString::fromLatin1(PortalFileChooser::kPath));
        m_portal.reset();
    }

    // What the user picks in the desktop's dialog comes back as entries, decoded from the
    // portal's URIs; the dialog is asked for what the pick needs.
    void picksComeBack_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("ownPath");
        // Blank, umlauts, "#" and "%" each come back wrong if the URI is not decoded, or is
        // decoded twice.
        QTest::newRow("files") << "file" << QStringList{"a b.txt", "ünï #%.txt"} << false;
        QTest::newRow("images") << "image" << QStringList{"p.JPG"} << false;
        QTest::newRow("folder") << "directory" << QStringList{"Ordner mit Leerzeichen"} << false;
        QTest::newRow("portal names its own request") << "file" << QStringList{"c.txt"} << true;
    }
    void picksComeBack() {
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        QFETCH(bool, ownPath);
        QVERIFY(servePortal());
        QTemporaryDir dir;
        QStringList paths;
        for (const QString& name : names) {
            paths << dir.filePath(name);
            // The picked entries really exist on disk; opening a file for writing is enough to
            // create it empty.
            if (kind == QLatin1String("directory"))
                QVERIFY(QDir().mkpath(paths.last()));
            else
                QVERIFY(QFile(paths.last()).open(QIODevice::WriteOnly));
            m_portal->uris << uriOf(paths.last());
        }
        if (ownPath)
            m_portal->answer = FakeFileChooser::Answer::ownPath;
        const MethodResult result = pick("pick", kindMap(kind.toStdString()));
        QVERIFY(result.isSuccess());
        QCOMPARE(pathsOf(result.value), paths);
        // pathsOf accepts a list and a map alike, so the shape needs its own check: a folder pick
        // answers one map, not a list of one.
        QVERIFY(kind != QLatin1String("directory") || result.value.is<EncodableMap>());
        QVERIFY(m_fallback.requests.isEmpty());

        QCOMPARE(m_portal->calls.size(), 1);
        const FakeFileChooser::Call& call = m_portal->calls.first();
        QCOMPARE(call.parentWindow, QStringLiteral("x11:2a"));
        QVERIFY(!call.title.isEmpty());
        const QVariantMap& options = call.options;
        const bool folder = kind == QLatin1String("directory");
        // A missing option counts as false here and in the next check, so a file pick may leave
        // out "directory" and a folder pick "multiple".
        QCOMPARE(options.value(QStringLiteral("directory"), false).toBool(), folder);
        QCOMPARE(options.value(QStringLiteral("multiple")).toBool(), !folder);
        QCOMPARE(options.value(QStringLiteral("modal")).toBool(), true);
        // The first pick starts in the home folder.
        QCOMPARE(options.value(QStringLiteral("current_folder")).toByteArray(),
                 QFile::encodeName(QDir::homePath()) + QByteArray(1, '\0'));
        if (kind == QLatin1String("image")) {
            // Qt leaves a structured value inside a variant map as an undecoded QDBusArgument, so
            // it has to be cast to the filter type before it can be read.
            const auto filters = qdbus_cast<QList<PortalFileChooser::Filter>>(
                options.value(QStringLiteral("filters")).value<QDBusArgument>());
            QCOMPARE(filters.size(), 1);
            QCOMPARE(filters.first().name, QStringLiteral("Images"));
            QStringList patterns;
            for (const auto& rule : filters.first().rules) {
                QCOMPARE(rule.kind, 0u); // glob patterns
                patterns << rule.pattern;
            }
            // Compared with the channel's own request for images, so the list of patterns is not
            // repeated here.
            QCOMPARE(patterns, FileSelectionChannel::requestForKind("image").filterPatterns);
        } else {
            QVERIFY(!options.contains(QStringLiteral("filters")));
        }
    }

    // Cancelling the desktop's dialog is nothing picked, and no second dialog opens.
    void cancelIsNothingPicked() {
        QVERIFY(servePortal());
        m_portal->response = PortalFileChooser::kResponseCancelled;
        // A URI is sent along with the cancel code, so the null result shows that the code decides
        // and not the list.
        m_portal->uris = {uriOf(m_home.filePath(QStringLiteral("never.txt")))};
        const MethodResult result = pick("pick", kindMap("file"));
        QVERIFY(result.isSuccess());
        QVERIFY(result.value.isNull());
        QCOMPARE(m_portal->calls.size(), 1);
        QVERIFY(m_fallback.requests.isEmpty());
    }

    // Without a portal that can serve, the toolkit's dialog opens with the same request, and its
    // answer is the reply.
    void fallsBackToTheToolkitsDialog_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("kind");
        QTest::newRow("no portal on the bus") << "absent" << "file";
        QTest::newRow("no bus") << "no bus" << "file";
        QTest::newRow("the call fails") << "error" << "file";
        QTest::newRow("ended by the desktop") << "ended" << "file";
        QTest::newRow("too old to pick folders") << "old" << "directory";
    }
    void fallsBackToTheToolkitsDialog() {
        QFETCH(QString, why);
        QFETCH(QString, kind);
        // Both excluded rows need the portal's name to stay free on the bus.
        if (why != QLatin1String("absent") && why != QLatin1String("no bus"))
            QVERIFY(servePortal());
        if (why == QLatin1String("no bus")) {
            // The channel set up in init already holds the working connection, so messenger and
            // channel are built anew with a lookup that yields an unconnected one.
            delete m_messenger;
            m_messenger = new InProcessMessenger();
            serveChannel([]() { return QDBusConnection(QStringLiteral("never connected")); });
        } else if (why == QLatin1String("error")) {
            m_portal->answer = FakeFileChooser::Answer::error;
        } else if (why == QLatin1String("ended")) {
            // Neither success nor the user's cancel. Unlike a cancel, it has to lead to the
            // fallback dialog.
            m_portal->response = 2;
        } else if (why == QLatin1String("old")) {
            m_portal->portalVersion = 2;
        }
        QTemporaryDir dir;
        const QString picked = kind == QLatin1String("directory") ? dir.path() : dir.filePath(QStringLiteral("f.txt"));
        m_fallback.answer = {picked};
        const MethodResult result = pick("pick", kindMap(kind.toStdString()));
        QVERIFY(result.isSuccess());
        QCOMPARE(pathsOf(result.value), QStringList{picked});
        QCOMPARE(m_fallback.requests.size(), 1);
        QCOMPARE(m_fallback.requests.first().folder, kind == QLatin1String("directory"));
        // An old portal is not even asked to show a dialog it cannot.
        if (why == QLatin1String("old"))
            QVERIFY(m_portal->calls.isEmpty());
    }

    // When neither dialog can be shown the caller hears the failure, not an empty pick.
    void noDialogAtAllIsTheError() {
        // No portal is served in this test, so with the fallback refusing as well both ways are
        // closed.
        m_fallback.opens = false;
        const MethodResult result = pick("pickReceiveDirectory", {});
        QVERIFY(!result.isSuccess());
        QCOMPARE(result.errorCode, FileSelectionChannel::kFailedCode);
        QCOMPARE(result.errorMessage, std::string("Unable to open folder picker."));
    }

    // The next dialog starts where the last pick came from; a receive folder asked for wins.
    void startsWhereTheLastPickCameFrom() {
        QVERIFY(servePortal());
        QTemporaryDir dir;
        const QString sub = dir.filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(sub));
        // The first pick starts at home and returns a file in "photos"; the second therefore has
        // to start in "photos".
        m_portal->uris = {uriOf(sub + QStringLiteral("/a.txt"))};
        QVERIFY(pick("pick", kindMap("file")).isSuccess());
        QVERIFY(pick("pick", kindMap("file")).isSuccess());
        EncodableMap receive;
        // The parent of the remembered folder is asked for, so the third call tells the two
        // sources apart.
        receive[EncodableValue("initialPath")] = EncodableValue(dir.path().toStdString());
        // The third dialog succeeds without a URI; what matters is the folder it was asked to
        // start in.
        m_portal->uris.clear();
        QVERIFY(pick("pickReceiveDirectory", EncodableValue(receive)).isSuccess());
        QCOMPARE(m_portal->calls.size(), 3);
        const auto folderOf = [this](int call) {
            QByteArray bytes = m_portal->calls[call].options.value(QStringLiteral("current_folder")).toByteArray();
            // The portal expects a byte string ending in NUL. One that lacks it yields a marker,
            // so the comparison fails with a readable reason.
            return bytes.endsWith('\0') ? QFile::decodeName(bytes.chopped(1)) : QStringLiteral("<not terminated>");
        };
        QCOMPARE(folderOf(0), QDir::homePath());
        QCOMPARE(folderOf(1), sub);
        QCOMPARE(folderOf(2), dir.path());
    }

    // The dialog's title is in the interface language, through the toolkit's own translations.
    void theTitleFollowsTheToolkitsTranslation() {
        QTranslator german;
        if (!german.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QSKIP("Qt's German translation is not installed");
        QVERIFY(servePortal());
        // The first pick runs without the translator and gives the English title to compare with.
        QVERIFY(pick("pick", kindMap("directory")).isSuccess());
        QCoreApplication::installTranslator(&german);
        QVERIFY(pick("pick", kindMap("directory")).isSuccess());
        // Removed before the checks; german.translate reads the loaded catalogue directly and
        // needs no installation.
        QCoreApplication::removeTranslator(&german);
        QCOMPARE(m_portal->calls.size(), 2);
        QCOMPARE(m_portal->calls[0].title, QStringLiteral("Find Directory"));
        QCOMPARE(m_portal->calls[1].title, german.translate("QFileDialog", "Find Directory"));
        // A catalogue whose text equalled the English one would pass the check above without
        // proving that a translation was used.
        QVERIFY(m_portal->calls[1].title != m_portal->calls[0].title);
    }

    // Only a local absolute path comes out of what the portal returns.
    void pathsFromUris_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "file:///home/u/a.txt" << "/home/u/a.txt";
        QTest::newRow("escaped") << "file:///home/u/a%20b%23%25.txt" << "/home/u/a b#%.txt";
        QTest::newRow("utf-8") << "file:///tmp/%C3%BC.txt" << QString::fromUtf8("/tmp/ü.txt");
        QTest::newRow("localhost") << "file://localhost/tmp/x" << "/tmp/x";
        // "a/.." cancels out and "." drops, which leaves /tmp/b/c.
        QTest::newRow("dot segments") << "file:///tmp/a/../b/./c" << "/tmp/b/c";
        QTest::newRow("document portal") << "file:///run/user/1000/doc/3f2a/a.txt" << "/run/user/1000/doc/3f2a/a.txt";
        // A host other than localhost means the file is not local, and the result is empty.
        QTest::newRow("other host") << "file://server/share/a.txt" << "";
        QTest::newRow("web") << "https://example.org/a.txt" << "";
        QTest::newRow("no scheme") << "/tmp/a.txt" << "";
        QTest::newRow("relative") << "file:a.txt" << "";
        // %00 would decode to a NUL, at which C file functions end the path.
        QTest::newRow("NUL inside") << "file:///tmp/a%00.txt" << "";
        QTest::newRow("query") << "file:///tmp/a.txt?x=1" << "";
        // An unescaped blank is not valid in a URI but is accepted as it stands.
        QTest::newRow("raw blank") << "file:///tmp/a b.txt" << "/tmp/a b.txt";
        QTest::newRow("empty") << "" << "";
        // The prefix adds 8 characters to kMaxUriLength letters, so the whole is 8 over the limit.
        QTest::newRow("over long") << QStringLiteral("file:///") + QString(PortalFileChooser::kMaxUriLength, 'a') << "";
    }
    void pathsFromUris() {
        QFETCH(QString, uri);
        QFETCH(QString, path);
        QCOMPARE(PortalFileChooser::pathFromUri(uri), path);
    }
};

// Both Q_OBJECT classes are defined in this source file, so their generated moc code has to be
// included after them.
QTEST_MAIN(PortalFileChooserTest)
#include "tst_portal_file_chooser.moc"
