#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTest>

// Writes a fixture file (creating its folder); fails the calling test when it cannot.
inline void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The file's bytes, empty when it cannot be read.
inline QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Relative path and SHA-256 of every plain file under `root`, sorted.
inline QStringList treeListing(const QString& root) {
    QStringList lines;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        lines.append(QDir(root).relativeFilePath(path) + QLatin1Char(' ') + QString::fromLatin1(hash.result().toHex()));
    }
    lines.sort();
    return lines;
}

// A file name of exactly `bytes` bytes of UTF-8: `unit` repeated, filled up with "a", then
// `extension`.
inline QString nameOfBytes(int bytes, const QString& unit, const QString& extension = QString()) {
    QString name;
    const qsizetype room = bytes - extension.toUtf8().size();
    while (name.toUtf8().size() + unit.toUtf8().size() <= room) {
        name += unit;
    }
    while (name.toUtf8().size() < room) {
        name += QLatin1Char('a');
    }
    return name + extension;
}

// Whether `name` fits one folder level (255 bytes of UTF-8) and was cut at a character
// boundary: no lone surrogate, so it reads back from the disk unchanged.
inline bool isWholeNameWithin255(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (name.at(i).isSurrogate()) {
            return false;
        }
    }
    return name.toUtf8().size() <= 255;
}
