/*
 * Exercises two clients of the host channel, one for external links and one for QR codes, against
 * a scripted host in the same process. Where a channel is needed, an InProcessMessenger joins the
 * two ends: the fake host takes the host side with prepared answers, the service under test takes
 * the app side, and QCoro::waitFor runs the returned task to its end so that its result can be
 * compared directly. The fake also records the calls it receives, which lets the tests check what
 * was sent as well as what came back. The save tests change environment variables of the whole
 * process, so these are put back after each test.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "engine/binary_messenger.h"
#include "services/external_link_service.h"
#include "services/host_channel_error.h"
#include "services/qr_code_service.h"

#include "fake_host_channel.h"

namespace {

// The code of the HostChannelError the task ends with, or an empty text when it ends normally.
template <typename T>
QCoro::Task<QString> errorCodeOf(QCoro::Task<T> task) {
    // Stays empty unless the catch below fills it. The value a task ends with is dropped, and an
    // error of another type passes on to the caller.
    QString code;
    try {
        co_await task;
    } catch (const HostChannelError& error) {
        code = error.code();
    }
    co_return code;
}

// A file that cannot be opened reads as empty bytes, so a missing image shows up as a failed
// comparison with kPng.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each char is converted to an unsigned byte on the way, so the leading 0x89 of kPng goes over as
// 137 even where char is signed.
EncodableValue bytesValue(const QByteArray& bytes) {
    return EncodableValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// The first byte, 0x89, cannot begin a UTF-8 character, so an image handled as text on its way
// would not come back equal.
const QByteArray kPng = QByteArrayLiteral("\x89PNG\r\n\x1a\nfake");

} // namespace

class HostChannelClientsTest final : public QObject {
    Q_OBJECT

private:
    QByteArray m_savedUserProfile;
    QByteArray m_savedHome;
    // The two flags are needed because qgetenv gives an empty array both for an unset variable and
    // for one set to nothing.
    bool m_hadUserProfile = false;
    bool m_hadHome = false;

private slots:
    void init() {
        m_hadUserProfile = qEnvironmentVariableIsSet("USERPROFILE");
        m_hadHome = qEnvironmentVariableIsSet("HOME");
        m_savedUserProfile = qgetenv("USERPROFILE");
        m_savedHome = qgetenv("HOME");
    }
    // Qt Test calls this after each data row too, and also after a failed check has left the test
    // early, so no row sees the folders of another.
    void cleanup() {
        if (m_hadUserProfile) qputenv("USERPROFILE", m_savedUserProfile); else qunsetenv("USERPROFILE");
        if (m_hadHome) qputenv("HOME", m_savedHome); else qunsetenv("HOME");
    }

    // --- external links ---------------------------------------------------------------------

    void feedbackMailLinkIsExact() {
        // The link is compared as a whole: the blanks become plus signs, the colon %3A and the two
        // closing line feeds %0A%0A.
        QCOMPARE(ExternalLinkService::feedbackMailLink(),
                 QStringLiteral("mailto:feedback@parlio.app?subject=Parlio+Feedback&body=App+Version%3A+1.0.4%0A%0A"));

        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/external_links");
        host.reply("open", EncodableValue(true));
        ExternalLinkService links(messenger.appSide());
        QVERIFY(QCoro::waitFor(links.openMail()));
        // Opening the mail link uses the same "open" method as other links, once, with the link
        // under "url".
        QCOMPARE(host.calls().size(), 1u);
        QCOMPARE(host.calls()[0].method, std::string("open"));
        QCOMPARE(host.calls()[0].arguments,
                 textMap({{"url", "mailto:feedback@parlio.app?subject=Parlio+Feedback&body=App+Version%3A+1.0.4%0A%0A"}}));
    }

    void queryComponentsAreFormEncoded_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("space as plus") << "a b" << "a+b";
        // A literal plus has to become %2B because a bare plus already stands for a blank; the
        // percent sign becomes %25 for the same kind of reason.
        QTest::newRow("reserved") << "a&b=c?d/e+f%" << "a%26b%3Dc%3Fd%2Fe%2Bf%25";
        QTest::newRow("unreserved kept") << "Az09-._*" << "Az09-._*";
        // The accented letter is encoded by its two UTF-8 bytes, C3 A9, not by its code unit E9.
        QTest::newRow("line feed and utf-8") << QStringLiteral("\n\u00e9") << "%0A%C3%A9";
    }
    void queryComponentsAreFormEncoded() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(ExternalLinkService::encodeQueryComponent(text), encoded);
    }

    void openReturnsTheHostsAnswer_data() {
        QTest::addColumn<EncodableValue>("reply");
        QTest::addColumn<bool>("opened");
        QTest::newRow("true") << EncodableValue(true) << true;
        QTest::newRow("false") << EncodableValue(false) << false;
        QTest::newRow("no reply") << EncodableValue() << false;
        // An integer 1 is not taken for true: only a real boolean true counts as opened.
        QTest::newRow("not a boolean") << EncodableValue(std::int32_t{1}) << false;
    }
    void openReturnsTheHostsAnswer() {
        QFETCH(EncodableValue, reply);
        QFETCH(bool, opened);
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/external_links");
        host.reply("open", reply);
        ExternalLinkService links(messenger.appSide());
        // The blank in the address reaches the host as given; open does no encoding of its own.
        QCOMPARE(QCoro::waitFor(links.open(QStringLiteral("https://example.org/a b"))), opened);
        QCOMPARE(host.calls()[0].arguments, textMap({{"url", "https://example.org/a b"}}));
    }

    void openPassesOtherErrorsOn() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/external_links");
        host.fail("open", "launch_failed", "No browser.");
        ExternalLinkService links(messenger.appSide());
        // The host's error comes out of the awaited task with its code intact, for a plain link
        // and for the mail link alike.
        QCOMPARE(QCoro::waitFor(errorCodeOf(links.open(QStringLiteral("https://example.org")))),
                 QStringLiteral("launch_failed"));
        QCOMPARE(QCoro::waitFor(errorCodeOf(links.openMail())), QStringLiteral("launch_failed"));
    }

    // --- QR codes ---------------------------------------------------------------------------

    void generatePngAsksForSize220() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        host.reply("generatePng", bytesValue(kPng));
        QrCodeService qr(messenger.appSide());
        // The blanks around the text are sent along unchanged, although a text of nothing but
        // blanks is refused without a call.
        const auto png = QCoro::waitFor(qr.generatePng(QStringLiteral(" http://10.0.0.2:8080/s/ABC234 ")));
        QCOMPARE(png, std::optional<QByteArray>(kPng));
        QCOMPARE(host.calls()[0].arguments,
                 textMap({{"data", " http://10.0.0.2:8080/s/ABC234 "}, {"size", EncodableValue(std::int32_t{220})}}));
    }

    void generatePngGivesNoneForUnusableAnswers_data() {
        QTest::addColumn<int>("answer"); // 0 empty bytes, 1 null, 2 text, 3 error
        QTest::newRow("empty bytes") << 0;
        QTest::newRow("no reply") << 1;
        QTest::newRow("text reply") << 2;
        QTest::newRow("error") << 3;
    }
    // Unlike the link service, this one turns a host error into an empty optional. The call count
    // of one shows that the host was really asked, and asked only once.
    void generatePngGivesNoneForUnusableAnswers() {
        QFETCH(int, answer);
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        switch (answer) {
        case 0: host.reply("generatePng", bytesValue({})); break;
        case 1: host.reply("generatePng", EncodableValue()); break;
        case 2: host.reply("generatePng", EncodableValue("png")); break;
        default: host.fail("generatePng", "encode_failed"); break;
        }
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.generatePng(QStringLiteral("data"))), std::nullopt);
        QCOMPARE(host.calls().size(), 1u);
    }

    void blankInputsMakeNoCall() {
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        // Usable answers are prepared for both methods, so an empty result can only come from the
        // service's own look at its input.
        host.reply("generatePng", bytesValue(kPng));
        host.reply("savePng", EncodableValue("/x/y.png"));
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.generatePng(QStringLiteral("   "))), std::nullopt);
        QCOMPARE(QCoro::waitFor(qr.savePng(QByteArray(), QStringLiteral("a.png"))), std::nullopt);
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral(" \t"))), std::nullopt);
        // Messages still queued in the event loop are delivered first, so that a call sent late
        // would be counted as well.
        QCoreApplication::processEvents();
        QCOMPARE(host.calls().size(), 0u);
    }

    void savePngTakesTheHostsPath() {
        QTemporaryDir profile;
        // The profile is a temporary folder, so a copy the service saved by itself would land
        // there and be noticed by the last check.
        qputenv("USERPROFILE", profile.path().toUtf8());
        InProcessMessenger messenger;
        FakeHostChannel host(messenger.hostSide(), "ondalix/qr_code");
        host.reply("savePng", EncodableValue("C:\\Users\\me\\Downloads\\Parlio\\qr.png"));
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral("qr.png"))),
                 std::optional<QString>(QStringLiteral("C:\\Users\\me\\Downloads\\Parlio\\qr.png")));
        QCOMPARE(host.calls()[0].arguments, textMap({{"bytes", bytesValue(kPng)}, {"fileName", "qr.png"}}));
        // A usable path from the host ends the matter: the service returns it as it is and does
        // not create its own folder.
        QVERIFY(!QDir(profile.filePath(QStringLiteral("Downloads"))).exists());
    }

    // An empty or missing answer, an error or no handler: the image is saved here instead.
    void savePngFallsBackToOwnSave_data() {
        QTest::addColumn<int>("answer"); // 0 empty text, 1 null, 2 error, 3 no handler
        QTest::addColumn<bool>("userProfile");
        QTest::newRow("empty reply, USERPROFILE") << 0 << true;
        QTest::newRow("no reply, USERPROFILE") << 1 << true;
        QTest::newRow("error, USERPROFILE") << 2 << true;
        QTest::newRow("no handler, USERPROFILE") << 3 << true;
        QTest::newRow("empty reply, HOME only") << 0 << false;
        QTest::newRow("no handler, HOME only") << 3 << false;
    }
    void savePngFallsBackToOwnSave() {
        QFETCH(int, answer);
        QFETCH(bool, userProfile);
        QTemporaryDir profile;
        QTemporaryDir home;
        // An empty USERPROFILE has to count as missing. HOME is set in every row, so the rows with
        // a profile also show that USERPROFILE is preferred.
        if (userProfile) qputenv("USERPROFILE", profile.path().toUtf8()); else qputenv("USERPROFILE", "");
        qputenv("HOME", home.path().toUtf8());
        const QString base = userProfile ? profile.path() : home.path();

        InProcessMessenger messenger;
        // Left empty for answer 3, so that nothing is registered on the channel at all.
        std::optional<FakeHostChannel> host;
        if (answer != 3) {
            host.emplace(messenger.hostSide(), "ondalix/qr_code");
            if (answer == 0) host->reply("savePng", EncodableValue(""));
            if (answer == 1) host->reply("savePng", EncodableValue());
            if (answer == 2) host->fail("savePng", "write_failed");
        }
        // An older file of the same name is replaced.
        const QString expected = base + QStringLiteral("/Downloads/Parlio/a_b_c_d.png");
        QVERIFY(QDir().mkpath(base + QStringLiteral("/Downloads/Parlio")));
        {
            // The old text has 43 bytes and the image 12, so a write that did not truncate would
            // leave a tail. The inner scope closes the file before the service writes to it.
            QFile old(expected);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old contents that are longer than the image");
        }
        QrCodeService qr(messenger.appSide());
        // The slash, the backslash and the colon each become an underscore, so the name stays a
        // single file inside the Parlio folder.
        const auto saved = QCoro::waitFor(qr.savePng(kPng, QStringLiteral("a/b\\c:d.png")));
        QCOMPARE(saved, std::optional<QString>(expected));
        QCOMPARE(readAll(expected), kPng);
    }

    // With no host handler and neither variable usable there is no place left to save to, and the
    // result is empty instead of an error.
    void savePngWithoutAnyUserFolderGivesNone() {
        qputenv("USERPROFILE", "");
        qunsetenv("HOME");
        InProcessMessenger messenger;
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral("qr.png"))), std::nullopt);
    }

    void savePngGivesNoneWhenTheFolderCannotBeMade() {
        QTemporaryDir profile;
        // A file where the Downloads folder should be.
        QFile blocker(profile.filePath(QStringLiteral("Downloads")));
        // Opening for writing creates the file, and a folder of the same name can then not be
        // made.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("USERPROFILE", profile.path().toUtf8());
        InProcessMessenger messenger;
        QrCodeService qr(messenger.appSide());
        QCOMPARE(QCoro::waitFor(qr.savePng(kPng, QStringLiteral("qr.png"))), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(HostChannelClientsTest)
#include "tst_host_channel_clients.moc"
