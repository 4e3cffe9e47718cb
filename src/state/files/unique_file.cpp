#include "state/files/unique_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace UniqueFile {

QString withSafeSeparators(QString name) {
    return name.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QLatin1Char(':'), QLatin1Char('_'));
}

QString candidateName(const QString& name, int counter) {
    if (counter <= 0)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(base).arg(counter).arg(extension);
}

std::optional<QString> reserve(const QString& folder, const QString& name) {
    if (name.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    const QDir dir(folder);
    for (int counter = 0; counter <= kMaxCounter; ++counter) {
        const QString path = dir.filePath(candidateName(name, counter));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // Taken (by a file, a folder or a link, even a dangling one): try the next counter.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace UniqueFile
