#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include "support/lan_sandbox.h"
#include "support/program_data.h"
#include "support/raw_link.h"
#include "utils/json_file.h"

namespace {

constexpr quint16 kLinkPort = 45322;
constexpr int kWaitMs = 45000;
constexpr int kRoleLifetimeMs = 60000;
const char* const kRawPeerId = "od-windows-rawpeer000001";
const char* const kProgramPeerId = "od-windows-receiver0002";
constexpr qint64 kChunkBytes = 262144; // the sender's chunk size

// What the file sender sends: an inline file, a file in chunks (over the inline limit) and a
// folder of two files, one of them over a chunk; each file's path below the receive folder.
const char* const kFileKinds[] = {"inline", "chunked", "folder"};
QList<std::pair<QString, QByteArray>> sentFiles() {
    return {{QStringLiteral("note.txt"), ProgramData::pattern(2000, 1)},
            {QStringLiteral("big.bin"), ProgramData::pattern(5 * kChunkBytes + 1000, 2)},
            {QStringLiteral("Tree/a.txt"), ProgramData::pattern(100, 3)},
            {QStringLiteral("Tree/sub/b.bin"), ProgramData::pattern(kChunkBytes + 500, 4)}};
}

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

// Stops the program by kill -9, or by SIGTERM, after which it exits 0 as its own quit does.
bool stopProgram(QProcess* program, bool kill) {
    kill ? program->kill() : program->terminate();
    return program->waitForFinished(kWaitMs) &&
           (kill || (program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0));
}

// A 4 MiB disk of its own for a data folder, filled on demand. Declared before the sandbox, it is
// unmounted after the sandbox ended what ran on it.
class SmallDataDisk {
public:
    explicit SmallDataDisk(QString folder) : m_folder(std::move(folder)) {}
    ~SmallDataDisk() {
        if (m_mounted) {
            QProcess::execute(QStringLiteral("umount"), {m_folder});
        }
    }
    bool mount() {
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                       QStringLiteral("size=4m"), QStringLiteral("tmpfs"), m_folder}) == 0;
        return m_mounted;
    }
    bool fill() const {
        QFile fill(filler());
        if (!fill.open(QIODevice::WriteOnly)) {
            return false;
        }
        const QByteArray block(64 * 1024, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
        return true;
    }
    bool makeRoom() const { return QFile::remove(filler()); }
    QString filler() const { return QDir(m_folder).filePath(QStringLiteral("filler")); }

    // Whether a file of the data folder other than the filler holds `text`.
    bool holds(const QByteArray& text) const {
        for (const QString& name : QDir(m_folder).entryList(QDir::Files)) {
            QFile file(QDir(m_folder).filePath(name));
            if (name != QLatin1String("filler") && file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                return true;
            }
        }
        return false;
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

// The items of messages.json whose ids start with `prefix`: how many ids, and each fault (not
// received, kept more than once, its file missing when `withFile`).
struct StoredItems {
    int count = 0;
    QStringList faults;
};
StoredItems storedItems(const QString& dataFolder, const QString& prefix, bool withFile = false) {
    StoredItems result;
    const auto stored = readJsonFile(QDir(dataFolder).filePath(QStringLiteral("messages.json")));
    if (!stored || !stored->is_object()) {
        result.faults.append(QStringLiteral("messages.json unreadable"));
        return result;
    }
    QHash<QString, int> seen;
    for (const auto& item : (*stored)["messages"]) {
        const QString id = fromStd(item.value("id", ""));
        if (!id.startsWith(prefix)) {
            continue;
        }
        if (++seen[id] == 2) {
            result.faults.append(id + QStringLiteral(" twice"));
        }
        if (fromStd(item.value("status", "")) != QLatin1String("received")) {
            result.faults.append(id + QStringLiteral(" not received"));
        }
        if (withFile && !(item["localPath"].is_string() && QFileInfo::exists(fromStd(item["localPath"])))) {
            result.faults.append(id + QStringLiteral(" without its file"));
        }
    }
    result.count = int(seen.size());
    return result;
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

// A raw peer that links to address:port and sends what sentFiles() holds as an inline file, a
// file in chunks and a folder, with the ids "<prefix>-inline", "<prefix>-chunked" and
// "<prefix>-folder" (argument 3), each once the one before was answered; prints each answer as
// raw_peer does (an answer that ends a transfer early too) and waits until it is stopped.
PARLIO_TEST_ROLE(item_sender, args) {
    QTextStream out(stdout);
    RawLink link(QString::fromLatin1(kRawPeerId));
    if (!link.open(args.value(0), args.value(1).toUShort())) {
        return 2;
    }
    const QString prefix = args.value(2);
    const auto idOf = [&](const char* kind) { return QStringLiteral("%1-%2").arg(prefix, kind).toStdString(); };
    // Chunks of one file from `offset` on, each acknowledged; an answer instead ends the transfer.
    const auto chunks = [&](const std::string& id, const QByteArray& bytes, qint64& index, qint64& offset) {
        for (qint64 at = 0; at < bytes.size(); at += kChunkBytes) {
            const QByteArray part = bytes.mid(at, kChunkBytes);
            link.send({{"type", "fileChunk"},
                       {"id", id},
                       {"chunkIndex", index++},
                       {"offset", offset},
                       {"payloadBase64", part.toBase64().toStdString()}});
            // A further answer about an item before it (a chunk sent after its refusal) is skipped.
            auto reply =
                link.next({QStringLiteral("fileChunkAck"), QStringLiteral("messageDecision")}, RawLink::kAnswerMs);
            while (reply && reply->value("type", "") == "messageDecision" && reply->value("id", "") != id) {
                reply = link.next({QStringLiteral("fileChunkAck"), QStringLiteral("messageDecision")},
                                  RawLink::kAnswerMs);
            }
            if (!reply || reply->value("type", "") != "fileChunkAck") {
                out << RawLink::decisionLine(reply) << Qt::endl;
                return false;
            }
            offset += part.size();
        }
        return true;
    };
    const auto files = sentFiles();

    auto inlineFile = message(idOf("inline").c_str(), "file");
    inlineFile["fileName"] = files[0].first.toStdString();
    inlineFile["bytes"] = files[0].second.size();
    inlineFile["payloadBase64"] = files[0].second.toBase64().toStdString();
    link.send(inlineFile);
    link.printDecision(out);

    const std::string chunked = idOf("chunked");
    link.send({{"type", "fileStart"},
               {"id", chunked},
               {"kind", "file"},
               {"fileName", files[1].first.toStdString()},
               {"bytes", files[1].second.size()},
               {"timestamp", "2026-01-01T10:00:00.000"}});
    qint64 index = 0;
    qint64 offset = 0;
    if (chunks(chunked, files[1].second, index, offset)) {
        link.send({{"type", "fileComplete"}, {"id", chunked}});
        link.printDecision(out);
    }

    const std::string folder = idOf("folder");
    link.send({{"type", "folderStart"},
               {"id", folder},
               {"folderName", "Tree"},
               {"bytes", files[2].second.size() + files[3].second.size()},
               {"fileCount", 2},
               {"timestamp", "2026-01-01T10:00:00.000"}});
    index = 0;
    offset = 0;
    bool whole = true;
    for (int i = 2; i < 4 && whole; ++i) {
        link.send({{"type", "folderFile"},
                   {"id", folder},
                   {"relativePath", files[i].first.section(u'/', 1).toStdString()},
                   {"bytes", files[i].second.size()}});
        whole = chunks(folder, files[i].second, index, offset);
    }
    if (whole) {
        link.send({{"type", "folderComplete"}, {"id", folder}});
        link.printDecision(out);
    }
    out << "done" << Qt::endl;
    return printDecisionsUntilStopped(link.socket(), out);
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
        // A small disk of its own for the data folder, filled once the program has started.
        SmallDataDisk disk(data);
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        if (fullDisk) {
            QVERIFY(disk.mount());
        }
        QProcess* program = lan.start(1, binary, {}, programEnvironment(home));
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(data).filePath(QStringLiteral("identity.json"))), kWaitMs);
        if (fullDisk) {
            QVERIFY(disk.fill());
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
        const auto stop = [&](bool kill) { return stopProgram(program, kill); };
        QVERIFY(sendAll(fullDisk ? "receiveFailed" : "accepted"));
        QVERIFY2(stop(killed), program->readAllStandardError().right(3000).constData());
        if (fullDisk) {
            // Nothing of what was refused reached the disk; there is room again for the restart.
            QVERIFY(!disk.holds("\"stop-"));
            QVERIFY(disk.makeRoom());
        }
        if (killed) {
            // Started on what the kill left: the same texts again are answered and not stored
            // again; its own quit then writes the whole file.
            program = lan.start(1, binary, {}, programEnvironment(home));
            QVERIFY(program);
            QVERIFY(sendAll("accepted"));
            QVERIFY2(stop(false), program->readAllStandardError().right(3000).constData());
        }

        const StoredItems kept = storedItems(data, QStringLiteral("stop-"));
        QVERIFY2(kept.faults.isEmpty(), qPrintable(kept.faults.join(u' ')));
        QCOMPARE(kept.count, kTexts);
    }

    // Files the program answered are in its history once each, each file once in the receive
    // folder, after kill -9 right after the last answer (the folder's) and a start again. With
    // its data folder on a full disk every file is answered "receiveFailed" and neither a file
    // nor a message is left; sent again once there is room, each is kept once.
    void answeredFilesOutliveAKillOfTheProgram_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("kill -9 right after the answers") << false;
        QTest::newRow("full disk, kill -9 and a restart") << true;
    }
    void answeredFilesOutliveAKillOfTheProgram() {
        QFETCH(bool, fullDisk);
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        const QString binary = qEnvironmentVariable("PARLIO_BINARY");
        if (binary.isEmpty())
            QSKIP("PARLIO_BINARY names the program under test");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString data = home.filePath(QStringLiteral("appdata/Parlio"));
        const QString receiveFolder = home.filePath(QStringLiteral("home/Downloads/Parlio"));
        QVERIFY(QDir().mkpath(data));
        SmallDataDisk disk(data);
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        if (fullDisk) {
            QVERIFY(disk.mount());
        }
        QVERIFY(ProgramData::seed(data, QString::fromLatin1(kProgramPeerId), false));
        QProcess* program = nullptr;
        const auto start = [&]() {
            program = lan.start(1, binary, {}, programEnvironment(home));
            return program && QTest::qWaitFor(
                                  [&]() { return QFile::exists(QDir(data).filePath(QStringLiteral("identity.json"))); },
                                  kWaitMs);
        };
        QVERIFY(start());
        if (fullDisk) {
            QVERIFY(disk.fill());
        }

        // The raw peer sends the three and hears `answer` to each.
        const auto sendAll = [&](const QByteArray& answer) {
            QProcess* raw = lan.startRole(
                2, QStringLiteral("item_sender"),
                {lan.address(1).toString(), QString::number(kLinkPort), QStringLiteral("file")});
            QByteArray heard;
            const bool done =
                raw && QTest::qWaitFor(
                           [&]() {
                               heard += raw->readAllStandardOutput();
                               return heard.contains("done\n") || raw->state() == QProcess::NotRunning;
                           },
                           2 * kWaitMs);
            bool all = done;
            for (const char* kind : kFileKinds) {
                all = all && heard.contains("decision file-" + QByteArray(kind) + ' ' + answer + '\n');
            }
            if (!all) {
                qWarning().noquote() << "heard:" << heard << "Parlio output:"
                                     << program->readAllStandardError().right(3000);
            }
            return all;
        };
        const auto stop = [&](bool kill) { return stopProgram(program, kill); };
        QVERIFY(sendAll(fullDisk ? "receiveFailed" : "accepted"));
        QVERIFY(stop(true));
        if (fullDisk) {
            // Nothing of what was refused is left, on the full disk or in the receive folder.
            QVERIFY(!disk.holds("\"file-"));
            QCOMPARE(ProgramData::listing(receiveFolder), QStringList());
            QVERIFY(disk.makeRoom());
            QVERIFY(start());
            QVERIFY(sendAll("accepted"));
        } else {
            // Started on what the kill left; a text answered shows its history is in.
            QVERIFY(start());
            QProcess* raw = lan.startRole(2, QStringLiteral("text_sender"),
                                          {lan.address(1).toString(), QString::number(kLinkPort),
                                           QStringLiteral("1"), QStringLiteral("up")});
            QByteArray heard;
            QVERIFY2(raw && QTest::qWaitFor(
                                [&]() {
                                    heard += raw->readAllStandardOutput();
                                    return heard.contains("decision up-0 accepted");
                                },
                                kWaitMs),
                     heard.constData());
        }
        QVERIFY2(stop(false), program->readAllStandardError().right(3000).constData());

        // Each item once, received, with its file; each file once, whole.
        const StoredItems kept = storedItems(data, QStringLiteral("file-"), true);
        QVERIFY2(kept.faults.isEmpty(), qPrintable(kept.faults.join(u' ')));
        QCOMPARE(kept.count, 3);
        QStringList expected{QStringLiteral("Tree/"), QStringLiteral("Tree/sub/")};
        for (const auto& [path, bytes] : sentFiles()) {
            expected << path + u' ' +
                            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        }
        expected.sort();
        QCOMPARE(ProgramData::listing(receiveFolder), expected);
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioMessagesTest)
#include "tst_parlio_messages.moc"
