// The standard method codec: whatever decodes encodes to bytes that decode again to a value that
// encodes to the very same bytes; method calls and envelopes decode without a crash.
#include <cstdint>

#include "engine/standard_codec.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)StandardCodec::decodeMethodCall(bytes);
    (void)StandardCodec::decodeEnvelope(bytes);
    const auto value = StandardCodec::decodeMessage(bytes);
    if (!value)
        return 0;
    const auto encoded = StandardCodec::encodeMessage(*value);
    const auto again = StandardCodec::decodeMessage(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(StandardCodec::encodeMessage(*again) == encoded);
    return 0;
}
