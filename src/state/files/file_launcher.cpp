#include "state/files/file_launcher.h"

#include <QDir>
#include <QFileInfo>

#include "models/local_path.h"
#include "services/host_channels/file_actions_service.h"

namespace {

using Outcome = FileActionsService::Outcome;

const QString kDirectoryKind = QStringLiteral("directory");

QCoro::Task<Outcome> ask(const FileActionsService* service, bool open, QString path, QString kind) {
    if (!service)
        co_return Outcome::channelError;
    co_return open ? co_await service->open(std::move(path), std::move(kind))
                   : co_await service->reveal(std::move(path), std::move(kind));
}

} // namespace

FileLauncher::FileLauncher(Options options) : m_options(std::move(options)) {}

QString FileLauncher::commonFolder() const {
    return m_options.commonReceiveFolder ? m_options.commonReceiveFolder() : QString();
}

QCoro::Task<bool> FileLauncher::openFile(QString path, TransferKind kind) const {
    if (path.isEmpty() || path.startsWith(QLatin1String("photos://")))
        co_return false;
    const Outcome outcome = co_await ask(m_options.fileActions, true, path, transferKindName(kind));
    if (outcome == Outcome::done)
        co_return true;
    if (outcome == Outcome::channelError)
        co_return false;
    co_return co_await revealMessage(std::nullopt, path);
}

QCoro::Task<bool> FileLauncher::openFolder(QString folder) const {
    if (folder.isEmpty())
        co_return false;
    const Outcome outcome = co_await ask(m_options.fileActions, true, folder, kDirectoryKind);
    if (outcome == Outcome::done)
        co_return true;
    if (outcome == Outcome::channelError)
        co_return false;
    co_return co_await openStorageLocation();
}

QCoro::Task<bool> FileLauncher::revealMessage(std::optional<QString> folder, std::optional<QString> location) const {
    if (folder && !folder->isEmpty()) {
        const Outcome outcome = co_await ask(m_options.fileActions, false, *folder, kDirectoryKind);
        if (outcome == Outcome::done)
            co_return true;
        if (outcome == Outcome::channelError)
            co_return co_await openStorageLocation();
    }
    if (!location || location->isEmpty())
        co_return co_await openStorageLocation();
    const QString path = pathForReveal(*location, commonFolder());
    const QString kind = QFileInfo(path).isDir() ? kDirectoryKind : QStringLiteral("file");
    const Outcome outcome = co_await ask(m_options.fileActions, false, path, kind);
    if (outcome == Outcome::done)
        co_return true;
    co_return co_await openStorageLocation();
}

QCoro::Task<bool> FileLauncher::openStorageLocation() const {
    const QString folder = commonFolder();
    if (folder.isEmpty())
        co_return false;
    if (!folder.startsWith(QLatin1String("content://")))
        QDir().mkpath(folder);
    co_return co_await ask(m_options.fileActions, false, folder, kDirectoryKind) == Outcome::done;
}

QString FileLauncher::pathForReveal(const QString& path, const QString& commonReceiveFolder) {
    if (isLocalPathReference(path) || QFileInfo::exists(path))
        return path;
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
