#pragma once

// Fixtures for whole programs and states that exchange files: the data a program finds at its
// first start, deterministic payloads and a listing that compares two trees.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include "state/history/history_data.h"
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

// A "messages.json" of `count` texts and files spread over `peerIds` in turn, as a long-used
// program holds it; `stableDeviceIds` as the program learnt them from those peers.
inline bool writeHistory(const QString& dataFolder, int count, const QStringList& peerIds,
                         const QHash<QString, QString>& stableDeviceIds = {}) {
    HistoryData data;
    const std::int64_t start = 1'760'000'000'000'000LL;
    for (int i = 0; i < count; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("stored-%1").arg(start + i);
        m.contactId = peerIds.at(i % peerIds.size());
        m.timestamp = DateTime::fromMicros(start + std::int64_t(i) * 1'000'000);
        m.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
        m.status = i % 2 ? TransferStatus::received : TransferStatus::sent;
        if (i % 4 == 3) {
            m.kind = TransferKind::file;
            m.fileName = QStringLiteral("report-%1.pdf").arg(i);
            m.bytes = 100'000 + i;
            m.transferredBytes = m.bytes;
        } else {
            m.kind = TransferKind::text;
            m.text = QStringLiteral("Message number %1 with a few words of ordinary chat text in it.").arg(i);
        }
        data.addConversation(m.contactId, QString(), m.timestamp, m.timestamp);
        data.messages[m.contactId].append(std::move(m));
    }
    for (auto it = stableDeviceIds.cbegin(); it != stableDeviceIds.cend(); ++it) {
        data.stableDeviceIds.insert(it.key(), it.value());
    }
    return writeFile(dataFolder + QStringLiteral("/messages.json"), data.toBytes(QString()));
}

} // namespace ProgramData
