#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The one check that decides every delete, write-back, open, append and move of a path that came
// from the history, a peer, a browser or an archive: the path must lie strictly inside a folder
// the program manages (receive, import, application data, staging), must not be such a folder
// itself, and must be reached without a symbolic link below that folder.
class ManagedFolders final {
public:
    // Replaces the roots one owner contributes ("receive", "import", "appData", ...).
    void setRoots(const QString& owner, const QStringList& roots);
    QStringList roots() const;

    // True when `path` lies strictly inside one root and no part of it below that root is a
    // symbolic link (the last part may be a link only when `allowLinkLeaf` is set, so that a
    // link itself can be removed without touching what it points to).
    bool contains(const QString& path, bool allowLinkLeaf = false) const;

    // Deletes a contained file, link (the link itself) or folder tree (never following a link
    // inside it). False when the path is not contained or could not be removed entirely.
    bool removePath(const QString& path) const;

    // Deletes a file, a link (the link itself) or a folder tree without ever descending through a
    // link, and without the containment check: for trees this program made itself (a copied
    // source, a working copy). False when something stayed.
    static bool removeTreeNoFollow(const QString& path);

private:
    QHash<QString, QStringList> m_roots;
};
