/*
 * Plays the desktop on a private session bus and checks that an open request sent through the
 * program's channels is answered with what the desktop finally reported. A table crosses the ways
 * a desktop can behave with the actions of the program. Each row creates a received file, puts a
 * fake portal on the bus or chooses an opener program, registers the native channels on an
 * in-process messenger and sends one request. It then compares the reply, the time it took and
 * what the portal was asked to open. The bus connections are made once and shared, so a row has to
 * take its portal off the bus before the next one starts.
 */
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "desktop_opener.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host_channels.h"
#include "portal_opener.h"
#include "support/private_session_bus.h"

namespace {

// The desktop's open portal as a test plays it: it records what it was asked to open (the path
// behind a file's descriptor, or the link) and answers with the request's Response after
// `delayMs`, or refuses the call.
class FakeOpenPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    explicit FakeOpenPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // The code sent in the Response signal. In the portal interface 0 means success, 1 that the
    // user cancelled and 2 that the request ended in some other way.
    uint response = 0;
    int delayMs = 0;
    QStringList opened;

public slots:
    // Called over D-Bus, so the slot's name and parameter types are the interface the caller sees;
    // renaming or retyping them breaks the match.
    QDBusObjectPath OpenFile(const QString&, const QDBusUnixFileDescriptor& fd, const QVariantMap& options) {
        // A descriptor carries no path, so it is read back from the link that Linux keeps for it
        // under /proc/self/fd. This has to happen during the call, while the descriptor is surely
        // open.
        opened << QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd.fileDescriptor())).symLinkTarget();
        return answer(options);
    }
    QDBusObjectPath OpenURI(const QString&, const QString& uri, const QVariantMap& options) {
        opened << uri;
        return answer(options);
    }

private:
    // Returns the request's object path at once and sends the outcome later as a signal from that
    // path. The path is built from the caller's bus name and its handle_token, so the caller can
    // work it out and listen before it calls.
    QDBusObjectPath answer(const QVariantMap& options) {
        // Drops the leading colon and replaces the dots: ":1.42" becomes "1_42". message() is
        // valid only while the call is handled, so the path is finished here and the timer gets a
        // copy.
        const QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QString::fromLatin1(PortalOpener::kRequestPathPrefix) + sender + QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        // Even with a delay of 0 this runs from the event loop, after the slot has returned its
        // path. The timer is tied to this object, so an answer still pending when the portal is
        // destroyed is dropped.
        QTimer::singleShot(delayMs, this, [this, path]() {
            QDBusMessage signal = QDBusMessage::createSignal(path, QString::fromLatin1(PortalOpener::kRequestInterface),
                                                             QStringLiteral("Response"));
            // The signal's arguments are the code and a map of results, which is empty here. Both
            // must be there for the signature to match.
            signal << response << QVariantMap();
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

    // Copies of a QDBusConnection share one connection, so the signal leaves under the same bus
    // name that received the call.
    QDBusConnection m_bus;
};

// Writes a shell script that appends its first argument to a log beside itself and then runs the
// given body, whose exit code is the opener's answer. Returns an empty path if the file cannot be
// created.
QString openerScript(const QTemporaryDir& dir, const QString& body) {
    const QString path = dir.filePath(QStringLiteral("opener"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n" + body + "\n").toUtf8());
    // Closed before anyone runs it: the text has to reach the disk, and Linux refuses to execute a
    // file that is still open for writing.
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

EncodableValue argumentsOf(const char* key, const QString& value) {
    EncodableMap map;
    map[EncodableValue(key)] = EncodableValue(value.toStdString());
    return EncodableValue(std::move(map));
}

} // namespace

// Every open action of the program, against every way the desktop can answer: the answer is the
// real outcome however long it takes, through the desktop portal where the bus has one, else
// the opener program.
class DesktopOpeningTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> m_bus;
    // Placeholders until initTestCase() assigns the real connections, because QDBusConnection has
    // no default constructor. Being declared after m_bus, they are destroyed before it.
    QDBusConnection m_client{QString()};
    QDBusConnection m_portalSide{QString()};

private slots:
    // A skip here skips the whole test class, so a machine that cannot start a bus reports no
    // failure. Client and portal get separate connections and so separate bus names, as two
    // programs would have.
    void initTestCase() {
        m_bus = std::make_unique<PrivateSessionBus>();
        if (!m_bus->isUp())
            QSKIP(qPrintable(m_bus->error()));
        m_client = m_bus->connect(QStringLiteral("opening-client"));
        m_portalSide = m_bus->connect(QStringLiteral("opening-portal"));
        QVERIFY(m_client.isConnected() && m_portalSide.isConnected());
    }

    void eachActionSaysWhetherItOpened_data() {
        QTest::addColumn<QString>("way");   // "portal", or the opener program's body, or "missing"
        QTest::addColumn<uint>("response"); // the portal's answer
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("opened");
        struct Way {
            const char* name;
            QString way;
            uint response;
            int delayMs;
            bool opened;
        };
        // The expected outcome depends on the way alone and holds for each action. The failures
        // after 1200 ms would catch code that reports success once a short wait is over.
        const QList<Way> ways{
            {"portal opens", QStringLiteral("portal"), 0, 10, true},
            {"portal fails at once", QStringLiteral("portal"), 2, 0, false},
            {"portal fails after a while", QStringLiteral("portal"), 2, 1200, false},
            {"opener opens", QStringLiteral("exit 0"), 0, 0, true},
            {"opener fails at once", QStringLiteral("exit 4"), 0, 0, false},
            // No time limit counts a running opener as done: its late failure is the answer.
            {"opener fails after a while", QStringLiteral("sleep 1.2; exit 4"), 0, 0, false},
            {"opener missing", QStringLiteral("missing"), 0, 0, false},
        };
        for (const Way& way : ways) {
            // Combines each of the 7 ways with each of the 5 actions, 35 rows in all, named like
            // "portal opens, storage".
            for (const char* action : {"bubble open", "view location", "storage", "privacy link", "web page"}) {
                QTest::addRow("%s, %s", way.name, action)
                    << way.way << way.response << way.delayMs << QString::fromLatin1(action) << way.opened;
            }
        }
    }
    void eachActionSaysWhetherItOpened() {
        QFETCH(QString, way);
        QFETCH(uint, response);
        QFETCH(int, delayMs);
        QFETCH(QString, action);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("Downloads/Parlio/report.pdf"));
        QVERIFY(QDir().mkpath(QFileInfo(received).absolutePath()));
        QFile file(received);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pdf");
        file.close();

        // Exists in each row but is put on the bus only for the portal rows. In the others the bus
        // has no portal service, which leads the request to the opener program.
        FakeOpenPortal portal(m_portalSide);
        portal.response = response;
        portal.delayMs = delayMs;
        const bool viaPortal = way == QLatin1String("portal");
        if (viaPortal) {
            // The object goes up before the service name, so a caller that finds the name also
            // finds the object.
            QVERIFY(m_portalSide.registerObject(QString::fromLatin1(PortalOpener::kPath), &portal,
                                                QDBusConnection::ExportAllSlots));
            QVERIFY(m_portalSide.registerService(QString::fromLatin1(PortalOpener::kService)));
        }
        // A failed check returns early from the test, and this still clears the bus for the next
        // row. Declared after the portal, it runs before the portal is destroyed.
        const auto unregister = qScopeGuard([this, viaPortal]() {
            if (viaPortal) {
                m_portalSide.unregisterService(QString::fromLatin1(PortalOpener::kService));
                m_portalSide.unregisterObject(QString::fromLatin1(PortalOpener::kPath));
            }
        });
        const QString program = way == QLatin1String("missing") ? dir.filePath(QStringLiteral("no-opener"))
                                : viaPortal                     ? dir.filePath(QStringLiteral("never-run"))
                                                                : openerScript(dir, way);
        QDBusConnection client = m_client;
        InProcessMessenger messenger;
        registerNativeChannels(nullptr, messenger.hostSide(),
                               PortalOpener::open([client]() { return client; }, DesktopOpener::program(program)));

        // What each action asks of the host, and what should open.
        const char* channel = "ondalix/file_actions";
        std::string method = "open";
        EncodableValue arguments;
        QString target = received;
        if (action == QLatin1String("bubble open")) {
            arguments = argumentsOf("path", received);
        } else if (action == QLatin1String("view location") || action == QLatin1String("web page")) {
            // No file manager on this bus's session: its folder opens instead.
            method = "reveal";
            // The request names the file but its folder should open, so argument and target differ
            // here.
            arguments = argumentsOf("path", received);
            target = QFileInfo(received).absolutePath();
        } else if (action == QLatin1String("storage")) {
            target = QFileInfo(received).absolutePath();
            arguments = argumentsOf("path", target);
        } else {
            // Links go through another channel with another argument name, and the portal receives
            // them as text instead of a descriptor.
            channel = "ondalix/external_links";
            target = QStringLiteral("https://parlio.app/privacy.html");
            arguments = argumentsOf("url", target);
        }
        QElapsedTimer clock;
        clock.start();
        // Waiting runs the event loop. The fake portal lives in this same thread, so its slots and
        // its timer can run only because of that.
        const MethodResult answer = QCoro::waitFor(MethodChannel(messenger.appSide(), channel).invoke(method, arguments));
        QVERIFY(answer.isSuccess());
        // A reply that is not a bool becomes nullopt and fails the comparison, instead of passing
        // for false.
        QCOMPARE(answer.value.getIf<bool>() ? std::optional<bool>(*answer.value.getIf<bool>()) : std::nullopt,
                 std::optional<bool>(opened));
        // A late answer is waited for.
        QVERIFY(clock.elapsed() >= (viaPortal ? delayMs : way.startsWith(QLatin1String("sleep")) ? 1200 : 0));
        // Comparing the whole list also shows that the portal was asked exactly once, in the rows
        // where it fails too.
        if (viaPortal)
            QCOMPARE(portal.opened, QStringList{target});
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("never-run.log"))));
    }
};

QTEST_MAIN(DesktopOpeningTest)
#include "tst_desktop_opening.moc"
