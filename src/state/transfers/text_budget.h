#pragma once

#include <cstdint>

// How much text peers may make this side keep, in memory and on disk. A text is counted where it
// is kept: a short one by its UTF-16 form in memory, a long one kept apart by its file (UTF-8)
// and the start that stays in memory; with it its id (the peer chooses it) and what its record
// takes besides, so that a flood of tiny texts meets the budget too. Only what peers sent counts;
// the user's own texts do not.
struct TextBudget {
    // A stored text's record beyond its characters and its id, as measured: about 520 bytes in
    // memory (the message itself is 328, then the blocks of its id and text, its entry among the
    // ids the counts keep; a loaded history of 100,000 texts of 64 characters took 695 bytes a
    // text) and about 285 in messages.json (its keys and fixed values: 307 bytes for a
    // one-character text under an id of 22).
    static constexpr std::int64_t kRecordBytes = 832;
    // What a stored text takes besides its characters, for an id of this many UTF-16 units.
    static constexpr std::int64_t recordBytes(std::int64_t idChars) { return idChars * 2 + kRecordBytes; }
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
