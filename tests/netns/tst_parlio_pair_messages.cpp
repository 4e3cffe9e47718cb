/*
 * Runs two program nodes, A and B, against each other and judges the outcome by the message
 * history of both sides and by the files on B's disk. The helpers look up one stored message by a
 * field and compare file contents; the test drives the nodes with JSON commands and polls until
 * the expected status shows up. It is one long scenario whose steps build on each other: ids read
 * from B's history drive the later accept, reject and recall, and the restart at the end relies on
 * messages exchanged at the start.
 */
#include <QDir>
#include <QFile>
#include <QtTest>

#include "support/parlio_pair.h"
#include "utils/json_file.h"

namespace {

// Limits a single polled wait, not the whole test; the scenario makes many such waits one after
// another.
constexpr int kWaitMs = 45000;

// A missing key, a null message and a value that is not a string all give an empty string. A poll
// for a status can therefore start before the message exists: "" differs from "received", so it
// just tries again.
QString field(const nlohmann::ordered_json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// The first stored message with `key` equal to `value`; null when there is none.
nlohmann::ordered_json findBy(const QList<nlohmann::ordered_json>& list, const char* key, const QString& value) {
    for (const auto& message : list) {
        if (field(message, key) == value) {
            return message;
        }
    }
    // Becomes a JSON null, which field() reads as having no fields and callers can test with
    // is_null().
    return nullptr;
}

// A file that cannot be opened reads as empty, so the result alone does not tell it from an empty
// file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The one file of `folder` whose content equals `expected`.
bool holdsCopyOf(const QString& folder, const QByteArray& expected) {
    // Looks at the files directly in the folder, not in subfolders. A folder that does not exist
    // lists nothing, so the answer is false.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    return std::any_of(files.cbegin(), files.cend(),
                       [&](const QString& name) { return readAll(QDir(folder).filePath(name)) == expected; });
}

} // namespace

// Two programs' states, each with the real LAN services of its own namespace host, exchange
// every kind of message, answer each other's decisions and drain the queue of an offline peer.
class ParlioPairMessagesTest final : public QObject {
    Q_OBJECT

private slots:
    void twoProgramsExchangeMessagesAndDrainTheQueue() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        ParlioPair pair;
        QVERIFY2(pair.isUp(), qPrintable(pair.error()));
        QVERIFY2(pair.start(), qPrintable(pair.a().output() + pair.b().output()));
        ParlioNode& a = pair.a();
        ParlioNode& b = pair.b();
        const QString aId = a.id();
        const QString bId = b.id();
        // `node` is the side whose history is read and `other` the contact it is filed under. The
        // history is fetched again on each call, which is what lets the polling macros see a
        // change.
        const auto stored = [&](ParlioNode& node, ParlioNode& other, const char* key, const QString& value) {
            return findBy(node.stored(other.id()), key, value);
        };
        const auto statusAt = [&](ParlioNode& node, ParlioNode& other, const char* key, const QString& value) {
            return field(stored(node, other, key, value), "status");
        };

        // A text and a clipboard text: stored as received on B, as sent on A.
        QCOMPARE(a.command({{"op", "text"}, {"to", bId.toStdString()}, {"text", "hello from A"}}), true);
        // The spaces around the text matter: the lookups below match the exact string, so a
        // trimmed copy would never be found.
        QCOMPARE(a.command({{"op", "clipboard"}, {"to", bId.toStdString()}, {"text", "  copied  "}}), true);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(b, a, "text", QStringLiteral("hello from A")), QStringLiteral("received"),
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(b, a, "text", QStringLiteral("  copied  ")), QStringLiteral("received"),
                                  kWaitMs);
        QCOMPARE(field(stored(b, a, "text", QStringLiteral("  copied  ")), "kind"), QStringLiteral("clipboard"));
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(a, b, "text", QStringLiteral("hello from A")), QStringLiteral("sent"),
                                  kWaitMs);

        // B asks before it keeps a file (the default): a 1 MiB file inline, accepted; one rejected.
        const QString big = pair.makeFile(QStringLiteral("inline.bin"), 1'048'576);
        const QString unwanted = pair.makeFile(QStringLiteral("unwanted.txt"), 300);
        QCOMPARE(a.command({{"op", "file"}, {"to", bId.toStdString()}, {"path", big.toStdString()}}), true);
        QCOMPARE(a.command({{"op", "file"}, {"to", bId.toStdString()}, {"path", unwanted.toStdString()}}), true);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(b, a, "fileName", QStringLiteral("inline.bin")), QStringLiteral("pending"),
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(b, a, "fileName", QStringLiteral("unwanted.txt")), QStringLiteral("pending"),
                                  kWaitMs);
        // Checked once both files are pending, so neither has been written ahead of B's decision.
        // The folder may be absent or just empty.
        QVERIFY(!QDir(b.receiveFolder()).exists() || QDir(b.receiveFolder()).isEmpty());
        // Both sides keep a message under the same id: the ids read here from B also find the
        // messages in A's history below and name the one A recalls.
        const QString bigId = field(stored(b, a, "fileName", QStringLiteral("inline.bin")), "id");
        const QString unwantedId = field(stored(b, a, "fileName", QStringLiteral("unwanted.txt")), "id");
        QCOMPARE(b.command({{"op", "accept"}, {"peer", aId.toStdString()}, {"id", bigId.toStdString()}}), true);
        QCOMPARE(b.command({{"op", "reject"}, {"peer", aId.toStdString()}, {"id", unwantedId.toStdString()}}), true);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(b, a, "id", bigId), QStringLiteral("received"), kWaitMs);
        QVERIFY(holdsCopyOf(b.receiveFolder(), readAll(big)));
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(a, b, "id", unwantedId), QStringLiteral("rejected"), kWaitMs);
        QCOMPARE(statusAt(a, b, "id", bigId), QStringLiteral("sent"));
        QCOMPARE(statusAt(b, a, "id", unwantedId), QStringLiteral("rejected"));
        // One file for two offers: the accepted one was written and the rejected one left nothing
        // behind.
        QCOMPARE(QDir(b.receiveFolder()).entryList(QDir::Files).size(), 1);

        // Three images go as one message with three attachments.
        QStringList images;
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        for (int i = 0; i < 3; ++i) {
            // The sizes 2000, 2001 and 2002 differ, so one saved picture cannot pass for another
            // in the content check below.
            images.append(pair.makeFile(QStringLiteral("photo%1.png").arg(i), 2000 + i));
            paths.push_back(images.last().toStdString());
        }
        QCOMPARE(a.command({{"op", "images"}, {"to", bId.toStdString()}, {"paths", paths}}), true);
        // Looking up by kind is enough because no image was sent before this; an earlier one would
        // be found first.
        QTRY_VERIFY_WITH_TIMEOUT(!stored(b, a, "kind", QStringLiteral("image")).is_null(), kWaitMs);
        const auto group = stored(b, a, "kind", QStringLiteral("image"));
        QCOMPARE(group["attachments"].size(), std::size_t{3});
        QCOMPARE(field(group, "status"), QStringLiteral("pending"));
        const QString groupId = field(group, "id");
        QCOMPARE(b.command({{"op", "accept"}, {"peer", aId.toStdString()}, {"id", groupId.toStdString()}}), true);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(b, a, "id", groupId), QStringLiteral("received"), kWaitMs);
        const QString pictures = QDir(b.home()).filePath(QStringLiteral("Pictures/Parlio"));
        for (const QString& image : images) {
            // A picture may land in either folder; what counts is that a byte-for-byte copy
            // exists.
            QVERIFY2(holdsCopyOf(pictures, readAll(image)) || holdsCopyOf(b.receiveFolder(), readAll(image)),
                     qPrintable(image));
        }

        // A recalls the accepted file inside the window: B's message and file go.
        QCOMPARE(a.command({{"op", "recall"}, {"peer", bId.toStdString()}, {"id", bigId.toStdString()}}), true);
        QTRY_VERIFY_WITH_TIMEOUT(stored(b, a, "id", bigId).is_null(), kWaitMs);
        // There is no wait here: by the time the message is gone from B's history, its file has to
        // be gone too.
        QVERIFY(!holdsCopyOf(b.receiveFolder(), readAll(big)));

        // B goes away: A queues a file for it; B comes back on the same folders and gets it.
        QVERIFY2(b.stop(), qPrintable(b.output()));
        const QString later = pair.makeFile(QStringLiteral("later.txt"), 500);
        QCOMPARE(a.command({{"op", "file"}, {"to", bId.toStdString()}, {"path", later.toStdString()}}), true);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(a, b, "fileName", QStringLiteral("later.txt")), QStringLiteral("queued"),
                                  kWaitMs);
        QVERIFY2(b.start(), qPrintable(b.output()));
        // The queued file is addressed to this id, and A's history is looked up by it, so B must
        // come back under the same one.
        QCOMPARE(b.id(), bId);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(b, a, "fileName", QStringLiteral("later.txt")), QStringLiteral("pending"),
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(statusAt(a, b, "fileName", QStringLiteral("later.txt")), QStringLiteral("sent"),
                                  kWaitMs);
        // One copy, and everything B had before is still there.
        int copies = 0;
        // The lookups above stop at the first match and would hide a second delivery, so the whole
        // history is counted: a file stored twice would give 2.
        for (const auto& message : b.stored(aId)) {
            copies += field(message, "fileName") == QStringLiteral("later.txt") ? 1 : 0;
        }
        QCOMPARE(copies, 1);
        QCOMPARE(statusAt(b, a, "text", QStringLiteral("hello from A")), QStringLiteral("received"));
        QVERIFY(a.running());
        QVERIFY(b.running());
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioPairMessagesTest)
#include "tst_parlio_pair_messages.moc"
