#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Decodes the payload of a "fileChunk" line while the rest of the line is still on its way, so most
// of a chunk's decode overlaps its transfer instead of following it. Only ever a head start: the
// finished line is read as before (decodeLinkLine), which takes these bytes only when the line is a
// chunk line of the fast reader's shape throughout; whatever this cannot take, the receiver decodes
// from the text as it came, with the same result.
class LinkChunkPredecoder final {
public:
    // A receiver refuses larger chunks anyway.
    static constexpr qsizetype kMaxDecodedBytes = qsizetype{1} << 20;

    // Decodes the whole groups of payload that have arrived in the unfinished line, never its last
    // few characters (where the payload ends and its padding lie is known only from the whole line).
    void advance(QByteArrayView openLine);
    // Payload characters decoded so far, when the line's payload starts at `payloadStart`.
    qsizetype decodedChars(qsizetype payloadStart) const;
    // Decodes the rest of the payload and gives the whole payload's bytes; nothing when the rest does
    // not decode. Starts over either way.
    std::optional<QByteArray> finish(QByteArrayView rest);
    // For the next line.
    void reset();
    // Decoded bytes held for the unfinished line.
    qsizetype heldBytes() const { return m_phase == Phase::decoding ? m_decoded.size() : 0; }

private:
    enum class Phase { waiting, decoding, declined };
    void decline();

    Phase m_phase = Phase::waiting;
    qsizetype m_payloadStart = 0;
    qsizetype m_chars = 0;
    QByteArray m_decoded; // reused from line to line unless a reader still holds the last payload
};
