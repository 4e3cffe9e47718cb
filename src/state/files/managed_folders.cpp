#include "state/files/managed_folders.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Absolute, with "." and ".." folded, without following links, so a textual climb out of a
// root is seen before anything touches the disk.
QString normalized(const QString& path) {
    if (path.trimmed().isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRealFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a tree without ever descending through a link: a link inside is removed as a link.
bool removeTree(const QString& path) {
    if (!isRealFolder(path))
        return QFile::remove(path) || (!QFileInfo::exists(path) && !isLink(path));
    QDir dir(path);
    bool ok = true;
    const auto entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries)
        ok = removeTree(dir.filePath(name)) && ok;
    return QDir().rmdir(path) && ok;
}

} // namespace

void ManagedFolders::setRoots(const QString& owner, const QStringList& roots) {
    QStringList cleaned;
    for (const QString& root : roots) {
        const QString n = normalized(root);
        if (!n.isEmpty() && n != QStringLiteral("/"))
            cleaned.append(n);
    }
    m_roots.insert(owner, cleaned);
}

QStringList ManagedFolders::roots() const {
    QStringList all;
    for (const auto& list : m_roots)
        all.append(list);
    return all;
}

bool ManagedFolders::contains(const QString& path, bool allowLinkLeaf) const {
    const QString target = normalized(path);
    if (target.isEmpty())
        return false;
    for (const auto& list : m_roots) {
        for (const QString& root : list) {
            const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
            if (!target.startsWith(prefix) || target.size() == prefix.size())
                continue;
            // Every part below the root must be a real entry, not a link (the root itself may be
            // a link the user set up: that is their choice of folder).
            const QStringList parts = target.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            QString walk = root;
            bool clean = true;
            for (int i = 0; i < parts.size(); ++i) {
                walk += QLatin1Char('/') + parts[i];
                const bool leaf = i == parts.size() - 1;
                if (isLink(walk) && !(leaf && allowLinkLeaf)) {
                    clean = false;
                    break;
                }
            }
            if (clean)
                return true;
        }
    }
    return false;
}

bool ManagedFolders::removePath(const QString& path) const {
    if (!contains(path, true))
        return false;
    const QString target = normalized(path);
    if (isLink(target))
        return QFile::remove(target);
    if (!QFileInfo::exists(target))
        return true;
    return removeTree(target);
}

bool ManagedFolders::removeTreeNoFollow(const QString& path) {
    if (path.trimmed().isEmpty())
        return false;
    if (isLink(path))
        return QFile::remove(path);
    if (!QFileInfo::exists(path))
        return true;
    return removeTree(path);
}
