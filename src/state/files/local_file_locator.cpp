/*
 * Finds received files again by name and writes a found path back into the message. Wanted names
 * and names on disk go through the same canonical form, so letter case and a copy counter do not
 * prevent a match, and a known size narrows it. locateReceivedFileByName() chains the steps: it
 * derives the names, orders the folders and stops at the first one with a match.
 * applyResolvedLocalPath() is a separate step that takes a path only from managed folders. No
 * state is kept between calls.
 */
#include "state/files/local_file_locator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "models/local_path.h"
#include "state/files/managed_folders.h"
#include "state/transfers/received_files.h"

#include <sys/stat.h>

namespace {

const QString kContainersMarker = QStringLiteral("/Library/Containers/");

// lstat() rejects a link even when its target would fit, and a negative size accepts any length.
bool plainFileOfSize(const QString& path, std::int64_t bytes) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return bytes < 0 || st.st_size == bytes;
}

} // namespace

QString LocalFileLocator::canonicalFileNameForMatch(const QString& name) {
    // Read by hand, not by pattern: a folder walk makes this name by name for every file.
    QString canonical = ReceivedFiles::withSafeSeparators(name);
    // The extension: the last "." with at least one symbol after it.
    const qsizetype dot = canonical.lastIndexOf(QLatin1Char('.'));
    // A dot at the very end starts no extension, so "a (1)." keeps its counter. So does "a
    // (1).tar.gz", because "r" and not ")" stands before its last dot.
    const qsizetype end = dot >= 0 && dot + 1 < canonical.size() ? dot : canonical.size();
    // One counter group " (N)" right before it, or at the very end when there is none.
    qsizetype digits = end - 1;
    // For "Photo (2).JPG", end is 9, digits stops at 7 and open is 6, so 4 symbols go from index 5
    // and "photo.jpg" remains. "a ()" has no digit and stays whole, and "a (1) (2).txt" loses only
    // its last group. The shortest group, " (1)", needs the 4 symbols tested here.
    if (end >= 4 && canonical[end - 1] == QLatin1Char(')')) {
        while (digits - 1 >= 0 && canonical[digits - 1].isDigit())
            --digits;
        const qsizetype open = digits - 1;
        if (digits < end - 1 && open >= 1 && canonical[open] == QLatin1Char('(') &&
            canonical[open - 1] == QLatin1Char(' '))
            canonical.remove(open - 1, end - (open - 1));
    }
    return canonical.toLower();
}

QString LocalFileLocator::documentsFolder() {
    const QString home = qEnvironmentVariable("HOME");
    // Without HOME the result is empty instead of a path relative to the working directory;
    // searchOrder() passes over empty folders.
    if (home.isEmpty())
        return {};
    return QDir(home).filePath(QStringLiteral("Documents/Parlio"));
}

bool LocalFileLocator::isForeignAppContainerPath(const QString& path) {
    if (!path.contains(kContainersMarker))
        return false;
    const QString home = qEnvironmentVariable("HOME");
    // The home folder must itself lie in a container before its prefix counts: with a home of
    // /Users/u, the prefix alone would accept the containers of all that user's apps. With a home
    // of /Users/u/Library/Containers/x/Data, paths below it are its own and those under
    // Containers/y are foreign.
    return !(home.contains(kContainersMarker) && path.startsWith(home));
}

bool LocalFileLocator::localFileExists(const QString& path) {
    if (path.isEmpty() || isForeignAppContainerPath(path))
        return false;
    // isFile() follows links, so a link to a file exists here, although the folder searches pass
    // over links.
    return QFileInfo(path).isFile();
}

std::optional<QString> LocalFileLocator::findMatchingFileInDirectory(const QString& folder, const QSet<QString>& names,
                                                                     std::int64_t bytes, int maxEntries) {
    if (names.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    // Each of the two walks has its own maxEntries budget, counted in files seen, not in matches.
    // The second visits the folder's own files again; the separate first walk is what gives them
    // precedence.
    const auto search = [&](QDirIterator::IteratorFlags flags) -> std::optional<QString> {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, flags);
        for (int seen = 0; it.hasNext() && seen < maxEntries; ++seen) {
            const QString path = it.next();
            // The name is tested first, so only files with a fitting name cost an lstat().
            if (names.contains(canonicalFileNameForMatch(it.fileName())) && plainFileOfSize(path, bytes))
                return path;
        }
        return std::nullopt;
    };
    if (auto own = search(QDirIterator::NoIteratorFlags))
        return own;
    return search(QDirIterator::Subdirectories);
}

QSet<QString> LocalFileLocator::candidateNames(const QString& name, const QString& previousPath) {
    QStringList candidates{name, ReceivedFiles::withSafeSeparators(name)};
    if (!previousPath.isEmpty() && !isLocalPathReference(previousPath)) {
        // The later of both separator kinds counts: "C:\in\a (1).pdf" gives "a (1).pdf", which
        // becomes "a.pdf" below. With no separator, cut is -1 and the whole text is the name.
        const qsizetype cut =
            std::max(previousPath.lastIndexOf(QLatin1Char('\\')), previousPath.lastIndexOf(QLatin1Char('/')));
        candidates.append(previousPath.mid(cut + 1));
    }
    QSet<QString> names;
    for (const QString& candidate : candidates) {
        const QString canonical = canonicalFileNameForMatch(candidate);
        // A name such as " (1)" has an empty canonical form and is dropped.
        if (!canonical.isEmpty())
            names.insert(canonical);
    }
    return names;
}

QStringList LocalFileLocator::searchOrder(TransferKind kind, const SearchFolders& folders) {
    QStringList order;
    for (const QString& folder : {folders.receiveForKind, kind == TransferKind::image ? folders.imageImport : QString(),
                                  kind == TransferKind::video ? folders.videoImport : QString(), folders.documents}) {
        // Folders that do not apply to the kind arrive as empty strings. A repeated folder is left
        // out because a second walk would only repeat the first; paths are compared as text.
        if (!folder.isEmpty() && !order.contains(folder))
            order.append(folder);
    }
    return order;
}

std::optional<QString> LocalFileLocator::locateReceivedFileByName(const QString& name, TransferKind kind,
                                                                  const QString& previousPath,
                                                                  const SearchFolders& folders, std::int64_t bytes) {
    const QSet<QString> names = candidateNames(name, previousPath);
    if (names.isEmpty())
        return std::nullopt;
    // An earlier folder wins outright, even when a later one holds a match too.
    for (const QString& folder : searchOrder(kind, folders)) {
        if (auto found = findMatchingFileInDirectory(folder, names, bytes))
            return found;
    }
    return std::nullopt;
}

// None means that there is nothing to write: the path is not in a managed folder, is already set,
// or belongs to no attachment found here.
std::optional<TransferMessage> LocalFileLocator::applyResolvedLocalPath(const TransferMessage& message,
                                                                        int attachmentIndex, const QString& oldPath,
                                                                        const QString& path,
                                                                        const ManagedFolders& managed) {
    // A found path is trusted only inside the folders this program writes to.
    if (path.isEmpty() || !managed.contains(path))
        return std::nullopt;
    if (attachmentIndex < 0 && message.attachments.isEmpty()) {
        if (message.localPath == path)
            return std::nullopt;
        return message.copyWith({.localPath = path});
    }
    qsizetype index = attachmentIndex;
    // An index out of range, -1 included, gives way to the first attachment that still holds
    // oldPath. An absent path compares as empty, so an empty oldPath picks the first attachment
    // without one.
    if (index < 0 || index >= message.attachments.size()) {
        index = -1;
        for (qsizetype i = 0; i < message.attachments.size(); ++i) {
            if (message.attachments[i].localPath.value_or(QString()) == oldPath) {
                index = i;
                break;
            }
        }
    }
    if (index < 0 || message.attachments[index].localPath == path)
        return std::nullopt;
    QList<TransferAttachment> attachments = message.attachments;
    attachments[index] = attachments[index].copyWith({.localPath = path});
    // The message's own path follows its first attachment. If the first has no path and the second
    // is updated, the message's path is cleared; if the first is updated, the message takes the
    // new path as well.
    const QString first = attachments.first().localPath.value_or(QString());
    TransferMessageChanges changes{.attachments = attachments};
    if (first.isEmpty()) {
        changes.clearLocalPath = true;
    } else {
        changes.localPath = first;
    }
    return message.copyWith(changes);
}
