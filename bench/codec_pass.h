#pragma once

// One core's pass over fileChunk lines as both ends of a link handle them: build the line, frame
// it, decode it into an event and decode its payload. bench/packet_codec measures it beside plain
// base64; bench/chunked_transfer takes it as the ceiling of a transfer.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "services/link/link_line_framer.h"
#include "services/link/link_packet_codec.h"
#include "utils/base64_codec.h"

// Runs `rounds` lines of `chunk`; returns the payload bytes decoded (keeps the work from being
// optimised away). `line` and `decoded` are reused across calls, as the link reuses its buffers.
inline qint64 runCodecPass(const QByteArray& chunk, int rounds, const LinkLineContext& context, QByteArray& line,
                           QByteArray& decoded) {
    const QString id = QStringLiteral("local-1700000000123456");
    LinkLineFramer framer;
    framer.setHelloSeen(true);
    qint64 total = 0;
    for (int i = 0; i < rounds; ++i) {
        LinkPacket::buildFileChunk(line, id, i, qint64(i) * chunk.size(), QByteArrayView(chunk));
        auto framed = framer.feed(QByteArrayView(line));
        for (auto& text : framed.lines) {
            const auto result = decodeLinkLine(std::move(text), context);
            if (result.event && result.event->fileTransfer && result.event->fileTransfer->payloadBase64 &&
                Base64::decodeInto(decoded, *result.event->fileTransfer->payloadBase64)) {
                total += decoded.size();
            }
        }
    }
    return total;
}
