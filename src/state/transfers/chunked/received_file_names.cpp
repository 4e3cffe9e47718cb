/*
 * Turns a peer's file name into a path not yet in use. sanitize makes the name a single path
 * component; uniqueFile and createUnique then go through the same numbered candidates, the first
 * only looking, the second creating the file. Neither of these two cleans the name, so it has to
 * pass through sanitize before.
 */
#include "state/transfers/chunked/received_file_names.h"

#include <QDir>
#include <QFileInfo>

namespace ReceivedFileNames {

namespace {

QString candidate(const QString& folder, const QString& name, int counter) {
    if (counter == 0) {
        return folder + QLatin1Char('/') + name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Above 0 rules out both no dot (-1) and a leading one: with counter 1, "a.tar.gz" gives
    // "a.tar (1).gz" and ".profile" gives ".profile (1)".
    const bool hasExtension = dot > 0;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    return folder + QLatin1Char('/') + base + QStringLiteral(" (") + QString::number(counter) + QLatin1Char(')') +
           extension;
}

bool taken(const QString& path) {
    // A dangling link counts as taken too.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

std::optional<QString> sanitize(const QString& name) {
    QString clean = name;
    clean.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QLatin1Char(':'), QLatin1Char('_'));
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) {
        return std::nullopt;
    }
    return clean;
}

QString uniqueFile(const QString& folder, const QString& name) {
    for (int counter = 0; counter < kMaxUniqueTries; ++counter) {
        const QString path = candidate(folder, name, counter);
        if (!taken(path)) {
            return path;
        }
    }
    return candidate(folder, name, kMaxUniqueTries);
}

std::unique_ptr<QFile> createUnique(const QString& folder, const QString& name) {
    if (!QDir().mkpath(folder)) {
        return nullptr;
    }
    for (int counter = 0; counter < kMaxUniqueTries; ++counter) {
        const QString path = candidate(folder, name, counter);
        if (taken(path)) {
            continue;
        }
        auto file = std::make_unique<QFile>(path);
        // NewOnly: another writer or a link that appeared meanwhile is never opened.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return file;
        }
        // A path taken by now was claimed between the check and the open, so the next number is
        // tried.
        if (!taken(path)) {
            return nullptr; // not a name clash: the folder cannot be written
        }
    }
    return nullptr;
}

} // namespace ReceivedFileNames
