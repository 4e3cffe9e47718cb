#include "state/transfers/folders/folder_names.h"

#include <QStringList>

namespace FolderNames {

namespace {

bool segmentTooLong(const QString& segment) {
    return segment.toUtf8().size() > kMaxSegmentBytes;
}

} // namespace

QString displayName(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QLatin1Char(':'), QLatin1Char('_'));
    return out;
}

QString safeArchiveName(const QString& name) {
    const QString out = displayName(name).trimmed();
    // "." and ".." would name the parent folder itself; NUL ends a path early in the system.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..") || out.contains(QChar(u'\0')) ||
        segmentTooLong(out)) {
        return kDefaultFolderName;
    }
    return out;
}

std::optional<QString> sanitizeRelativePath(const QString& text) {
    QStringList kept;
    for (QString part : text.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        if (part.contains(QChar(u'\0')) || segmentTooLong(part))
            return std::nullopt;
        part.replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
        kept.append(part);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QLatin1Char('\\'));
}

QString diskPathFor(const QString& root, const QString& sanitizedRelativePath) {
    QString relative = sanitizedRelativePath;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return root + QLatin1Char('/') + relative;
}

} // namespace FolderNames
