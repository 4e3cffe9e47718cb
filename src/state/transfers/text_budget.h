#pragma once

#include <cstdint>

// How much text peers may make this side keep, in memory and on disk. A text is counted where it
// is kept: a short one by its UTF-16 form in memory, a long one kept apart by its file (UTF-8)
// and the start that stays in memory. Only what peers sent counts; the user's own texts do not.
struct TextBudget {
    // One peer's texts: far beyond any conversation (a hundred thousand long messages), yet a
    // peer that floods stops long before it fills memory or the disk.
    static constexpr std::int64_t kPerPeerBytes = std::int64_t{128} << 20;
    // Every peer's texts together: what a handful of such peers may take, no more.
    static constexpr std::int64_t kTotalBytes = std::int64_t{512} << 20;

    // What the texts already kept take.
    struct Used {
        std::int64_t peerBytes = 0; // the one peer's
        std::int64_t totalBytes = 0; // every peer's
    };

    std::int64_t perPeerBytes = kPerPeerBytes;
    std::int64_t totalBytes = kTotalBytes;
};
