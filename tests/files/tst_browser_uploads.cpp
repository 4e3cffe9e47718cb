/*
 * Runs a browser upload from end to end between two hosts of a network sandbox. The session role
 * runs the app state on one host and reports on its standard output, while a script drives a
 * browser on the other host and uploads two files of the same name. The test links the two by
 * reading the URL from the session's output and passing it to the script. It then checks the saved
 * history and the files on disk. Missing tools or rights skip the test instead of failing it.
 */
#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include "state/app_state.h"
#include "state/files/local_files.h"
#include "state/ports/web_transfer_adapter.h"
#include "state/web/web_transfer_glue.h"
#include "support/lan_sandbox.h"
#include "utils/json_file.h"
#include "web_transfer/web_test_support.h"

// A running app state on this namespace host with only its browser-transfer session: prints
// "url ..." once the session runs and "recorded ID" for every upload in the history.
PARLIO_TEST_ROLE(session, args) {
    // Takes the data folder as its first argument and the user's home as its second; the test
    // later looks for the history in the one and the received files in the other.
    AppState::Options options;
    options.dataFolder = args.value(0);
    options.userHome = args.value(1);
    options.services.makeWebTransfer = []() -> std::unique_ptr<WebTransferPort> {
        return std::make_unique<WebTransferAdapter>(std::make_unique<WebTransferSessionService>());
    };
    options.observeApplicationState = false;
    auto* state = new AppState(std::move(options));
    QTextStream out(stdout);
    // The test waits for these lines through a pipe. Qt::endl flushes, so each one arrives at once
    // instead of staying in the stream's buffer.
    QObject::connect(&state->localFiles().webTransfer(), &WebTransferGlue::uploadRecorded,
                     [&](const QString& id) { out << "recorded " << id << Qt::endl; });
    QObject::connect(state, &AppState::startupFinished, [&]() {
        if (!state->localFiles().webTransfer().startWebTransferSession()) {
            out << "start failed" << Qt::endl;
            // The line printed before this does not start with "url ", so the test stops at its
            // first check and shows the text.
            QCoreApplication::exit(3);
            return;
        }
        out << "url " << *state->localFiles().webTransfer().webTransferUrl() << Qt::endl;
    });
    // Called after both connections are made, so that no signal from here on is missed.
    state->firstFrameDrawn();
    // Ends the process after three minutes, so a session that nobody stops does not stay behind.
    QTimer::singleShot(180000, QCoreApplication::instance(), &QCoreApplication::quit);
    const int code = QCoreApplication::exec();
    AppState::release(state);
    return code;
}

class BrowserUploadsTest final : public QObject {
    Q_OBJECT

private slots:
    void uploadsBecomeReceivedMessages() {
        if (!LanSandbox::available())
            QSKIP("needs root for network namespaces");
        if (!QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable())
            QSKIP("needs Debian's chromium");
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
        if (node.isEmpty() || npm.isEmpty())
            QSKIP("needs node and npm");
        const QString script = QStringLiteral(PARLIO_TESTS_DIR "/browser/transfer_page.mjs");
        QVERIFY(QFileInfo::exists(script));
        const QString browserDir = QFileInfo(script).absolutePath();
        // The package is installed only if it is not there yet, so later runs reuse it. A failed
        // or overlong install, with a limit of five minutes, counts as a missing tool and skips
        // the test.
        if (!QFileInfo::exists(browserDir + QStringLiteral("/node_modules/playwright-core"))) {
            QProcess install;
            install.start(npm, {QStringLiteral("ci"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                                QStringLiteral("--prefix"), browserDir});
            if (!install.waitForFinished(300000) || install.exitCode() != 0)
                QSKIP("playwright-core could not be installed");
        }

        QTemporaryDir work;
        const QString data = work.filePath(QStringLiteral("appdata"));
        const QString home = work.filePath(QStringLiteral("home"));
        // Two uploads of one name, from two folders of the browser's machine.
        const QString first = work.filePath(QStringLiteral("pick/a/report.txt"));
        const QString second = work.filePath(QStringLiteral("pick/b/report.txt"));
        QDir().mkpath(QFileInfo(first).absolutePath());
        QDir().mkpath(QFileInfo(second).absolutePath());
        // The files differ in length, 2000 and 3000 bytes, so their hashes can tell later which
        // content arrived.
        const QByteArray firstHash = writePatternFile(first, 2000, 1);
        const QByteArray secondHash = writePatternFile(second, 3000, 2);

        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QProcess* session = lan.startRole(1, QStringLiteral("session"), {data, home});
        QByteArray output;
        // Reading drains the pipe, so each poll appends to output rather than replacing it. The
        // wait ends at a line break, when the first line is complete.
        QTRY_VERIFY_WITH_TIMEOUT((output += session->readAllStandardOutput(), output.contains('\n')), 30000);
        QVERIFY2(output.startsWith("url "), output.constData());
        const QString url = QString::fromUtf8(output.split('\n').first().mid(4));
        // The code is the last path part of the URL: from one that ends in "/abc" this takes
        // "abc".
        const QString code = url.section(QLatin1Char('/'), -1);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the browser's home at the temporary folder, so its profile and caches do not end
        // up in the real one.
        environment.insert(QStringLiteral("HOME"), work.path());
        // No shared name: the page only uploads.
        QProcess* browser = lan.start(2, node, {script, url, code, work.path(), QString(), first, second}, environment);
        QSignalSpy finished(browser, &QProcess::finished);
        QVERIFY(finished.wait(180000));
        const QByteArray browserOutput = browser->readAllStandardOutput();
        // The 7 is the length of "RESULT ". What follows the last such mark, up to the end of the
        // output, has to be one JSON value. Without the mark the parse is expected to fail, and
        // the message below shows the output.
        const QByteArray resultLine = browserOutput.mid(browserOutput.lastIndexOf("RESULT ") + 7).trimmed();
        const auto result = parseJson(resultLine);
        QVERIFY2(result && result->value("ok", false),
                 qPrintable(QString::fromUtf8(browserOutput + browser->readAllStandardError())));

        // The browser may be done before the app has recorded both uploads, so this goes on
        // polling and adding to the same output.
        QTRY_VERIFY_WITH_TIMEOUT((output += session->readAllStandardOutput(), output.count("recorded web-") == 2),
                                 20000);

        // Both are received messages of "web-transfer" in "messages.json", their files in the
        // receive folder for files, the second under "report (1).txt".
        const auto stored = readJsonFile(data + QStringLiteral("/messages.json"));
        QVERIFY(stored);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& message : (*stored)["messages"]) {
            if (message["contactId"] == "web-transfer")
                list.push_back(message);
        }
        QCOMPARE(int(list.size()), 2);
        QSet<QString> names;
        QSet<QByteArray> hashes;
        QString folder;
        for (const auto& message : list) {
            QVERIFY(QString::fromStdString(message["id"].get<std::string>()).startsWith(QStringLiteral("web-")));
            QCOMPARE(QString::fromStdString(message["status"].get<std::string>()), QStringLiteral("received"));
            QCOMPARE(QString::fromStdString(message["direction"].get<std::string>()), QStringLiteral("incoming"));
            // Both messages keep the name the browser sent; only the file on disk gets the counted
            // name, which is checked through the path below.
            QCOMPARE(QString::fromStdString(message["fileName"].get<std::string>()), QStringLiteral("report.txt"));
            const QFileInfo file(QString::fromStdString(message["localPath"].get<std::string>()));
            QVERIFY(file.isFile());
            // The added slash keeps a sibling folder whose name merely begins like home from
            // passing.
            QVERIFY2(file.absoluteFilePath().startsWith(home + QLatin1Char('/')), qPrintable(file.absoluteFilePath()));
            // Empty only for the first message; the second must then lie in the same folder.
            QVERIFY(folder.isEmpty() || folder == file.absolutePath());
            folder = file.absolutePath();
            QCOMPARE(qint64(message["bytes"].get<std::int64_t>()), file.size());
            names.insert(file.fileName());
            hashes.insert(fileSha256(file.absoluteFilePath()));
        }
        // Compared as sets, because the order in which the uploads arrive is not fixed. Two
        // different names also show that neither file replaced the other.
        QCOMPARE(names, (QSet<QString>{"report.txt", "report (1).txt"}));
        QCOMPARE(hashes, (QSet<QByteArray>{firstHash, secondHash}));
        // No upload may remain in the incoming folder once both are recorded. The check also
        // passes if that folder does not exist.
        QVERIFY(QDir(data + QStringLiteral("/.web_transfer/incoming")).entryList(QDir::Files).isEmpty());
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(BrowserUploadsTest)
#include "tst_browser_uploads.moc"
