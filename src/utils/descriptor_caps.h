#pragma once

// How many sockets the LAN services may hold, from the process's limit of open files: the rest
// of the program (the toolkit's wake-up pipes and event descriptors, windows, files being sent or
// written, the datagram sockets) keeps a share that outside traffic cannot take.
struct DescriptorCaps {
    // Sizes on a machine with room to spare.
    static constexpr int kLinkedPeers = 256;
    static constexpr int kUnboundSockets = 32;
    static constexpr int kWebConnections = 64;
    static constexpr int kProbeWorkers = 16;

    int linkedPeers = kLinkedPeers;
    int unboundSockets = kUnboundSockets;
    // Every socket of the link service: linked, unbound, lingering after a duplicate, connecting.
    int linkSockets = kLinkedPeers + 2 * kUnboundSockets;
    int webConnections = kWebConnections;
    int probeWorkers = kProbeWorkers;

    // `openFileLimit` is the soft limit in force; 0 or less: unknown or unlimited, the sizes above.
    static DescriptorCaps forLimit(long long openFileLimit);
    // The sockets all of these may hold together.
    int totalSockets() const { return linkSockets + webConnections + probeWorkers; }
};
