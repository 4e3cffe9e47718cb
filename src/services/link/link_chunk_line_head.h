#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace LinkPacketReader {

// The start of a "fileChunk" line exactly as the link writes it, up to the first character of its
// payload. Nothing for any other start, or one not complete yet.
struct LinkChunkLineHead {
    QByteArrayView id; // within the line
    std::int64_t chunkIndex = 0;
    std::int64_t offset = 0;
    qsizetype payloadStart = 0;
};
std::optional<LinkChunkLineHead> readChunkLineHead(QByteArrayView line);

} // namespace LinkPacketReader
