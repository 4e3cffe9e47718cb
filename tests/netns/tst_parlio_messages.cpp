#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include "support/lan_sandbox.h"
#include "utils/json_file.h"

namespace {

constexpr quint16 kLinkPort = 45322;
constexpr int kWaitMs = 45000;
constexpr int kRoleLifetimeMs = 60000;
const char* const kRawPeerId = "od-windows-rawpeer000001";

nlohmann::ordered_json message(const char* id, const char* kind) {
    return {{"type", "message"},
            {"id", id},
            {"kind", kind},
            {"text", nullptr},
            {"fileName", nullptr},
            {"bytes", nullptr},
            {"payloadBase64", nullptr},
            {"attachments", nlohmann::ordered_json::array()},
            {"timestamp", "2026-01-01T10:00:00.000"}};
}

// Prints every decision the socket hears ("decision <id> accepted|<reason>") until the role is
// stopped or its lifetime ends.
int printDecisionsUntilStopped(QTcpSocket& socket, QTextStream& out) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [&]() {
        while (socket.canReadLine()) {
            const auto packet = parseJson(socket.readLine());
            if (packet && packet->is_object() && packet->value("type", "") == "messageDecision") {
                out << "decision " << fromStd(packet->value("id", "")) << ' '
                    << (packet->value("accepted", false) ? QStringLiteral("accepted")
                                                         : fromStd(packet->value("reason", "none")))
                    << Qt::endl;
            }
        }
    });
    QTimer::singleShot(kRoleLifetimeMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

} // namespace

// A raw peer: links to address:port, sends a text, an inline file and an image whose attachment
// names a path outside the receive folders (argument 3), and prints every decision it hears
// ("decision <id> accepted|<reason>") until it is stopped.
PARLIO_TEST_ROLE(raw_peer, args) {
    QTcpSocket socket;
    for (int attempt = 0; attempt < 40; ++attempt) {
        socket.connectToHost(QHostAddress(args.value(0)), args.value(1).toUShort());
        if (socket.waitForConnected(1000)) {
            break;
        }
        socket.abort();
        QThread::msleep(250);
    }
    if (socket.state() != QAbstractSocket::ConnectedState) {
        return 2;
    }
    QTextStream out(stdout);
    const auto send = [&](const nlohmann::ordered_json& packet) {
        socket.write(QByteArray::fromStdString(packet.dump()) + '\n');
    };
    send({{"type", "hello"}, {"peerId", kRawPeerId}, {"name", "Raw"}, {"platform", "windows"}});
    auto text = message("raw-text-1", "text");
    text["text"] = "hello over the LAN";
    send(text);
    auto file = message("raw-file-1", "file");
    file["fileName"] = "note.txt";
    file["bytes"] = 5;
    file["payloadBase64"] = QByteArray("notes").toBase64().toStdString();
    send(file);
    auto image = message("raw-path-1", "image");
    image["fileName"] = "Image";
    image["bytes"] = 1;
    image["localPath"] = args.value(2).toStdString();
    image["attachments"] = {
        {{"name", "a.png"}, {"bytes", 1}, {"payloadBase64", "QQ=="}, {"localPath", args.value(2).toStdString()}}};
    send(image);
    socket.flush();
    out << "sent" << Qt::endl;
    return printDecisionsUntilStopped(socket, out);
}

// A raw peer that links to address:port, sends texts with ids "<prefix>-0" up to "<prefix>-<count - 1>"
// (arguments 3 and 4) and prints every decision it hears as raw_peer does, until it is stopped.
PARLIO_TEST_ROLE(text_sender, args) {
    QTcpSocket socket;
    for (int attempt = 0; attempt < 40 && socket.state() != QAbstractSocket::ConnectedState; ++attempt) {
        socket.connectToHost(QHostAddress(args.value(0)), args.value(1).toUShort());
        if (!socket.waitForConnected(1000)) {
            socket.abort();
            QThread::msleep(250);
        }
    }
    if (socket.state() != QAbstractSocket::ConnectedState) {
        return 2;
    }
    QTextStream out(stdout);
    const auto send = [&](const nlohmann::ordered_json& packet) {
        socket.write(QByteArray::fromStdString(packet.dump()) + '\n');
    };
    send({{"type", "hello"}, {"peerId", kRawPeerId}, {"name", "Raw"}, {"platform", "windows"}});
    for (int i = 0; i < args.value(2).toInt(); ++i) {
        const std::string id = QStringLiteral("%1-%2").arg(args.value(3)).arg(i).toStdString();
        auto text = message(id.c_str(), "text");
        text["text"] = "answered text " + std::to_string(i);
        send(text);
    }
    socket.flush();
    return printDecisionsUntilStopped(socket, out);
}

// A running Parlio and a raw peer on a namespace LAN.
class ParlioMessagesTest final : public QObject {
    Q_OBJECT

private slots:
    void aRawPeersTextIsStoredAndFilesWaitForTheUser() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        const QString binary = qEnvironmentVariable("PARLIO_BINARY");
        if (binary.isEmpty())
            QSKIP("PARLIO_BINARY names the program under test");
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString outside = home.filePath(QStringLiteral("outside/private.png"));
        QVERIFY(QDir().mkpath(QFileInfo(outside).absolutePath()));
        QFile own(outside);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("private");
        own.close();

        QProcess* program = lan.start(1, binary, {}, programEnvironment(home));
        QVERIFY(program);
        const QString messagesFile = home.filePath(QStringLiteral("appdata/Parlio/messages.json"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.filePath(QStringLiteral("appdata/Parlio/identity.json"))), kWaitMs);

        QProcess* raw = lan.startRole(2, QStringLiteral("raw_peer"),
                                      {lan.address(1).toString(), QString::number(kLinkPort), outside});
        QByteArray heard;
        const auto hear = [&](const QByteArray& line) {
            heard += raw->readAllStandardOutput();
            return heard.contains(line);
        };
        if (!QTest::qWaitFor([&]() { return hear("decision raw-text-1 accepted"); }, kWaitMs)) {
            qWarning().noquote() << "Parlio output:" << program->readAllStandardError().right(3000);
            QFAIL(heard.constData());
        }

        // The text is stored as received; the file and the image wait for the user, unwritten.
        std::optional<nlohmann::ordered_json> stored;
        const auto find = [&](const char* id) -> nlohmann::ordered_json {
            for (const auto& item : (*stored)["messages"]) {
                if (item.value("id", "") == id) {
                    return item;
                }
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT((stored = readJsonFile(messagesFile), stored && !find("raw-path-1").is_null()),
                                 kWaitMs);
        const auto text = find("raw-text-1");
        QCOMPARE(fromStd(text.value("status", "")), QStringLiteral("received"));
        QCOMPARE(fromStd(text.value("contactId", "")), QString::fromLatin1(kRawPeerId));
        QCOMPARE(fromStd(text.value("text", "")), QStringLiteral("hello over the LAN"));
        for (const char* id : {"raw-file-1", "raw-path-1"}) {
            const auto item = find(id);
            QCOMPARE(fromStd(item.value("status", "")), QStringLiteral("pending"));
            QVERIFY(item["localPath"].is_null());
        }
        QVERIFY(find("raw-path-1")["attachments"][0]["localPath"].is_null());
        const QByteArray file = [&]() {
            QFile f(messagesFile);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!file.contains(outside.toUtf8()));
        const QDir received(home.filePath(QStringLiteral("home/Downloads/Parlio")));
        QVERIFY(!received.exists() || received.isEmpty());
        QVERIFY(!heard.contains("decision raw-file-1")); // pending: no answer until the user decides
        QCOMPARE(program->state(), QProcess::Running);
    }

    // Texts the program answered are in its history once each after it is stopped: by SIGTERM
    // (its quit folds the journal into messages.json) or by kill -9 and a start again. With its
    // data folder on a full disk every text is answered as failed and none is on the disk.
    void answeredTextsOutliveAStopOfTheProgram_data() {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("SIGTERM") << false << false;
        QTest::newRow("kill -9 and a restart") << true << false;
        QTest::newRow("full disk, kill -9 and a restart") << true << true;
    }
    void answeredTextsOutliveAStopOfTheProgram() {
        QFETCH(bool, killed);
        QFETCH(bool, fullDisk);
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        const QString binary = qEnvironmentVariable("PARLIO_BINARY");
        if (binary.isEmpty())
            QSKIP("PARLIO_BINARY names the program under test");
        constexpr int kTexts = 30;
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString data = home.filePath(QStringLiteral("appdata/Parlio"));
        QVERIFY(QDir().mkpath(data));
        // A small disk of its own for the data folder, filled once the program has started. It
        // goes after the sandbox ended what ran on it (declared first, it is undone last).
        const QString filler = QDir(data).filePath(QStringLiteral("filler"));
        bool mounted = false;
        const auto unmount = qScopeGuard([&]() {
            if (mounted) {
                QProcess::execute(QStringLiteral("umount"), {data});
            }
        });
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        if (fullDisk) {
            QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                       {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                        QStringLiteral("size=4m"), QStringLiteral("tmpfs"), data}),
                     0);
            mounted = true;
        }
        QProcess* program = lan.start(1, binary, {}, programEnvironment(home));
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(data).filePath(QStringLiteral("identity.json"))), kWaitMs);
        if (fullDisk) {
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'x');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
            fill.close();
        }

        // The raw peer sends every text and hears every answer: `answer` to each.
        const auto sendAll = [&](const QByteArray& answer) {
            QProcess* raw = lan.startRole(2, QStringLiteral("text_sender"),
                                          {lan.address(1).toString(), QString::number(kLinkPort),
                                           QString::number(kTexts), QStringLiteral("stop")});
            QByteArray heard;
            const bool all = raw && QTest::qWaitFor(
                                        [&]() {
                                            heard += raw->readAllStandardOutput();
                                            return heard.count(' ' + answer + '\n') == kTexts;
                                        },
                                        kWaitMs);
            if (!all) {
                qWarning().noquote() << "heard:" << heard << "Parlio output:"
                                     << program->readAllStandardError().right(3000);
            }
            return all;
        };
        const auto stop = [&](bool kill) {
            kill ? program->kill() : program->terminate();
            return program->waitForFinished(kWaitMs) &&
                   (kill || (program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0));
        };
        QVERIFY(sendAll(fullDisk ? "receiveFailed" : "accepted"));
        QVERIFY2(stop(killed), program->readAllStandardError().right(3000).constData());
        if (fullDisk) {
            // Nothing of what was refused reached the disk; there is room again for the restart.
            for (const QString& name : QDir(data).entryList(QDir::Files)) {
                QFile file(QDir(data).filePath(name));
                QVERIFY(name == QLatin1String("filler") || !file.open(QIODevice::ReadOnly) ||
                        !file.readAll().contains("\"stop-"));
            }
            QVERIFY(QFile::remove(filler));
        }
        if (killed) {
            // Started on what the kill left: the same texts again are answered and not stored
            // again; its own quit then writes the whole file.
            program = lan.start(1, binary, {}, programEnvironment(home));
            QVERIFY(program);
            QVERIFY(sendAll("accepted"));
            QVERIFY2(stop(false), program->readAllStandardError().right(3000).constData());
        }

        const auto stored = readJsonFile(QDir(data).filePath(QStringLiteral("messages.json")));
        QVERIFY(stored && stored->is_object());
        QHash<QString, int> seen;
        for (const auto& item : (*stored)["messages"]) {
            const QString id = fromStd(item.value("id", ""));
            if (id.startsWith(QLatin1String("stop-"))) {
                ++seen[id];
                QCOMPARE(fromStd(item.value("status", "")), QStringLiteral("received"));
            }
        }
        QCOMPARE(seen.size(), kTexts);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioMessagesTest)
#include "tst_parlio_messages.moc"
