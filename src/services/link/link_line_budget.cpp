#include "services/link/link_line_budget.h"

#include <algorithm>

#include "services/link/link_packet_codec.h"
#include "services/link/link_service_options.h"

namespace {

// What parsing a "message" line builds, per byte of the line: its compact JSON (bounded by the
// parser) and the message's texts in UTF-16 (twice their UTF-8 bytes).
constexpr qsizetype kParseBytesPerMessageByte = LinkLineLimits::kBuiltBytesPerLineByte + 2;

} // namespace

LinkLineBudget::LinkLineBudget(const LinkServiceOptions& options)
    : m_maxBytes(options.maxOpenLineBytes), m_maxOtherLine(options.maxOtherLineAfterHello) {}

void LinkLineBudget::count(LinkSocket& socket) {
    // Only a "message" line may outgrow the bound of the other types.
    const qsizetype open = socket.destroyed ? 0 : socket.framer.bufferedBytes();
    countMessageLine(socket, open > m_maxOtherLine ? open : 0);
    const qsizetype now = socket.destroyed ? 0 : heldLineBytes(socket);
    m_openLineBytes += now - socket.countedOpenBytes;
    socket.countedOpenBytes = now;
}

void LinkLineBudget::release(LinkSocket& socket) {
    m_openLineBytes -= socket.countedOpenBytes;
    socket.countedOpenBytes = 0;
    countMessageLine(socket, 0);
}

bool LinkLineBudget::over(const LinkSocketSet& all) const {
    return m_openLineBytes + parseReserve(all) > m_maxBytes;
}

LinkSocketPtr LinkLineBudget::largestOpenLine(const LinkSocketSet& all) {
    LinkSocketPtr largest;
    qsizetype largestOpen = 0;
    for (const auto& candidate : all) {
        // Lines read whole (waiting or being parsed) are handled whatever happens to the link.
        const qsizetype open = candidate->countedOpenBytes - candidate->pendingBytes - candidate->parsingLine;
        if (!candidate->ending && open > largestOpen) {
            largest = candidate;
            largestOpen = open;
        }
    }
    return largest;
}

qsizetype LinkLineBudget::parseReserve(const LinkSocketSet& all) const {
    if (m_openMessageLines == 0 && m_parsingLines == 0) {
        return 0;
    }
    // Lines are parsed one at a time: what the largest open or waiting message line will build.
    qsizetype largest = 0;
    for (const auto& socket : all) {
        largest = std::max({largest, socket->messageLineBytes, socket->parsingLine});
    }
    return largest * kParseBytesPerMessageByte;
}

void LinkLineBudget::countMessageLine(LinkSocket& socket, qsizetype bytes) {
    if ((bytes > 0) != (socket.messageLineBytes > 0)) {
        m_openMessageLines += bytes > 0 ? 1 : -1;
    }
    socket.messageLineBytes = bytes;
}

qsizetype LinkLineBudget::heldLineBytes(const LinkSocket& socket) {
    // A socket feeding a long line has its own buffer filled again between its turns.
    const qsizetype socketBuffer = socket.messageLineBytes > 0 ? LinkSocket::kSocketBufferBytes : 0;
    return socket.framer.heldBytes() + socket.predecoder.heldBytes() + socket.pendingBytes + socket.parsingLine +
           socketBuffer;
}
