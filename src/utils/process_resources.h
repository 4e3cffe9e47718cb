#pragma once

// What the process asks of the system beyond its own memory: descriptors and returned heap.
namespace ProcessResources {

// Raises the soft limit of open files to the hard limit, so a burst of links meets the link caps
// long before the descriptor limit. Returns the soft limit in force afterwards (0 when unknown).
long long raiseOpenFileLimit();

// The soft limit of open files in force now; 0 when unknown, -1 when unlimited.
long long openFileLimit();

// Hands freed heap pages back to the system (after a burst of closed links), so the resident size
// returns near its baseline. Does nothing where the allocator has no such call.
void releaseFreedMemory();

// Large buffers (a peer's unfinished line of megabytes) get pages of their own: they grow without
// being copied and go back to the system when freed, so the open-line budget bounds real memory.
// Otherwise the allocator raises that threshold after the first large free, and every later large
// line grows by copies inside a heap that keeps its pages. Does nothing where there is no such knob.
void keepLargeBuffersApart();

// From this size a buffer has pages of its own (see keepLargeBuffersApart).
inline constexpr long long kLargeBufferBytes = 4 << 20;

// Asks for large pages under a large buffer, before it is written: where every first touch of a
// small page is costly (a virtual machine's memory), a buffer of tens of megabytes otherwise takes
// most of a second to fill. Does nothing where there is no such call.
void adviseLargePages(const void* data, long long bytes);

} // namespace ProcessResources
