#include "desktop_opener.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

#include "portal_opener.h"

namespace {

void answerLater(const DesktopOpener::Done& done, bool opened) {
    QTimer::singleShot(0, QCoreApplication::instance(), [done, opened]() { done(opened); });
}

void run(const QString& program, const QStringList& arguments, DesktopOpener::Done done) {
    // Parented to the application: an opener that is still running when the program ends goes
    // with it, while the program it started stays.
    auto* process = new QProcess(QCoreApplication::instance());
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](bool opened) {
        if (!*answered) {
            *answered = true;
            done(opened);
        }
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int code, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            answer(false);
            process->deleteLater();
        }
    });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
}

} // namespace

DesktopOpener::Open DesktopOpener::program(QString program, QStringList leadingArguments) {
    return [program = std::move(program), leading = std::move(leadingArguments)](const QString& target, Done done) {
        // An empty target, or one an opener could read as an option, is never handed over.
        if (program.isEmpty() || target.isEmpty() || target.startsWith(QLatin1Char('-'))) {
            answerLater(done, false);
            return;
        }
        run(program, leading + QStringList{target}, std::move(done));
    };
}

DesktopOpener::Open DesktopOpener::system() {
    // The portal's answer where the session has one: it knows whether the item opened.
    return PortalOpener::open([]() { return QDBusConnection::sessionBus(); }, programs());
}

DesktopOpener::Open DesktopOpener::programs() {
    return [](const QString& target, Done done) {
        // Looked up on every call: the desktop's tools can be installed while the program runs.
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!xdgOpen.isEmpty()) {
            program(xdgOpen)(target, std::move(done));
            return;
        }
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        program(gio, {QStringLiteral("open")})(target, std::move(done));
    };
}
