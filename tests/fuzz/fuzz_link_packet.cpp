// The link packet decoder: any line is decoded without a crash, and a "fileChunk" that the fast
// reader takes must read the same through the general JSON parser.
#include <cstdint>

#include "fuzz_check.h"
#include "models/json_format_error.h"
#include "services/link/link_packet_codec.h"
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
    if (!result.event || !result.event->fileTransfer ||
        result.event->fileTransfer->type != FileTransferEventType::chunk)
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
