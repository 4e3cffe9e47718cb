/*
 * Hashes an avatar's base64 text into a short fixed-width fingerprint.
 */
#include "utils/avatar_image_hash.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;
constexpr int kHexDigits = 8;

} // namespace

QString avatarImageHash(const QString& imageBase64) {
    const QString text = imageBase64.trimmed();
    if (text.isEmpty()) return {};
    std::uint32_t hash = kFnvOffsetBasis;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        // Unsigned overflow wraps modulo 2^32, which the hash relies on.
        hash *= kFnvPrime;
    }
    // Zero padding keeps the width fixed: 0x1A2B becomes "00001a2b".
    return QStringLiteral("%1").arg(hash, kHexDigits, 16, QLatin1Char('0'));
}
