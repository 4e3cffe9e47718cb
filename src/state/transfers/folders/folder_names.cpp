/*
 * Makes names sent by a peer fit for the disk. A relative path is held in "\"-joined form, which
 * also serves as its identity, and only diskPathFor turns it back into a real path.
 */
#include "state/transfers/folders/folder_names.h"

#include <QStringList>

#include "state/transfers/received_files.h"

namespace FolderNames {

QString displayName(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QLatin1Char(':'), QLatin1Char('_'));
    return out;
}

QString safeArchiveName(const QString& name) {
    // The received-name rule; "." and ".." would name the parent folder itself.
    const QString out = ReceivedFiles::cleanedName(name).trimmed();
    if (ReceivedFiles::isNameless(out) || ReceivedFiles::isTooLong(out)) {
        return kDefaultFolderName;
    }
    return out;
}

std::optional<QString> sanitizeRelativePath(const QString& text) {
    QStringList kept;
    for (const QString& part : text.split(QLatin1Char('/'))) {
        // The received-name rule, part by part: checked after cleaning, so ".\0." is ".." too.
        const QString cleaned = ReceivedFiles::cleanedName(part);
        // Dropped, not resolved: "a/../b" becomes "a\b", so ".." cannot cancel the level before
        // it. A part that is too long refuses the whole path instead.
        if (ReceivedFiles::isNameless(cleaned))
            continue;
        if (ReceivedFiles::isTooLong(cleaned))
            return std::nullopt;
        kept.append(cleaned);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QLatin1Char('\\'));
}

QString diskPathFor(const QString& root, const QString& sanitizedRelativePath) {
    QString relative = sanitizedRelativePath;
    // Unambiguous only for sanitizeRelativePath output, where cleaning has left no "\" inside a
    // part: "a\b" below "/s" gives "/s/a/b".
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return root + QLatin1Char('/') + relative;
}

} // namespace FolderNames
