/*
 * Opens and reveals what a message refers to by turning the message into a path and handing that
 * path to the launcher. Files go through messageFilePath, which tries the stored path, then the
 * resolver, then a restore from the inline payload. Folder messages go through folderFor, and a
 * reveal without a folder falls back to messageLocationPath. The methods are coroutines that may
 * still be waiting when the object is destroyed, so they check the alive token after a wait before
 * reading m_options again.
 */
#include "state/files/message_files.h"

#include <QFileInfo>

#include "state/files/file_launcher.h"
#include "state/files/legacy_folder_archives.h"
#include "state/files/payload_restore.h"
#include "state/files/readable_file_resolver.h"

namespace {

// Such a reference is not a file system path, so callers test for it before they ask QFileInfo
// about the string.
bool isContentReference(const QString& path) {
    return path.startsWith(QLatin1String("content://"));
}

} // namespace

MessageFiles::MessageFiles(Options options) : m_options(options) {}

MessageFiles::~MessageFiles() {
    m_alive.clear();
}

QCoro::Task<std::optional<QString>> MessageFiles::messageFilePath(TransferMessage message) {
    const bool hasAttachments = !message.attachments.isEmpty();
    // With attachments present the first one stands for the whole message, and the message's own
    // localPath is not read here even when that attachment has no path.
    const QString stored = hasAttachments ? message.attachments.first().localPath.value_or(QString())
                                          : message.localPath.value_or(QString());
    if (isContentReference(stored))
        co_return stored;
    if (!stored.isEmpty() && !stored.startsWith(QLatin1String("photos://"))) {
        const QFileInfo info(stored);
        if (info.isFile())
            co_return stored;
        if (info.isDir())
            co_return std::nullopt; // a folder is no message file
    }
    const auto alive = m_alive.token();
    // Moved or never written here: found again by name and size (written back when found).
    if (m_options.resolver) {
        // Index 0 matches the attachment read above and -1 means the message's own file, so the
        // resolver looks for the same item as `stored`.
        QCoro::Task<std::optional<QString>> resolving =
            m_options.resolver->resolveReadableLocalPath(message, true, hasAttachments ? 0 : -1);
        const std::optional<QString> found = co_await resolving;
        if (!alive)
            co_return std::nullopt;
        // A photo library reference is not a file that can be opened, so it does not end the
        // search and the payload still gets its turn.
        if (found && !found->startsWith(QLatin1String("photos://")))
            co_return found;
    }
    // Gone, but the message still holds its bytes: written again.
    if (!m_options.restore)
        co_return std::nullopt;
    QCoro::Task<std::optional<TransferMessage>> restoring = m_options.restore->restore(message);
    const std::optional<TransferMessage> restored = co_await restoring;
    if (!alive || !restored)
        co_return std::nullopt;
    const std::optional<QString> path =
        restored->attachments.isEmpty() ? restored->localPath : restored->attachments.first().localPath;
    // A restore succeeds when any attachment was written. If only the second of two held a
    // payload, the first may still point at a missing file, so its path is checked on disk.
    co_return path&& QFileInfo(*path).isFile() ? path : std::nullopt;
}

QCoro::Task<std::optional<QString>> MessageFiles::messageLocationPath(TransferMessage message) {
    const auto alive = m_alive.token();
    QCoro::Task<std::optional<QString>> finding = messageFilePath(message);
    const std::optional<QString> file = co_await finding;
    if (!alive)
        co_return std::nullopt;
    // A content reference may belong to the first attachment while the message's own path is a
    // real place on disk, so that path is tried before giving up.
    if (file && !isContentReference(*file))
        co_return file;
    const QString own = message.localPath.value_or(QString());
    // Tests for existence rather than for a file: a stored folder, which messageFilePath refuses,
    // is a valid place to reveal.
    if (isContentReference(own) ||
        (!own.isEmpty() && !own.startsWith(QLatin1String("photos://")) && QFileInfo::exists(own)))
        co_return own;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MessageFiles::folderFor(TransferMessage message) {
    const QString stored = message.localPath.value_or(QString());
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        co_return stored;
    if (stored.isEmpty() || !QFileInfo(stored).isFile() || !m_options.archives)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> unpacking = m_options.archives->extractFolderArchive(message, stored);
    // Needs no alive check, since the result is returned without touching a member.
    co_return co_await unpacking;
}

QCoro::Task<bool> MessageFiles::openMessageFile(TransferMessage message) {
    const auto alive = m_alive.token();
    if (!m_options.launcher)
        co_return false;
    if (message.kind == TransferKind::folderZip) {
        QCoro::Task<std::optional<QString>> finding = folderFor(message);
        const std::optional<QString> folder = co_await finding;
        if (!alive || !folder)
            co_return false;
        QCoro::Task<bool> opening = m_options.launcher->openFolder(*folder);
        co_return co_await opening;
    }
    QCoro::Task<std::optional<QString>> finding = messageFilePath(message);
    const std::optional<QString> file = co_await finding;
    if (!alive || !file)
        co_return false;
    QCoro::Task<bool> opening = m_options.launcher->openFile(*file, message.kind);
    co_return co_await opening;
}

QCoro::Task<bool> MessageFiles::revealMessageFile(TransferMessage message) {
    const auto alive = m_alive.token();
    if (!m_options.launcher)
        co_return false;
    std::optional<QString> folder;
    if (message.kind == TransferKind::folderZip) {
        QCoro::Task<std::optional<QString>> finding = folderFor(message);
        folder = co_await finding;
        if (!alive)
            co_return false;
    }
    std::optional<QString> location;
    // A folder message whose folder cannot be found or unpacked still gets a location, such as the
    // archive file itself.
    if (!folder) {
        QCoro::Task<std::optional<QString>> locating = messageLocationPath(message);
        location = co_await locating;
        if (!alive)
            co_return false;
    }
    // Both values may be empty here; the launcher is asked all the same and its answer is the
    // result.
    QCoro::Task<bool> revealing = m_options.launcher->revealMessage(folder, location);
    co_return co_await revealing;
}
