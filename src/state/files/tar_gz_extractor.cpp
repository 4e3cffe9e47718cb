#include "state/files/tar_gz_extractor.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>
#include <QUuid>
#include <QtConcurrent>
#include <memory>
#include <optional>


#include <archive.h>
#include <archive_entry.h>

namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// Mode of every written file: readable by the user, whatever the archive says.
constexpr int kFileMode = 0644;

// The entry's name as UTF-8: libarchive's converted form, else the raw header bytes.
QString entryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(entry))
        return QString::fromUtf8(raw);
    return {};
}

// Path parts of a name: split at "/", empty and "." parts dropped, "\" and ":" made "_".
// None when a part climbs with "..".
std::optional<QStringList> pathParts(const QString& name) {
    QStringList parts;
    for (QString part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return std::nullopt;
        part.replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
        parts.append(part);
    }
    return parts;
}

std::int64_t defaultLimit(const QString& targetPath) {
    QStorageInfo volume(QFileInfo(targetPath).absolutePath());
    volume.refresh();
    if (!volume.isValid())
        return 0;
    return std::max<std::int64_t>(0, volume.bytesAvailable() - TarGzExtractor::kFreeSpaceReserveBytes);
}

bool copyData(archive* reader, archive* writer, std::int64_t& written, std::int64_t limit) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return false; // cut short or damaged
        written += static_cast<std::int64_t>(size);
        if (written > limit)
            return false;
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return false;
    }
}

// Moves everything of target/top into target; the archive had one top folder.
bool liftTopFolder(const QString& targetPath, const QString& top) {
    QDir target(targetPath);
    // A child of the top folder may itself be named like it: move the top folder aside first.
    const QString aside = QStringLiteral(".unpack-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!target.rename(top, aside))
        return false;
    QDir from(target.filePath(aside));
    const auto names = from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!QDir().rename(from.filePath(name), target.filePath(name)))
            return false;
    }
    return target.rmdir(aside);
}

} // namespace

bool TarGzExtractor::extract(const QString& archivePath, const QString& targetPath, std::int64_t maxTotalBytes) {
    if (!QDir().mkpath(targetPath))
        return false;
    const std::int64_t limit = maxTotalBytes >= 0 ? maxTotalBytes : defaultLimit(targetPath);

    Reader reader(archive_read_new());
    if (!reader)
        return false;
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Names in the headers are UTF-8, whatever the process locale.
    archive_read_set_options(reader.get(), "tar:hdrcharset=UTF-8");
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), kReadBlockBytes) !=
        ARCHIVE_OK) {
        return false;
    }
    Writer writer(archive_write_disk_new());
    if (!writer)
        return false;
    // The path is built below the target by us; the flags still refuse ".." and any link on the way.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_UNLINK);

    const QDir target(QDir(targetPath).absolutePath());
    std::optional<QString> sharedTop;
    bool topShared = true;
    bool anyEntry = false;
    std::int64_t written = 0;

    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return false;
        if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
            return false; // gzip only

        const std::optional<QStringList> parts = pathParts(entryName(entry));
        if (!parts)
            return false;
        if (parts->isEmpty())
            continue; // "./" and the like name nothing
        anyEntry = true;
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
        if (!sharedTop)
            sharedTop = parts->first();
        // A top folder is shared when every entry lies below the same first part (a folder entry
        // of that part itself included).
        const bool belowTop =
            parts->first() == *sharedTop && (parts->size() > 1 || archive_entry_filetype(entry) == AE_IFDIR);
        topShared = topShared && belowTop;
        if (!regular)
            continue; // folders come from the files' paths; links and devices are skipped

        const std::int64_t size = archive_entry_size(entry);
        if (size < 0 || written + size > limit)
            return false;
        const QString path = target.filePath(parts->join(QLatin1Char('/')));
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> out(archive_entry_new(), &archive_entry_free);
        archive_entry_copy_pathname(out.get(), QFile::encodeName(path).constData());
        archive_entry_set_filetype(out.get(), AE_IFREG);
        archive_entry_set_perm(out.get(), kFileMode);
        archive_entry_set_size(out.get(), size);
        if (archive_write_header(writer.get(), out.get()) != ARCHIVE_OK)
            return false;
        const bool copied = copyData(reader.get(), writer.get(), written, limit);
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK || !copied)
            return false;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return false;
    if (anyEntry && topShared && sharedTop && QFileInfo(target.filePath(*sharedTop)).isDir()) {
        return liftTopFolder(target.absolutePath(), *sharedTop);
    }
    return true;
}

QFuture<bool> TarGzExtractor::extractAsync(const QString& archivePath, const QString& targetPath,
                                           std::int64_t maxTotalBytes) {
    return QtConcurrent::run(
        [archivePath, targetPath, maxTotalBytes]() { return extract(archivePath, targetPath, maxTotalBytes); });
}
