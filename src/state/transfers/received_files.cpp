/*
 * Turns a name chosen by a peer into a file that exists in the receive folder, and fills such a
 * file from another one. A name is cleaned, tested for being nameless and then for length, before
 * its candidates are tried in turn until an exclusive create succeeds. The created file itself
 * holds the name, so a reserved path can be filled later by a copy or a move. Refusals and
 * failures come back as nullopt, null or false.
 */
#include "state/transfers/received_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "models/user_profile.h"
#include "state/settings/receive_folders.h"
#include "utils/utf8_cut.h"

namespace {
// Enough for any folder a person fills by hand; past it something is wrong with the folder.
constexpr int kMaxUniqueCandidates = 10000;
// Copy block: large enough for full disk speed, small enough never to matter in memory.
constexpr qint64 kCopyBlockBytes = qint64{1} << 20;
} // namespace

// Each import switch acts on its own kind alone: with autoImportImages on and autoImportVideos
// off, an image goes to the import folder and a video to its receive folder.
QString ReceivedFiles::incomingDirectoryFor(const UserProfile& profile, const ReceiveFolders& folders,
                                            TransferKind kind) {
    if (kind == TransferKind::image && profile.autoImportImages) {
        return folders.imageImportDirectory();
    }
    if (kind == TransferKind::video && profile.autoImportVideos) {
        return folders.videoImportDirectory();
    }
    return folders.receivedFilesDirectoryForKind(kind);
}

QString ReceivedFiles::withSafeSeparators(QString name) {
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')}) {
        name.replace(c, QLatin1Char('_'));
    }
    return name;
}

QString ReceivedFiles::cleanedName(const QString& name) {
    QString result = withSafeSeparators(name);
    result.remove(QChar(u'\0'));
    return result;
}

// The trimming serves the test alone: " a.txt " is not nameless and keeps its blanks.
bool ReceivedFiles::isNameless(const QString& cleaned) {
    const QString trimmed = cleaned.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..");
}

bool ReceivedFiles::isTooLong(const QString& cleaned) {
    return cleaned.toUtf8().size() > kMaxNameBytes;
}

// The nameless test comes before the length test, so a name of 300 blanks becomes
// kNamelessFileName instead of being refused. "a/b:c.txt" comes out as "a_b_c.txt".
std::optional<QString> ReceivedFiles::sanitizedName(const QString& name) {
    const QString cleaned = cleanedName(name);
    if (isNameless(cleaned)) {
        return kNamelessFileName;
    }
    if (isTooLong(cleaned)) {
        return std::nullopt;
    }
    return cleaned;
}

QString ReceivedFiles::candidateName(const QString& name, int counter) {
    if (counter <= 0) {
        return name;
    }
    // The last dot splits the name, unless it is the first character: with counter 1, "a.tar.gz"
    // gives "a.tar (1).gz" and ".profile" gives ".profile (1)".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? name.left(dot) : name;
    QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString suffix = QStringLiteral(" (") + QString::number(counter) + QLatin1Char(')');
    // A name that fits stays a name that fits: the base gives way to the counter.
    qsizetype room = kMaxNameBytes - suffix.toUtf8().size() - extension.toUtf8().size();
    // For "photo.jpg" and counter 2 the room is 255 - 4 - 4 = 247 bytes. An extension of 252 bytes
    // would leave -1, nothing for the base, so the name is then cut as a whole to 251.
    if (room < 1) {
        base = name; // an extension too long to keep is cut with the rest
        extension.clear();
        room = kMaxNameBytes - suffix.toUtf8().size();
    }
    return cutToUtf8Bytes(base, room) + suffix + extension;
}

std::unique_ptr<QFile> ReceivedFiles::createUnique(const QString& folder, const QString& name) {
    const std::optional<QString> sanitized = sanitizedName(name);
    if (!sanitized || !QDir().mkpath(folder)) {
        return nullptr;
    }
    const QString safe = *sanitized;
    const QDir dir(folder);
    // A taken candidate moves on to the next counter; any other failure ends the loop at once
    // instead of being repeated for every candidate.
    for (int counter = 0; counter < kMaxUniqueCandidates; ++counter) {
        auto file = std::make_unique<QFile>(dir.filePath(candidateName(safe, counter)));
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return file;
        }
        // A link holds its name even when it points nowhere.
        if (!file->exists() && !QFileInfo(file->fileName()).isSymLink()) {
            return nullptr; // not taken, yet it cannot be made: the folder refuses
        }
    }
    return nullptr;
}

// The handle closes when it leaves scope here, but the empty file stays on disk and keeps the name
// taken.
std::optional<QString> ReceivedFiles::reserveUnique(const QString& folder, const QString& name) {
    const std::unique_ptr<QFile> file = createUnique(folder, name);
    if (!file) {
        return std::nullopt;
    }
    return file->fileName();
}

bool ReceivedFiles::copyFileOnto(const QString& source, const QString& target) {
    QFile in(source);
    QFile out(target);
    // The source is opened first, so one that cannot be read leaves the target untruncated.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray block = in.read(kCopyBlockBytes);
        // An empty block alone is no failure; the error state tells a failed read apart from the
        // end of the file.
        if (block.isEmpty() && in.error() != QFileDevice::NoError) {
            return false;
        }
        if (out.write(block) != block.size()) {
            return false;
        }
    }
    // QFile buffers its writes, so a full disk may show up only at this point.
    return out.flush();
}

bool ReceivedFiles::moveFileOnto(const QString& source, const QString& target) {
    std::error_code error;
    // The error_code form reports a failure instead of throwing. The rename replaces the reserved
    // target; between two file systems it fails and the copy below takes over.
    std::filesystem::rename(source.toStdString(), target.toStdString(), error);
    if (!error) {
        return true;
    }
    if (!copyFileOnto(source, target)) {
        return false;
    }
    // Reached only after a complete copy, so a failed one leaves the source in place.
    QFile::remove(source);
    return true;
}
