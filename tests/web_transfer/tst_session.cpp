/*
 * Exercises the web transfer session from the outside: first the pure helpers for labels, phase
 * names, LAN addresses and file names, then a real service that starts, listens, shares files,
 * receives an upload and shuts down. Table-driven tests keep their rows in a slot ending in _data,
 * and the slot of the same name without that ending checks one row at a time. Service tests build
 * their own service and temporary folder, so no session state passes between them. Events arrive
 * through the event loop, so counts are awaited with QTRY_COMPARE, and a short extra wait shows
 * where no further event may follow.
 */
#include <QtTest>

#include <QTcpServer>

#include "models/web_transfer_join_request.h"
#include "models/web_transfer_session_phase.h"
#include "services/web_transfer/web_transfer_lan_address.h"
#include "services/web_transfer/web_transfer_names.h"
#include "services/web_transfer/web_transfer_session_service.h"
#include "web_test_support.h"

using namespace WebTransferLanAddress;

namespace {

// Anchored at both ends, so nothing may follow the code in the link. Group 1 is the port and group
// 2 the six-character code. The character class leaves out I, O, 0 and 1, which gives 24 letters
// plus 8 digits, 32 symbols in all.
const QRegularExpression kUrlPattern(QStringLiteral(R"(^http://192\.168\.1\.20:(\d+)/s/([A-HJ-NP-Z2-9]{6})$)"));

// Replaces only the interface lookup of the loopback options. The lambda holds its own copy of the
// list, so it stays valid after this function returns.
WebTransferSessionOptions optionsWith(QList<WebTransferInterface> interfaces) {
    auto options = loopbackOptions();
    options.interfaces = [interfaces] { return interfaces; };
    return options;
}

} // namespace

class WebTransferSessionTest final : public QObject {
    Q_OBJECT

private slots:
    // The limit is 48 characters with the dots included: 49 characters become 45 plus "...", again
    // 48. Blanks are trimmed first, and an agent with nothing left falls back to the address.
    void displayLabel_data() {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("label");
        QTest::newRow("48 characters") << QString(48, QLatin1Char('a')) << QString(48, QLatin1Char('a'));
        QTest::newRow("49 characters") << QString(49, QLatin1Char('b')) << QString(QString(45, QLatin1Char('b')) + QStringLiteral("..."));
        QTest::newRow("trimmed first") << QStringLiteral("  Firefox  ") << QStringLiteral("Firefox");
        QTest::newRow("empty") << QString() << QStringLiteral("10.0.0.9");
        QTest::newRow("blank") << QStringLiteral(" \t ") << QStringLiteral("10.0.0.9");
    }
    void displayLabel() {
        QFETCH(QString, agent);
        QFETCH(QString, label);
        // The extra parentheses are needed because the comma inside the braces would otherwise
        // split the macro's arguments.
        QCOMPARE((WebTransferJoinRequest{QStringLiteral("10.0.0.9"), agent}.displayLabel()), label);
    }

    void phaseNames() {
        for (const auto phase : {WebTransferSessionPhase::inactive, WebTransferSessionPhase::pendingAuth,
                                 WebTransferSessionPhase::authorized, WebTransferSessionPhase::rejected}) {
            // The round trip alone would pass with any consistent set of names, so one spelling is
            // also pinned below. Lookup is case-sensitive: a capital A yields no phase.
            QCOMPARE(webTransferSessionPhaseFromName(webTransferSessionPhaseName(phase)), phase);
        }
        QCOMPARE(webTransferSessionPhaseName(WebTransferSessionPhase::pendingAuth), QStringLiteral("pendingAuth"));
        QVERIFY(!webTransferSessionPhaseFromName(QStringLiteral("Authorized")));
    }

    // The rows sit on both edges of the 172 range: second parts 16 and 31 count as LAN, 15 and 32
    // do not. Link-local and loopback addresses are refused although they are not public, and so
    // is an address with only three parts.
    void privateAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("lan");
        QTest::newRow("10/8") << "10.1.2.3" << true;
        QTest::newRow("172.16") << "172.16.0.1" << true;
        QTest::newRow("172.31") << "172.31.255.1" << true;
        QTest::newRow("192.168") << "192.168.0.7" << true;
        QTest::newRow("172.15") << "172.15.0.1" << false;
        QTest::newRow("172.32") << "172.32.0.1" << false;
        QTest::newRow("link-local") << "169.254.1.1" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("public") << "8.8.8.8" << false;
        QTest::newRow("three parts") << "10.1.2" << false;
        QTest::newRow("ipv6") << "fe80::1" << false;
    }
    void privateAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, lan);
        QCOMPARE(isPrivateLanIPv4(address), lan);
    }

    // Each row gives the score of the name with a 192.168 address; the lowest score wins in
    // resolveLanIPv4. A name that fits no known pattern, such as lan0, gets 95, and so does the
    // hyphenated "Wi-Fi", while "MyWiFi" gets -5.
    void interfaceRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<int>("scoreOf192");
        QTest::newRow("Ethernet") << "Ethernet" << false << 5;
        QTest::newRow("Wi-Fi") << "Wi-Fi" << false << 95;
        QTest::newRow("en0") << "en0" << false << -5;
        QTest::newRow("en1") << "en1" << false << 5;
        QTest::newRow("wlan0") << "wlan0" << false << -5;
        QTest::newRow("wlp2s0") << "wlp2s0" << false << -5;
        QTest::newRow("MyWiFi") << "MyWiFi" << false << -5;
        QTest::newRow("eth0") << "eth0" << false << 5;
        QTest::newRow("enp3s0") << "enp3s0" << false << 5;
        QTest::newRow("ap1") << "ap1" << false << 15;
        QTest::newRow("swlan0") << "swlan0" << false << 15;
        // Skipping and scoring are independent: the skipped names below still get a score, so a
        // caller has to test isSkippedInterface as well.
        QTest::newRow("vEthernet (WSL)") << "vEthernet (WSL)" << true << 95;
        QTest::newRow("Bridge0") << "Bridge0" << true << 95;
        QTest::newRow("utun3") << "utun3" << true << 95;
        QTest::newRow("docker0") << "docker0" << true << 95;
        QTest::newRow("br-1a2b") << "br-1a2b3c" << true << 95;
        QTest::newRow("veth12") << "veth12ab" << true << 95;
        QTest::newRow("virbr0") << "virbr0" << true << 95;
        QTest::newRow("vboxnet0") << "vboxnet0" << true << 95;
        QTest::newRow("tun0") << "tun0" << true << 95;
        QTest::newRow("tap0") << "tap0" << true << 95;
        QTest::newRow("wg0") << "wg0" << true << 95;
        QTest::newRow("tailscale0") << "tailscale0" << true << 95;
        QTest::newRow("ztabc") << "ztks57ab" << true << 95;
        QTest::newRow("lan0") << "lan0" << false << 95;
    }
    void interfaceRules() {
        QFETCH(QString, name);
        QFETCH(bool, skipped);
        QFETCH(int, scoreOf192);
        QCOMPARE(isSkippedInterface(name), skipped);
        QCOMPARE(lanAddressScore(name, QStringLiteral("192.168.4.4")), scoreOf192);
        // The address range adds a fixed amount on top of the name: 0 for 192.168, 5 for 172.16 to
        // 172.31 and 20 for 10. The range can therefore outweigh the name: wlan0 with a 10 address
        // scores -5 + 20 = 15 and loses to eth0 with a 192.168 address at 5.
        QCOMPARE(lanAddressScore(name, QStringLiteral("10.4.4.4")), scoreOf192 + 20);
        QCOMPARE(lanAddressScore(name, QStringLiteral("172.20.4.4")), scoreOf192 + 5);
    }

    void addressChoice_data() {
        QTest::addColumn<QList<WebTransferInterface>>("interfaces");
        QTest::addColumn<QString>("chosen"); // empty: none
        using L = QList<WebTransferInterface>;
        // Ethernet scores 5 and "Wi-Fi" 95, so the second entry wins despite its place in the
        // list.
        QTest::newRow("ethernet beats wi-fi named Wi-Fi")
            << L{{"Wi-Fi", {"192.168.0.7"}}, {"Ethernet", {"192.168.1.5"}}} << "192.168.1.5";
        // Here the wireless name is a recognised one: wlp2s0 scores -5 against 5 for eth0.
        QTest::newRow("wlp wins over eth") << L{{"eth0", {"192.168.1.5"}}, {"wlp2s0", {"192.168.1.6"}}} << "192.168.1.6";
        QTest::newRow("docker skipped") << L{{"docker0", {"172.17.0.1"}}, {"enp3s0", {"10.0.0.4"}}} << "10.0.0.4";
        // The first three addresses are private ones, so an empty result shows that their
        // interfaces are excluded and do not merely rank last. The lo entry drops out through its
        // address.
        QTest::newRow("vpn and bridges skipped")
            << L{{"wg0", {"10.8.0.2"}}, {"br-9f", {"172.18.0.1"}}, {"virbr0", {"192.168.122.1"}}, {"lo", {"127.0.0.1"}}}
            << "";
        // All three addresses score 5 + 20 = 25. The first one listed must win, so a later equal
        // score may not replace an earlier one.
        QTest::newRow("equal scores keep order") << L{{"eth0", {"10.0.0.1", "10.0.0.2"}}, {"eth1", {"10.0.0.3"}}}
                                                 << "10.0.0.1";
        QTest::newRow("only non-lan addresses")
            << L{{"eth0", {"172.15.0.1", "172.32.0.1", "169.254.1.1", "127.0.0.1", "8.8.8.8"}}} << "";
        QTest::newRow("nothing") << L{} << "";
    }
    void addressChoice() {
        QFETCH(QList<WebTransferInterface>, interfaces);
        QFETCH(QString, chosen);
        QCOMPARE(resolveLanIPv4(interfaces).value_or(QString()), chosen);
    }

    void names() {
        // Zero needs its own digit; a loop that only divides until nothing is left would return an
        // empty string.
        QCOMPARE(WebTransferNames::toBase36(0), QStringLiteral("0"));
        QCOMPARE(WebTransferNames::toBase36(1700000000000000), QStringLiteral("gqll7vatq8"));
        // A match needs equal length as well as equal bytes. The rows below try a candidate one
        // character short, one too long, and one differing only in case.
        QVERIFY(WebTransferNames::constantTimeEquals("ABC234", "ABC234"));
        QVERIFY(!WebTransferNames::constantTimeEquals("ABC234", "ABC23"));
        QVERIFY(!WebTransferNames::constantTimeEquals("ABC234", "ABC2345"));
        QVERIFY(!WebTransferNames::constantTimeEquals("ABC234", "abc234"));
        QVERIFY(!WebTransferNames::constantTimeEquals("", ""));
    }

    // The "X-Filename" decoding: strict, and a leading U+FEFF is part of the name.
    void uriComponentDecoding_data() {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("decoded");
        // A plus sign stays a plus sign; this is not form decoding, where it would become a blank.
        QTest::newRow("plain") << QByteArray("a+b.txt") << true << QStringLiteral("a+b.txt");
        QTest::newRow("escaped") << QByteArray("%E6%8A%A5%20a.pdf") << true << QStringLiteral("报 a.pdf");
        // EF BB BF is U+FEFF in UTF-8. A decoder that treats it as a byte order mark would drop it
        // and change the name.
        QTest::newRow("leading mark kept") << QByteArray("%EF%BB%BFa.txt") << true << QStringLiteral("\uFEFFa.txt");
        QTest::newRow("cut escape") << QByteArray("a%E") << false << QString();
        QTest::newRow("not hex") << QByteArray("%G0") << false << QString();
        // The escape itself is well formed, but the byte FF cannot occur in UTF-8, so the whole
        // name is refused and no replacement character appears.
        QTest::newRow("not UTF-8") << QByteArray("%FF.txt") << false << QString();
    }
    void uriComponentDecoding() {
        QFETCH(QByteArray, encoded);
        QFETCH(bool, valid);
        QFETCH(QString, decoded);
        const auto result = WebTransferNames::decodeUriComponent(encoded);
        // Checked before the dereference below: QCOMPARE leaves the slot on a mismatch, so a valid
        // row that failed to decode does not read an empty optional.
        QCOMPARE(result.has_value(), valid);
        if (valid) {
            QCOMPARE(*result, decoded);
        }
    }

    // The rows fix the order of the steps: trim, replace what a file name may not hold, cut to 200
    // bytes, trim again. In the first row the cut keeps 199 letters and one blank, and the second
    // trim removes that blank.
    void uploadNameCleaningIsStable_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("cleaned");
        // The cut at 200 bytes lands right after a blank.
        QTest::newRow("cut before a blank")
            << QString(199, QLatin1Char('n')) + QStringLiteral(" ") + QString(60, QLatin1Char('x'))
            << QString(199, QLatin1Char('n'));
        // U+0085 is both a control character and a blank. The outer two are trimmed away before
        // replacement, and only the inner one turns into an underscore; replacing first would give
        // underscores at both ends.
        QTest::newRow("next line is c1 and blank") << QStringLiteral("\u0085a\u0085.txt\u0085") << QStringLiteral("a_.txt");
        // Half of a surrogate pair has no UTF-8 form, so it is replaced. The complete pair in the
        // next row is one character and stays whole.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("a") << QStringLiteral("_a");
        QTest::newRow("pair kept") << QStringLiteral("\U0001F600.png") << QStringLiteral("\U0001F600.png");
        // U+202E is not a blank, so the trim leaves it at both ends and each one is replaced.
        QTest::newRow("blank between controls") << QStringLiteral("\u202E \u202E") << QStringLiteral("_ _");
        // The cut and the trim leave only the dots of a longer name: the default name, as for ".." itself.
        QTest::newRow("dotdot left by the cut") << QStringLiteral("..") + QString(199, QLatin1Char(' ')) + "x"
                                                << QStringLiteral("upload.bin");
        // The cut keeps the dot and 199 blanks, and the trim then leaves ".", which names a folder
        // and not a file.
        QTest::newRow("dot left by the cut") << QStringLiteral(".") + QString(220, QLatin1Char(' ')) + "name"
                                             << QStringLiteral("upload.bin");
        QTest::newRow("dotdot") << QStringLiteral(" .. ") << QStringLiteral("upload.bin");
    }
    void uploadNameCleaningIsStable() {
        QFETCH(QString, raw);
        QFETCH(QString, cleaned);
        QCOMPARE(WebTransferNames::cleanUploadName(raw), cleaned);
        // Cleaning must be stable: a name that was cleaned once comes through a second pass
        // unchanged, so it does no harm if two callers both clean it.
        QCOMPARE(WebTransferNames::cleanUploadName(cleaned), cleaned);
    }

    void storedUploadFileNameFitsAFileName() {
        const QString name =
            WebTransferNames::cleanUploadName(QStringLiteral("报").repeated(100) + QStringLiteral(".pdf"));
        // The prefix takes 6 bytes and a cleaned name at most 200, so the result is far below 255
        // and the name stays whole.
        QCOMPARE(WebTransferNames::storedUploadFileName(QStringLiteral("lz5k2"), name),
                 QStringLiteral("lz5k2_") + name);
        // A long id leaves less room: the name is cut at a character, its extension kept.
        const QString stored = WebTransferNames::storedUploadFileName(QString(100, QLatin1Char('i')), name);
        QVERIFY(stored.toUtf8().size() <= 255);
        // The id and underscore take 101 bytes, leaving 154 for the name. The repeated character
        // takes three bytes, so a cut between characters may waste up to two; hence a lower bound
        // and not an exact size.
        QVERIFY(stored.toUtf8().size() > 250);
        QVERIFY(stored.startsWith(QString(100, QLatin1Char('i')) + QStringLiteral("_报")));
        QVERIFY(stored.endsWith(QStringLiteral("报.pdf")));
        // This id is longer than the limit by itself, so it has to be cut too. It is plain ASCII,
        // which lets the result fill exactly 255 bytes.
        QCOMPARE(WebTransferNames::storedUploadFileName(QString(300, QLatin1Char('i')), name).toUtf8().size(), 255);
    }

    void startAndStop() {
        QTemporaryDir data;
        WebTransferSessionService service(loopbackOptions());
        // The spy is attached before start, so the first event cannot be missed.
        QSignalSpy events(&service, &WebTransferSessionService::eventEmitted);
        QVERIFY(!service.sessionUrl());
        QVERIFY(service.start(data.path()));
        QCOMPARE(events.size(), 0); // delivered later, from the loop
        const auto match = kUrlPattern.match(service.sessionUrl().value_or(QString()));
        QVERIFY2(match.hasMatch(), qPrintable(service.sessionUrl().value_or(QString())));
        // The link shows the LAN address, yet its port and code must be those the service reports,
        // since a visitor has nothing else to go by.
        QCOMPARE(match.captured(1).toInt(), service.port());
        QCOMPARE(match.captured(2), service.token().value());
        // A new session begins as authorized, with no join request waiting.
        QCOMPARE(service.phase(), WebTransferSessionPhase::authorized);
        QVERIFY(!service.pendingJoin());
        QCOMPARE(service.incomingDirectory(), QDir(data.path()).filePath(QStringLiteral(".web_transfer/incoming")));
        QVERIFY(QFileInfo(*service.incomingDirectory()).isDir());
        // QTRY_COMPARE runs the event loop, which is what lets the queued start event arrive.
        QTRY_COMPARE(events.size(), 1);

        // A second start keeps the running session.
        const QString file = data.filePath(QStringLiteral("shared.txt"));
        // The file has to exist on disk: addSharedFile ignores a path that is missing.
        QFile(file).open(QIODevice::WriteOnly);
        service.addSharedFile(file, QStringLiteral("shared.txt"), 0);
        const QString url = *service.sessionUrl();
        // The refused start returns false and leaves link and shared list alone. It emits nothing
        // either, which is why the total further down is 3.
        QVERIFY(!service.start(data.path()));
        QCOMPARE(*service.sessionUrl(), url);
        QCOMPARE(service.sharedFiles().size(), 1);

        // Saved before stop, because port() returns 0 afterwards and the old port is still needed
        // for the connection attempt.
        const quint16 port = service.port();
        service.stop();
        QVERIFY(!service.sessionUrl());
        QVERIFY(!service.token());
        QVERIFY(!service.lanAddress());
        QCOMPARE(service.port(), 0);
        QCOMPARE(service.phase(), WebTransferSessionPhase::inactive);
        QVERIFY(service.sharedFiles().isEmpty());
        QVERIFY(service.receivedFiles().isEmpty());
        QVERIFY(!service.incomingDirectory());
        QTRY_COMPARE(events.size(), 3); // start, shared file, stop
        QCOMPARE(runCurl({QStringLiteral("http://127.0.0.1:%1/").arg(port)}).exitCode, 7); // nothing listens

        QVERIFY(service.start(data.path()));
        // The link holds both port and code, so a change in either one is enough to make the old
        // link useless. Asking for both to differ could fail by chance.
        QVERIFY(service.token() != match.captured(2) || service.port() != port);
        QVERIFY(QFileInfo::exists(data.filePath(QStringLiteral(".web_transfer/incoming"))));
    }

    void takenPortFallsBackToAFreeOne() {
        QTcpServer holder;
        // The holder keeps listening until the test ends, so the port asked for below is really
        // taken when the service starts.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        auto options = loopbackOptions();
        options.port = holder.serverPort();
        QTemporaryDir data;
        WebTransferSessionService service(options);
        QVERIFY(service.start(data.path()));
        QVERIFY(service.port() != 0);
        QVERIFY(service.port() != holder.serverPort());
        QVERIFY(service.sessionUrl()->contains(QStringLiteral(":%1/s/").arg(service.port())));
        // An answer of any kind proves the server listens on the fallback port; 403 is the
        // expected one because the request carries no token.
        QCOMPARE(runCurl({QStringLiteral("http://127.0.0.1:%1/api/status").arg(service.port())}).status, 403);
    }

    void startFailures_data() {
        QTest::addColumn<QList<WebTransferInterface>>("interfaces");
        QTest::addColumn<bool>("dataFolderIsAFile");
        // Every address fails for one of two reasons: those on eth0 are not private LAN addresses,
        // and the private one belongs to a skipped interface.
        QTest::newRow("no lan address")
            << QList<WebTransferInterface>{{"eth0", {"127.0.0.1", "169.254.1.1", "8.8.8.8"}}, {"docker0", {"172.17.0.1"}}} << false;
        QTest::newRow("incoming folder cannot be made")
            << QList<WebTransferInterface>{{"eth0", {"192.168.1.20"}}} << true;
    }
    void startFailures() {
        QFETCH(QList<WebTransferInterface>, interfaces);
        QFETCH(bool, dataFolderIsAFile);
        QTemporaryDir root;
        QString data = root.path();
        if (dataFolderIsAFile) {
            // A folder cannot be created beneath a plain file, so making the incoming folder fails
            // although a usable LAN address is there.
            data = root.filePath(QStringLiteral("plain-file"));
            QFile(data).open(QIODevice::WriteOnly);
        }
        WebTransferSessionService service(optionsWith(interfaces));
        QSignalSpy events(&service, &WebTransferSessionService::eventEmitted);
        QVERIFY(!service.start(data));
        // A failed start must look the same as no start at all: no link, code, port or folder, and
        // the phase still inactive.
        QVERIFY(!service.sessionUrl());
        QVERIFY(!service.token());
        QCOMPARE(service.port(), 0);
        QCOMPARE(service.phase(), WebTransferSessionPhase::inactive);
        QVERIFY(!service.incomingDirectory());
        // Events are queued, so an immediate count of 0 would prove nothing. The wait gives a
        // stray one time to arrive.
        QTest::qWait(20);
        QCOMPARE(events.size(), 0);
        // Nothing half-started stands in the way of the next try.
        WebTransferSessionService other(loopbackOptions());
        // The folder does not exist yet, so start also has to create the missing parents of the
        // incoming folder.
        QVERIFY(other.start(root.filePath(QStringLiteral("elsewhere"))));
    }

    void codesAreFreshAndFromTheAlphabet() {
        QTemporaryDir data;
        WebTransferSessionService service(loopbackOptions());
        QSet<QString> codes;
        for (int i = 0; i < 20; ++i) {
            QVERIFY(service.start(data.path()));
            const QString code = service.token().value();
            QVERIFY(QRegularExpression(QStringLiteral("^[A-HJ-NP-Z2-9]{6}$")).match(code).hasMatch());
            codes.insert(code);
            // Needed in every round: start returns false while a session runs, and the code would
            // stay the same.
            service.stop();
        }
        QVERIFY(codes.size() >= 19); // 32^6 codes: a repeat in 20 is next to impossible
    }

    void listOperations() {
        QTemporaryDir data;
        ManualClock clock;
        // The service gets a pointer to this object through the options. Clock and id source are
        // declared before the service, so they are destroyed after it.
        IdSource ids(clock);
        auto options = loopbackOptions();
        options.ids = &ids;
        WebTransferSessionService service(options);
        QSignalSpy events(&service, &WebTransferSessionService::eventEmitted);
        const QString file = data.filePath(QStringLiteral("a.txt"));
        QFile(file).open(QIODevice::WriteOnly);

        service.addSharedFile(file, QStringLiteral("a.txt"), 3); // no session: ignored
        QVERIFY(service.start(data.path()));
        service.addSharedFile(data.filePath(QStringLiteral("missing.txt")), QStringLiteral("missing.txt"), 3);
        QVERIFY(service.sharedFiles().isEmpty());
        service.addSharedFile(file, QStringLiteral("a.txt"), 3);
        // The same path under another name makes a second entry; shared files are not merged by
        // path.
        service.addSharedFile(file, QStringLiteral("again.txt"), 3);
        const auto shared = service.sharedFiles();
        QCOMPARE(shared.size(), 2);
        QCOMPARE(shared.at(0).id, WebTransferNames::toBase36(clock.wallMicros()));
        // The clock stands still between the two calls, so the id source moves on by one
        // microsecond to keep the ids distinct.
        QCOMPARE(shared.at(1).id, WebTransferNames::toBase36(clock.wallMicros() + 1));
        QCOMPARE(shared.at(1).name, QStringLiteral("again.txt"));
        QCOMPARE(shared.at(1).path, QFileInfo(file).absoluteFilePath());

        // An unknown id changes nothing and emits nothing, which the event count at the end
        // confirms.
        service.updateReceivedFileLocation(QStringLiteral("nope"), file, 3);
        service.resolveJoinRequest(true); // authorized: nothing to resolve
        QCOMPARE(service.phase(), WebTransferSessionPhase::authorized);
        QTRY_COMPARE(events.size(), 3);
        // Reaching 3 is not enough, as a fourth event could still be queued; the wait and the
        // second count rule that out.
        QTest::qWait(20);
        QCOMPARE(events.size(), 3); // start and two shared files only
    }

    void updateReceivedFileLocation() {
        QTemporaryDir data;
        WebTransferSessionService service(loopbackOptions());
        QSignalSpy events(&service, &WebTransferSessionService::eventEmitted);
        QVERIFY(service.start(data.path()));
        const QString body = data.filePath(QStringLiteral("body"));
        QFile(body).open(QIODevice::WriteOnly);
        // With -T curl sends the file as the raw request body and would use PUT, so -X POST sets
        // the method. The token travels in the query.
        const CurlResult result = runCurl({QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-T"), body,
                                           QStringLiteral("http://127.0.0.1:%1/api/upload?token=%2")
                                               .arg(service.port())
                                               .arg(*service.token())});
        QCOMPARE(result.status, 200);
        // value(0) gives a default entry for an empty list, so a missing upload shows up as a
        // failed comparison and not as a crash.
        const auto before = service.receivedFiles().value(0);
        // The upload's events must be drained before the update, otherwise the fourth event could
        // not be tied to it.
        QTRY_COMPARE(events.size(), 3); // start, uploaded, changed
        // Path and size are taken as given, without the existence check that addSharedFile makes.
        // The id, name and time of receipt must survive the move.
        service.updateReceivedFileLocation(before.id, QStringLiteral("/elsewhere/x.bin"), 77);
        const auto after = service.receivedFiles().value(0);
        QCOMPARE(after.id, before.id);
        QCOMPARE(after.name, before.name);
        QCOMPARE(after.receivedAtMicros, before.receivedAtMicros);
        QCOMPARE(after.path, QStringLiteral("/elsewhere/x.bin"));
        QCOMPARE(after.bytes, 77);
        QTRY_COMPARE(events.size(), 4);
        // The spy stores each signal's arguments as QVariants, so the event is unpacked first and
        // then tested for which alternative it holds.
        QVERIFY(std::holds_alternative<WebTransferSessionChanged>(events.last().at(0).value<WebTransferEvent>()));
    }

    void disposeClosesEventsAfterTheLastOne() {
        QTemporaryDir data;
        WebTransferSessionService service(loopbackOptions());
        QStringList seen;
        // Both handlers append to one list, so it records the order between the two signals, which
        // separate counters could not show.
        connect(&service, &WebTransferSessionService::eventEmitted, this, [&] { seen << QStringLiteral("event"); });
        connect(&service, &WebTransferSessionService::eventsClosed, this, [&] { seen << QStringLiteral("closed"); });
        QVERIFY(service.start(data.path()));
        // Disposing ends the running session too, which accounts for the second "event" in the
        // expected list; the first comes from start.
        service.dispose();
        QVERIFY(!service.sessionUrl());
        service.stop(); // after dispose: no more events
        QTRY_VERIFY(service.isEventsClosed());
        // The events are closed by now; the wait would reveal one that the later stop had queued
        // behind the closing signal.
        QTest::qWait(20);
        QCOMPARE(seen, (QStringList{QStringLiteral("event"), QStringLiteral("event"), QStringLiteral("closed")}));
    }
};

// Supplies a main with a core application and its event loop but no GUI, so the test needs no
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(WebTransferSessionTest)
#include "tst_session.moc"
