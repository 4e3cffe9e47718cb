#pragma once

#include <QString>
#include <optional>

#include "models/file_transfer_event.h"
#include "state/transfers/chunked/incoming_chunked_receiver.h"
#include "state/transfers/chunked/outgoing_chunked_sender.h"

class ChunkedTransferEnv;

// Both sides of chunked files behind one door: the transfer packets of a linked peer, the user's
// pause, resume and cancel, and the sweep after a lost link.
class ChunkedTransfers final {
public:
    explicit ChunkedTransfers(ChunkedTransferEnv& env) : m_sender(env), m_receiver(env) {}
    ChunkedTransfers(const ChunkedTransfers&) = delete;
    ChunkedTransfers& operator=(const ChunkedTransfers&) = delete;

    OutgoingChunkedSender& sender() { return m_sender; }
    IncomingChunkedReceiver& receiver() { return m_receiver; }
    const OutgoingChunkedSender& sender() const { return m_sender; }
    const IncomingChunkedReceiver& receiver() const { return m_receiver; }

    // True when the packet was one of the chunked file's (start, chunk, ack, pause, resume, complete).
    bool handlePacket(const QString& peerId, const FileTransferEvent& event);
    // The sender's or receiver's negative decision on a chunked file.
    void handleNegativeDecision(const QString& peerId, const QString& transferId, const std::optional<QString>& reason);
    // The link to the peer stayed lost past its grace: outgoing ones pause and fail (resumable),
    // incoming ones fail and keep their partial file.
    void markPeerTransfersInterrupted(const QString& peerId);

private:
    OutgoingChunkedSender m_sender;
    IncomingChunkedReceiver m_receiver;
};
