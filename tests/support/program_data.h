#pragma once

// Fixtures for whole programs and states that exchange files: the data a program finds at its
// first start, deterministic payloads and a listing that compares two trees.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "utils/json_file.h"

namespace ProgramData {

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// `size` bytes that differ for each `seed` and do not repeat within a chunk.
inline QByteArray pattern(qint64 size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 4093) % 251);
    }
    return bytes;
}

inline QByteArray sha256Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return hash.result().toHex();
}

// Every folder ("path/") and file ("path sha256") below `root`, sorted; empty when `root` is missing.
inline QStringList listing(const QString& root) {
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        lines << (it.fileInfo().isDir() ? relative + u'/' : relative + u' ' + QString::fromLatin1(sha256Of(path)));
    }
    lines.sort();
    return lines;
}

// The identity and the stored profile a program finds in `dataFolder` at its first start.
inline bool seed(const QString& dataFolder, const QString& peerId, bool requireReceiveConfirmation) {
    const std::string id = peerId.toStdString();
    const nlohmann::ordered_json identity{{"peerId", id},
                                          {"stableDeviceId", "sd-windows-" + id.substr(id.rfind('-') + 1)},
                                          {"createdAt", "2026-01-01T10:00:00.000"}};
    const nlohmann::ordered_json profile{{"name", id},
                                         {"signature", ""},
                                         {"avatarInitials", "PD"},
                                         {"avatarAsset", "avatar.desktop"},
                                         {"avatarImageBase64", ""},
                                         {"linkId", "OD-00001"},
                                         {"requireReceiveConfirmation", requireReceiveConfirmation},
                                         {"autoImportImages", false},
                                         {"autoImportVideos", false}};
    return writeFile(dataFolder + QStringLiteral("/identity.json"), QByteArray::fromStdString(identity.dump())) &&
           writeFile(dataFolder + QStringLiteral("/profile_") + peerId + QStringLiteral(".json"),
                     QByteArray::fromStdString(profile.dump()));
}

} // namespace ProgramData
