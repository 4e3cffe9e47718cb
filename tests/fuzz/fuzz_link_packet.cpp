// The link packet decoder: any line is decoded without a crash, and a "fileChunk" that the fast
// reader takes must read the same through the general JSON parser. The same line read as the link
// reads it while it arrives, with the chunk predecoder following its growing prefix (cut at places
// the input chooses), must give the same event, and predecoded bytes must be the payload's.
#include <algorithm>
#include <cstdint>

#include "fuzz_check.h"
#include "models/json_format_error.h"
#include "services/link/link_chunk_predecoder.h"
#include "services/link/link_packet_codec.h"
#include "utils/base64_codec.h"
#include "utils/clock.h"
#include "utils/json_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ManualClock clock;
    static IdSource ids(clock);
    const QByteArrayView line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const LinkLineContext unbound{QStringLiteral("od-windows-self00000001"), QString(), ids, clock};
    (void)decodeLinkLine(line, unbound);
    const LinkLineContext bound{QStringLiteral("od-windows-self00000001"), QStringLiteral("od-windows-peer00000002"),
                                ids, clock};
    const LinkLineResult result = decodeLinkLine(line, bound);

    LinkChunkPredecoder predecoder;
    std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u;
    for (qsizetype at = 0; at < line.size();) {
        state = state * 1664525u + 1013904223u;
        at = std::min(line.size(), at + 1 + static_cast<qsizetype>((state >> 16) % 6000));
        predecoder.advance(line.first(at));
    }
    const LinkLineResult followed = decodeLinkLine(QByteArray(line.data(), line.size()), bound, predecoder);
    FUZZ_CHECK(predecoder.heldBytes() == 0);
    FUZZ_CHECK(followed.action == result.action);
    FUZZ_CHECK(followed.event.has_value() == result.event.has_value());
    if (result.event) {
        FUZZ_CHECK(followed.event->fileTransfer.has_value() == result.event->fileTransfer.has_value());
        if (result.event->fileTransfer) {
            const FileTransferEvent& plain = *result.event->fileTransfer;
            const FileTransferEvent& early = *followed.event->fileTransfer;
            FUZZ_CHECK(plain.type == early.type && plain.id == early.id);
            FUZZ_CHECK(plain.chunkIndex == early.chunkIndex && plain.offset == early.offset);
            FUZZ_CHECK(plain.payloadBase64 == early.payloadBase64);
            if (early.payload) {
                FUZZ_CHECK(early.payloadBase64.has_value());
                // What the receiver would decode from the text itself.
                const std::optional<QByteArray> decoded = Base64::decode(*early.payloadBase64);
                FUZZ_CHECK(decoded && *decoded == *early.payload);
            }
        }
    }

    // Parsed apart with a message's text read in the line itself, however short: the same reading.
    const LinkLineResult apart = decodeParsedLinkLine(parseLinkLine(QByteArray(line.data(), line.size()), 0), bound);
    const bool chunk = result.event && result.event->fileTransfer &&
                       result.event->fileTransfer->type == FileTransferEventType::chunk;
    if (!chunk) {
        FUZZ_CHECK(apart.action == result.action);
        FUZZ_CHECK(apart.error.has_value() == result.error.has_value());
        FUZZ_CHECK(apart.lineLength == result.lineLength);
        FUZZ_CHECK(apart.event.has_value() == result.event.has_value());
        if (result.event && result.event->message) {
            FUZZ_CHECK(apart.event->message.has_value());
            const std::optional<QString>& text = result.event->message->text;
            if (apart.event->messageText) {
                FUZZ_CHECK(text && apart.event->message->text == QString());
                FUZZ_CHECK(apart.event->messageText->toString() == *text);
                FUZZ_CHECK(apart.event->messageText->units == text->size());
                FUZZ_CHECK(apart.event->messageText->bytes == text->toUtf8());
            } else {
                FUZZ_CHECK(apart.event->message->text == text);
            }
        }
    }

    if (!chunk)
        return 0;

    // The general reader of the same line.
    const auto packet = parseJson(QByteArray(line.data(), line.size()));
    FUZZ_CHECK(packet.has_value() && packet->is_object());
    std::optional<FileTransferEvent> general;
    try {
        general = LinkPacketReader::fileTransfer(*packet, clock);
    } catch (const JsonFormatError&) {
        FUZZ_CHECK(!"a chunk the fast reader takes is refused by the general reader");
    }
    FUZZ_CHECK(general.has_value());
    const FileTransferEvent& fast = *result.event->fileTransfer;
    FUZZ_CHECK(general->type == fast.type);
    FUZZ_CHECK(general->id == fast.id);
    FUZZ_CHECK(general->chunkIndex == fast.chunkIndex);
    FUZZ_CHECK(general->offset == fast.offset);
    FUZZ_CHECK(general->payloadBase64 == fast.payloadBase64);
    return 0;
}
