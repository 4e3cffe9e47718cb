#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// The headless-Chromium driver of the browser-transfer page (tests/browser/transfer_page.mjs)
// and what it needs: Debian's chromium, node, and playwright-core installed beside the script.
namespace BrowserPage {

// Why the driver cannot run here, or empty.
inline QString missingTools() {
    if (!QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable())
        return QStringLiteral("needs Debian's chromium");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("npm")).isEmpty())
        return QStringLiteral("needs node and npm");
    return {};
}

// The script, found from `testSourceFile` (the caller's __FILE__, which the compiler cache may
// give relative to the build folder, the test binary's parent), with playwright-core installed
// beside it; empty when either fails.
inline QString script(const QString& testSourceFile) {
    const QString sourceDir = QFileInfo(testSourceFile).path();
    QString found;
    for (const QString& candidate :
         {QDir(sourceDir).absoluteFilePath(QStringLiteral("../browser/transfer_page.mjs")),
          QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/.."))
              .absoluteFilePath(sourceDir + QStringLiteral("/../browser/transfer_page.mjs"))}) {
        if (QFileInfo::exists(candidate)) {
            found = QDir::cleanPath(candidate);
            break;
        }
    }
    if (found.isEmpty()) {
        return {};
    }
    const QString browserDir = QFileInfo(found).absolutePath();
    if (!QFileInfo::exists(browserDir + QStringLiteral("/node_modules/playwright-core"))) {
        QProcess install;
        install.start(QStandardPaths::findExecutable(QStringLiteral("npm")),
                      {QStringLiteral("ci"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                       QStringLiteral("--prefix"), browserDir});
        if (!install.waitForFinished(300000) || install.exitCode() != 0)
            return {};
    }
    return found;
}

} // namespace BrowserPage
