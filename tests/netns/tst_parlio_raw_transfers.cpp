#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include "support/lan_sandbox.h"
#include "support/program_data.h"
#include "support/raw_link.h"
#include "utils/json_file.h"

namespace {

constexpr quint16 kLinkPort = 45322;
constexpr int kWaitMs = 60000;
constexpr qint64 kChunkBytes = 262144;             // the sender's chunk size
constexpr qint64 kBigFileBytes = 20 * kChunkBytes; // 5 MiB: twenty full chunks
constexpr int kSilenceMs = 3000;                   // how long a refused resume must stay unanswered
const char* const kRawPeerId = "od-windows-rawsender001";
const char* const kProgramPeerId = "od-windows-receiver0001";
const char* const kTimestamp = "2026-01-01T10:00:00.000";

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using ProgramData::listing;
using ProgramData::pattern;
using ProgramData::writeFile;

} // namespace

// Sends the file given as argument 2 as fileStart, chunks and fileComplete to address:port, then a
// resume naming that finished transfer; prints the acknowledgements, the decision and
// "resume-answer <offset>" or "resume-silent".
PARLIO_TEST_ROLE(raw_chunked_sender, args) {
    QTextStream out(stdout);
    RawLink link(QString::fromLatin1(kRawPeerId));
    if (!link.open(args.value(0), args.value(1).toUShort())) {
        return 2;
    }
    QFile content(args.value(2));
    const std::string id = "raw-big-1";
    if (!content.open(QIODevice::ReadOnly) ||
        !link.sendFile(id, "big.bin", content, content.size(), kChunkBytes, kTimestamp, &out)) {
        return 3;
    }
    link.printDecision(out);
    link.send({{"type", "fileResume"}, {"id", id}, {"offset", 0}});
    const auto answer = link.next({QStringLiteral("fileResume")}, kSilenceMs);
    out << (answer ? QStringLiteral("resume-answer %1").arg(answer->value("offset", -1))
                   : QStringLiteral("resume-silent"))
        << Qt::endl;
    out << "done" << Qt::endl;
    return 0;
}

// Sends two folders to address:port: "Tree" with the files of `args[2]` (relative path = name
// below it), then "Hostile" whose paths try to climb out or name absolute places (`args[3]` is an
// absolute path outside every managed folder). Prints acknowledgements and decisions.
PARLIO_TEST_ROLE(raw_folder_sender, args) {
    QTextStream out(stdout);
    RawLink link(QString::fromLatin1(kRawPeerId));
    if (!link.open(args.value(0), args.value(1).toUShort())) {
        return 2;
    }
    const auto sendFolder = [&](const std::string& id, const char* name,
                                const QList<std::pair<QString, QByteArray>>& files) {
        qint64 total = 0;
        for (const auto& file : files) {
            total += file.second.size();
        }
        link.send({{"type", "folderStart"},
                   {"id", id},
                   {"folderName", name},
                   {"bytes", total},
                   {"fileCount", files.size()},
                   {"timestamp", kTimestamp}});
        qint64 offset = 0;
        qint64 index = 0;
        for (const auto& [relative, bytes] : files) {
            link.send({{"type", "folderFile"},
                       {"id", id},
                       {"relativePath", relative.toStdString()},
                       {"bytes", bytes.size()}});
            for (qint64 at = 0; at < bytes.size(); at += kChunkBytes) {
                const QByteArray part = bytes.mid(at, kChunkBytes);
                if (!link.chunk(id, index++, offset, part, &out)) {
                    return false;
                }
                offset += part.size();
            }
        }
        link.send({{"type", "folderComplete"}, {"id", id}});
        link.printDecision(out);
        return true;
    };
    QList<std::pair<QString, QByteArray>> tree;
    const QDir source(args.value(2));
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.append({source.relativeFilePath(path), fileBytes(path)});
    }
    if (!sendFolder("raw-folder-1", "Tree", tree)) {
        return 3;
    }
    const QString absolute = args.value(3);
    const QList<std::pair<QString, QByteArray>> hostile{
        {QStringLiteral("../../../escape-up.txt"), "up"},
        {absolute, "absolute"},
        {QStringLiteral("..\\..\\escape-back.txt"), "back"},
        {QStringLiteral("inner/../../escape-mid.txt"), "mid"},
    };
    sendFolder("raw-folder-2", "Hostile", hostile);
    out << "done" << Qt::endl;
    return 0;
}

// A running Parlio, with the receive confirmation off in its stored profile, and a raw peer
// sending it a large file and folders on a namespace LAN.
class ParlioRawTransfersTest final : public QObject {
    Q_OBJECT

private:
    QString m_binary;

    bool startProgram(LanSandbox& lan, const QTemporaryDir& home, QProcess** program) {
        if (!ProgramData::seed(home.filePath(QStringLiteral("appdata/Parlio")), QString::fromLatin1(kProgramPeerId),
                               false)) {
            return false;
        }
        *program = lan.start(1, m_binary, {}, programEnvironment(home));
        return *program && QTest::qWaitFor(
                               [&]() {
                                   const auto identity =
                                       readJsonFile(home.filePath(QStringLiteral("appdata/Parlio/identity.json")));
                                   return identity && identity->value("peerId", "") == kProgramPeerId;
                               },
                               kWaitMs);
    }

    // Reads the role's output until `line` appeared; everything read is kept in `heard`.
    static bool hear(QProcess* role, const QByteArray& line, QByteArray* heard, int timeoutMs = kWaitMs * 2) {
        return QTest::qWaitFor(
                   [&]() {
                       *heard += role->readAllStandardOutput();
                       return heard->contains(line) || role->state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               heard->contains(line);
    }

    static nlohmann::ordered_json storedMessage(const QTemporaryDir& home, const char* id) {
        const auto stored = readJsonFile(home.filePath(QStringLiteral("appdata/Parlio/messages.json")));
        if (stored && stored->contains("messages")) {
            for (const auto& item : (*stored)["messages"]) {
                if (item.value("id", "") == id) {
                    return item;
                }
            }
        }
        return nullptr;
    }

    // Empty while the message is not stored yet (the store is written after the peer is done).
    static QString storedStatus(const QTemporaryDir& home, const char* id) {
        const auto message = storedMessage(home, id);
        return message.is_object() ? fromStd(message.value("status", "")) : QString();
    }

private slots:
    void initTestCase() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        m_binary = qEnvironmentVariable("PARLIO_BINARY");
        if (m_binary.isEmpty())
            QSKIP("PARLIO_BINARY names the program under test");
    }

    void aChunkedFileArrivesAcknowledgedAndIdenticalAndAResumeCannotReopenIt() {
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray content = pattern(kBigFileBytes, 1);
        const QString source = home.filePath(QStringLiteral("source/big.bin"));
        QVERIFY(writeFile(source, content));
        QProcess* program = nullptr;
        QVERIFY(startProgram(lan, home, &program));

        QProcess* raw = lan.startRole(2, QStringLiteral("raw_chunked_sender"),
                                      {lan.address(1).toString(), QString::number(kLinkPort), source});
        QByteArray heard;
        if (!hear(raw, "decision raw-big-1", &heard)) {
            qWarning().noquote() << "Parlio output:" << program->readAllStandardError().right(3000);
            QFAIL(heard.right(2000).constData());
        }
        // Every chunk acknowledged in turn, with its own index and the bytes received so far.
        QStringList expected;
        for (int i = 0; i < kBigFileBytes / kChunkBytes; ++i) {
            expected << QStringLiteral("ack %1 %2").arg(i).arg((i + 1) * kChunkBytes);
        }
        QStringList acks;
        for (const QByteArray& line : heard.split('\n')) {
            if (line.startsWith("ack ")) {
                acks << QString::fromLatin1(line);
            }
        }
        QCOMPARE(acks, expected);
        QVERIFY2(heard.contains("decision raw-big-1 accepted"), heard.right(500).constData());

        const QString received = home.filePath(QStringLiteral("home/Downloads/Parlio/big.bin"));
        QCOMPARE(QFileInfo(received).size(), kBigFileBytes);
        QVERIFY(fileBytes(received) == content);
        QTRY_COMPARE_WITH_TIMEOUT(storedStatus(home, "raw-big-1"),
                                  QStringLiteral("received"), kWaitMs);

        // The resume naming the finished file reopens nothing: it is answered at the file's end, so
        // a sender that missed the decision can complete, and the file is untouched.
        QVERIFY2(hear(raw, "done", &heard), heard.right(500).constData());
        QVERIFY2(heard.contains(QStringLiteral("resume-answer %1").arg(kBigFileBytes).toLatin1()),
                 heard.right(500).constData());
        QCOMPARE(QFileInfo(received).size(), kBigFileBytes);
        QVERIFY(fileBytes(received) == content);
        QCOMPARE(storedStatus(home, "raw-big-1"), QStringLiteral("received"));
        QCOMPARE(QDir(home.filePath(QStringLiteral("home/Downloads/Parlio"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("big.bin")});
        QCOMPARE(program->state(), QProcess::Running);
    }

    void aFolderTreeArrivesIdenticalAndHostilePathsStayInside() {
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Three files in two levels; one spans two chunks so that offsets run on across files.
        const QString tree = home.filePath(QStringLiteral("source/Tree"));
        QVERIFY(writeFile(tree + QStringLiteral("/top.txt"), "top of the tree"));
        QVERIFY(writeFile(tree + QStringLiteral("/inner/large.bin"), pattern(kChunkBytes + 1000, 2)));
        QVERIFY(writeFile(tree + QStringLiteral("/inner/small.txt"), "a small file"));
        const QString absolute = home.filePath(QStringLiteral("outside/absolute.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(absolute).absolutePath()));
        QProcess* program = nullptr;
        QVERIFY(startProgram(lan, home, &program));
        const QStringList before = listing(home.path());

        QProcess* raw = lan.startRole(2, QStringLiteral("raw_folder_sender"),
                                      {lan.address(1).toString(), QString::number(kLinkPort), tree, absolute});
        QByteArray heard;
        if (!hear(raw, "done", &heard)) {
            qWarning().noquote() << "Parlio output:" << program->readAllStandardError().right(3000);
            QFAIL(heard.right(2000).constData());
        }
        QVERIFY2(heard.contains("decision raw-folder-1 accepted"), heard.right(1000).constData());

        const QString receiveFolder = home.filePath(QStringLiteral("home/Downloads/Parlio"));
        QCOMPARE(listing(receiveFolder + QStringLiteral("/Tree")), listing(tree));
        QTRY_COMPARE_WITH_TIMEOUT(storedStatus(home, "raw-folder-1"),
                                  QStringLiteral("received"), kWaitMs);

        // The hostile folder: whatever became of it, every new file lies in staging or the receive
        // folder, and the absolute name was not written.
        QTRY_VERIFY_WITH_TIMEOUT(!storedStatus(home, "raw-folder-2").isEmpty() &&
                                     storedStatus(home, "raw-folder-2") != QStringLiteral("receiving"),
                                 kWaitMs);
        QVERIFY(!QFile::exists(absolute));
        const QString staging = QStringLiteral("appdata/Parlio/incoming_folders/");
        const QString received = QStringLiteral("home/Downloads/Parlio/");
        for (const QString& line : listing(home.path())) {
            const QString path = line.section(u' ', 0, 0);
            if (line.endsWith(u'/') || before.contains(line) || path.startsWith(staging) || path.startsWith(received)) {
                continue;
            }
            // Only the program's own stores change elsewhere, and nothing the peer named.
            QVERIFY2(path.startsWith(QStringLiteral("appdata/Parlio/")), qPrintable(line));
            QVERIFY2(!path.contains(QStringLiteral("escape")) && !path.contains(QStringLiteral("absolute")),
                     qPrintable(line));
        }
        QCOMPARE(program->state(), QProcess::Running);
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioRawTransfersTest)
#include "tst_parlio_raw_transfers.moc"
