#include "state/files/legacy_folder_archives.h"

#include <QDir>
#include <QFileInfo>

#include <qcoro/qcorofuture.h>

#include "models/local_path.h"
#include "state/files/file_message_store.h"
#include "state/files/managed_folders.h"
#include "state/files/tar_gz_extractor.h"
#include "state/transfers/folders/folder_names.h"
#include "utils/utf8_cut.h"

namespace {

// Highest counter tried for a unique folder name before giving up.
constexpr int kMaxNameCounter = 100000;

// The message pointing at its unpacked folder, without the archive's inline copy.
TransferMessage pointedAt(const TransferMessage& message, const QString& folder) {
    return message.copyWith({.localPath = folder, .clearPayloadBase64 = true});
}

} // namespace

LegacyFolderArchives::LegacyFolderArchives(Options options) : m_options(std::move(options)) {}

LegacyFolderArchives::~LegacyFolderArchives() = default;

QString LegacyFolderArchives::folderNameFor(const QString& fileName) {
    QString name = fileName;
    if (name.endsWith(QLatin1String(".tar.gz")))
        name.chop(7);
    return FolderNames::safeArchiveName(name);
}

QString LegacyFolderArchives::uniqueDirectory(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    for (int counter = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++counter) {
        if (counter > kMaxNameCounter)
            return {};
        // The name gives way to the counter, so a name that fits keeps fitting.
        const QString suffix = QStringLiteral(" (%1)").arg(counter);
        candidate = dir.filePath(cutToUtf8Bytes(name, FolderNames::kMaxSegmentBytes - suffix.toUtf8().size()) + suffix);
    }
    return candidate;
}

QCoro::Task<std::optional<QString>> LegacyFolderArchives::extractFolderArchive(TransferMessage message,
                                                                               QString archivePath) {
    const auto alive = m_alive.token();
    if (archivePath.isEmpty() || isLocalPathReference(archivePath) || !QFileInfo(archivePath).isFile()) {
        co_return std::nullopt;
    }
    QString fileName = message.fileName.value_or(QString());
    if (fileName.isEmpty() && m_options.fallbackFolderName)
        fileName = m_options.fallbackFolderName();
    const QString destination = m_options.destination ? m_options.destination() : QString();
    if (destination.isEmpty() || destination.startsWith(QLatin1String("content://")))
        co_return std::nullopt;
    const QString target = uniqueDirectory(destination, folderNameFor(fileName));
    if (target.isEmpty())
        co_return std::nullopt;

    QFuture<bool> unpacking = TarGzExtractor::extractAsync(archivePath, target, m_options.maxUnpackedBytes);
    const bool unpacked = co_await unpacking;
    if (!alive)
        co_return std::nullopt;
    if (!unpacked) {
        if (m_options.managed)
            m_options.managed->removePath(target);
        co_return std::nullopt;
    }
    // A list built here, not braced at the call: GCC 12 cannot keep a braced list in a coroutine frame.
    QList<TransferMessage> changed;
    const std::optional<TransferMessage> current =
        m_options.messages ? m_options.messages->currentMessage(message.id) : std::nullopt;
    if (current)
        changed.append(pointedAt(*current, target));
    if (!changed.isEmpty()) {
        QCoro::Task<void> saving = m_options.messages->replaceMessages(changed);
        co_await saving;
        if (!alive)
            co_return target;
    }
    // The archive is the user's own file when they sent it; a received one goes only once it is
    // fully unpacked, and only from a folder this program manages.
    if (message.direction == TransferDirection::incoming && m_options.managed) {
        m_options.managed->removePath(archivePath);
    }
    if (m_options.storageChanged)
        m_options.storageChanged();
    co_return target;
}
