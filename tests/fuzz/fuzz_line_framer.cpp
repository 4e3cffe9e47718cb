// The line framer: the stream fed in pieces cut at input-chosen places must give the same lines
// and the same verdict as the stream fed in one read.
#include <cstdint>

#include "fuzz_check.h"
#include "services/link/link_line_framer.h"

namespace {

// Small bounds in the order the link uses (before the hello < other types after it < a
// "message" after it), so that over-long lines of each kind are reached by short inputs, above
// every seed line.
constexpr qsizetype kBeforeHello = 512;
constexpr qsizetype kOtherAfterHello = 640;
constexpr qsizetype kAfterHello = 1024;

// The bound a complete line must keep.
qsizetype boundOf(const QByteArray& line, bool helloSeen) {
    if (!helloSeen)
        return kBeforeHello;
    return LinkLineFramer::startsMessage(line) ? kAfterHello : kOtherAfterHello;
}

struct Outcome {
    QList<QByteArray> lines;
    bool failed = false;
};

void take(Outcome& outcome, LinkLineFramer::Result result) {
    outcome.lines += result.lines;
    if (result.error)
        outcome.failed = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // First byte: whether the hello was seen and the seed of the cut places; the rest is the stream.
    if (size < 1)
        return 0;
    const bool helloSeen = data[0] & 1;
    std::uint32_t state = data[0] | 0x9E3779B9u;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);

    Outcome whole;
    {
        LinkLineFramer framer(kBeforeHello, kAfterHello, kOtherAfterHello);
        framer.setHelloSeen(helloSeen);
        take(whole, framer.feed(stream, length));
        if (!framer.failed())
            take(whole, framer.finish());
    }
    Outcome pieces;
    {
        LinkLineFramer framer(kBeforeHello, kAfterHello, kOtherAfterHello);
        framer.setHelloSeen(helloSeen);
        qsizetype at = 0;
        while (at < length && !framer.failed()) {
            state = state * 1664525u + 1013904223u;
            const qsizetype piece = std::min<qsizetype>(length - at, 1 + (state >> 24) % 80);
            take(pieces, framer.feed(stream + at, piece));
            at += piece;
        }
        if (!framer.failed())
            take(pieces, framer.finish());
    }
    FUZZ_CHECK(whole.failed == pieces.failed);
    FUZZ_CHECK(whole.lines == pieces.lines);
    for (const QByteArray& line : whole.lines)
        FUZZ_CHECK(line.size() <= boundOf(line, helloSeen));
    return 0;
}
