#include "utils/descriptor_caps.h"

#include <algorithm>

namespace {

// Descriptors kept for the rest of the program: a quarter of the limit, and never fewer than this
// (the toolkit alone opens a few dozen; every file being sent or written takes one).
constexpr long long kMinReserved = 64;
constexpr long long kReservedShare = 4;
// Below these a service cannot do its job at all.
constexpr int kMinLinkedPeers = 4;
constexpr int kMinUnboundSockets = 2;
constexpr int kMinWebConnections = 4;
constexpr int kMinProbeWorkers = 1;

int scaled(int size, long long available, long long wanted, int minimum) {
    return std::max(minimum, static_cast<int>(size * available / wanted));
}

} // namespace

DescriptorCaps DescriptorCaps::forLimit(long long openFileLimit) {
    DescriptorCaps caps;
    if (openFileLimit <= 0) {
        return caps;
    }
    const long long reserved = std::max(kMinReserved, openFileLimit / kReservedShare);
    const long long available = std::max(0LL, openFileLimit - reserved);
    const long long wanted = caps.totalSockets();
    if (available >= wanted) {
        return caps;
    }
    caps.linkedPeers = scaled(kLinkedPeers, available, wanted, kMinLinkedPeers);
    caps.unboundSockets = scaled(kUnboundSockets, available, wanted, kMinUnboundSockets);
    caps.linkSockets = caps.linkedPeers + 2 * caps.unboundSockets;
    caps.webConnections = scaled(kWebConnections, available, wanted, kMinWebConnections);
    caps.probeWorkers = scaled(kProbeWorkers, available, wanted, kMinProbeWorkers);
    return caps;
}
