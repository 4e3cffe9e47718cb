/*
 * Tests the web transfer service's HTTP side by running it on the loopback address and talking to
 * it with curl or raw sockets. init() gives each test a data directory and a started service; a
 * test that needs other limits, a manual clock or its own id source calls startService() again,
 * which replaces that service. Requests are built from the current port and session code, so they
 * must be put together after the last start. Results are checked in three places: the HTTP answer,
 * the service's own lists and events, and the files left in the incoming folder.
 */
#include <QtTest>

#include <QDir>
#include <QTcpSocket>

#include "services/web_transfer/web_transfer_names.h"
#include "services/web_transfer/web_transfer_session_service.h"
#include "web_test_support.h"

namespace {

const QByteArray kJson = "application/json; charset=utf-8";
// Heading of the page shown for a missing, wrong or refused code; a test looks for it because the
// rest of the page is not compared.
const QByteArray kInvalidHeading = "会话无效或已结束";

// Hidden and system entries count too, so a partial file with a leading dot would also be noticed
// where a test expects an empty folder.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class WebTransferHttpTest final : public QObject {
    Q_OBJECT

private:
    // Outlives the service that stores files in it. It is kept when startService() replaces the
    // service, so files from before are still there.
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<WebTransferSessionService> m_service;
    // Tied to the current service, and holds its events from before start() on.
    std::unique_ptr<QSignalSpy> m_events;

    // The assignment destroys the previous service before the new one starts. The spy is attached
    // ahead of start(), so the change event that starting emits is always the first one recorded;
    // tests that count events include it.
    bool startService(WebTransferSessionOptions options = loopbackOptions()) {
        m_service = std::make_unique<WebTransferSessionService>(std::move(options));
        m_events = std::make_unique<QSignalSpy>(m_service.get(), &WebTransferSessionService::eventEmitted);
        return m_service->start(m_data->path());
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_service->port()); }
    QString code() const { return m_service->token().value_or(QString()); }
    // Empty when the service names no folder, so a test that stops the session takes the path
    // beforehand.
    QString incoming() const { return m_service->incomingDirectory().value_or(QString()); }
    // Adds the session code as the query, so the path passed in must not have a query of its own.
    QString api(const QString& path) const { return base() + path + QStringLiteral("?token=") + code(); }
    // The -T option streams the file as the request body but would make it a PUT, hence the
    // explicit POST. Further curl options go in front of the address.
    CurlResult upload(const QStringList& extra, const QString& bodyFile) {
        return runCurl(QStringList{QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-T"), bodyFile} + extra +
                       QStringList{api(QStringLiteral("/api/upload"))});
    }
    // Returns the path of a new file with these contents. The random suffix lets one test create
    // several, and they lie outside the incoming folder, so they do not disturb its count. The
    // file is closed on return, which puts the bytes on disk before curl reads them.
    QString bodyFile(const QByteArray& contents) {
        const QString path = m_data->filePath(QStringLiteral("body-%1").arg(QRandomGenerator::global()->generate()));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        return path;
    }
    // Empties the spy as well, so a second call gives just what came since the first.
    QList<WebTransferEvent> takeEvents() {
        QList<WebTransferEvent> events;
        for (const auto& args : *m_events) events << args.at(0).value<WebTransferEvent>();
        m_events->clear();
        return events;
    }

private slots:
    void init() {
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(startService());
    }
    void cleanup() {
        // The reverse of the order of creation: the spy watches the service, and the service works
        // in the directory, so the directory goes last.
        m_events.reset();
        m_service.reset();
        m_data.reset();
    }

    // One request per row with its exact answer. The rows also fix the order of the checks: below
    // /api/ the code is checked first, then path and method, so a caller without the code learns
    // nothing about which paths exist.
    void routes_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path"); // {code} and {lower} stand for the session code
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // exact body; "PAGE"/"INVALID" for the two pages
        QTest::addColumn<bool>("cors");

        const QByteArray invalidToken = R"({"ok":false,"error":"invalid_token"})";
        const QByteArray notAllowed = R"({"ok":false,"error":"method_not_allowed"})";
        const QByteArray notFound = R"({"ok":false,"error":"not_found"})";
        // A browser's preflight request carries no code, so OPTIONS succeeds without one and on an
        // unknown path too.
        QTest::newRow("options anywhere") << "OPTIONS" << "/whatever/x" << 200 << QByteArray() << true;
        QTest::newRow("root page") << "GET" << "/" << 404 << QByteArray("INVALID") << true;
        QTest::newRow("page without code") << "GET" << "/s/" << 404 << QByteArray("INVALID") << true;
        QTest::newRow("page with code") << "GET" << "/s/{code}" << 200 << QByteArray("PAGE") << true;
        QTest::newRow("page with wrong code") << "GET" << "/s/ZZZZZZZ" << 404 << QByteArray("INVALID") << true;
        // The code is compared with regard to case, so its lower-cased form is a wrong code.
        QTest::newRow("page with lower-cased code") << "GET" << "/s/{lower}" << 404 << QByteArray("INVALID") << true;
        // Outside the API a path or method that does not fit gets a plain text answer without the
        // cross-origin headers.
        QTest::newRow("post on page") << "POST" << "/s/{code}" << 404 << QByteArray("Not Found") << false;
        // A HEAD answer has no body to compare, so the marker selects a check of the content type
        // instead.
        QTest::newRow("head on page") << "HEAD" << "/s/{code}" << 404 << QByteArray("HEAD") << false;
        QTest::newRow("other path") << "GET" << "/index.html" << 404 << QByteArray("Not Found") << false;
        QTest::newRow("status without token") << "GET" << "/api/status" << 403 << invalidToken << true;
        QTest::newRow("status empty token") << "GET" << "/api/status?token=" << 403 << invalidToken << true;
        QTest::newRow("status wrong token") << "GET" << "/api/status?token=ABCDE" << 403 << invalidToken << true;
        QTest::newRow("status") << "GET" << "/api/status?token={code}" << 200
                                << QByteArray(R"({"ok":true,"phase":"authorized","sharedCount":0,"uploadedCount":0})")
                                << true;
        QTest::newRow("status post") << "POST" << "/api/status?token={code}" << 405 << notAllowed << true;
        // Paths must match exactly: one slash more and the request is an unknown path (404), not
        // the status route.
        QTest::newRow("status trailing slash") << "GET" << "/api/status/?token={code}" << 404 << notFound << true;
        QTest::newRow("join") << "POST" << "/api/join?token={code}" << 200
                              << QByteArray(R"({"ok":true,"phase":"authorized"})") << true;
        QTest::newRow("join get") << "GET" << "/api/join?token={code}" << 405 << notAllowed << true;
        QTest::newRow("files") << "GET" << "/api/files?token={code}" << 200
                               << QByteArray(R"({"ok":true,"files":[],"uploaded":[]})") << true;
        QTest::newRow("files post") << "POST" << "/api/files?token={code}" << 405 << notAllowed << true;
        QTest::newRow("upload get") << "GET" << "/api/upload?token={code}" << 405 << notAllowed << true;
        // Unlike the fixed routes, a wrong method on a download gives 404 and not 405.
        QTest::newRow("download post") << "POST" << "/api/download/abc?token={code}" << 404 << notFound << true;
        QTest::newRow("download unknown id") << "GET" << "/api/download/abc?token={code}" << 404
                                             << QByteArray(R"({"ok":false,"error":"file_not_found"})") << true;
        QTest::newRow("other api path") << "GET" << "/api/nothing?token={code}" << 404 << notFound << true;
        // Shows the order of the checks: the path is unknown as well, but the missing code is
        // answered first with 403.
        QTest::newRow("other api path without token") << "DELETE" << "/api/nothing" << 403 << invalidToken << true;
    }
    void routes() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cors);
        // In a code made of digits alone the lower-cased form is the right code, and the row would
        // rightly get 200.
        if (path.contains(QLatin1String("{lower}")) && code().toLower() == code()) QSKIP("this code has no letter");
        path.replace(QLatin1String("{code}"), code()).replace(QLatin1String("{lower}"), code().toLower());
        // With "-X HEAD" curl would still wait for the body that the length header announces; -I
        // makes it stop after the headers.
        const QStringList how = method == QLatin1String("HEAD") ? QStringList{QStringLiteral("-I")}
                                                                : QStringList{QStringLiteral("-X"), method};
        const CurlResult result = runCurl(how + QStringList{base() + path});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.status, status);
        QCOMPARE(result.hasHeader("Access-Control-Allow-Origin"), cors);
        if (cors) {
            QCOMPARE(result.header("Access-Control-Allow-Origin"), QByteArray("*"));
            QCOMPARE(result.header("Access-Control-Allow-Methods"), QByteArray("GET, POST, OPTIONS"));
            QCOMPARE(result.header("Access-Control-Allow-Headers"), QByteArray("Content-Type, X-Filename"));
        }
        // The first three branches handle the markers from the table; any other text is the exact
        // body.
        if (body == "PAGE") {
            QCOMPARE(result.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
            // The code has to be filled in at two places, the visible badge and the script that
            // makes the requests.
            QVERIFY(result.body.contains("<span class=\"badge\" id=\"code\">" + code().toUtf8() + "</span>"));
            QVERIFY(result.body.contains("const CODE = \"" + code().toUtf8() + "\";"));
            QVERIFY(result.body.contains("lang=\"zh-CN\""));
            QVERIFY(result.body.contains("<title>Parlio 网页传输</title>"));
            // The join route exists, but the page itself makes no use of it.
            QVERIFY(!result.body.contains("/api/join"));
        } else if (body == "HEAD") {
            QCOMPARE(result.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        } else if (body == "INVALID") {
            QCOMPARE(result.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
            QVERIFY(result.body.contains(kInvalidHeading));
            QVERIFY(result.body.contains("请在 Parlio 客户端重新创建网页传输会话。"));
            // The refusal page must not give away the code of the running session.
            QVERIFY(!result.body.contains(code().toUtf8()));
        } else {
            QCOMPARE(result.body, body);
            if (body.startsWith('{')) QCOMPARE(result.header("Content-Type"), kJson);
        }
    }

    void uploadWithoutFileName() {
        const CurlResult result = upload({}, bodyFile("hello"));
        QCOMPARE(result.status, 200);
        const auto received = m_service->receivedFiles();
        QCOMPARE(received.size(), 1);
        const WebTransferReceivedFile file = received.first();
        QCOMPARE(file.name, QStringLiteral("upload.bin"));
        QCOMPARE(file.bytes, 5);
        // The id in front keeps two uploads of the same name apart.
        QCOMPARE(file.path, QDir(incoming()).filePath(file.id + QStringLiteral("_upload.bin")));
        QCOMPARE(result.body, QByteArray(R"({"ok":true,"id":")" + file.id.toUtf8() + R"(","name":"upload.bin","bytes":5})"));
        QFile stored(file.path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray("hello"));
        // The upload event comes first, then the change, both after the request was answered.
        QTRY_COMPARE(m_events->size(), 3);
        const auto events = takeEvents();
        QVERIFY(std::holds_alternative<WebTransferSessionChanged>(events.at(0))); // from start
        QCOMPARE(std::get<WebTransferFileUploaded>(events.at(1)).file, file);
        QVERIFY(std::holds_alternative<WebTransferSessionChanged>(events.at(2)));
        // The session still reports the same phase after an upload; just the count has moved.
        const CurlResult status = runCurl({api(QStringLiteral("/api/status"))});
        QCOMPARE(status.body, QByteArray(R"({"ok":true,"phase":"authorized","sharedCount":0,"uploadedCount":1})"));
    }

    // The header column holds the percent-encoded name as a browser sends it, the other the name
    // under which the file must be kept.
    void uploadNames_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("stored");
        QTest::newRow("separators") << QByteArray("a%2Fb%3Ac.txt") << QStringLiteral("a_b_c.txt");
        // Decoded this is "..\..\win.ini". With its separators replaced it is one plain file name,
        // so the dots inside it lead nowhere.
        QTest::newRow("backslash") << QByteArray("..%5C..%5Cwin.ini") << QStringLiteral(".._.._win.ini");
        QTest::newRow("chinese") << QByteArray("%E6%8A%A5%E5%91%8A%201.pdf") << QStringLiteral("报告 1.pdf");
        // Percent decoding alone applies; the form rule that turns a plus into a blank does not.
        QTest::newRow("plus stays") << QByteArray("x+y.txt") << QStringLiteral("x+y.txt");
        QTest::newRow("trimmed") << QByteArray("%20%20note.txt%09") << QStringLiteral("note.txt");
        QTest::newRow("blank") << QByteArray("%20%20") << QStringLiteral("upload.bin");
        // Decoded this is a single dot, which names the folder itself and so cannot be a file
        // name; the default name takes its place.
        QTest::newRow("dot") << QByteArray("%2E") << QStringLiteral("upload.bin");
        QTest::newRow("dot dot") << QByteArray("..") << QStringLiteral("upload.bin");
        QTest::newRow("control character") << QByteArray("a%0Ab%7F.txt") << QStringLiteral("a_b_.txt");
        // The escapes are U+0085 and U+009B, control characters above the ASCII range that a check
        // for bytes below 0x20 would miss.
        QTest::newRow("c1 controls") << QByteArray("a%C2%85b%C2%9B.txt") << QStringLiteral("a_b_.txt");
        // Right-to-left override: "invoice<U+202E>fdp.exe" would show as "invoiceexe.pdf".
        QTest::newRow("bidi override") << QByteArray("invoice%E2%80%AEfdp.exe") << QStringLiteral("invoice_fdp.exe");
        // The four characters are U+2066, U+2069, U+200F and U+061C; each becomes one underscore.
        QTest::newRow("bidi isolates and marks")
            << QByteArray("a%E2%81%A6b%E2%81%A9c%E2%80%8Fd%D8%9Ce.txt") << QStringLiteral("a_b_c_d_e.txt");
        // The limit is 200 bytes with the extension kept: 196 letters and the four characters of
        // ".txt".
        QTest::newRow("too long") << QByteArray(QByteArray(300, 'n') + ".txt")
                                  << QString(QString(196, QLatin1Char('n')) + QStringLiteral(".txt"));
        // The limit counts UTF-8 bytes, not characters. Each of these takes three, so 66 of them
        // make 198 bytes and a 67th would make 201; the cut falls between characters and never
        // inside one.
        QTest::newRow("too long chinese") << QByteArray(QByteArray().append(QByteArray("%E6%8A%A5").repeated(100)))
                                          << QString(QStringLiteral("报").repeated(66));
    }
    void uploadNames() {
        QFETCH(QByteArray, header);
        QFETCH(QString, stored);
        const CurlResult result =
            upload({QStringLiteral("-H"), QStringLiteral("X-Filename: ") + QString::fromLatin1(header)}, bodyFile("abc"));
        QCOMPARE(result.status, 200);
        QCOMPARE(m_service->receivedFiles().size(), 1);
        const auto file = m_service->receivedFiles().first();
        QCOMPARE(file.name, stored);
        // Together with the next check this shows that the file lies directly in the incoming
        // folder and that nothing else was left beside it.
        QCOMPARE(QFileInfo(file.path).absolutePath(), incoming());
        QCOMPARE(entriesOf(incoming()), QStringList{file.id + QLatin1Char('_') + stored});
        const CurlResult files = runCurl({api(QStringLiteral("/api/files"))});
        // The browser is given the cleaned name, the same one that is on disk, and not the name it
        // sent.
        QVERIFY(files.body.contains(R"("uploaded":[{"id":")" + file.id.toUtf8() + R"(","name":")" +
                                    stored.toUtf8() + R"(","bytes":3}])"));
    }

    // Names that cannot be decoded. They are refused as a whole and not repaired, in contrast to
    // the unwanted characters in uploadNames.
    void uploadWithInvalidEncoding_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("not hex") << QByteArray("a%ZZ.txt");
        QTest::newRow("cut escape") << QByteArray("a.txt%4");
        // The first two bytes announce a three-byte character, but a dot follows where the third
        // should be.
        QTest::newRow("broken utf-8") << QByteArray("%E6%8A.txt");
        QTest::newRow("lone continuation byte") << QByteArray("%80");
    }
    void uploadWithInvalidEncoding() {
        QFETCH(QByteArray, header);
        const CurlResult result =
            upload({QStringLiteral("-H"), QStringLiteral("X-Filename: ") + QString::fromLatin1(header)}, bodyFile("abc"));
        // This failure gives the plain text answer without cross-origin headers, unlike the JSON
        // error for an upload that could not be stored.
        QCOMPARE(result.status, 500);
        QCOMPARE(result.body, QByteArray("Internal Server Error"));
        QVERIFY(!result.hasHeader("Access-Control-Allow-Origin"));
        QVERIFY(entriesOf(incoming()).isEmpty());
        QVERIFY(m_service->receivedFiles().isEmpty());
        // Events can come after the answer, so a late one gets time to show up before the count.
        QTest::qWait(20);
        QCOMPARE(takeEvents().size(), 1); // only the start
    }

    void uploadsNeverShareAFile() {
        // A fixed clock: every id comes from the strictly increasing source alone.
        ManualClock clock;
        IdSource ids(clock);
        auto options = loopbackOptions();
        options.clock = &clock;
        options.ids = &ids;
        QVERIFY(startService(options));
        // A leftover of an earlier run under the next id must not be overwritten.
        const QString nextId = WebTransferNames::toBase36(clock.wallMicros());
        // With the clock standing still, the first id is the clock's microseconds in base 36, so
        // this is exactly the path the first upload will want.
        const QString leftover = QDir(incoming()).filePath(nextId + QStringLiteral("_same.txt"));
        QFile old(leftover);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        const QStringList name = {QStringLiteral("-H"), QStringLiteral("X-Filename: same.txt")};
        const CurlResult clash = upload(name, bodyFile("new"));
        // The upload must fail and not pick the existing file: the old contents are checked right
        // after.
        QCOMPARE(clash.status, 500);
        QCOMPARE(clash.body, QByteArray(R"({"ok":false,"error":"upload_failed"})"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        // The id that clashed is used up. The source hands out a larger one for each upload
        // although the time has not moved, so both uploads of the same name succeed.
        QVERIFY(upload(name, bodyFile("one")).status == 200);
        QVERIFY(upload(name, bodyFile("two")).status == 200);
        const auto received = m_service->receivedFiles();
        QCOMPARE(received.size(), 2);
        QVERIFY(received.at(0).id != received.at(1).id);
        QVERIFY(received.at(0).path != received.at(1).path);
        // The leftover and the two new uploads; the failed one left no file of its own.
        QCOMPARE(entriesOf(incoming()).size(), 3);
    }

    // With a length the lack of space can be seen before the body arrives; a chunked body has no
    // announced size, so it has to be noticed in another way. Both must end the same.
    void uploadBelowFreeSpaceReserve_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("length given") << false;
        QTest::newRow("chunked body") << true;
    }
    void uploadBelowFreeSpaceReserve() {
        QFETCH(bool, chunked);
        auto options = loopbackOptions();
        // About 4.6 * 10^18 bytes, more than a disk has free, so the reserve is always broken.
        // Half the maximum leaves room to add a body's size without overflow.
        options.freeSpaceReserveBytes = std::numeric_limits<qint64>::max() / 2;
        QVERIFY(startService(options));
        QStringList extra;
        // This header makes curl send the body in chunks and leave out Content-Length.
        if (chunked) extra << QStringLiteral("-H") << QStringLiteral("Transfer-Encoding: chunked");
        const CurlResult result = upload(extra, bodyFile(QByteArray(100000, 'x')));
        QCOMPARE(result.status, 500);
        QCOMPARE(result.body, QByteArray(R"({"ok":false,"error":"upload_failed"})"));
        QVERIFY(entriesOf(incoming()).isEmpty());
        QVERIFY(m_service->receivedFiles().isEmpty());
    }

    // The header carries the name twice: a plain ASCII form for old clients, with an underscore
    // for what does not fit, and the full name as percent-encoded UTF-8.
    void contentDisposition_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("chinese") << QStringLiteral("报告 1.pdf")
                                 << QByteArray("attachment; filename=\"__ 1.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A%201.pdf");
        // A quote or backslash would end or escape the quoted form, so they become an apostrophe
        // and an underscore there. The encoded form keeps the true characters as %22 and %5C. The
        // outer blanks are gone from both.
        QTest::newRow("quote and backslash") << QStringLiteral(" a\"b\\c.txt ")
                                             << QByteArray("attachment; filename=\"a'b_c.txt\"; filename*=UTF-8''a%22b%5Cc.txt");
        // One visible character, but two UTF-16 units in a QString, hence two underscores; in
        // UTF-8 it takes four bytes.
        QTest::newRow("beyond the basic plane") << QStringLiteral("😀.png")
                                                << QByteArray("attachment; filename=\"__.png\"; filename*=UTF-8''%F0%9F%98%80.png");
        QTest::newRow("blank") << QStringLiteral("  ")
                               << QByteArray("attachment; filename=\"download.bin\"; filename*=UTF-8''download.bin");
        // The encoded form leaves the same marks alone as JavaScript's encodeURIComponent.
        QTest::newRow("kept marks") << QStringLiteral("a-_.!~*'()b")
                                    << QByteArray("attachment; filename=\"a-_.!~*'()b\"; filename*=UTF-8''a-_.!~*'()b");
    }
    void contentDisposition() {
        QFETCH(QString, name);
        QFETCH(QByteArray, header);
        const QString path = bodyFile("shared bytes");
        // 12 is the length of "shared bytes", which the Content-Length check below expects again.
        m_service->addSharedFile(path, name, 12);
        QCOMPARE(m_service->sharedFiles().size(), 1);
        const QString id = m_service->sharedFiles().first().id;
        const CurlResult result = runCurl({api(QStringLiteral("/api/download/") + id)});
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body, QByteArray("shared bytes"));
        QCOMPARE(result.header("Content-Disposition"), header);
        QCOMPARE(result.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(result.header("Content-Length"), QByteArray("12"));
        QCOMPARE(result.header("Access-Control-Allow-Origin"), QByteArray("*"));
    }

    void downloadOfDeletedFile() {
        const QString path = bodyFile("soon gone");
        m_service->addSharedFile(path, QStringLiteral("gone.txt"), 9);
        const QString id = m_service->sharedFiles().first().id;
        QVERIFY(QFile::remove(path));
        const CurlResult result = runCurl({api(QStringLiteral("/api/download/") + id)});
        QCOMPARE(result.status, 404);
        QCOMPARE(result.body, QByteArray(R"({"ok":false,"error":"file_not_found"})"));
        // A vanished file stays in the list with its name and size; its absence shows when
        // somebody asks for the download.
        const CurlResult files = runCurl({api(QStringLiteral("/api/files"))});
        QCOMPARE(files.body, QByteArray(R"({"ok":true,"files":[{"id":")" + id.toUtf8() +
                                        R"(","name":"gone.txt","bytes":9}],"uploaded":[]})"));
    }

    void largeUploadAndDownloadStream() {
        constexpr qint64 kBytes = 200LL * 1024 * 1024;
        const QString source = m_data->filePath(QStringLiteral("big.bin"));
        const QByteArray hash = writePatternFile(source, kBytes);
        QVERIFY(!hash.isEmpty());
        // The resident size is read before the peak is reset, so the difference at the end covers
        // the growth during the transfers alone. The service runs in this process, which is why
        // its own memory figures tell.
        const qint64 rssBefore = procStatusKiB("VmRSS");
        QVERIFY(resetPeakRss());

        const CurlResult up = upload({QStringLiteral("-H"), QStringLiteral("X-Filename: big.bin")}, source);
        QCOMPARE(up.status, 200);
        QCOMPARE(m_service->receivedFiles().size(), 1);
        const auto stored = m_service->receivedFiles().first();
        QCOMPARE(stored.bytes, kBytes);
        // This hash is computed before the peak is read, so the memory it needs counts towards the
        // limit as well.
        QCOMPARE(fileSha256(stored.path), hash);

        m_service->addSharedFile(stored.path, QStringLiteral("big.bin"), stored.bytes);
        const QString copy = m_data->filePath(QStringLiteral("copy.bin"));
        const CurlResult down =
            runCurl({api(QStringLiteral("/api/download/") + m_service->sharedFiles().first().id)}, copy);
        QCOMPARE(down.status, 200);
        // Read before the copy is hashed, to keep that work out of the measurement.
        const qint64 peak = procStatusKiB("VmHWM");
        QCOMPARE(QFileInfo(copy).size(), kBytes);
        QCOMPARE(fileSha256(copy), hash);
        // Far below the 200 MiB that moved each way: nothing held a whole file.
        qInfo("resident before %lld KiB, peak during the transfers %lld KiB", rssBefore, peak);
        // The figures are in KiB, so 48 * 1024 allows 48 MiB of growth, less than a quarter of the
        // file.
        QVERIFY2(peak - rssBefore < 48 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(peak - rssBefore)));
    }

    void cutUploadLeavesNothing_data() {
        QTest::addColumn<bool>("stopSession"); // else the browser goes away
        QTest::newRow("session stopped") << true;
        QTest::newRow("client gone") << false;
    }
    void cutUploadLeavesNothing() {
        QFETCH(bool, stopSession);
        const QString source = m_data->filePath(QStringLiteral("slow.bin"));
        // 4 MiB at 64 KiB a second take about a minute, so the upload is certain to be under way
        // when it is cut.
        writePatternFile(source, 4LL * 1024 * 1024);
        QProcess curl;
        // Started directly and not through upload(), because the test has to act while the
        // transfer is running. The -w option prints the status code, and the answer's body is
        // thrown away.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--limit-rate"),
                    QStringLiteral("64K"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                    QStringLiteral("%{http_code}"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-T"), source,
                    QStringLiteral("-H"), QStringLiteral("X-Filename: slow.bin"), api(QStringLiteral("/api/upload"))});
        QVERIFY(curl.waitForStarted());
        // Taken while the session runs, as the folder has to be looked at after stop() too.
        const QString folder = incoming();
        // Wait until part of the body is on disk.
        QTRY_VERIFY_WITH_TIMEOUT(entriesOf(folder).size() == 1 &&
                                     QFileInfo(QDir(folder).filePath(entriesOf(folder).first())).size() > 0,
                                 20000);
        // Set up before the cut, so that curl's end cannot slip by unseen.
        QSignalSpy finished(&curl, &QProcess::finished);
        if (stopSession) {
            m_service->stop();
            // Checked without waiting: stop() itself must have removed the partial file by the
            // time it returns.
            QVERIFY(entriesOf(folder).isEmpty()); // deleted while stopping
            QVERIFY(finished.wait(20000));
            QVERIFY(curl.readAllStandardOutput().trimmed() != "200");
        } else {
            curl.kill();
            QVERIFY(finished.wait(20000));
            // Here the service learns of the lost connection through the event loop, so the
            // removal may take a moment.
            QTRY_VERIFY(entriesOf(folder).isEmpty());
        }
        QVERIFY(m_service->receivedFiles().isEmpty());
        QTest::qWait(20);
        // The start's event, and perhaps a change from stopping, are fine; an upload must not be
        // announced.
        for (const auto& event : takeEvents()) QVERIFY(!std::holds_alternative<WebTransferFileUploaded>(event));
    }

    void slowReaderGetsTheWholeDownload() {
        // Read slower than the server writes, so the socket fills and drains again and again.
        constexpr qint64 kBytes = 6LL * 1024 * 1024;
        const QString source = m_data->filePath(QStringLiteral("slow-offer.bin"));
        const QByteArray hash = writePatternFile(source, kBytes);
        m_service->addSharedFile(source, QStringLiteral("slow-offer.bin"), kBytes);
        const QString copy = m_data->filePath(QStringLiteral("slow-copy.bin"));
        // 6 MiB at 3 MiB a second take about two seconds, well inside the 30 seconds allowed.
        const CurlResult down = runCurl({QStringLiteral("--limit-rate"), QStringLiteral("3M"),
                                         api(QStringLiteral("/api/download/") + m_service->sharedFiles().first().id)},
                                        copy, 30000);
        QCOMPARE(down.status, 200);
        QCOMPARE(QFileInfo(copy).size(), kBytes);
        QCOMPARE(fileSha256(copy), hash);
    }

    void stopCutsARunningDownload() {
        // Larger than what the socket buffers take, so the server is still sending when stopped.
        constexpr qint64 kBytes = 48LL * 1024 * 1024;
        const QString source = m_data->filePath(QStringLiteral("offer.bin"));
        writePatternFile(source, kBytes);
        m_service->addSharedFile(source, QStringLiteral("offer.bin"), kBytes);
        const QString target = m_data->filePath(QStringLiteral("partial.bin"));
        QProcess curl;
        // At 1 MiB a second the whole file would take about 48 seconds, which leaves ample time to
        // stop in the middle.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                            QStringLiteral("--limit-rate"), QStringLiteral("1M"), QStringLiteral("-o"), target,
                                            api(QStringLiteral("/api/download/") + m_service->sharedFiles().first().id)});
        QVERIFY(curl.waitForStarted());
        // Stopping before the first bytes arrive would test a refused request and not a cut
        // download.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 0, 20000);
        QSignalSpy finished(&curl, &QProcess::finished);
        m_service->stop();
        QVERIFY(finished.wait(20000));
        // Content-Length promised the full size, so curl can tell the cut from a normal end.
        QCOMPARE(curl.exitCode(), 18); // curl: transfer closed with bytes outstanding
        QVERIFY(QFileInfo(target).size() < kBytes);
        QVERIFY(QFileInfo::exists(source)); // the offered file is the user's: it stays
    }

    // Wrong codes are counted across the API and the page alike. With a limit of three, two wrong
    // requests leave the right code working, the third closes the door, and a minute later it
    // opens again. The manual clock makes that minute pass at once.
    void guessingTheCodeIsLimited() {
        ManualClock clock;
        auto options = loopbackOptions();
        options.clock = &clock;
        options.guessLimits = {3, 60'000, 60'000};
        QVERIFY(startService(options));
        const QString wrong = base() + QStringLiteral("/api/status?token=WRONG1");
        QCOMPARE(runCurl({wrong}).status, 403);
        QCOMPARE(runCurl({base() + QStringLiteral("/s/WRONG2")}).status, 404);
        // The right code in between does not reset the count: the next wrong request is the third
        // and sets the limit off.
        QCOMPARE(runCurl({api(QStringLiteral("/api/status"))}).status, 200); // not yet limited
        QCOMPARE(runCurl({wrong}).status, 403);
        // Limited: the right code gets the same answers as a wrong one.
        const CurlResult refused = runCurl({api(QStringLiteral("/api/status"))});
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.body, QByteArray(R"({"ok":false,"error":"invalid_token"})"));
        // The page has to refuse as well, or it would tell a guesser which code is right while the
        // API is closed.
        const CurlResult page = runCurl({base() + QStringLiteral("/s/") + code()});
        QCOMPARE(page.status, 404);
        QVERIFY(page.body.contains(kInvalidHeading));
        clock.advanceMillis(60'000);
        QCOMPARE(runCurl({api(QStringLiteral("/api/status"))}).status, 200);
    }

    // In each row one limit is two and the other far out of reach of three connections, so it is
    // clear which one took effect.
    void connectionsAreCapped_data() {
        QTest::addColumn<unsigned>("overall");
        QTest::addColumn<unsigned>("perAddress");
        QTest::newRow("per address: closed at once") << 64u << 2u;
        QTest::newRow("overall: waits for a free place") << 2u << 16u;
    }
    void connectionsAreCapped() {
        QFETCH(unsigned, overall);
        QFETCH(unsigned, perAddress);
        auto options = loopbackOptions();
        options.limits.connectionLimit = overall;
        options.limits.perAddressLimit = perAddress;
        QVERIFY(startService(options));
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 3; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, m_service->port());
            // The system completes the connection even when the service does not take it in, so
            // this succeeds for the third socket as well.
            QVERIFY(sockets.back()->waitForConnected(5000));
            QTest::qWait(20); // accepted in order
        }
        // An unknown path needs no code, and its 404 is proof enough that the connection was
        // served.
        const QByteArray request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
        QTcpSocket& third = *sockets.at(2);
        // Tells the two rows apart: over the address limit the third connection is closed, over
        // the overall limit it is left waiting.
        if (perAddress == 2) {
            QTRY_COMPARE(third.state(), QAbstractSocket::UnconnectedState);
        } else {
            third.write(request);
            QTest::qWait(200);
            QCOMPARE(third.bytesAvailable(), 0); // not taken in while two are open
            // Frees a place. The third socket's request, sent before, must now be answered without
            // being sent again.
            sockets.at(1)->abort();
            QTRY_VERIFY(third.bytesAvailable() > 0);
            QVERIFY(third.readAll().startsWith("HTTP/1.1 404"));
        }
        // The ones let in are served.
        sockets.at(0)->write(request);
        QTRY_VERIFY(sockets.at(0)->bytesAvailable() > 0);
        QVERIFY(sockets.at(0)->readAll().startsWith("HTTP/1.1 404"));
    }

    // Connections that trickle their request heads cannot keep a browser out: each address gets a
    // few places, and a head not complete within its deadline is cut, however it trickles.
    void slowHeadsDoNotKeepABrowserOut_data() {
        // The rows open 80, 40 and 72 connections, spread differently, to press on both the
        // overall number and the number per address.
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("perAddress");
        QTest::newRow("5 addresses x 16") << 5 << 16;
        QTest::newRow("1 address x 40") << 1 << 40;
        QTest::newRow("12 addresses x 6") << 12 << 6;
    }
    void slowHeadsDoNotKeepABrowserOut() {
        QFETCH(int, addresses);
        QFETCH(int, perAddress);
        auto options = loopbackOptions();
        // Longer than the 100 ms between two trickled lines, so a pause between lines cannot be
        // what ends a connection.
        options.limits.headDeadline = std::chrono::milliseconds(1500);
        QVERIFY(startService(options));
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < perAddress; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + a)), 0);
                socket->connectToHost(QHostAddress::LocalHost, m_service->port());
                // The head's first line goes out once connected; the server keeps running meanwhile.
                QTcpSocket* raw = socket.get();
                // Written from the signal and not after a blocking wait, which would hold up the
                // event loop once per socket.
                connect(raw, &QTcpSocket::connected, this, [raw] { raw->write("GET /api/status HTTP/1.1\r\n"); });
                slow.push_back(std::move(socket));
            }
        }
        // Goes on once no attempt is pending; a socket may by then be connected or already turned
        // away.
        QTRY_VERIFY(std::none_of(slow.cbegin(), slow.cend(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::ConnectingState ||
                   socket->state() == QAbstractSocket::HostLookupState;
        }));
        // Each line is a valid header, but the blank line that ends a head never comes. Since data
        // keeps arriving, what cuts these connections has to be a limit on the head as a whole.
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            for (auto& socket : slow) {
                if (socket->state() == QAbstractSocket::ConnectedState) socket->write("X-Slow: 1\r\n");
            }
        });
        trickle.start(100);
        // Sent while the slow connections are still trickling; it has to be answered within 20
        // seconds.
        const CurlResult fresh = runCurl({api(QStringLiteral("/api/status"))}, {}, 20000);
        QCOMPARE(fresh.status, 200);
        // Every trickling head is cut once its deadline has passed.
        const auto open = [&] {
            return std::count_if(slow.cbegin(), slow.cend(), [](const auto& socket) {
                return socket->state() != QAbstractSocket::UnconnectedState;
            });
        };
        // The timer goes on firing during this wait, so the connections end although they never
        // fall silent.
        QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 15000);
        for (const auto& socket : slow) {
            QVERIFY(!socket->readAll().startsWith("HTTP/1.1 200")); // none was served
        }
    }

    // An upload body slower than the floor over a window is cut, and leaves nothing behind; one
    // above it under the same floor is stored whole.
    void tricklingBodiesAreCut() {
        // The floor is 1024 bytes in each second. The slow body brings 20 bytes every 100 ms,
        // about 200 a second, and falls short of it.
        auto options = loopbackOptions();
        options.limits.bodyFloorBytes = 1024;
        options.limits.bodyFloorWindow = std::chrono::milliseconds(1000);
        QVERIFY(startService(options));
        const QString fast = bodyFile(QByteArray(512 * 1024, 'f'));
        // Stored under the same floor, so the limit does not hit an ordinary upload; its file is
        // also the one that must remain at the end.
        QCOMPARE(upload({QStringLiteral("-H"), QStringLiteral("X-Filename: fast.bin")}, fast).status, 200);
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(slow.waitForConnected(5000));
        // A complete head, so the head deadline is met and the body rule is what applies. At 200
        // bytes a second the announced 100000 would take over eight minutes.
        slow.write("POST /api/upload?token=" + code().toLatin1() +
                   " HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\nX-Filename: slow.bin\r\n\r\n");
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            if (slow.state() == QAbstractSocket::ConnectedState) slow.write(QByteArray(20, 's')); // 200 bytes/s
        });
        trickle.start(100);
        // The finished fast.bin and the partial file of the slow upload. Without this wait the
        // test could pass on an upload that never started.
        QTRY_VERIFY_WITH_TIMEOUT(entriesOf(incoming()).size() == 2, 5000); // the slow upload began
        QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(m_service->receivedFiles().size(), 1);
        QCOMPARE(m_service->receivedFiles().first().name, QStringLiteral("fast.bin"));
        // The partial file may be removed shortly after the connection closes, so this one waits
        // too.
        QTRY_COMPARE(entriesOf(incoming()).size(), 1);
    }

    void idleConnectionsTimeOut() {
        auto options = loopbackOptions();
        options.limits.idleTimeoutSeconds = 1; // the shortest the server knows
        QVERIFY(startService(options));
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(idle.waitForConnected(5000));
        // The blank line that would end the head is missing, so the server has nothing to answer
        // yet.
        idle.write("GET /x HTTP/1.1\r\nHost: a\r\n"); // an unfinished request, then silence
        // Ten seconds leave room for a timeout of one second that is not checked to the
        // millisecond.
        QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QAbstractSocket::UnconnectedState, 10000);
    }
};

QTEST_GUILESS_MAIN(WebTransferHttpTest)
#include "tst_http.moc"
