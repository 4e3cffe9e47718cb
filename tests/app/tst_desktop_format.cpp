/*
 * Checks the functions that turn times, messages and statuses into the words, colours and
 * yes-or-no answers shown on the desktop. Most checks are tables: a slot ending in _data fills the
 * rows, and Qt Test runs the slot of the same name once for each row, where QFETCH reads the
 * columns by name. Ages are subtracted from a fixed moment, so the results do not depend on the
 * day the test runs. The time zone and the language are set once, before the other slots, and all
 * expected texts rely on them.
 */
#include <QtTest>

#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "support/test_messages.h"
#include "support/test_metatypes.h"
#include "support/test_zone.h"

using namespace DesktopFormat;

namespace {

// Microseconds, the unit of DateTime::micros, so an age can be subtracted from a timestamp
// directly. kDay is 24 elapsed hours, which is not a calendar day when the clocks change.
constexpr qint64 kSecond = 1'000'000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// A fixed "now" in local time: 2026-05-20 15:00.
DateTime fixedNow() {
    // A QDateTime built without a zone is local time, so this must be called after initTestCase
    // has set the test zone.
    return DateTime::fromQDateTime(QDateTime(QDate(2026, 5, 20), QTime(15, 0)));
}

TransferMessage message(TransferKind kind, TransferDirection direction, TransferStatus status) {
    return testMessage(kind, direction, status);
}

// std::nullopt leaves a field absent, while QString() makes it present but empty. The canOpen rows
// need both forms.
TransferAttachment attachment(std::optional<QString> payload, std::optional<QString> path) {
    TransferAttachment a;
    a.name = QStringLiteral("a.png");
    a.bytes = 3;
    a.payloadBase64 = std::move(payload);
    a.localPath = std::move(path);
    return a;
}

} // namespace

// The desktop's relative times, previews, status words and colours, read in English.
class DesktopFormatTest final : public QObject {
    Q_OBJECT

private:
    AppTexts m_texts;

private slots:
    void initTestCase() {
        // Local dates and the daylight-saving rows below are read in one known zone.
        useTestTimeZone();
        // The expected texts in the rows are English literals, so the language has to be set
        // before any of them is compared.
        m_texts.setLanguageCode(QStringLiteral("en"));
    }

    // The rows sit at the edges where the wording changes. Below 10 s nothing is counted; from 10
    // s on minutes are shown, with 1 as the least, so 10 s reads "1m ago" although no whole minute
    // has passed. Parts of a unit are dropped: 59 min 59 s is "59m ago". From 24 h on the text is
    // the local month and day.
    void conversationTime_data() {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<QString>("text");
        QTest::newRow("9 s") << 9 * kSecond << "Just now";
        QTest::newRow("10 s") << 10 * kSecond << "1m ago";
        QTest::newRow("59 s") << 59 * kSecond << "1m ago";
        QTest::newRow("59 min 59 s") << 59 * kMinute + 59 * kSecond << "59m ago";
        QTest::newRow("1 h") << kHour << "1h ago";
        QTest::newRow("23 h 59 min") << 23 * kHour + 59 * kMinute << "23h ago";
        QTest::newRow("24 h") << kDay << "5/19";
        // From 20 May, 20 days back is 30 April, 30 more is 31 March and 24 more is 7 March. The
        // clock change on the way moves 15:00 to 14:00, which stays on the same date.
        QTest::newRow("months ago") << 74 * kDay << "3/7";
        // A negative age puts the timestamp after now, as happens when two clocks differ.
        QTest::newRow("future") << -3 * kHour << "Just now";
    }
    void conversationTime() {
        QFETCH(qint64, ago);
        QFETCH(QString, text);
        const DateTime now = fixedNow();
        QCOMPARE(conversationTimeText(m_texts, DateTime::fromMicros(now.micros - ago), now), text);
    }

    // Differs from the conversation list in two places: "Just now" lasts until 60 s, and from 24 h
    // on whole days are counted without limit instead of showing a date.
    void historyTime_data() {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << 59 * kSecond << "Just now";
        QTest::newRow("60 s") << 60 * kSecond << "1m ago";
        QTest::newRow("59 min") << 59 * kMinute << "59m ago";
        QTest::newRow("1 h") << kHour << "1h ago";
        QTest::newRow("23 h") << 23 * kHour << "23h ago";
        QTest::newRow("24 h") << kDay << "1d ago";
        QTest::newRow("400 days") << 400 * kDay << "400d ago";
        QTest::newRow("future") << -2 * kDay << "Just now";
    }
    void historyTime() {
        QFETCH(qint64, ago);
        QFETCH(QString, text);
        const DateTime now = fixedNow();
        QCOMPARE(historyTimeText(m_texts, DateTime::fromMicros(now.micros - ago), now), text);
    }

    void timesCountElapsedTimeAcrossDaylightSaving() {
        // Clocks went forward at 02:00 on 2026-03-29: noon to noon is only 23 hours.
        const DateTime before = DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 28), QTime(12, 0)));
        const DateTime after = DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 29), QTime(12, 0)));
        // Proves the premise first: in a zone without this clock change the difference would be 24
        // hours and the two checks below would test nothing.
        QCOMPARE(after.micros - before.micros, 23 * kHour);
        QCOMPARE(conversationTimeText(m_texts, before, after), QStringLiteral("23h ago"));
        QCOMPARE(historyTimeText(m_texts, before, after), QStringLiteral("23h ago"));
        // Shortly after midnight of the local day, which is still the day before in UTC.
        const DateTime earlyMorning = DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 28), QTime(0, 30)));
        // Another premise. The age is 34.5 hours, so a date is shown, and one taken in UTC would
        // read 3/27 instead of 3/28.
        QCOMPARE(earlyMorning.toQDateTime().toUTC().date(), QDate(2026, 3, 27));
        QCOMPARE(conversationTimeText(m_texts, earlyMorning, after), QStringLiteral("3/28"));
    }

    // A timestamp of zero means that there was no activity. Without its own case it would be
    // treated as a very old time and shown as a date.
    void conversationWithoutActivityShowsNoTime() {
        QCOMPARE(conversationTimeText(m_texts, DateTime::fromMicros(0), fixedNow()), QString());
    }

    // Outgoing messages get the "Me: " prefix and incoming ones do not. The body is the text or
    // the file name, and a message that has neither falls back to words for its kind.
    void preview_data() {
        QTest::addColumn<TransferMessage>("message");
        QTest::addColumn<QString>("text");
        TransferMessage hi = message(TransferKind::text, TransferDirection::outgoing, TransferStatus::sent);
        hi.text = QStringLiteral("hi");
        QTest::newRow("outgoing text") << hi << "Me: hi";
        TransferMessage noText = message(TransferKind::text, TransferDirection::incoming, TransferStatus::received);
        QTest::newRow("text without text") << noText << "Text message";
        QTest::newRow("clipboard without text")
            << message(TransferKind::clipboard, TransferDirection::incoming, TransferStatus::received) << "Clipboard";
        TransferMessage folder = message(TransferKind::folderZip, TransferDirection::outgoing, TransferStatus::sent);
        folder.fileName = QStringLiteral("Photos");
        QTest::newRow("outgoing folder") << folder << "Me: Photos";
        QTest::newRow("file without name")
            << message(TransferKind::file, TransferDirection::incoming, TransferStatus::received) << "File";
    }
    void preview() {
        // QFETCH looks up the column by the variable's name, so this local must be called message,
        // and it hides the helper function of that name in this slot.
        QFETCH(TransferMessage, message);
        QFETCH(QString, text);
        // The result is an optional, so the comparison also fails when no preview is returned at
        // all.
        QCOMPARE(messagePreview(m_texts, message), std::optional<QString>(text));
    }

    void previewWithoutMessageIsNothing() { QVERIFY(!messagePreview(m_texts, std::nullopt)); }

    void kindLabels() {
        TransferMessage file = message(TransferKind::file, TransferDirection::incoming, TransferStatus::received);
        // 2048 / 1024 gives the "2.0 KB" of the label. The text message below is expected to show
        // its kind without a size.
        file.bytes = 2048;
        QCOMPARE(kindLabel(m_texts, file), QStringLiteral("File · 2.0 KB"));
        QCOMPARE(kindLabel(m_texts, message(TransferKind::text, TransferDirection::outgoing, TransferStatus::sent)),
                 QStringLiteral("Text"));
        QCOMPARE(kindName(m_texts, TransferKind::folderZip), QStringLiteral("Folder archive"));
    }

    // The last column is a key of the text table and not the word shown. Direction matters for a
    // rejected transfer, which has one key for each side.
    void statusWords_data() {
        QTest::addColumn<TransferStatus>("status");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("key");
        QTest::newRow("sending") << TransferStatus::sending << true << "sending";
        QTest::newRow("sent") << TransferStatus::sent << true << "sent";
        QTest::newRow("receiving") << TransferStatus::receiving << false << "pendingReceive";
        QTest::newRow("received") << TransferStatus::received << false << "received";
        QTest::newRow("pending") << TransferStatus::pending << false << "pendingConfirm";
        QTest::newRow("paused") << TransferStatus::paused << true << "paused";
        QTest::newRow("failed") << TransferStatus::failed << true << "failed";
        QTest::newRow("rejected outgoing") << TransferStatus::rejected << true << "rejectedByPeer";
        QTest::newRow("rejected incoming") << TransferStatus::rejected << false << "rejected";
        QTest::newRow("cancelled") << TransferStatus::cancelled << false << "cancelled";
        QTest::newRow("queued") << TransferStatus::queued << true << "queued";
    }
    void statusWords() {
        QFETCH(TransferStatus, status);
        QFETCH(bool, outgoing);
        QFETCH(QString, key);
        // The expected word is looked up here, so a change of wording in the table does not break
        // the test.
        QCOMPARE(statusText(m_texts, status, outgoing), m_texts.t(key));
        QVERIFY(statusText(m_texts, status, outgoing) != key); // every word is in the table
    }

    // The status is considered before the direction: a cancelled outgoing transfer has the failure
    // colour and not the outgoing one. An incoming message marked sent shares the outgoing colour.
    // Only the last two rows, incoming and unfinished, differ between the light and the dark
    // theme.
    void statusColours_data() {
        QTest::addColumn<TransferStatus>("status");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<uint>("light");
        QTest::addColumn<uint>("dark");
        QTest::newRow("failed") << TransferStatus::failed << true << 0xFFFF3B30u << 0xFFFF3B30u;
        QTest::newRow("rejected") << TransferStatus::rejected << false << 0xFFFF3B30u << 0xFFFF3B30u;
        QTest::newRow("cancelled") << TransferStatus::cancelled << true << 0xFFFF3B30u << 0xFFFF3B30u;
        QTest::newRow("received") << TransferStatus::received << false << 0xFF20A65Au << 0xFF20A65Au;
        QTest::newRow("sent incoming") << TransferStatus::sent << false << 0xFF2F7DFFu << 0xFF2F7DFFu;
        QTest::newRow("outgoing queued") << TransferStatus::queued << true << 0xFF2F7DFFu << 0xFF2F7DFFu;
        QTest::newRow("outgoing paused") << TransferStatus::paused << true << 0xFF2F7DFFu << 0xFF2F7DFFu;
        QTest::newRow("incoming receiving") << TransferStatus::receiving << false << 0xFF6B7280u << 0xFF8E9CB3u;
        QTest::newRow("incoming pending") << TransferStatus::pending << false << 0xFF6B7280u << 0xFF8E9CB3u;
    }
    void statusColours() {
        QFETCH(TransferStatus, status);
        QFETCH(bool, outgoing);
        QFETCH(uint, light);
        QFETCH(uint, dark);
        QCOMPARE(historyStatusColor(status, outgoing, AppBrightness::light), light);
        QCOMPARE(historyStatusColor(status, outgoing, AppBrightness::dark), dark);
    }

    void canOpenFiles_data() {
        QTest::addColumn<TransferMessage>("message");
        QTest::addColumn<bool>("open");
        // Takes the message by value and returns the changed copy, so a row can be built in one
        // expression.
        const auto withPath = [](TransferMessage m, const QString& path) {
            m.localPath = path;
            return m;
        };
        const auto in = TransferDirection::incoming;
        const auto out = TransferDirection::outgoing;
        const QString path = QStringLiteral("/tmp/a.bin");
        QTest::newRow("incoming pending")
            << withPath(message(TransferKind::file, in, TransferStatus::pending), path) << false;
        QTest::newRow("incoming received with path")
            << withPath(message(TransferKind::file, in, TransferStatus::received), path) << true;
        // An empty path points at nothing to open.
        QTest::newRow("incoming received with empty path")
            << withPath(message(TransferKind::file, in, TransferStatus::received), QString()) << false;
        // The group has no path of its own, so the answer has to come from the payloads of its
        // attachments.
        TransferMessage group = message(TransferKind::image, out, TransferStatus::sent);
        group.attachments = {attachment(QStringLiteral("AAAA"), std::nullopt),
                             attachment(QStringLiteral("BBBB"), std::nullopt)};
        QTest::newRow("sent group of payloads") << group << true;
        // Copying the group keeps its kind, direction and status, so the empty attachments alone
        // turn the answer to false.
        TransferMessage emptyGroup = group;
        emptyGroup.attachments = {attachment(QString(), QString())};
        QTest::newRow("group of empty attachments") << emptyGroup << false;
        QTest::newRow("outgoing sending")
            << withPath(message(TransferKind::file, out, TransferStatus::sending), path) << false;
        // Together with the row above: an outgoing file cannot be opened while it is being sent,
        // but a failed one can, since the local file is still the sender's own.
        QTest::newRow("outgoing failed with path")
            << withPath(message(TransferKind::file, out, TransferStatus::failed), path) << true;
        TransferMessage payload = message(TransferKind::image, out, TransferStatus::queued);
        payload.payloadBase64 = QStringLiteral("AAAA");
        QTest::newRow("outgoing queued with payload") << payload << true;
        // The kind decides here: a text message is not opened even when it has a path.
        QTest::newRow("text with path") << withPath(message(TransferKind::text, out, TransferStatus::sent), path)
                                        << false;
        QTest::newRow("nothing to open") << message(TransferKind::file, out, TransferStatus::sent) << false;
    }
    void canOpenFiles() {
        QFETCH(TransferMessage, message);
        QFETCH(bool, open);
        QCOMPARE(canOpen(message), open);
    }
};

// No window or screen is needed, so a core application is enough. The .moc include that follows is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DesktopFormatTest)
#include "tst_desktop_format.moc"
