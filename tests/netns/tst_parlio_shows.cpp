/*
 * Checks the window on two levels: the names and texts a probe reports for its items, and the
 * pixels of screenshots. Each test builds a sandbox, a home directory and a session of its own,
 * clicks items by name, polls the probe until the expected change shows, then compares texts,
 * pictures or files. Steps depend on their order: a dialog must be gone before the next one is
 * opened, and a fade must be over before a shot is compared.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/browser_page.h"
#include "support/lan_sandbox.h"
#include "support/parlio_on_screen.h"

using ParlioScreen::ProbedItem;
using ParlioScreen::Session;

namespace {

// The mean brightness (0..255) of a picture, on a coarse grid.
double meanBrightness(const QImage& image) {
    // A null picture gives -1, outside the range of a real mean. It also keeps the division below
    // from dividing by zero, since any other picture has at least the pixel at 0,0.
    if (image.isNull()) {
        return -1;
    }
    double sum = 0;
    int n = 0;
    // Every eighth pixel both ways is enough: a 1280x800 picture gives 160 x 100 = 16000 samples.
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = 0; x < image.width(); x += 8) {
            sum += qGray(image.pixel(x, y));
            ++n;
        }
    }
    return sum / n;
}

// One character in U+4E00..U+9FFF is enough. Chinese punctuation such as U+3002 lies outside the
// range and does not count, and an empty text gives false.
bool hasHan(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) {
            return true;
        }
    }
    return false;
}

// Every unnamed text the window shows, as the probe wrote it (what the user wrote, as the profile's
// signature, is named and so left out: it keeps its language).
QStringList shownTexts(const Session& session) {
    QStringList out;
    for (const ProbedItem& item : session.probed(QStringLiteral("-"))) {
        out.append(item.text);
    }
    return out;
}

QJsonObject readJson(const QString& path) {
    QFile file(path);
    // A file that is absent, half written or not a JSON object gives an empty object, so a caller
    // can poll until the expected values appear.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QString itemText(const Session& session, const QString& name) {
    // The first match wins. An item not on screen reads as an empty text, which lets the polling
    // checks run before it exists.
    const QList<ProbedItem> items = session.probed(name);
    return items.isEmpty() ? QString() : items.first().text;
}

} // namespace

// The real program under a virtual X server, driven by pointer clicks, each host a namespace of
// its own throw-away LAN.
class ParlioShowsTest final : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and leaves the function out if it skips or fails.
    void init() { PARLIO_SCREEN_REQUIRED(); }

    void languageAndThemeChangeTheWholeWindowAndSurviveARestart() {
        LanSandbox lan(1);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir home;
        // Declared after the sandbox and the home, so it is destroyed before either of them.
        Session session(lan, 1, home);
        QVERIFY(session.start());

        // First run: Chinese, light. The settings page in front.
        QVERIFY(session.click(QStringLiteral("sidebarItem_settings"), 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!session.probed(QStringLiteral("cardLanguage")).isEmpty(), 10000);
        QTest::qWait(800); // the page's fade
        const QImage before = session.shot();
        QVERIFY(before.save(ParlioScreen::shotPath(QStringLiteral("shows-settings-before.png"))));
        // Gives the later check its meaning: finding no Chinese after the switch proves nothing
        // unless some was found before it.
        QVERIFY(hasHan(shownTexts(session).join(QLatin1Char(' '))));
        // The baseline for both dark pictures, the one after the switch and the one after the
        // restart.
        const double lightBrightness = meanBrightness(before);

        // English from the language dialog, dark from the appearance dialog.
        QVERIFY(session.click(QStringLiteral("cardLanguage")));
        QTRY_VERIFY_WITH_TIMEOUT(!session.probed(QStringLiteral("choice1")).isEmpty(), 10000);
        QVERIFY(shownTexts(session).contains(QStringLiteral("English")));
        QVERIFY(session.click(QStringLiteral("choice1")));
        QTRY_COMPARE_WITH_TIMEOUT(itemText(session, QStringLiteral("topBarTitle")), QStringLiteral("Settings"),
                                  10000);
        // A dialog still open could take the click meant for the next card, and both dialogs name
        // their choices alike.
        QTRY_VERIFY_WITH_TIMEOUT(session.probed(QStringLiteral("languageDialog")).isEmpty() &&
                                     session.probed(QStringLiteral("choice1")).isEmpty(),
                                 10000);
        QVERIFY(session.click(QStringLiteral("cardAppearance")));
        QTRY_VERIFY_WITH_TIMEOUT(!session.probed(QStringLiteral("choice2")).isEmpty(), 10000);
        QVERIFY(session.click(QStringLiteral("choice2")));
        QTRY_VERIFY_WITH_TIMEOUT(session.probed(QStringLiteral("choice2")).isEmpty(), 10000);
        QTest::qWait(800); // the dialog's fade
        const QImage after = session.shot();
        QVERIFY(after.save(ParlioScreen::shotPath(QStringLiteral("shows-settings-after.png"))));

        // At once, everywhere: no Chinese text left in the window, and most of it darker.
        const QStringList texts = shownTexts(session);
        QVERIFY2(!hasHan(texts.join(QLatin1Char(' '))), qPrintable(texts.join(QLatin1Char('|'))));
        // With a light mean of 240, the dark picture must come out below 160.
        QVERIFY2(meanBrightness(after) < lightBrightness - 80,
                 qPrintable(QStringLiteral("%1 -> %2").arg(lightBrightness).arg(meanBrightness(after))));
        // The mean alone could fall through one very dark area; this asks for a change in over
        // half of the picture.
        QVERIFY(ParlioScreen::differingShare(before, after) > 0.5);
        const QString settingsFile = home.filePath(QStringLiteral("appdata/Parlio/settings.json"));
        // The file may follow the window with a delay, so it is polled. Waiting before the stop
        // means the next start finds both values on disk.
        QTRY_VERIFY_WITH_TIMEOUT(readJson(settingsFile).value(QStringLiteral("languageCode")) == QStringLiteral("en") &&
                                     readJson(settingsFile).value(QStringLiteral("themeMode")) ==
                                         QStringLiteral("dark"),
                                 10000);

        // A new start shows both from its first frame on.
        session.stop();
        // Same session and same home, and no choice is made this time: language and theme can come
        // only from what was kept.
        QVERIFY(session.start());
        QVERIFY(session.click(QStringLiteral("sidebarItem_settings"), 30000));
        QTRY_COMPARE_WITH_TIMEOUT(itemText(session, QStringLiteral("topBarTitle")), QStringLiteral("Settings"),
                                  10000);
        QTest::qWait(800);
        const QImage restarted = session.shot();
        QVERIFY(restarted.save(ParlioScreen::shotPath(QStringLiteral("shows-settings-restarted.png"))));
        QVERIFY(!hasHan(shownTexts(session).join(QLatin1Char(' '))));
        QVERIFY(meanBrightness(restarted) < lightBrightness - 80);
        QVERIFY(session.running());
    }

    // Host 1 runs the program and host 2 the browser. The address is checked as text, then as
    // decoded from the QR code on the screenshot, then by opening it.
    void aBrowserOnAnotherHostUploadsThroughTheShownQrCode() {
        const QString missing = BrowserPage::missingTools();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (zbarimg.isEmpty())
            QSKIP("needs zbarimg");
        const QString script = BrowserPage::script(QStringLiteral(__FILE__));
        if (script.isEmpty())
            QSKIP("the browser driver or playwright-core is missing");

        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QTemporaryDir home;
        Session session(lan, 1, home);
        QVERIFY(session.start());
        QVERIFY(session.click(QStringLiteral("sidebarItem_webTransfer"), 30000));
        QVERIFY(session.click(QStringLiteral("startButton")));

        // The code, the address and the QR code of the running session.
        QTRY_VERIFY_WITH_TIMEOUT(!session.probed(QStringLiteral("qrImage")).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!itemText(session, QStringLiteral("addressText")).isEmpty(), 10000);
        const QString code = itemText(session, QStringLiteral("shortCode"));
        const QString url = itemText(session, QStringLiteral("addressText"));
        // "AB12CD" passes; lower case, another length or a text not yet shown fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z0-9]{6}$")).match(code).hasMatch(), qPrintable(code));
        // The address must be host 1's own on the LAN, since a loopback address would lead the
        // browser back to host 2. The port is left open.
        QVERIFY2(url.startsWith(QStringLiteral("http://") + lan.address(1).toString() + QLatin1Char(':')),
                 qPrintable(url));
        QVERIFY2(url.endsWith(code), qPrintable(url));
        QTest::qWait(500); // the image's first frame
        const QString started = ParlioScreen::shotPath(QStringLiteral("shows-web-transfer-started.png"));
        QVERIFY(session.shot().save(started));
        QProcess decoder;
        // With --raw the decoder prints the content without the code type in front, so the trimmed
        // output can be compared with the address directly.
        decoder.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), started});
        QVERIFY(decoder.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(decoder.readAllStandardOutput()).trimmed(), url);

        // A browser on the other host opens that address and uploads one file.
        QTemporaryDir work;
        const QString upload = work.filePath(QStringLiteral("holiday-notes.txt"));
        {
            // The inner block closes the file, which flushes its 4096 bytes to disk before the
            // browser reads it.
            QFile file(upload);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(4096, 'n')) == 4096);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // What the browser writes under its home lands in the temporary directory and goes with
        // it.
        environment.insert(QStringLiteral("HOME"), work.path());
        QProcess* browser = lan.start(2, QStandardPaths::findExecutable(QStringLiteral("node")),
                                      {script, url, code, work.path(), QString(), upload}, environment);
        QSignalSpy finished(browser, &QProcess::finished);
        // Waiting runs the event loop that delivers the signal, for three minutes at most.
        QVERIFY(finished.wait(180000));
        // Reading empties the channel, so the output is kept for the failure message.
        const QByteArray browserOutput = browser->readAllStandardOutput();
        QVERIFY2(browser->exitCode() == 0,
                 qPrintable(QString::fromUtf8(browserOutput + browser->readAllStandardError())));

        // The window's upload list shows it.
        QTRY_VERIFY_WITH_TIMEOUT(!session.probed(QStringLiteral("receivedRow")).isEmpty() &&
                                     shownTexts(session).contains(QStringLiteral("holiday-notes.txt")),
                                 20000);
        QTest::qWait(300);
        QVERIFY(session.saveShot(QStringLiteral("shows-web-transfer-uploaded.png")));
        QVERIFY(session.running());
    }
};

// The moc output is included below because the Q_OBJECT class is defined in a source file, not a
// header.
PARLIO_TEST_MAIN_WITH_ROLES(ParlioShowsTest)
#include "tst_parlio_shows.moc"
