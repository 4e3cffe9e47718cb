#pragma once

#include <QString>
#include <cstdint>

#include <QFuture>

// Unpacks an older folder transfer: one gzip-compressed tar archive. Only the gzip filter and the
// tar formats are accepted. Blocking; call it on a worker (extractTarGzAsync does).
//
// Regular files are written below `targetPath` (created with its parents); folders come from the
// files' paths; links, device nodes and every other kind are skipped. Names are read as UTF-8.
// The first path part is stripped only when every entry shares it. An entry whose path climbs
// with "..", a cut-short entry, damaged data or an unpacked total above `maxTotalBytes` ends the
// unpacking with false. The archive itself is never changed; on false the caller removes the
// partly written target.
class TarGzExtractor final {
public:
    // Copy buffer handed to libarchive's reader.
    static constexpr std::size_t kReadBlockBytes = 64 * 1024;
    // Free space to leave on the volume after unpacking, so the disk is never filled to the last byte.
    static constexpr std::int64_t kFreeSpaceReserveBytes = 64LL * 1024 * 1024;

    // `maxTotalBytes` below 0: the free space of the target's volume less the reserve.
    static bool extract(const QString& archivePath, const QString& targetPath, std::int64_t maxTotalBytes = -1);

    // Runs extract on the thread pool; the event loop only awaits the answer.
    static QFuture<bool> extractAsync(const QString& archivePath, const QString& targetPath,
                                      std::int64_t maxTotalBytes = -1);
};
