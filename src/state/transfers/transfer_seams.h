#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/file_transfer_event.h"
#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"

// The hand-over points between the inline send and receive path (messages, small files, image
// groups, the offline queue) and the transfers that stream: files over the inline limit in
// acknowledged chunks, and folders. The inline path owns the per-contact outgoing chain, the
// routing of control packets and the per-key incoming chains; the streaming components only run
// the steps they are handed. ReceivedFiles (received_files.h) gives every receive its target
// folder and an exclusively created unique file.
//
// Keys: a running incoming transfer is keyed by incomingTransferKey(peer id, transfer id); an
// outgoing one by its transfer id alone (the "local-" id of its message). Every step below runs
// on the one event loop.

namespace TransferLimits {
// Largest file that travels inline in one "message" packet (by the file's real size).
inline constexpr std::int64_t kInlineFileBytes = 1'048'576;
// An incoming transfer that hears nothing for this long fails and tells the peer "receiveFailed",
// so no receive waits forever.
inline constexpr int kIncomingIdleTimeoutMs = 60'000;
} // namespace TransferLimits

inline QString incomingTransferKey(const QString& peerId, const QString& transferId) {
    return peerId + QStringLiteral("::") + transferId;
}

// One outgoing file or folder, handed over inside the contact's outgoing transfer chain (the
// caller has queued it there; the next item of the contact starts once the returned task ends).
struct OutgoingTransferRequest {
    QString contactId;              // the peer id of the conversation
    QString messageId;              // fresh "local-" id made by the caller; also the transfer id
    SelectedTransferFile selection; // `path` is read; `name` is shown and sent
    TransferKind kind = TransferKind::file;
    std::int64_t bytes = 0; // the real size measured at send time (0 for a folder)
};

// What the two streaming components may ask back of the inline path.
struct TransferSeamHooks {
    // Records the failed-file message of a selection that could not be sent (status failed,
    // `localPath` the selection's path), saves and announces.
    std::function<void(const OutgoingTransferRequest& request)> addFailedFileMessage;
    // Queues a "messageDecision" on the peer's link; never waits.
    std::function<void(const QString& peerId, const QString& messageId, bool accepted, std::optional<QString> reason)>
        sendDecision;
};

// Files over TransferLimits::kInlineFileBytes, sent and received in acknowledged chunks
// ("fileStart", "fileChunk", "fileChunkAck", "filePause", "fileResume", "fileComplete").
class ChunkedFileTransfers {
public:
    virtual ~ChunkedFileTransfers() = default;

    // Sending. Records the outgoing message under request.messageId in the contact's list, streams
    // the file without holding it in memory and ends when the transfer ended, paused or failed;
    // true when the whole file was sent. A file that cannot be read is a failed-file message.
    virtual QCoro::Task<bool> sendFile(OutgoingTransferRequest request) = 0;
    // Whether the outgoing transfer under the id stopped for a pause (ours or the peer's) or the
    // user's cancel rather than a failure; asked when sendFile answered false.
    virtual bool wasPausedOrCancelled(const QString&) const { return false; }
    // The files that running, paused or resumable sends still read (sources and working copies).
    virtual QStringList outgoingFiles() const { return {}; }

    // Incoming steps; the router runs each on the chunked chain of incomingTransferKey(peer, id).
    virtual QCoro::Task<void> handleStart(QString peerId, FileTransferEvent event) = 0;
    virtual QCoro::Task<void> handleChunk(QString peerId, FileTransferEvent event) = 0;
    virtual QCoro::Task<void> handleComplete(QString peerId, FileTransferEvent event) = 0;
    // The peer paused its sending to us / asks where to resume (no outgoing transfer has the id).
    virtual QCoro::Task<void> handleIncomingPause(QString peerId, FileTransferEvent event) = 0;
    virtual QCoro::Task<void> handleIncomingResume(QString peerId, FileTransferEvent event) = 0;

    // Immediate packets about our own sending; each acts only when the transfer's contact is the peer.
    virtual bool hasOutgoingTransfer(const QString& transferId) const = 0;
    virtual void handleChunkAck(const QString& peerId, const FileTransferEvent& event) = 0;
    virtual void handleOutgoingPause(const QString& peerId, const FileTransferEvent& event) = 0;
    virtual void handleOutgoingResume(const QString& peerId, const FileTransferEvent& event) = 0;

    // Whether an incoming transfer is registered under the key.
    virtual bool hasIncomingTransfer(const QString& key) const = 0;
    // The peer's decision "not accepted" for a transfer id. Acts only on transfers with THAT peer:
    // the outgoing transfer under the id when its contact is the peer (marked cancelled, its wait
    // released), the incoming one under incomingTransferKey(peer, id): `discard` (the sender
    // cancelled) closes and deletes its partial file, else it fails; the peer is not told. The
    // router runs endIncoming on the key's chain when that chain is busy, so a decision never
    // overtakes the start it ends.
    virtual void stopOutgoingForPeer(const QString& peerId, const QString& transferId) = 0;
    virtual void endIncoming(const QString& peerId, const QString& transferId, bool discard) = 0;

    // The peer's link is gone: running transfers with it fail (outgoing ones stay resumable).
    virtual void linkLost(const QString& peerId) = 0;
    // Registered transfers with the peer, each way (the lost-link diagnostics line counts them).
    virtual int outgoingCountForPeer(const QString&) const { return 0; }
    virtual int incomingCountForPeer(const QString&) const { return 0; }

    // The user's operations on a message of the history; false when nothing was done.
    virtual QCoro::Task<bool> pauseTransfer(TransferMessage message) = 0;
    virtual QCoro::Task<bool> resumeTransfer(TransferMessage message) = 0;
    virtual QCoro::Task<bool> cancelTransfer(TransferMessage message) = 0;

    // The state stops: open incoming files are closed (partial data stays).
    virtual void dispose() = 0;
};

// Whole folders ("folderStart", "folderFile", folder chunks, "folderComplete").
class FolderTransfers {
public:
    virtual ~FolderTransfers() = default;

    // Before the folder waits in the contact's outgoing chain: records the folder message under
    // request.messageId and lists its files, so it shows (and can be cancelled) while it waits;
    // false when it cannot be sent (the message is then failed).
    virtual QCoro::Task<bool> prepareFolder(OutgoingTransferRequest) { co_return true; }
    // Sending, inside the contact's outgoing chain (the caller made sure of the link and queues
    // the folder for an offline contact itself): the prepared folder of request.messageId, or,
    // when none was prepared, the folder recorded and listed now; true when the folder was sent.
    virtual QCoro::Task<bool> sendFolder(OutgoingTransferRequest request) = 0;
    // The files that running folder sends still read.
    virtual QStringList outgoingFiles() const { return {}; }
    // The offline queue's staging of a folder: moves (temporary selection) or copies the tree into
    // a unique folder under `queueFolder` and returns the staged selection, none on failure. Runs
    // its disk work off the event loop.
    virtual QCoro::Task<std::optional<SelectedTransferFile>> stageFolder(SelectedTransferFile selection,
                                                                         QString queueFolder) = 0;

    // Incoming steps; the router runs each on the folder chain of incomingTransferKey(peer, id).
    virtual QCoro::Task<void> handleFolderStart(QString peerId, FileTransferEvent event) = 0;
    virtual QCoro::Task<void> handleFolderFile(QString peerId, FileTransferEvent event) = 0;
    virtual QCoro::Task<void> handleFolderChunk(QString peerId, FileTransferEvent event) = 0;
    virtual QCoro::Task<void> handleFolderComplete(QString peerId, FileTransferEvent event) = 0;

    // Whether an incoming folder transfer is registered under the key (the router sends a
    // "fileChunk" of that key to the folder chain).
    virtual bool hasIncomingTransfer(const QString& key) const = 0;
    // As ChunkedFileTransfers: only transfers with that peer are touched.
    virtual void stopOutgoingForPeer(const QString& peerId, const QString& transferId) = 0;
    virtual void endIncoming(const QString& peerId, const QString& transferId, bool discard) = 0;
    virtual void linkLost(const QString& peerId) = 0;
    virtual int outgoingCountForPeer(const QString&) const { return 0; }
    virtual int incomingCountForPeer(const QString&) const { return 0; }
    // A "fileChunkAck" that no single-file transfer took; true when a folder transfer did.
    virtual bool handleChunkAck(const QString& peerId, const FileTransferEvent& event) = 0;

    // The user accepted a pending incoming folder (kind folderZip, its local path an existing
    // folder): the finished message (received or failed).
    virtual QCoro::Task<TransferMessage> finishAcceptedFolder(TransferMessage message) = 0;
    virtual QCoro::Task<bool> cancelTransfer(TransferMessage message) = 0;

    virtual void dispose() = 0;
};

// Stand-ins until the streaming components exist: every item fails cleanly. An outgoing file or
// folder becomes a failed-file message; an incoming start is answered "receiveFailed"; every
// other packet changes nothing.
class NullChunkedFileTransfers final : public ChunkedFileTransfers {
public:
    explicit NullChunkedFileTransfers(TransferSeamHooks hooks) : m_hooks(std::move(hooks)) {}

    QCoro::Task<bool> sendFile(OutgoingTransferRequest request) override;
    QCoro::Task<void> handleStart(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleChunk(QString, FileTransferEvent) override { co_return; }
    QCoro::Task<void> handleComplete(QString, FileTransferEvent) override { co_return; }
    QCoro::Task<void> handleIncomingPause(QString, FileTransferEvent) override { co_return; }
    QCoro::Task<void> handleIncomingResume(QString, FileTransferEvent) override { co_return; }
    bool hasOutgoingTransfer(const QString&) const override { return false; }
    void handleChunkAck(const QString&, const FileTransferEvent&) override {}
    void handleOutgoingPause(const QString&, const FileTransferEvent&) override {}
    void handleOutgoingResume(const QString&, const FileTransferEvent&) override {}
    bool hasIncomingTransfer(const QString&) const override { return false; }
    void stopOutgoingForPeer(const QString&, const QString&) override {}
    void endIncoming(const QString&, const QString&, bool) override {}
    void linkLost(const QString&) override {}
    QCoro::Task<bool> pauseTransfer(TransferMessage) override { co_return false; }
    QCoro::Task<bool> resumeTransfer(TransferMessage) override { co_return false; }
    QCoro::Task<bool> cancelTransfer(TransferMessage) override { co_return false; }
    void dispose() override {}

private:
    TransferSeamHooks m_hooks;
};

class NullFolderTransfers final : public FolderTransfers {
public:
    explicit NullFolderTransfers(TransferSeamHooks hooks) : m_hooks(std::move(hooks)) {}

    QCoro::Task<bool> sendFolder(OutgoingTransferRequest request) override;
    QCoro::Task<std::optional<SelectedTransferFile>> stageFolder(SelectedTransferFile, QString) override {
        co_return std::nullopt;
    }
    QCoro::Task<void> handleFolderStart(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleFolderFile(QString, FileTransferEvent) override { co_return; }
    QCoro::Task<void> handleFolderChunk(QString, FileTransferEvent) override { co_return; }
    QCoro::Task<void> handleFolderComplete(QString, FileTransferEvent) override { co_return; }
    bool hasIncomingTransfer(const QString&) const override { return false; }
    void stopOutgoingForPeer(const QString&, const QString&) override {}
    void endIncoming(const QString&, const QString&, bool) override {}
    void linkLost(const QString&) override {}
    bool handleChunkAck(const QString&, const FileTransferEvent&) override { return false; }
    QCoro::Task<TransferMessage> finishAcceptedFolder(TransferMessage message) override;
    QCoro::Task<bool> cancelTransfer(TransferMessage) override { co_return false; }
    void dispose() override {}

private:
    TransferSeamHooks m_hooks;
};
