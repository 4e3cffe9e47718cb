/*
 * Tells working copies from the user's own files by their path and deletes only the copies. A
 * selection is cleaned up when it has an original path different from the one it was read from;
 * temporary selections go at once, staged queue items on a worker thread.
 */
#include "state/transfers/working_copies.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "state/files/managed_folders.h"

namespace {

const QStringList& selectionMarkers() {
    static const QStringList markers{QStringLiteral("ParlioSelection"), QStringLiteral("DrossetSelection"),
                                     QStringLiteral("VelmoraSelection"), QStringLiteral("OndalixSelection")};
    return markers;
}

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

} // namespace

bool WorkingCopies::isTemporarySelectionPath(const QString& path) {
    for (const QString& marker : selectionMarkers()) {
        if (path.contains(marker)) {
            return true;
        }
    }
    return false;
}

bool WorkingCopies::isQueuedStagingPath(const QString& path) {
    const QString name = QString::fromLatin1(kQueueFolderName);
    // The name must be a whole inner path component. With a folder named "Q", "/a/Q/f" matches,
    // while "/a/Qx/f" and "/a/Q" itself do not; the search goes on after each miss.
    for (qsizetype at = path.indexOf(name); at >= 0; at = path.indexOf(name, at + 1)) {
        const qsizetype after = at + name.size();
        if (at > 0 && isSeparator(path.at(at - 1)) && after < path.size() && isSeparator(path.at(after))) {
            return true;
        }
    }
    return false;
}

bool WorkingCopies::cleanupTemporarySelection(const QString& path) {
    const QString temp = QDir::cleanPath(QDir::tempPath());
    // Cleaning first resolves "..", so "/tmp/../home/x" is refused; the added slash keeps
    // "/tmpx/f" from passing as inside "/tmp".
    if (!QDir::cleanPath(path).startsWith(temp + QLatin1Char('/')) || !isTemporarySelectionPath(path)) {
        return false;
    }
    ManagedFolders inTemp;
    inTemp.setRoots(QStringLiteral("temp"), {temp});
    inTemp.removePath(path); // refuses links and anything outside the temporary folder
    const QString parent = QFileInfo(path).absolutePath();
    // The parent goes only if it is itself a marked folder and now empty, so it stays while other
    // selected files are in it.
    if (QDir::cleanPath(parent) != temp && isTemporarySelectionPath(parent) && QDir(parent).isEmpty() &&
        inTemp.contains(parent)) {
        QDir().rmdir(parent);
    }
    // True means the path qualified, not that the removal succeeded.
    return true;
}

QCoro::Task<void> WorkingCopies::deleteLocalEntity(const ManagedFolders& folders, QString path) {
    // A staged folder tree can be large: off the event loop, on a copy of the roots.
    const ManagedFolders roots = folders;
    QFuture<void> removal = QtConcurrent::run([roots, path]() { roots.removePath(path); });
    co_await removal;
}

void WorkingCopies::cleanupOutgoingWorkingCopy(const ManagedFolders& folders, const SelectedTransferFile& selection) {
    if (!selection.originalPath || selection.originalPath->isEmpty() || selection.path == *selection.originalPath) {
        return;
    }
    if (isTemporarySelectionPath(selection.path)) {
        cleanupTemporarySelection(selection.path);
    } else if (isQueuedStagingPath(selection.path)) {
        // Not awaited: the removal goes on after this returns.
        deleteLocalEntity(folders, selection.path);
    }
}
