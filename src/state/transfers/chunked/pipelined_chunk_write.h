#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSemaphore>
#include <QThreadPool>

// Decodes a chunk's base64 text into an open file: while one piece is written on a worker
// thread the next one decodes, so a chunk costs about its decode instead of decode plus write.
// The call returns once every byte is handed to the kernel, so the caller may acknowledge the
// chunk right after. Bytes reach the file in order; a piece that fails to decode stops the rest,
// and the pieces before it may already be written.
class PipelinedChunkWrite final {
public:
    enum class Result { written, badPayload, writeFailed };

    PipelinedChunkWrite();
    ~PipelinedChunkWrite();
    PipelinedChunkWrite(const PipelinedChunkWrite&) = delete;
    PipelinedChunkWrite& operator=(const PipelinedChunkWrite&) = delete;

    // `text` must hold "=" only at its end (Base64::decodedSize checks it), so that only its last
    // piece can carry padding. `written` counts the bytes that reached the file.
    Result write(int fd, QByteArrayView text, qint64& written);

    // Pieces of at least this many characters (a multiple of four): below it the hand-over to the
    // worker costs more than the overlap wins.
    static constexpr qsizetype kMinPieceChars = 32 * 1024;
    // A chunk is cut into about this many pieces.
    static constexpr int kPieces = 4;

private:
    // Writes the whole buffer, across short writes; false on an error.
    static bool writeAll(int fd, const QByteArray& bytes);
    void waitForWrite();

    QThreadPool m_pool;
    QByteArray m_pieces[2];
    QSemaphore m_done;
    bool m_writing = false;
    bool m_writeOk = true;
};
