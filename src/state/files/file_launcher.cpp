/*
 * Asks the host to open or reveal a path and turns its outcome into true, false or another
 * attempt. An open that the host declines becomes a reveal or the common receive folder, while a
 * channel error ends the open with false. Revealing a message goes on after a channel error too;
 * its last resort is openStorageLocation(), which calls none of the others, so the chain ends
 * there. The coroutines read m_options after waiting, so the launcher has to outlive them.
 */
#include "state/files/file_launcher.h"

#include <QDir>
#include <QFileInfo>

#include "models/local_path.h"
#include "services/host_channels/file_actions_service.h"

namespace {

using Outcome = FileActionsService::Outcome;

const QString kDirectoryKind = QStringLiteral("directory");

// Path and kind come by value: a coroutine that suspends would be left with a dangling reference
// to a caller's temporary.
QCoro::Task<Outcome> ask(const FileActionsService* service, bool open, QString path, QString kind) {
    if (!service)
        co_return Outcome::channelError;
    QCoro::Task<Outcome> call =
        open ? service->open(std::move(path), std::move(kind)) : service->reveal(std::move(path), std::move(kind));
    co_return co_await call;
}

} // namespace

FileLauncher::FileLauncher(Options options) : m_options(std::move(options)) {}

QString FileLauncher::commonFolder() const {
    return m_options.commonReceiveFolder ? m_options.commonReceiveFolder() : QString();
}

QCoro::Task<bool> FileLauncher::openFile(QString path, TransferKind kind) const {
    if (path.isEmpty() || path.startsWith(QLatin1String("photos://")))
        co_return false;
    QCoro::Task<Outcome> opening = ask(m_options.fileActions, true, path, transferKindName(kind));
    const Outcome outcome = co_await opening;
    if (outcome == Outcome::done)
        co_return true;
    if (outcome == Outcome::channelError)
        co_return false;
    // Reached for an outcome other than done and channelError. With no folder given, the file
    // itself is shown, or the common receive folder if the file is gone.
    QCoro::Task<bool> revealing = revealMessage(std::nullopt, path);
    co_return co_await revealing;
}

QCoro::Task<bool> FileLauncher::openFolder(QString folder) const {
    if (folder.isEmpty())
        co_return false;
    QCoro::Task<Outcome> opening = ask(m_options.fileActions, true, folder, kDirectoryKind);
    const Outcome outcome = co_await opening;
    if (outcome == Outcome::done)
        co_return true;
    if (outcome == Outcome::channelError)
        co_return false;
    QCoro::Task<bool> fallback = openStorageLocation();
    co_return co_await fallback;
}

QCoro::Task<bool> FileLauncher::revealMessage(std::optional<QString> folder, std::optional<QString> location) const {
    // A declined folder falls through to the location below, but a channel error skips the
    // location and goes straight to the common receive folder.
    if (folder && !folder->isEmpty()) {
        QCoro::Task<Outcome> revealing = ask(m_options.fileActions, false, *folder, kDirectoryKind);
        const Outcome outcome = co_await revealing;
        if (outcome == Outcome::done)
            co_return true;
        if (outcome == Outcome::channelError) {
            QCoro::Task<bool> fallback = openStorageLocation();
            co_return co_await fallback;
        }
    }
    if (!location || location->isEmpty()) {
        QCoro::Task<bool> fallback = openStorageLocation();
        co_return co_await fallback;
    }
    const QString path = pathForReveal(*location, commonFolder());
    // The kind is read after the path was substituted: a missing /a/b.pdf has become the common
    // receive folder by now, and is then sent as a directory if that folder exists.
    const QString kind = QFileInfo(path).isDir() ? kDirectoryKind : QStringLiteral("file");
    QCoro::Task<Outcome> revealing = ask(m_options.fileActions, false, path, kind);
    const Outcome outcome = co_await revealing;
    if (outcome == Outcome::done)
        co_return true;
    QCoro::Task<bool> fallback = openStorageLocation();
    co_return co_await fallback;
}

QCoro::Task<bool> FileLauncher::openStorageLocation() const {
    const QString folder = commonFolder();
    if (folder.isEmpty())
        co_return false;
    if (!folder.startsWith(QLatin1String("content://")))
        QDir().mkpath(folder);
    QCoro::Task<Outcome> revealing = ask(m_options.fileActions, false, folder, kDirectoryKind);
    co_return co_await revealing == Outcome::done;
}

QString FileLauncher::pathForReveal(const QString& path, const QString& commonReceiveFolder) {
    if (isLocalPathReference(path) || QFileInfo::exists(path))
        return path;
    // The path named nothing on disk a moment ago, so this yields commonReceiveFolder unless the
    // path appears in between.
    return directoryPathForReveal(path, commonReceiveFolder);
}

QString FileLauncher::directoryPathForReveal(const QString& path, const QString& commonReceiveFolder) {
    if (!isLocalPathReference(path)) {
        const QFileInfo info(path);
        if (info.isDir())
            return path;
        if (info.isFile())
            return info.absolutePath();
    }
    return commonReceiveFolder;
}
