#include "state/transfers/chunked/pipelined_chunk_write.h"

#include <algorithm>
#include <cerrno>

#include "utils/base64_codec.h"

#include <unistd.h>

PipelinedChunkWrite::PipelinedChunkWrite() {
    // One writer: the pieces of a chunk must land in order.
    m_pool.setMaxThreadCount(1);
}

PipelinedChunkWrite::~PipelinedChunkWrite() {
    waitForWrite();
    m_pool.waitForDone();
}

bool PipelinedChunkWrite::writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void PipelinedChunkWrite::waitForWrite() {
    if (m_writing) {
        m_done.acquire();
        m_writing = false;
    }
}

PipelinedChunkWrite::Result PipelinedChunkWrite::write(int fd, QByteArrayView text, qint64& written) {
    written = 0;
    m_writeOk = true;
    const qsizetype size = text.size();
    const qsizetype wanted = (size / kPieces + 3) / 4 * 4;
    const qsizetype pieceChars = std::max(kMinPieceChars, wanted);
    int turn = 0;
    for (qsizetype at = 0; at < size; at += pieceChars) {
        QByteArray& piece = m_pieces[turn];
        // Only the last piece may be short of a whole group or carry padding; the others are
        // whole groups, so their decodes join to the decode of the whole text.
        if (!Base64::decodeInto(piece, text.sliced(at, std::min(pieceChars, size - at)))) {
            waitForWrite();
            return m_writeOk ? Result::badPayload : Result::writeFailed;
        }
        waitForWrite();
        if (!m_writeOk) {
            return Result::writeFailed;
        }
        m_writing = true;
        m_pool.start([this, fd, &piece, &written] {
            m_writeOk = writeAll(fd, piece);
            if (m_writeOk) {
                written += piece.size();
            }
            m_done.release();
        });
        turn = 1 - turn;
    }
    waitForWrite();
    return m_writeOk ? Result::written : Result::writeFailed;
}
