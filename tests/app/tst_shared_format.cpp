/*
 * Checks the small rules behind the texts and controls that both layouts use: sizes, clock times,
 * newline insertion, what a message may show or copy, and translated labels. Most of these are
 * plain functions, fed from data tables whose last columns hold the expected result. The
 * diagnostics tap counter and the toast host depend on time, so their tests use short intervals
 * and real waits. The text lookup is static and shared by each AppTexts object, so the test that
 * replaces it must put it back.
 */
#include <QtTest>

#include "app/localization/app_texts.h"
#include "app/views/diagnostics_unlock.h"
#include "app/views/toast_host.h"
#include "support/test_messages.h"
#include "app/shared_format.h"
#include "support/test_metatypes.h"
#include "support/test_zone.h"

using namespace SharedFormat;

namespace {

TransferMessage message(TransferKind kind, TransferDirection direction, TransferStatus status) {
    return testMessage(kind, direction, status);
}

} // namespace

// The text rules and small controllers both layouts share.
class SharedFormatTest final : public QObject {
    Q_OBJECT

private slots:
    // The unit is chosen from the exact byte count, before rounding. So 1048575 bytes, one short
    // of a megabyte, stays in KB: 1023.999 rounds to 1024.0 KB and is not carried over to 1.0 MB.
    void formatBytesRoundsHalfUpWithoutCarrying_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        // 1280 / 1024 is exactly 1.25, a true tie with no binary rounding error. Half up gives
        // 1.3, where rounding half to even would give 1.2.
        QTest::newRow("exact half up") << qint64(1280) << "1.3 KB";
        QTest::newRow("no carry KB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("no carry MB") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("1 GB") << qint64(1073741824) << "1.0 GB";
        // The cast on the first factor makes the whole product 64 bits wide; as plain int it would
        // overflow. There is no unit above GB, so 5 * 1024 gives 5120.0.
        QTest::newRow("GB is the largest") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120.0 GB";
        QTest::newRow("1.25 MB") << qint64(1310720) << "1.3 MB";
    }
    void formatBytesRoundsHalfUpWithoutCarrying() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatBytes(bytes), text);
    }

    void clockTextIsTheLocalHourAndMinute() {
        useTestTimeZone(); // a zone away from UTC, so the UTC case below can fail
        // The 59 seconds are there to show that they are dropped: rounding would give 07:04. The
        // single digit hour must be padded with a zero.
        const QDateTime local(QDate(2026, 3, 1), QTime(7, 3, 59));
        QCOMPARE(clockText(DateTime::fromQDateTime(local)), QStringLiteral("07:03"));
        QCOMPARE(clockText(DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 1), QTime(23, 59)))),
                 QStringLiteral("23:59"));
        // A UTC time shows as the same instant on this device's clock.
        const QDateTime utc = local.toUTC();
        QCOMPARE(clockText(DateTime::fromQDateTime(utc)), QStringLiteral("07:03"));
    }

    // Each row works on "abc". The selection may run in either direction, so 3 to 1 gives the same
    // as 1 to 3: "bc" is replaced and the caret stands after the newline, at 2. A start and end of
    // -1 mean that there is no caret; the newline then goes to the end, and the caret to 4.
    void insertNewlineReplacesTheSelection_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::newRow("caret after a") << 1 << 1 << "a\nbc" << 2;
        QTest::newRow("bc selected") << 1 << 3 << "a\n" << 2;
        QTest::newRow("backwards selection") << 3 << 1 << "a\n" << 2;
        QTest::newRow("no selection") << -1 << -1 << "abc\n" << 4;
    }
    void insertNewlineReplacesTheSelection() {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, text);
        QFETCH(int, caret);
        // Starts at a value that no row expects, so a caret that is never written fails the
        // comparison.
        int newCaret = -1;
        QCOMPARE(insertNewline(QStringLiteral("abc"), start, end, &newCaret), text);
        QCOMPARE(newCaret, caret);
    }

    // hasProgress is an input, whether a fraction is known; progress and savedLocation are the
    // expected answers. A bar needs a fraction and a transfer still under way or paused, so a sent
    // file shows none even with one. A text shows none at all. The saved location is for incoming
    // attachments, and already applies while they are pending, but not once they are rejected or
    // cancelled.
    void predicates_data() {
        QTest::addColumn<TransferKind>("kind");
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<TransferStatus>("status");
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("savedLocation");
        using K = TransferKind;
        using D = TransferDirection;
        using S = TransferStatus;
        QTest::newRow("failed file without fraction") << K::file << D::outgoing << S::failed << false << false << false;
        QTest::newRow("paused file with fraction") << K::file << D::outgoing << S::paused << true << true << false;
        QTest::newRow("sent file with fraction") << K::file << D::outgoing << S::sent << true << false << false;
        QTest::newRow("text never") << K::text << D::incoming << S::receiving << true << false << false;
        QTest::newRow("incoming pending") << K::image << D::incoming << S::pending << false << false << true;
        QTest::newRow("incoming receiving") << K::video << D::incoming << S::receiving << true << true << true;
        QTest::newRow("incoming rejected") << K::file << D::incoming << S::rejected << false << false << false;
        QTest::newRow("incoming cancelled") << K::file << D::incoming << S::cancelled << false << false << false;
        QTest::newRow("clipboard incoming") << K::clipboard << D::incoming << S::received << false << false << false;
    }
    void predicates() {
        QFETCH(TransferKind, kind);
        QFETCH(TransferDirection, direction);
        QFETCH(TransferStatus, status);
        QFETCH(bool, hasProgress);
        QFETCH(bool, progress);
        QFETCH(bool, savedLocation);
        const TransferMessage m = message(kind, direction, status);
        // The value 0.5 is arbitrary; what matters to these rows is whether a fraction is there.
        QCOMPARE(showsTransferProgress(m, hasProgress ? std::optional<double>(0.5) : std::nullopt), progress);
        QCOMPARE(showsSavedLocation(m), savedLocation);
    }

    void attachmentsAndTextCopy() {
        TransferAttachment a;
        QVERIFY(!canOpenAttachment(a));
        a.localPath = QString();
        QVERIFY(!canOpenAttachment(a)); // an empty path is no path
        // Either source is enough by itself. The payload is tried with an empty path, then removed
        // so that the path has to carry the second check alone.
        a.payloadBase64 = QStringLiteral("AAAA");
        QVERIFY(canOpenAttachment(a));
        a.payloadBase64.reset();
        a.localPath = QStringLiteral("/tmp/x.png");
        QVERIFY(canOpenAttachment(a));

        TransferMessage text = message(TransferKind::text, TransferDirection::incoming, TransferStatus::received);
        QVERIFY(!canCopyMessageText(text));
        // Blanks and line breaks alone are nothing to copy, while " hi " below counts although it
        // has blanks around it.
        text.text = QStringLiteral("  \n ");
        QVERIFY(!canCopyMessageText(text));
        text.text = QStringLiteral(" hi ");
        QVERIFY(canCopyMessageText(text));
        TransferMessage file = message(TransferKind::file, TransferDirection::incoming, TransferStatus::received);
        // The text is set on purpose, so the refusal can only come from the kind of the message.
        file.text = QStringLiteral("hi");
        QVERIFY(!canCopyMessageText(file));
    }

    void labelsAndPlaceholders() {
        AppTexts texts;
        // No language has been set yet, so this also pins the starting language of a new AppTexts,
        // which is Chinese.
        QCOMPARE(imageGroupTitle(texts, 1), QStringLiteral("1 张图片"));
        QCOMPARE(themeModeLabel(texts, ThemeMode::dark), QStringLiteral("深色"));
        texts.setLanguageCode(QStringLiteral("en"));
        QCOMPARE(imageGroupTitle(texts, 3), QStringLiteral("3 Images"));
        QCOMPARE(texts.transferFileSummary(0, 1, 1), QStringLiteral("0 done · 1 failed · 1 file"));
        QCOMPARE(themeModeLabel(texts, ThemeMode::system), QStringLiteral("System"));
        QCOMPARE(texts.strings()->value(QStringLiteral("ok")).toString(), QStringLiteral("OK"));
        // The views pick the form of their own language.
        texts.setLanguageCode(QStringLiteral("ru"));
        // Russian has more than two plural forms: 5 takes the one for many, and 22 the one for few
        // because it ends in 2 and is not 12. A simple split between one and more would get one of
        // the two wrong.
        QCOMPARE(imageGroupTitle(texts, 5), QStringLiteral("5 изображений"));
        QCOMPARE(imageGroupTitle(texts, 22), QStringLiteral("22 изображения"));
        texts.setLanguageCode(QStringLiteral("en"));

        // Replaces the source of all texts. The two keys handled here get templates, and any other
        // key comes back as itself, which is what the minutesAgo check below relies on.
        AppTexts::setLookup(
            [](const QString&, const QString& key) {
                if (key == QLatin1String("fileSendFailed"))
                    return QStringLiteral("Could not send {name}");
                if (key == QLatin1String("transferFileSummary"))
                    return QStringLiteral("{completed} · {failed} · {total}");
                return key;
            },
            []() { return QStringList{QStringLiteral("fileSendFailed")}; });
        // The file name contains the placeholder itself. It must be filled in once and not scanned
        // again, or the {name} inside the result would be replaced too.
        QCOMPARE(texts.fileSendFailed(QStringLiteral("{name}.txt")), QStringLiteral("Could not send {name}.txt"));
        QCOMPARE(texts.transferFileSummary(3, 1, 4), QStringLiteral("3 · 1 · 4"));
        QCOMPARE(texts.minutesAgo(5), QStringLiteral("minutesAgo")); // a text without its placeholder stays
        // Empty functions bring the built-in texts back. Without this line the test lookup would
        // stay in force for the rest of the run, as it belongs to the class and not to this
        // object.
        AppTexts::setLookup({}, {});
        QCOMPARE(texts.t(QStringLiteral("linkUnavailable")), QStringLiteral("Unable to open the link"));
        QCOMPARE(texts.t(QStringLiteral("aboutVelmora")), QStringLiteral("About Parlio"));
        // A key without a text comes back as the key, and the name inside it is replaced just as
        // it is in a real text.
        QCOMPARE(texts.t(QStringLiteral("noVelmoraKey")), QStringLiteral("noParlioKey"));
    }

    void diagnosticsUnlockTaps_data() {
        QTest::addColumn<QList<int>>("pausesMs"); // before each tap after the first
        QTest::addColumn<int>("toggles");
        QTest::addColumn<qint64>("count");
        // The list has one entry for each tap after the first, so N-1 entries make N taps. The tap
        // that toggles also sets the count back to 0.
        QList<int> quick(DiagnosticsUnlock::kTapsToToggle - 1, 0);
        QTest::newRow("N quick taps") << quick << 1 << qint64(0);
        QList<int> paused(DiagnosticsUnlock::kTapsToToggle - 2, 0);
        paused << 120; // N-1 quick taps, a pause past the interval, one tap
        QTest::newRow("pause restarts") << paused << 0 << qint64(1);
        // Each pause of 60 ms is below the 100 ms limit, though two together exceed it. The
        // interval must therefore run from the latest tap and not from the first.
        QList<int> slowButInTime(DiagnosticsUnlock::kTapsToToggle - 1, 60);
        QTest::newRow("each within the interval") << slowButInTime << 1 << qint64(0);
        // 2N entries make 2N+1 taps: two full rounds toggle twice, and the extra tap leaves the
        // count at 1.
        QList<int> twice(2 * DiagnosticsUnlock::kTapsToToggle, 0);
        QTest::newRow("2N+1 taps") << twice << 2 << qint64(1);
    }
    void diagnosticsUnlockTaps() {
        QFETCH(QList<int>, pausesMs);
        QFETCH(int, toggles);
        QFETCH(qint64, count);
        DiagnosticsUnlock unlock;
        unlock.setResetIntervalMs(100); // stands for the 2 s of a real tap sequence
        int toggled = unlock.tap() ? 1 : 0;
        for (int pause : pausesMs) {
            // A pause of 0 skips qWait altogether, so quick taps follow each other without the
            // event loop running in between.
            if (pause > 0)
                QTest::qWait(pause);
            toggled += unlock.tap() ? 1 : 0;
        }
        QCOMPARE(toggled, toggles);
        QCOMPARE(unlock.count(), count);
    }

    void aNewToastReplacesTheOldAndItsHandleCloses() {
        ToastHost toasts;
        const int first = toasts.show(QStringLiteral("one"));
        const int second = toasts.show(QStringLiteral("two"), 30);
        QCOMPARE(toasts.text(), QStringLiteral("two"));
        // No event loop runs between show() and the check below, so the 30 ms cannot end early and
        // hide a mistake here.
        toasts.close(first); // an old handle closes nothing
        QVERIFY(toasts.isVisible());
        QTRY_VERIFY(!toasts.isVisible()); // closes by itself
        // A duration of 0 means that the toast stays until it is closed. The wait of 50 ms is
        // longer than the 30 ms the previous toast was given, so a timer wrongly started again
        // would show.
        const int kept = toasts.show(QStringLiteral("stays"), 0, QStringLiteral("OK"));
        QTest::qWait(50);
        QVERIFY(toasts.isVisible());
        toasts.close(kept);
        QVERIFY(!toasts.isVisible());
        // Handles must not repeat, or a late close() meant for an old toast could close a newer
        // one.
        QVERIFY(second != first && kept != second);
        QCOMPARE(ToastHost::kDefaultDurationMs, 4000);
    }
};

QTEST_MAIN(SharedFormatTest)
#include "tst_shared_format.moc"
