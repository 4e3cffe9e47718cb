/*
 * Checks the web transfer page end to end with a real Chromium on one network namespace host and
 * the session service on another. The test starts the serve role on host 1, reads the session's
 * address from its output, and passes that address, the code and two files to a Node script on
 * host 2. The script uploads and downloads through the page and reports one JSON result, which is
 * compared with the hashes of the source files. The role's output and its incoming folder then
 * show that both uploads arrived whole. Without root, Chromium, Node or npm the test is skipped.
 */
#include <QtTest>

#include <QDir>
#include <QStandardPaths>

#include "services/web_transfer/web_transfer_session_service.h"
#include "support/lan_sandbox.h"
#include "utils/json_file.h"
#include "web_test_support.h"

// Runs a session on this namespace host, offering one file: prints "url ..." once it runs and
// "uploaded NAME BYTES" for every stored upload.
PARLIO_TEST_ROLE(serve, args) {
    WebTransferSessionService service; // the real interface list and port of a namespace host
    QTextStream out(stdout);
    QObject::connect(&service, &WebTransferSessionService::eventEmitted, [&](const WebTransferEvent& event) {
        if (const auto* uploaded = std::get_if<WebTransferFileUploaded>(&event)) {
            // The path goes last because it may contain blanks. Qt::endl also flushes, without
            // which the line could sit in the buffer while the parent waits on the pipe.
            out << "uploaded " << uploaded->file.bytes << ' ' << uploaded->file.path << Qt::endl;
        }
    });
    if (!service.start(args.value(0))) {
        out << "start failed" << Qt::endl;
        return 3;
    }
    service.addSharedFile(args.value(1), args.value(2), QFileInfo(args.value(1)).size());
    // Dereferencing the address relies on start() having succeeded above. The line is printed
    // after the file is offered, so a browser that follows it finds the file listed.
    out << "url " << *service.sessionUrl() << Qt::endl;
    // Ends the role after three minutes even if the test that started it is gone.
    QTimer::singleShot(180000, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

class WebTransferBrowserTest final : public QObject {
    Q_OBJECT

private slots:
    void browserUploadsAndDownloadsAcrossTheLan() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        if (!QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable()) QSKIP("needs Debian's chromium");
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
        if (node.isEmpty() || npm.isEmpty()) QSKIP("needs node and npm");
        const QString script = QStringLiteral(PARLIO_TESTS_DIR "/browser/transfer_page.mjs");
        QVERIFY(QFileInfo::exists(script));
        const QString browserDir = QFileInfo(script).absolutePath();
        // The install happens once: the package lands beside the script, and later runs find it
        // there. A failed install skips the test, since a machine without network says nothing
        // about the page.
        if (!QFileInfo::exists(browserDir + QStringLiteral("/node_modules/playwright-core"))) {
            QProcess install;
            install.start(npm, {QStringLiteral("ci"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                                QStringLiteral("--prefix"), browserDir});
            if (!install.waitForFinished(300000) || install.exitCode() != 0) QSKIP("playwright-core could not be installed");
        }

        QTemporaryDir work;
        const QString data = work.filePath(QStringLiteral("appdata"));
        const QString shared = work.filePath(QStringLiteral("offer.pdf"));
        const QByteArray sharedHash = writePatternFile(shared, 300 * 1024, 11);
        QDir(work.path()).mkpath(QStringLiteral("pick"));
        // The blank and the Chinese characters make the name pass through the header encoding, the
        // page's list and the file system.
        const QString first = work.filePath(QStringLiteral("pick/第一个 文件.txt"));
        const QString second = work.filePath(QStringLiteral("pick/second.bin"));
        const QByteArray firstHash = writePatternFile(first, 1000, 1);
        // Five bytes over 3 MiB, so the size is no round multiple of a block, while the page still
        // shows it as 3.0 MB.
        const QByteArray secondHash = writePatternFile(second, 3 * 1024 * 1024 + 5, 2);
        const QString sharedName = QStringLiteral("报告 1.pdf");

        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QProcess* server = lan.startRole(1, QStringLiteral("serve"), {data, shared, sharedName});
        QByteArray serverOutput;
        // Reading drains the pipe, so every poll appends to what came before; the comma expression
        // then tests the whole text for a complete line.
        QTRY_VERIFY_WITH_TIMEOUT((serverOutput += server->readAllStandardOutput(), serverOutput.contains('\n')), 20000);
        QVERIFY2(serverOutput.startsWith("url "), serverOutput.constData());
        // Skips the four characters of "url ".
        const QString url = QString::fromUtf8(serverOutput.split('\n').first().mid(4));
        // The session names the host's own LAN address.
        QVERIFY2(url.startsWith(QStringLiteral("http://%1:").arg(lan.address(1).toString())), qPrintable(url));
        // The code is the last segment of the page's path.
        const QString code = url.section(QLatin1Char('/'), -1);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Whatever Node and the browser write below HOME lands in the temporary directory and goes
        // away with it.
        environment.insert(QStringLiteral("HOME"), work.path());
        QProcess* browser = lan.start(2, node, {script, url, code, work.path(), sharedName, first, second}, environment);
        QSignalSpy finished(browser, &QProcess::finished);
        QVERIFY(finished.wait(180000));
        const QByteArray browserOutput = browser->readAllStandardOutput();
        // The script may print other lines first, so the last marker counts; 7 is the length of
        // "RESULT ".
        const QByteArray resultLine = browserOutput.mid(browserOutput.lastIndexOf("RESULT ") + 7).trimmed();
        const auto result = parseJson(resultLine);
        QVERIFY2(result && result->value("ok", false),
                 qPrintable(QString::fromUtf8(browserOutput + browser->readAllStandardError())));

        QCOMPARE(QString::fromStdString(result->value("code", "")), code);
        QVERIFY(result->value("panelVisible", false));
        QCOMPARE(QString::fromStdString(result->value("statusAfterPolls", "")), QStringLiteral("上传完成"));
        const QString uploadedItems = QString::fromStdString(dumpJson((*result)["uploadedItems"]));
        // 1000 bytes are 0.98 of 1024, which rounds to 1.0 KB.
        QVERIFY2(uploadedItems.contains(QStringLiteral("第一个 文件.txt(1.0 KB)")), qPrintable(uploadedItems));
        QVERIFY2(uploadedItems.contains(QStringLiteral("second.bin(3.0 MB)")), qPrintable(uploadedItems));
        QCOMPARE(QString::fromStdString(result->value("suggestedFilename", "")), sharedName);
        QCOMPARE(QByteArray::fromStdString(result->value("downloadSha256", "")), sharedHash.toHex());

        // Both uploads were stored whole, under their cleaned names.
        QTRY_VERIFY_WITH_TIMEOUT((serverOutput += server->readAllStandardOutput(), serverOutput.count("uploaded ") == 2),
                                 10000);
        const QDir incoming(data + QStringLiteral("/.web_transfer/incoming"));
        const QStringList stored = incoming.entryList(QDir::Files, QDir::Name);
        QCOMPARE(stored.size(), 2);
        for (const QString& name : stored) {
            // Stored names are an id, an underscore and the cleaned name. The listing's order says
            // nothing about which upload is which, so the suffix picks the hash to compare.
            if (name.endsWith(QStringLiteral("_second.bin"))) {
                QCOMPARE(fileSha256(incoming.filePath(name)), secondHash);
            } else {
                QVERIFY2(name.endsWith(QStringLiteral("_第一个 文件.txt")), qPrintable(name));
                QCOMPARE(fileSha256(incoming.filePath(name)), firstHash);
            }
        }
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(WebTransferBrowserTest)
#include "tst_browser.moc"
