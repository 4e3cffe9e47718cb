// Throughput of "fileChunk" lines carrying 262144 bytes: write the line, frame it, decode it into an
// event and decode its payload as the receiver does, beside plain base64 encode + decode of the same
// bytes with the same base64 library (the codec's own limit), and Qt's base64 for comparison.

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdio>
#include <random>

#include "codec_pass.h"
#include "utils/clock.h"

namespace {

constexpr qsizetype kChunkBytes = 262144; // one chunk of a chunked transfer
constexpr int kRounds = 400;              // ~100 MiB of payload per measurement
constexpr int kRepeats = 5;               // the best of several runs evens out noise

double mibPerSecond(qint64 nanos) {
    const double bytes = double(kChunkBytes) * kRounds;
    return bytes / (1024.0 * 1024.0) / (double(nanos) / 1e9);
}

} // namespace

int main() {
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    std::mt19937 random(42);
    for (auto& byte : chunk) {
        byte = static_cast<char>(random() & 0xFF);
    }
    ManualClock clock;
    IdSource ids(clock);
    const LinkLineContext context{QStringLiteral("od-windows-self00000000"), QStringLiteral("od-windows-peer00000000"),
                                  ids, clock};

    qint64 sink = 0; // keeps the work from being optimised away
    qint64 bestCodec = std::numeric_limits<qint64>::max();
    qint64 bestBase64 = std::numeric_limits<qint64>::max();
    qint64 bestQt = std::numeric_limits<qint64>::max();
    QByteArray line;
    QByteArray decoded;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        QElapsedTimer timer;
        timer.start();
        sink += runCodecPass(chunk, kRounds, context, line, decoded);
        bestCodec = std::min(bestCodec, timer.nsecsElapsed());

        timer.restart();
        QByteArray encoded;
        for (int i = 0; i < kRounds; ++i) {
            encoded.clear();
            Base64::appendEncoded(encoded, chunk);
            sink += Base64::decodeInto(decoded, encoded) ? decoded.size() : 0;
        }
        bestBase64 = std::min(bestBase64, timer.nsecsElapsed());

        timer.restart();
        for (int i = 0; i < kRounds / 8; ++i) {
            sink += QByteArray::fromBase64(chunk.toBase64()).size();
        }
        bestQt = std::min(bestQt, timer.nsecsElapsed() * 8);
    }

    const double codec = mibPerSecond(bestCodec);
    const double base64 = mibPerSecond(bestBase64);
    const double qt = mibPerSecond(bestQt);
    std::printf("fileChunk lines of %lld bytes, %d per run, best of %d runs\n", static_cast<long long>(kChunkBytes),
                kRounds, kRepeats);
    std::printf("  codec  (write + frame + decode + payload decode): %9.1f MiB/s of payload\n", codec);
    std::printf("  base64 (modp encode + decode, the reference)    : %9.1f MiB/s of payload\n", base64);
    std::printf("  codec / base64                                  : %9.2f\n", codec / base64);
    std::printf("  (Qt's own base64 encode + decode                : %9.1f MiB/s)\n", qt);
    std::printf("  (checksum %lld)\n", static_cast<long long>(sink));
    return 0;
}
