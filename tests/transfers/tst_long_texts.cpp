#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "services/link/link_line_framer.h"
#include "services/link/link_service_options.h"
#include "state/changes/message_counts.h"
#include "state/history/long_text_store.h"
#include "utils/json_file.h"
#include "raw_peer.h"
#include "transfer_harness.h"

namespace {

constexpr const char* kChildFolderVariable = "PARLIO_LONG_TEXT_CHILD_DATA";

// A text too long to be kept whole in the history, with characters of every UTF-8 length (a
// surrogate pair sits across the end of the start that stays in the message).
QString longBody() {
    QString body(LongTextStore::kStartChars - 1, QLatin1Char('a'));
    body += QStringLiteral("\U0001F600");
    while (body.size() < 3 * LongTextStore::kKeptApartChars) {
        body += QStringLiteral("caf\u00e9 \u20ac \u6f22\u5b57 \U0001F680 line\n");
    }
    return body;
}

// The whole text of a stored message: the file it is kept in.
std::optional<QString> keptText(const TransferPeer& peer, const TransferMessage& message) {
    const auto file = peer.state->longTexts().pathOf(message);
    return file ? LongTextStore::readFile(*file) : std::nullopt;
}

QStringList keptFiles(const TransferPeer& peer) {
    return QDir(peer.state->longTexts().folder()).entryList(QDir::Files | QDir::Hidden);
}

// The child of the end-of-program tests: a state on loopback on the given data folder that
// prints its link port, and quits when its input says "q" (or is killed meanwhile).
int longTextChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int code = 0;
    {
        TransferPeer peer(qEnvironmentVariable(kChildFolderVariable));
        std::printf("port %d\n", int(peer.port()));
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&]() {
            char c = 0;
            if (::read(STDIN_FILENO, &c, 1) <= 0 || c == 'q') {
                input.setEnabled(false);
                QCoreApplication::quit();
            }
        });
        code = QCoreApplication::exec();
    }
    return code;
}

} // namespace

// Texts too long to be kept whole in the history are kept in files of their own: they reach
// the peer whole, survive the end of the program and go with their messages.
class LongTextsTest final : public QObject {
    Q_OBJECT

private slots:
    // The user's own long text travels whole and both sides keep it in a file, the message
    // holding its start; deleting the sent one removes its file.
    void aLongTextSentIsKeptApartOnBothSides() {
        TransferPeer a;
        TransferPeer b;
        a.see(b);
        const QString body = longBody().trimmed(); // as the composer's text is sent
        QVERIFY(await(a.state->sendText(b.id(), body)));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        for (TransferPeer* side : {&a, &b}) {
            const TransferMessage message = side->messagesWith(side == &a ? b : a).first();
            QCOMPARE(message.text, LongTextStore::startOf(body, LongTextStore::kStartChars));
            QCOMPARE(message.text->size(), LongTextStore::kStartChars - 1); // the pair is not split
            QVERIFY(message.textFile);
            QCOMPARE(message.textFile->bytes, body.toUtf8().size());
            QVERIFY(keptText(*side, message) == body);
        }
        QTRY_COMPARE_WITH_TIMEOUT(a.messagesWith(b).first().status, TransferStatus::sent, TransferPeer::kWaitMs);
        awaitVoid(a.state->deleteMessageLocally(a.messagesWith(b).first()));
        QVERIFY(a.messagesWith(b).isEmpty());
        QVERIFY(keptFiles(a).isEmpty());
        QCOMPARE(keptFiles(b).size(), 1);
    }

    // What the peer was told is stored is there at the next start, whether the program quit or
    // was killed right after the answer; a file that no message names is swept then.
    void aLongTextSurvivesTheEndOfTheProgram_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("quit after the answer") << false;
        QTest::newRow("killed after the answer") << true;
    }
    void aLongTextSurvivesTheEndOfTheProgram() {
        QFETCH(bool, killed);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("Parlio"));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildFolderVariable), data);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(TransferPeer::kWaitMs));
        QByteArray output;
        while (!output.contains('\n') && child.waitForReadyRead(TransferPeer::kStartWaitMs)) {
            output += child.readAllStandardOutput();
        }
        QVERIFY2(output.startsWith("port "), output.constData());
        const auto port = static_cast<quint16>(output.mid(5).trimmed().toUInt());

        const QString body = longBody();
        RawPeer raw;
        QVERIFY(raw.link(port));
        raw.send(RawPeer::text(QStringLiteral("long"), body));
        raw.send(RawPeer::text(QStringLiteral("short"), QStringLiteral("after it")));
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, 2, TransferPeer::kStartWaitMs);
        QVERIFY(raw.decisions.value(QStringLiteral("long")).accepted);
        QVERIFY(raw.decisions.value(QStringLiteral("short")).accepted);
        if (killed) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        } else {
            child.write("q");
        }
        QVERIFY(child.waitForFinished(TransferPeer::kStartWaitMs));
        QCOMPARE(child.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);

        // What a kill between writing a text and recording it leaves: files no message names.
        const QString folder = QDir(data).filePath(QLatin1String(LongTextStore::kFolderName));
        const QStringList kept = QDir(folder).entryList(QDir::Files);
        QCOMPARE(kept.size(), 1);
        for (const char* stray : {"tstray-1.txt", "tstray-2.txt.Ab12Cd"}) {
            QFile file(QDir(folder).filePath(QLatin1String(stray)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        TransferPeer again(data);
        const QList<TransferMessage> messages = again.state->messagesFor(kRawPeer).toList();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).id, QStringLiteral("long"));
        QCOMPARE(messages.at(0).text, LongTextStore::startOf(body, LongTextStore::kStartChars));
        QVERIFY(keptText(again, messages.at(0)) == body);
        QCOMPARE(messages.at(1).text, QStringLiteral("after it"));
        QTRY_VERIFY_WITH_TIMEOUT(again.state->longTexts().lastSweep().has_value(), TransferPeer::kWaitMs);
        QCOMPARE(*again.state->longTexts().lastSweep(), 2);
        QCOMPARE(keptFiles(again), kept);
    }

    // A text long enough that its line is parsed on a worker, read as UTF-8 in that line, is kept
    // as the same line read whole keeps it: the same file byte for byte, the same start in its
    // message, whatever stands at the end of that start.
    void aLongTextReadInItsLineIsKeptAsAWholeLineKeepsIt_data() {
        QTest::addColumn<QByteArray>("start"); // as it stands in the line
        const QByteArray lead(LongTextStore::kStartChars - 1, 'a');
        QTest::newRow("an escaped pair across the end of the start") << lead + "\\uD83D\\uDE00";
        QTest::newRow("an escape as the last unit of the start") << lead + "\\u00e9\\n";
        QTest::newRow("an escape just after the start") << lead + "b\\\"x";
        QTest::newRow("a raw pair across the end of the start") << lead + "\xF0\x9F\x98\x80";
        QTest::newRow("a byte-order mark first") << "\\uFEFF" + lead;
    }
    void aLongTextReadInItsLineIsKeptAsAWholeLineKeepsIt() {
        QFETCH(QByteArray, start);
        QByteArray text = start;
        while (text.size() <= LinkServiceOptions().offLoopLineBytes) {
            text += "caf\\u00e9 \\\"q\\\" \\\\ \\/ \\u0000 \xC3\xA9 \xE2\x82\xAC \xE6\xBC\xA2 \xF0\x9F\x98\x80 "
                    "\\ud83d\\ude80 \\u6F22\\r\\n\\t ";
        }
        const QByteArray line = "{\"type\":\"message\",\"id\":\"long\",\"kind\":\"text\",\"text\":\"" + text +
                                "\",\"attachments\":[],\"timestamp\":\"2026-01-01T10:00:00.000\"}\n";
        const std::string expected = nlohmann::json::parse(line.constData())["text"].get<std::string>();
        TransferPeer apart;
        TransferPeer whole(nullptr, std::nullopt, std::nullopt, std::nullopt, LinkLineFramer::kMaxLineAfterHello);
        QList<TransferMessage> kept;
        QList<QByteArray> files;
        for (TransferPeer* target : {&apart, &whole}) {
            RawPeer raw;
            QVERIFY(raw.link(target->port()));
            raw.socket.write(line);
            raw.socket.flush();
            QTRY_COMPARE_WITH_TIMEOUT(raw.answers, 1, TransferPeer::kWaitMs);
            QVERIFY(raw.decisions.value(QStringLiteral("long")).accepted);
            const QList<TransferMessage> messages = target->state->messagesFor(kRawPeer).toList();
            QCOMPARE(messages.size(), 1);
            QVERIFY(messages.first().textFile);
            QFile file(*target->state->longTexts().pathOf(messages.first()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            kept.append(messages.first());
            files.append(file.readAll());
        }
        QCOMPARE(apart.link->offLoopParsesForTesting(), 1);
        QCOMPARE(whole.link->offLoopParsesForTesting(), 0);
        QCOMPARE(files.at(0), files.at(1));
        QCOMPARE(files.at(0), QByteArray::fromStdString(expected));
        QCOMPARE(kept.at(0).text, kept.at(1).text);
        QCOMPARE(kept.at(0).text, LongTextStore::startOf(fromUtf8Text(files.at(0)), LongTextStore::kStartChars));
        QCOMPARE(kept.at(0).textFile->bytes, files.at(0).size());
        QCOMPARE(MessageCounts::textBytesOf(kept.at(0)), MessageCounts::textBytesOf(kept.at(1)));
    }

    // A retry of a long text is answered as the first was and leaves one message and one file.
    void aRetryOfALongTextIsKeptOnce() {
        TransferPeer target;
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        const auto packet = RawPeer::text(QStringLiteral("long"), longBody());
        raw.send(packet);
        raw.send(packet);
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, 2, TransferPeer::kWaitMs);
        QVERIFY(raw.decisions.value(QStringLiteral("long")).accepted);
        const QList<TransferMessage> messages = target.state->messagesFor(kRawPeer).toList();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().textFile);
        QCOMPARE(keptFiles(target), QStringList{messages.first().textFile->name});
    }

    // Whatever removes a long text's message removes its file too, for good.
    void removingALongTextRemovesItsFile_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted") << "delete";
        QTest::newRow("recalled by its sender") << "recall";
        QTest::newRow("conversation deleted") << "conversation";
        QTest::newRow("history cleared") << "clear";
    }
    void removingALongTextRemovesItsFile() {
        QFETCH(QString, how);
        TransferPeer target;
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        raw.send(RawPeer::text(QStringLiteral("long"), longBody()));
        raw.send(RawPeer::text(QStringLiteral("short"), QStringLiteral("a short one")));
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, 2, TransferPeer::kWaitMs);
        const auto stored = byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("long"));
        QVERIFY(stored && stored->textFile);
        QCOMPARE(keptFiles(target), QStringList{stored->textFile->name});

        if (how == QLatin1String("delete")) {
            awaitVoid(target.state->deleteMessageLocally(*stored));
        } else if (how == QLatin1String("recall")) {
            raw.send({{"type", "messageRecall"}, {"id", "long"}});
        } else if (how == QLatin1String("conversation")) {
            awaitVoid(target.state->deleteConversation(kRawPeer));
        } else {
            awaitVoid(target.state->clearHistory());
        }
        QTRY_VERIFY_WITH_TIMEOUT(keptFiles(target).isEmpty(), TransferPeer::kWaitMs);
        QVERIFY(!byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("long")));
        const bool shortStays = how == QLatin1String("delete") || how == QLatin1String("recall");
        QCOMPARE(bool(byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("short"))), shortStays);
        target.restart();
        QVERIFY(!byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("long")));
        QCOMPARE(bool(byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("short"))), shortStays);
    }

    // A removal whose save fails leaves the message on disk, and so its file: a start after the
    // program stopped meanwhile finds the whole text. A later save without the message takes it.
    void aRemovalNotSavedKeepsTheFile_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stoppedWhileFailing");
        QTest::newRow("deleted, stopped while saves fail") << "delete" << true;
        QTest::newRow("recalled, stopped while saves fail") << "recall" << true;
        QTest::newRow("conversation deleted, stopped while saves fail") << "conversation" << true;
        QTest::newRow("history cleared, stopped while saves fail") << "clear" << true;
        QTest::newRow("deleted, then a save that succeeds") << "delete" << false;
    }
    void aRemovalNotSavedKeepsTheFile() {
        QFETCH(QString, how);
        QFETCH(bool, stoppedWhileFailing);
        TransferPeer target;
        RawPeer raw;
        QVERIFY(raw.link(target.port()));
        const QString body = longBody();
        raw.send(RawPeer::text(QStringLiteral("long"), body));
        raw.send(RawPeer::text(QStringLiteral("short"), QStringLiteral("a short one")));
        QTRY_COMPARE_WITH_TIMEOUT(raw.answers, 2, TransferPeer::kWaitMs);
        const auto stored = byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("long"));
        QVERIFY(stored && stored->textFile);
        const QStringList kept{stored->textFile->name};
        const auto idle = [&]() { return target.state->history().writesIdle(); };
        QVERIFY(QTest::qWaitFor(idle, TransferPeer::kWaitMs));

        // "messages.json" cannot be replaced while a folder takes its name (the file waits aside).
        const QString file = target.messagesFile();
        const QString aside = file + QStringLiteral(".held");
        const bool existed = QFileInfo::exists(file);
        QVERIFY(!existed || QFile::rename(file, aside));
        QVERIFY(QDir().mkpath(file + QStringLiteral("/taken")));
        const auto mend = [&]() {
            QDir(file).removeRecursively();
            if (existed) {
                QFile::rename(aside, file);
            }
        };

        const auto holdsLong = [&]() {
            return bool(byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("long")));
        };
        if (how == QLatin1String("delete")) {
            awaitVoid(target.state->deleteMessageLocally(*stored));
        } else if (how == QLatin1String("recall")) {
            raw.send({{"type", "messageRecall"}, {"id", "long"}});
            QTRY_VERIFY_WITH_TIMEOUT(!holdsLong(), TransferPeer::kWaitMs);
        } else if (how == QLatin1String("conversation")) {
            awaitVoid(target.state->deleteConversation(kRawPeer));
        } else {
            awaitVoid(target.state->clearHistory());
        }
        QVERIFY(!holdsLong());
        QVERIFY(QTest::qWaitFor(idle, TransferPeer::kWaitMs));
        QCOMPARE(keptFiles(target), kept);

        if (stoppedWhileFailing) {
            target.restart(mend);
            const auto again = byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("long"));
            QVERIFY(again);
            QVERIFY(keptText(target, *again) == body);
            QTRY_VERIFY_WITH_TIMEOUT(target.state->longTexts().lastSweep().has_value(), TransferPeer::kWaitMs);
            QCOMPARE(keptFiles(target), kept);
            return;
        }
        mend();
        const auto other = byId(target.state->messagesFor(kRawPeer).toList(), QStringLiteral("short"));
        QVERIFY(other);
        awaitVoid(target.state->deleteMessageLocally(*other));
        QTRY_VERIFY_WITH_TIMEOUT(keptFiles(target).isEmpty(), TransferPeer::kWaitMs);
        target.restart();
        QVERIFY(!holdsLong());
        QVERIFY(target.state->messagesFor(kRawPeer).isEmpty());
    }
};

PARLIO_TEST_CHILD_START(kChildFolderVariable, longTextChild)
QTEST_GUILESS_MAIN(LongTextsTest)

#include "tst_long_texts.moc"
