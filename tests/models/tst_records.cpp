/*
 * Pins down the stored form of the model types and what happens when it is read back, from exact
 * JSON text to damaged input. Most message tests start from fullMessage() or from kMinimalStored,
 * change one thing and pass the object to TransferMessage::fromJson with an IdSource and the
 * shared clock, which fill in a missing id or an unreadable time. The clock stands still, so such
 * values can be predicted. Times without a zone are read as Berlin time, so initTestCase has to
 * set the zone before any other test runs.
 */
#include <QtTest>

#include "models/contact.h"
#include "models/date_time.h"
#include "models/discovered_peer.h"
#include "models/file_transfer_event_type.h"
#include "models/json_format_error.h"
#include "models/local_path.h"
#include "models/transfer_kind_for_path.h"
#include "models/transfer_message.h"
#include "models/user_profile.h"
#include "utils/clock.h"
#include "utils/json_file.h"

#include "support/test_zone.h"

using Json = nlohmann::ordered_json;

namespace {

// 2023-11-14T22:13:20Z, 23:13:20 in Berlin (winter time).
constexpr std::int64_t kInstant = 1'700'000'000'000'000;

// Throws on malformed text, so a typing error in a test's JSON fails at once. The ordered type
// keeps the keys in the order written.
Json parse(const char* text) { return Json::parse(text); }

// Uses the program's own dumpJson, so the golden comparisons cover its spacing and escaping as
// well.
QString dump(const Json& value) { return QString::fromStdString(dumpJson(value)); }

// The smallest object that is read as a message: it has just the four keys that must be present.
// The time is kInstant written as Berlin time.
const char* kMinimalStored = R"({"kind":"text","direction":"outgoing","status":"sent","timestamp":"2023-11-14T23:13:20.000"})";

// Fills the optional fields except text and textFile. The first attachment has both payload and
// path and the second has neither, so both forms are stored. A new field of TransferMessage should
// be set here too, or the golden and round-trip tests will not notice it.
TransferMessage fullMessage() {
    TransferMessage m;
    m.id = QStringLiteral("local-1700000000123456");
    m.contactId = QStringLiteral("od-windows-abc123def456");
    m.kind = TransferKind::image;
    m.direction = TransferDirection::outgoing;
    // The odd 456 microseconds force the long, six-digit form of the fraction.
    m.timestamp = DateTime::fromMicros(kInstant + 123'456);
    m.status = TransferStatus::sending;
    m.fileName = QStringLiteral("Trip \"2023\"");
    m.bytes = 300;
    m.payloadBase64 = QStringLiteral("AAEC");
    m.localPath = QStringLiteral("C:\\Users\\me\\a.png");
    m.transferredBytes = 100;
    m.attachments = {TransferAttachment{QStringLiteral("a.png"), 100, QStringLiteral("AAEC"), QStringLiteral("C:\\a.png")},
                     TransferAttachment{QStringLiteral("b.png"), 200, std::nullopt, std::nullopt}};
    m.folderFiles = {TransferFileRecord{QStringLiteral("sub/x.txt"), 5, TransferFileStatus::completed}};
    return m;
}

// Defined at the end: raw strings with backslashes confuse moc.
QString goldenStoredMessage();

} // namespace

// The clock member stands 777 microseconds after kInstant. That remainder marks values taken from
// the clock: a made-up id ends in 777 and a replaced timestamp in .000777, so they cannot be
// mistaken for stored ones.
class RecordsTest final : public QObject {
    Q_OBJECT

    ManualClock m_clock{kInstant + 777};

private slots:
    // Qt Test calls this once before the other slots. Without it the expected local times would
    // hold only on machines set to Berlin time.
    void initTestCase() { useTestTimeZone(); }

    // The fraction has three digits when the value is a whole number of milliseconds and six
    // otherwise; Z is added for UTC values only.
    void dateTimeWrites_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("expected");
        QTest::newRow("local whole ms") << qint64(kInstant + 5'000) << false << "2023-11-14T23:13:20.005";
        // One microsecond more than the row above, 5001 instead of 5000, changes .005 to .005001.
        QTest::newRow("local with micros") << qint64(kInstant + 5'001) << false << "2023-11-14T23:13:20.005001";
        QTest::newRow("utc") << qint64(kInstant) << true << "2023-11-14T22:13:20.000Z";
        QTest::newRow("utc micros") << qint64(kInstant + 999'999) << true << "2023-11-14T22:13:20.999999Z";
        // In summer Berlin is two hours ahead: the instant is 04:26:40Z, written as 06:26:40.
        QTest::newRow("local summer") << qint64(1'690'000'000'000'000) << false << "2023-07-22T06:26:40.000";
        // Negative values must round down, not towards zero: -1 belongs to the last second of 1969
        // with 999999 microseconds, not to 00:00:00 with a negative rest.
        QTest::newRow("before epoch") << qint64(-1) << true << "1969-12-31T23:59:59.999999Z";
        QTest::newRow("last writable") << qint64(253'402'300'799'999'999) << true << "9999-12-31T23:59:59.999999Z";
    }

    // The largest 64-bit count of microseconds lies hundreds of thousands of years ahead, where
    // calendar arithmetic and a four-digit year both give out.
    void dateTimeExtremesStayInRange() {
        // Far beyond four-digit years the text is clamped instead of overflowing.
        QCOMPARE(DateTime::fromMicros(std::numeric_limits<std::int64_t>::max(), false).toIso8601().left(4), QStringLiteral("9999"));
        QCOMPARE(DateTime::fromMicros(std::numeric_limits<std::int64_t>::min(), true).toIso8601(),
                 QStringLiteral("0000-01-01T00:00:00.000Z"));
        // 24:00 is accepted as the end of a day and means midnight of the next one.
        QCOMPARE(DateTime::parseIso8601(QStringLiteral("2023-11-14T24:00:00Z"))->micros,
                 DateTime::parseIso8601(QStringLiteral("2023-11-15T00:00:00Z"))->micros);
    }

    // Only a scheme at the start makes a reference; the words content or photos inside an ordinary
    // path do not.
    void localPathReferences() {
        QVERIFY(isLocalPathReference(QStringLiteral("content://media/1")));
        QVERIFY(isLocalPathReference(QStringLiteral("photos://asset/2")));
        QVERIFY(!isLocalPathReference(QStringLiteral("C:\\content\\x")));
        QVERIFY(!isLocalPathReference(QStringLiteral("/home/u/photos/x.png")));
    }
    // Uses each row in both directions, so a new row needs a text that reads back to exactly the
    // same microseconds; a clamped value would fail the second check.
    void dateTimeWrites() {
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        QFETCH(QString, expected);
        const DateTime value = DateTime::fromMicros(micros, utc);
        QCOMPARE(value.toIso8601(), expected);
        // What is written reads back as the same value.
        QCOMPARE(DateTime::parseIso8601(expected), std::optional<DateTime>(value));
    }

    // Rows of text with the instant expected from it. An offset or Z gives a UTC value, and a text
    // without either is local. In the rows marked invalid the last two columns are placeholders.
    void dateTimeParses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::newRow("no fraction local") << "2023-11-14T23:13:20" << true << qint64(kInstant) << false;
        QTest::newRow("Z") << "2023-11-14T22:13:20Z" << true << qint64(kInstant) << true;
        // Two hours are taken off, 00:13:20 back to 22:13:20Z of the day before. The value is then
        // plain UTC; the offset itself is not kept.
        QTest::newRow("offset") << "2023-11-15T00:13:20+02:00" << true << qint64(kInstant) << true;
        QTest::newRow("offset no colon") << "2023-11-14T21:13:20.5-0100" << true << qint64(kInstant + 500'000) << true;
        // Seven digits are cut to six, not rounded: .1234567 gives 123456, where rounding would
        // give 123457.
        QTest::newRow("long fraction cut") << "2023-11-14T22:13:20.1234567Z" << true << qint64(kInstant + 123'456) << true;
        QTest::newRow("basic form") << "20231114T221320Z" << true << qint64(kInstant) << true;
        // A date alone means local midnight, which lies 23 h 13 min 20 s before kInstant in
        // Berlin.
        QTest::newRow("date only") << "2023-11-14" << true << qint64(kInstant - (23 * 3600 + 13 * 60 + 20) * 1'000'000LL) << false;
        QTest::newRow("not a date") << "yesterday" << false << qint64(0) << false;
        QTest::newRow("month 13") << "2023-13-01T00:00:00" << false << qint64(0) << false;
        // The day is checked against its month; it does not roll over into March.
        QTest::newRow("feb 30") << "2023-02-30T00:00:00" << false << qint64(0) << false;
        QTest::newRow("hour 25") << "2023-11-14T25:00:00" << false << qint64(0) << false;
        QTest::newRow("empty") << "" << false << qint64(0) << false;
        QTest::newRow("trailing junk") << "2023-11-14T22:13:20Zx" << false << qint64(0) << false;
        // Times the written form cannot hold would be written back as another time.
        QTest::newRow("end of the last day") << "9999-12-31T24:00:00Z" << false << qint64(0) << false;
        QTest::newRow("end of the last day local") << "9999-12-31T24:00:00" << false << qint64(0) << false;
        // An hour behind UTC, 23:30 is 00:30Z on the first day of year 10000, which four digits
        // cannot hold. The range is checked on the instant, not on the digits as written.
        QTest::newRow("offset past the last day") << "9999-12-31T23:30:00-01:00" << false << qint64(0) << false;
        QTest::newRow("offset before the first day") << "0000-01-01T00:30:00+01:00" << false << qint64(0) << false;
        QTest::newRow("first instant") << "0000-01-01T00:00:00Z" << true << qint64(-62'167'219'200'000'000) << true;
        // Local times are Berlin's here: east of UTC, so the first half hour of year 0 lies before it.
        QTest::newRow("local before the first day") << "0000-01-01T00:30:00" << false << qint64(0) << false;
        // 23:30 in Berlin is 22:30Z, 5400 s before the end of the last day and so still in range.
        QTest::newRow("local on the last day") << "9999-12-31T23:30:00" << true << qint64(253'402'295'400'000'000)
                                               << false;
        // Guards against a pattern whose end anchor also matches just before a final line feed.
        QTest::newRow("trailing line end") << "2023-11-14T22:13:20Z\n" << false << qint64(0) << false;
        // Separators are all present or all absent, within the date, within the time and between
        // the two; the next three rows cover the other mixtures.
        QTest::newRow("mixed date separators") << "2023-1114T22:13:20Z" << false << qint64(0) << false;
        QTest::newRow("mixed time separators") << "2023-11-14T22:1320Z" << false << qint64(0) << false;
        QTest::newRow("extended date, basic time") << "2023-11-14T221320Z" << false << qint64(0) << false;
        QTest::newRow("basic date, extended time") << "20231114T22:13:20Z" << false << qint64(0) << false;
        // Berlin's clocks jump from 02:00 to 03:00 on 2024-03-31 (at 01:00Z): a time in the gap is
        // read with the offset before it (+01:00), so 02:30 is 01:30Z, the clock's 03:30.
        constexpr qint64 kSpringJump = 1'711'846'800'000'000; // 2024-03-31T01:00:00Z
        QTest::newRow("gap start") << "2024-03-31T02:00:00" << true << kSpringJump << false;
        QTest::newRow("in the gap") << "2024-03-31T02:30:00" << true << kSpringJump + 1'800'000'000 << false;
        // With +01:00 this is 01:59:59.999999Z, one microsecond short of an hour after the jump.
        QTest::newRow("gap end") << "2024-03-31T02:59:59.999999" << true << kSpringJump + 3'599'999'999 << false;
        QTest::newRow("before the gap") << "2024-03-31T01:59:59" << true << kSpringJump - 1'000'000 << false;
        // 03:00 at +02:00 is 01:00Z, the same instant as the row for 02:00 at the start of the
        // gap: two local texts can mean one instant.
        QTest::newRow("after the gap") << "2024-03-31T03:00:00" << true << kSpringJump << false;
        // Back from 03:00 to 02:00 on 2024-10-27 (at 01:00Z): a time of the repeated hour is its
        // first instant, still in summer time (+02:00).
        constexpr qint64 kAutumnJump = 1'729'990'800'000'000; // 2024-10-27T01:00:00Z
        // 02:00 at +02:00 is 00:00Z, one hour before the clocks go back.
        QTest::newRow("overlap start") << "2024-10-27T02:00:00" << true << kAutumnJump - 3'600'000'000 << false;
        QTest::newRow("in the overlap") << "2024-10-27T02:30:00" << true << kAutumnJump - 1'800'000'000 << false;
        // 03:00 exists only once and is winter time, 02:00Z. The second pass of the repeated hour,
        // 01:00Z to 02:00Z, is therefore not reached by any local text.
        QTest::newRow("after the overlap") << "2024-10-27T03:00:00" << true << kAutumnJump + 3'600'000'000 << false;
        QTest::newRow("before the overlap") << "2024-10-27T01:59:59" << true << kAutumnJump - 3'601'000'000 << false;
    }
    // The instant and the UTC flag are compared only for valid rows, since a failed parse has
    // neither.
    void dateTimeParses() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        const auto parsed = DateTime::parseIso8601(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QCOMPARE(parsed->micros, micros);
            QCOMPARE(parsed->isUtc, utc);
        }
    }

    // Compares the complete text, so key order, explicit nulls and escaping are all part of the
    // stored form. A change that fails here alters what gets written to storage.
    void storedMessageGolden() {
        const QString expected = goldenStoredMessage();
        QCOMPARE(dump(fullMessage().toJson()), expected);
    }

    // The statuses of unfinished work are included because reading must give them back as they
    // were, not turn them into something else.
    void storedMessageRoundTrips_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<bool>("keptText"); // a long text in a file of its own
        QTest::newRow("sending local") << int(TransferStatus::sending) << false << false;
        QTest::newRow("receiving utc") << int(TransferStatus::receiving) << true << false;
        QTest::newRow("queued") << int(TransferStatus::queued) << false << false;
        QTest::newRow("text kept apart") << int(TransferStatus::received) << false << true;
    }
    void storedMessageRoundTrips() {
        QFETCH(int, status);
        QFETCH(bool, utc);
        QFETCH(bool, keptText);
        TransferMessage m = fullMessage();
        m.status = static_cast<TransferStatus>(status);
        // Changes only how the time is written: the instant stays the same, but the text gets a Z
        // and the UTC clock time.
        m.timestamp.isUtc = utc;
        if (keptText) {
            // The size is 30 MiB, 30 * 1024 * 1024 bytes.
            m.textFile = KeptTextFile{QStringLiteral("tl0ng-3f9a.txt"), 31'457'280};
        }
        QCOMPARE(m.toJson().contains("textFile"), keptText); // the older form where there is none
        IdSource ids(m_clock);
        // Goes through text instead of handing the JSON value over directly, so that escaping and
        // number formats take part in the round trip.
        const auto json = Json::parse(dumpJson(m.toJson()));
        // The id and the time are both stored, so neither the IdSource nor the clock may show in
        // the result; equality with m would fail if they did.
        QCOMPARE(TransferMessage::fromJson(json, ids, m_clock), std::optional<TransferMessage>(m));
    }

    // What a message looks like when only the four required keys are there: a generated id, the
    // contact "unknown", empty lists and unset optional fields.
    void minimalStoredObject() {
        IdSource ids(m_clock);
        const auto m = TransferMessage::fromJson(parse(kMinimalStored), ids, m_clock);
        QVERIFY(m);
        // The number is the clock's time in microseconds, so the id here is
        // stored-1700000000000777.
        QCOMPARE(m->id, QStringLiteral("stored-%1").arg(kInstant + 777));
        QCOMPARE(m->contactId, QStringLiteral("unknown"));
        QCOMPARE(m->kind, TransferKind::text);
        // Read as local time, because the stored text has no Z.
        QCOMPARE(m->timestamp, DateTime::fromMicros(kInstant, false));
        QVERIFY(m->attachments.isEmpty() && m->folderFiles.isEmpty());
        QVERIFY(!m->text && !m->fileName && !m->bytes && !m->payloadBase64 && !m->localPath && !m->transferredBytes);
    }

    // Each row changes one key of kMinimalStored. A required key that is missing or null yields no
    // message; an unknown name or an unusable optional value only costs that value, and the rest
    // of the message is kept.
    void storedObjectVariants_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON text, empty = remove the key
        QTest::addColumn<bool>("gives");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no status") << "status" << "" << false << "" << "";
        QTest::newRow("null kind") << "kind" << "null" << false << "" << "";
        QTest::newRow("no timestamp") << "timestamp" << "" << false << "" << "";
        // A status name that is not known, perhaps from a newer program, reads as sent, just as an
        // unknown kind reads as text and an unknown direction as outgoing.
        QTest::newRow("unknown status") << "status" << R"("lost")" << true << "status" << "sent";
        QTest::newRow("unknown kind") << "kind" << R"("hologram")" << true << "kind" << "text";
        // Names are matched with their exact case, so "Image" counts as unknown.
        QTest::newRow("kind case") << "kind" << R"("Image")" << true << "kind" << "text";
        QTest::newRow("unknown direction") << "direction" << R"("sideways")" << true << "direction" << "outgoing";
        // An unreadable time is replaced by the clock's, which shows in the 777 microseconds. Only
        // an absent time makes the reader give up on the message.
        QTest::newRow("bad timestamp") << "timestamp" << R"("soon")" << true << "timestamp" << "2023-11-14T23:13:20.000777";
        QTest::newRow("utc timestamp") << "timestamp" << R"("2023-11-14T22:13:20.000Z")" << true << "timestamp"
                                       << "2023-11-14T22:13:20.000Z";
        // JSON numbers with a fraction or an exponent are not integers to the parser, even when
        // their value is whole; such a size is left unset instead of being converted.
        QTest::newRow("bytes fraction") << "bytes" << "12.0" << true << "bytes" << "";
        QTest::newRow("bytes text") << "bytes" << R"("12")" << true << "bytes" << "";
        QTest::newRow("bytes exponent") << "bytes" << "1e3" << true << "bytes" << "";
        QTest::newRow("bytes int") << "bytes" << "12" << true << "bytes" << "12";
        QTest::newRow("bytes max") << "bytes" << "9223372036854775807" << true << "bytes" << "9223372036854775807";
        // One more than the largest signed 64-bit number still fits an unsigned one, so the reader
        // must check the range; a plain conversion would turn it into a negative size.
        QTest::newRow("bytes beyond 64 bits") << "bytes" << "9223372036854775808" << true << "bytes" << "";
        QTest::newRow("bytes far beyond") << "bytes" << "123456789012345678901234567890" << true << "bytes" << "";
        // The sign is not checked here: a negative count of transferred bytes is kept as stored.
        QTest::newRow("transferred negative") << "transferredBytes" << "-5" << true << "transferredBytes" << "-5";
        // A single object where a list belongs gives an empty list; it is not taken as its only
        // element.
        QTest::newRow("attachments object") << "attachments" << R"({"name":"a","bytes":1})" << true << "attachments" << "";
        // The second entry has no size and the last is not an object. Both are left out, while
        // their neighbours keep their order.
        QTest::newRow("attachment without bytes dropped")
            << "attachments" << R"([{"name":"a","bytes":1},{"name":"b"},{"name":"c","bytes":3},7])" << true
            << "attachments" << "a,c";
        QTest::newRow("attachment bytes fraction dropped")
            << "attachments" << R"([{"name":"a","bytes":1.5},{"name":"c","bytes":3}])" << true << "attachments" << "c";
        QTest::newRow("text file") << "textFile" << R"({"name":"tab-12.txt","bytes":120})" << true << "textFile"
                                   << "tab-12.txt:120";
        // The name would lead out of the folder for kept texts, so the reference is dropped and
        // the message itself stays.
        QTest::newRow("text file outside its folder")
            << "textFile" << R"({"name":"t/../../identity.txt","bytes":1})" << true << "textFile" << "";
        // A plain file name is not enough: it also has to have the form of a kept text's name, or
        // a stored message could refer to another of the program's files.
        QTest::newRow("text file not ours") << "textFile" << R"({"name":"messages.json","bytes":1})" << true
                                            << "textFile" << "";
        QTest::newRow("text file size below 0") << "textFile" << R"({"name":"tab.txt","bytes":-1})" << true
                                                << "textFile" << "";
        QTest::newRow("text file as a text") << "textFile" << R"("tab.txt")" << true << "textFile" << "";
        // An unknown status becomes pending, but an entry with no status at all is left out, which
        // is why only a/b remains.
        QTest::newRow("folder file unknown status")
            << "folderFiles" << R"([{"relativePath":"a/b","bytes":1,"status":"odd"},{"relativePath":"c","bytes":1}])"
            << true << "folderFiles" << "a/b:pending";
    }
    void storedObjectVariants() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, gives);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        Json object = parse(kMinimalStored);
        if (value.isEmpty()) {
            object.erase(key.toStdString());
        } else {
            // Adds the key or replaces the one already there, so the same step serves required and
            // optional keys.
            object[key.toStdString()] = Json::parse(value.toStdString());
        }
        IdSource ids(m_clock);
        const auto m = TransferMessage::fromJson(object, ids, m_clock);
        QCOMPARE(m.has_value(), gives);
        if (!gives) {
            return;
        }
        // Turns the field named by the row into one string, with an unset value or an empty list
        // shown as an empty string. A row for another field needs its own branch here; without one
        // the string stays empty, and a row expecting nothing would pass untested.
        QString actual;
        if (field == QLatin1String("status")) {
            actual = transferStatusName(m->status);
        } else if (field == QLatin1String("kind")) {
            actual = transferKindName(m->kind);
        } else if (field == QLatin1String("direction")) {
            actual = transferDirectionName(m->direction);
        } else if (field == QLatin1String("timestamp")) {
            actual = m->timestamp.toIso8601();
        } else if (field == QLatin1String("bytes")) {
            actual = m->bytes ? QString::number(*m->bytes) : QString();
        } else if (field == QLatin1String("transferredBytes")) {
            actual = m->transferredBytes ? QString::number(*m->transferredBytes) : QString();
        } else if (field == QLatin1String("attachments")) {
            QStringList names;
            for (const auto& a : m->attachments) {
                names << a.name;
            }
            actual = names.join(QLatin1Char(','));
        } else if (field == QLatin1String("textFile")) {
            actual = m->textFile ? m->textFile->name + QLatin1Char(':') + QString::number(m->textFile->bytes) : QString();
        } else if (field == QLatin1String("folderFiles")) {
            QStringList files;
            for (const auto& f : m->folderFiles) {
                files << f.relativePath + QLatin1Char(':') + transferFileStatusName(f.status);
            }
            actual = files.join(QLatin1Char(','));
        }
        QCOMPARE(actual, expected);
    }

    // A value of another type where text belongs is an error, unlike a wrong number type, which
    // only leaves the field unset. The first ten rows put the number 5 in place of each text.
    void wrongTextTypesAreFormatErrors_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        for (const char* key : {"id", "contactId", "kind", "direction", "status", "timestamp", "text", "fileName",
                                "payloadBase64", "localPath"}) {
            QTest::newRow(key) << key << "5";
        }
        // The same rule holds inside an attachment, once its name and size are usable.
        QTest::newRow("attachment payload") << "attachments" << R"([{"name":"a","bytes":1,"payloadBase64":true}])";
        QTest::newRow("attachment path") << "attachments" << R"([{"name":"a","bytes":1,"localPath":[]}])";
    }
    void wrongTextTypesAreFormatErrors() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Json object = parse(kMinimalStored);
        object[key.toStdString()] = Json::parse(value.toStdString());
        IdSource ids(m_clock);
        // An exception, not an empty result, separates damaged data from an object that is merely
        // incomplete; fromJsonList uses the difference to count the two apart.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, TransferMessage::fromJson(object, ids, m_clock));
    }

    void attachmentWithoutNameNeverFails() {
        // The payload types are only checked once the attachment has a text name and integer size.
        const auto a = TransferAttachment::fromJson(parse(R"({"name":5,"bytes":1,"payloadBase64":true})"));
        // The name is a number, so the attachment is simply left out. The wrong payload type
        // behind it must not throw.
        QVERIFY(!a);
    }

    // Six elements: 0, 4 and 5 are complete, 1 has a number as its text, 2 lacks its status and 3
    // is no object. One bad element must not cost the user the rest of the list.
    void listReaderSkipsOneBadObject() {
        const Json array = parse(
            R"([{"kind":"text","direction":"outgoing","status":"sent","timestamp":"2023-11-14T23:13:20"},)"
            R"({"kind":"text","direction":"outgoing","status":"sent","timestamp":"2023-11-14T23:13:20","text":5},)"
            R"({"kind":"text","direction":"outgoing","timestamp":"2023-11-14T23:13:20"},)"
            R"("not an object",)"
            R"({"id":"x","kind":"file","direction":"incoming","status":"received","timestamp":"2023-11-14T23:13:20"},)"
            R"({"kind":"text","direction":"outgoing","status":"sent","timestamp":"2023-11-14T23:13:20"}])");
        // One IdSource serves the whole list. The clock does not move between elements, so an id
        // made from the time alone would be the same for elements 0 and 5.
        IdSource ids(m_clock);
        const auto read = TransferMessage::fromJsonList(array, ids, m_clock);
        QCOMPARE(read.messages.size(), 3);
        QCOMPARE(read.messages.at(1).id, QStringLiteral("x"));
        QCOMPARE(read.errors.size(), 1);
        // The index is the position in the array that was read, not among the accepted messages.
        QCOMPARE(read.errors.first().index, 1);
        // The message of the error has to name the key at fault, so that a log line is enough to
        // find it.
        QVERIFY(read.errors.first().error.contains(QLatin1String("text")));
        // Elements 2 and 3; the one that threw is listed under errors and not counted again here.
        QCOMPARE(read.skipped, 2);
        // Two objects read in one tick never share an id.
        QVERIFY(read.messages.at(0).id.startsWith(QLatin1String("stored-")));
        QVERIFY(read.messages.at(2).id.startsWith(QLatin1String("stored-")));
        QVERIFY(read.messages.at(0).id != read.messages.at(2).id);
    }

    // An unset member of the change set means "keep", so unsetting an optional field needs a
    // separate clear flag.
    void messageCopyWith() {
        const TransferMessage m = fullMessage();
        QCOMPARE(m.copyWith({}), m);
        // The clear flag wins over a given value.
        QVERIFY(!m.copyWith({.localPath = QStringLiteral("D:\\x"), .clearLocalPath = true}).localPath);
        QVERIFY(!m.copyWith({.payloadBase64 = QStringLiteral("QQ=="), .clearPayloadBase64 = true}).payloadBase64);
        const auto moved = m.copyWith({.contactId = QStringLiteral("c2"),
                                       .status = TransferStatus::failed,
                                       .bytes = 1,
                                       .transferredBytes = 2,
                                       .payloadBase64 = QStringLiteral("QQ=="),
                                       .localPath = QStringLiteral("D:\\x")});
        QCOMPARE(moved.contactId, QStringLiteral("c2"));
        QCOMPARE(moved.status, TransferStatus::failed);
        QCOMPARE(moved.bytes, std::optional<std::int64_t>(1));
        QCOMPARE(moved.transferredBytes, std::optional<std::int64_t>(2));
        QCOMPARE(moved.payloadBase64, std::optional<QString>(QStringLiteral("QQ==")));
        QCOMPARE(moved.localPath, std::optional<QString>(QStringLiteral("D:\\x")));
        // Fields that are not named in the change keep their values.
        QCOMPARE(moved.id, m.id);
        QCOMPARE(moved.fileName, m.fileName);
        // Stripping applies to the given attachments when a list is given.
        const QList<TransferAttachment> given{TransferAttachment{QStringLiteral("n1"), 1, QStringLiteral("AA=="), QStringLiteral("/p1")},
                                              TransferAttachment{QStringLiteral("n2"), 2, QStringLiteral("AQ=="), QStringLiteral("/p2")}};
        // The payloads are removed from the new list, not from the message's old one; stripping
        // first and replacing afterwards would bring them back.
        const auto stripped = m.copyWith({.attachments = given, .clearAttachmentsPayloadBase64 = true});
        QCOMPARE(stripped.attachments.size(), 2);
        QCOMPARE(stripped.attachments.at(0).name, QStringLiteral("n1"));
        QVERIFY(!stripped.attachments.at(0).payloadBase64 && !stripped.attachments.at(1).payloadBase64);
        QCOMPARE(stripped.attachments.at(1).localPath, std::optional<QString>(QStringLiteral("/p2")));
        // With no list given, the flag works on the message's own attachments. Payload and path
        // have separate flags, so the payload remains.
        const auto noPaths = m.copyWith({.clearAttachmentsLocalPath = true});
        QVERIFY(!noPaths.attachments.at(0).localPath);
        QCOMPARE(noPaths.attachments.at(0).payloadBase64, std::optional<QString>(QStringLiteral("AAEC")));
    }

    // Attachments follow the same rule as messages: the clear flag wins over a value given with
    // it, and it leaves the other optional field alone.
    void attachmentAndFileRecordCopies() {
        const TransferAttachment a{QStringLiteral("a"), 3, QStringLiteral("AAEC"), QStringLiteral("/a")};
        QCOMPARE(a.copyWith({.localPath = QStringLiteral("/b")}).localPath, std::optional<QString>(QStringLiteral("/b")));
        QVERIFY(!a.copyWith({.localPath = QStringLiteral("/b"), .clearLocalPath = true}).localPath);
        const auto noPayload = a.copyWith({.clearPayloadBase64 = true});
        QVERIFY(!noPayload.payloadBase64);
        QCOMPARE(noPayload.localPath, a.localPath);
        const TransferFileRecord f{QStringLiteral("x/y"), 9, TransferFileStatus::pending};
        // Without a second argument the size of 9 stays; the next line replaces it with 4 along
        // with the status.
        QCOMPARE(f.copyWith(TransferFileStatus::failed), (TransferFileRecord{QStringLiteral("x/y"), 9, TransferFileStatus::failed}));
        QCOMPARE(f.copyWith(TransferFileStatus::completed, 4), (TransferFileRecord{QStringLiteral("x/y"), 4, TransferFileStatus::completed}));
    }

    // fileAttachments() gives one view of a message whether its files are in the attachments list
    // or, for a single file, in the message's own fields.
    void fileAttachmentsAndCounts() {
        TransferMessage text;
        text.kind = TransferKind::text;
        text.text = QStringLiteral("hi");
        QVERIFY(text.fileAttachments().isEmpty());
        TransferMessage file;
        file.kind = TransferKind::file;
        file.fileName = QStringLiteral("f.bin");
        file.bytes = 7;
        file.payloadBase64 = QStringLiteral("AA==");
        file.localPath = QStringLiteral("/f.bin");
        // The list is empty, so one attachment is put together from the file name, size, payload
        // and path of the message.
        QCOMPARE(file.fileAttachments(),
                 (QList<TransferAttachment>{TransferAttachment{QStringLiteral("f.bin"), 7, QStringLiteral("AA=="), QStringLiteral("/f.bin")}}));
        file.bytes.reset();
        // An attachment must have a size, so without one there is nothing to build.
        QVERIFY(file.fileAttachments().isEmpty());
        // A message that has a list returns it as it is; its own file name and payload are not
        // added as a further entry.
        QCOMPARE(fullMessage().fileAttachments(), fullMessage().attachments);

        TransferMessage folder;
        folder.folderFiles = {{QStringLiteral("a"), 1, TransferFileStatus::completed}, {QStringLiteral("b"), 1, TransferFileStatus::failed},
                              {QStringLiteral("c"), 1, TransferFileStatus::cancelled}, {QStringLiteral("d"), 1, TransferFileStatus::transferring},
                              {QStringLiteral("e"), 1, TransferFileStatus::completed}};
        QCOMPARE(folder.completedFileCount(), 2);
        // Cancelled files count as failed: b and c make two. The file still transferring, d, is in
        // neither count, so the two numbers need not add up to the number of files.
        QCOMPARE(folder.failedFileCount(), 2);
    }

    void enumerationNames() {
        QCOMPARE(transferKindFromName(QStringLiteral("folderZip")), std::optional<TransferKind>(TransferKind::folderZip));
        QCOMPARE(transferKindFromName(QStringLiteral("FOLDERZIP")), std::nullopt);
        // Goes through the table of values instead of a list written here, so a status added to
        // that table is tested without a change to this loop.
        for (const auto v : kTransferStatusValues) {
            QCOMPARE(transferStatusFromName(transferStatusName(v)), std::optional<TransferStatus>(v));
        }
        for (const auto v : kFileTransferEventTypeValues) {
            QCOMPARE(fileTransferEventTypeFromName(fileTransferEventTypeName(v)), std::optional<FileTransferEventType>(v));
        }
        QCOMPARE(devicePlatformName(DevicePlatform::macos), QStringLiteral("macos"));
        QCOMPARE(peerLinkStateName(PeerLinkState::connecting), QStringLiteral("connecting"));
        QCOMPARE(transferFileStatusName(TransferFileStatus::transferring), QStringLiteral("transferring"));
        QCOMPARE(transferDirectionFromName(QStringLiteral("incoming")), std::optional<TransferDirection>(TransferDirection::incoming));
    }

    void profileJson() {
        const UserProfile p{QStringLiteral("Ann"), QStringLiteral("hi"), QStringLiteral("A"), QStringLiteral("avatar.desktop"),
                            QStringLiteral("iVBO"), QStringLiteral("ab12"), true, false, true};
        // Nine keys in a fixed order. The values in p are given by position, so a change in the
        // order of the members would show up here as well.
        QCOMPARE(dump(p.toJson()),
                 QStringLiteral(R"({"name":"Ann","signature":"hi","avatarInitials":"A","avatarAsset":"avatar.desktop",)"
                                R"("avatarImageBase64":"iVBO","linkId":"ab12","requireReceiveConfirmation":true,)"
                                R"("autoImportImages":false,"autoImportVideos":true})"));
        // Differs from p in every field, so a field that fromJson failed to read would come out
        // with this profile's value and break the comparison.
        const UserProfile other{QStringLiteral("x"), {}, QStringLiteral("X"), {}, {}, QStringLiteral("zz"), false, true, false};
        QCOMPARE(UserProfile::fromJson(Json::parse(dumpJson(p.toJson())), other), p);

        // Keys that are absent are taken from the profile passed in and unknown ones are ignored.
        // The initials stay "A" although the name is now Bo: reading does not work them out again.
        const auto onlyName = UserProfile::fromJson(parse(R"({"name":"Bo","extra":1})"), p);
        QCOMPARE(onlyName.name, QStringLiteral("Bo"));
        QCOMPARE(onlyName.linkId, p.linkId);
        QCOMPARE(onlyName.avatarInitials, p.avatarInitials);
        QCOMPARE(onlyName.requireReceiveConfirmation, true);
        // null counts as absent and gives the fallback, which is true here.
        QCOMPARE(UserProfile::fromJson(parse(R"({"autoImportImages":null})"), other).autoImportImages, true);
        // An empty name, in contrast, is a value and replaces the fallback.
        QCOMPARE(UserProfile::fromJson(parse(R"({"name":""})"), p).name, QString());
        // A wrong type throws for texts and, as the next line shows, for flags too; it does not
        // quietly fall back.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, UserProfile::fromJson(parse(R"({"name":5})"), p));
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, UserProfile::fromJson(parse(R"({"autoImportVideos":"yes"})"), p));

        const auto renamed = p.copyWith({.name = QStringLiteral("Cy")});
        QCOMPARE(renamed.name, QStringLiteral("Cy"));
        // Copying does not derive the initials from the new name either, so a caller that changes
        // the name has to pass new initials if it wants them.
        QCOMPARE(renamed.avatarInitials, p.avatarInitials);
        QCOMPARE(renamed.copyWith({.name = p.name}), p);
        QCOMPARE(p.copyWith({.autoImportImages = true}).autoImportImages, true);
    }

    void contactAndPeerCopies() {
        const Contact c{QStringLiteral("od-ios-x"), QStringLiteral("Phone"), QStringLiteral("avatar.phone"), {}, QStringLiteral("iPhone"),
                        DevicePlatform::ios, QStringLiteral("10.0.0.2:45322"), true, PeerLinkState::connected, true,
                        DateTime::fromMicros(kInstant), QStringLiteral("10.0.0.2")};
        const auto later = DateTime::fromMicros(kInstant + 1);
        // Link state, online flag and last activity have to be passed in each copy, so repeating
        // the current ones must give an equal contact.
        const auto same = c.copyWith(PeerLinkState::connected, true, c.lastActivity);
        QCOMPARE(same, c);
        const auto off = c.copyWith(PeerLinkState::disconnected, false, later);
        QCOMPARE(off.linkState, PeerLinkState::disconnected);
        QCOMPARE(off.isOnline, false);
        QCOMPARE(off.lastActivity, later);
        QCOMPARE(off.ipAddress, c.ipAddress);
        QCOMPARE(off.name, c.name);
        // The less often changed fields go in a fourth argument, where an unset member keeps the
        // old value.
        const auto moved = c.copyWith(PeerLinkState::connected, true, later, {.name = QStringLiteral("P2"), .ipAddress = QStringLiteral("10.0.0.3")});
        QCOMPARE(moved.name, QStringLiteral("P2"));
        QCOMPARE(moved.ipAddress, std::optional<QString>(QStringLiteral("10.0.0.3")));

        const DiscoveredPeer d{QStringLiteral("od-macos-x"), QStringLiteral("sd-macos-x"), QStringLiteral("Mac"), {}, {}, true,
                               QStringLiteral("0a1b2c3d"), QStringLiteral("mac"), DevicePlatform::macos, QStringLiteral("10.0.0.4"),
                               45322, DateTime::fromMicros(kInstant)};
        const auto dc = d.copyWith({.name = QStringLiteral("Mac2"), .avatarImageBase64 = QStringLiteral("iVBO"), .port = 45323});
        QCOMPARE(dc.avatarImageBase64, QString());
        QCOMPARE(dc.name, QStringLiteral("Mac2"));
        QCOMPARE(dc.port, 45323);
        QCOMPARE(dc.lastSeen, d.lastSeen);
        QCOMPARE(dc.stableDeviceId, d.stableDeviceId);
    }

    // The kind depends on the text after the last dot of the last path part, without regard to
    // case, and on whether the path is a folder. The file need not exist.
    void kindForPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<int>("kind");
        QTest::newRow("jpg upper") << "C:\\a\\Photo.JPG" << false << int(TransferKind::image);
        // Only the last suffix counts, so this is judged by gz.
        QTest::newRow("tar.gz") << "C:\\a\\archive.tar.gz" << false << int(TransferKind::file);
        QTest::newRow("no dot") << "C:\\a\\README" << false << int(TransferKind::file);
        // The dot belongs to the folder; a search for the last dot over the whole path would find
        // ".png\README".
        QTest::newRow("dot in folder only") << "C:\\a.png\\README" << false << int(TransferKind::file);
        // Being a folder outweighs the suffix, so pics.png is sent as a zipped folder and not as
        // an image.
        QTest::newRow("folder") << "C:\\a\\pics.png" << true << int(TransferKind::folderZip);
        // Paths of either system must work on both, so the slash and the backslash both separate
        // parts.
        QTest::newRow("linux video") << "/home/u/clip.MkV" << false << int(TransferKind::video);
        QTest::newRow("audio") << "song.aiff" << false << int(TransferKind::audio);
        QTest::newRow("heic") << "x.heic" << false << int(TransferKind::image);
        // The suffix is empty here, which must lead to the general kind like a missing one.
        QTest::newRow("trailing dot") << "x." << false << int(TransferKind::file);
    }
    void kindForPath() {
        QFETCH(QString, path);
        QFETCH(bool, isDirectory);
        QFETCH(int, kind);
        QCOMPARE(transferKindForPath(path, isDirectory), static_cast<TransferKind>(kind));
    }
};

namespace {
// The text expected for fullMessage(). Unset optional fields are written as null, but textFile is
// left out altogether, which keeps messages without one in the older form. This reopens the
// unnamed namespace of the same source file, so it defines the function declared above.
QString goldenStoredMessage() {
    return QStringLiteral(
            R"({"id":"local-1700000000123456","contactId":"od-windows-abc123def456","kind":"image","direction":"outgoing",)"
            R"("timestamp":"2023-11-14T23:13:20.123456","status":"sending","text":null,"fileName":"Trip \"2023\"",)"
            R"("bytes":300,"payloadBase64":"AAEC","localPath":"C:\\Users\\me\\a.png","transferredBytes":100,)"
            R"("attachments":[{"name":"a.png","bytes":100,"payloadBase64":"AAEC","localPath":"C:\\a.png"},)"
            R"({"name":"b.png","bytes":200,"payloadBase64":null,"localPath":null}],)"
            R"("folderFiles":[{"relativePath":"sub/x.txt","bytes":5,"status":"completed"}]})");
}
} // namespace

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
