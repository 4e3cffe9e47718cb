#include "services/link/link_chunk_predecoder.h"

#include <algorithm>

#include "services/link/link_chunk_line_head.h"
#include "utils/base64_codec.h"

namespace {

// The head of a chunk line is about a hundred bytes; a line not recognised within this is no chunk.
constexpr qsizetype kHeadWindow = 1024;
// Left for the finished line: the last group with its padding and the closing quote and brace.
constexpr qsizetype kTailChars = 8;
// Smaller steps cost more in calls than they win.
constexpr qsizetype kMinStepChars = 4096;

} // namespace

void LinkChunkPredecoder::advance(QByteArrayView openLine) {
    if (m_phase == Phase::declined) {
        return;
    }
    if (m_phase == Phase::waiting) {
        const auto head = LinkPacketReader::readChunkLineHead(openLine.first(std::min(openLine.size(), kHeadWindow)));
        if (!head) {
            if (openLine.size() >= kHeadWindow) {
                m_phase = Phase::declined;
            }
            return;
        }
        m_phase = Phase::decoding;
        m_payloadStart = head->payloadStart;
        m_chars = 0;
        if (!m_decoded.isDetached()) {
            m_decoded = QByteArray(); // the last payload is still being written: leave it to its reader
        }
        m_decoded.resize(0);
    }
    const qsizetype upTo = (openLine.size() - m_payloadStart - kTailChars) / 4 * 4;
    if (upTo - m_chars < kMinStepChars) {
        return;
    }
    const QByteArrayView piece = openLine.sliced(m_payloadStart + m_chars, upTo - m_chars);
    // Whole groups with no padding: anything else is left to the finished line, which fails on it.
    if (piece.endsWith('=') || m_decoded.size() + piece.size() / 4 * 3 > kMaxDecodedBytes ||
        !Base64::decodeAppend(m_decoded, piece)) {
        decline();
        return;
    }
    m_chars = upTo;
}

qsizetype LinkChunkPredecoder::decodedChars(qsizetype payloadStart) const {
    return m_phase == Phase::decoding && m_payloadStart == payloadStart ? m_chars : 0;
}

std::optional<QByteArray> LinkChunkPredecoder::finish(QByteArrayView rest) {
    std::optional<QByteArray> bytes;
    if (m_phase == Phase::decoding && Base64::decodeAppend(m_decoded, rest)) {
        bytes = m_decoded; // shared: the buffer is taken back once its reader lets go
    }
    reset();
    return bytes;
}

void LinkChunkPredecoder::reset() {
    m_phase = Phase::waiting;
    m_chars = 0;
}

void LinkChunkPredecoder::decline() {
    m_phase = Phase::declined;
    m_chars = 0;
}
