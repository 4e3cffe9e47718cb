#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/date_time.h"
#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "state/transfers/transfer_seams.h"

class Clock;
class ManagedFolders;
class MessageHistoryPort;
class TransferTimers;

// Everything the chunked file components need of the rest of the state: the link (each send is
// written through the peer's write chain and gives true once written and flushed), the link
// states, the history, the receive folders and a few conversation hooks. Tests give a fake.
class ChunkedTransferEnv {
public:
    virtual ~ChunkedTransferEnv() = default;

    virtual const Clock& clock() const = 0;
    virtual TransferTimers& timers() = 0;
    // How long a running incoming file may hear nothing before it stops, its partial data kept.
    virtual int incomingIdleTimeoutMs() const { return TransferLimits::kIncomingIdleTimeoutMs; }
    virtual MessageHistoryPort& history() = 0;
    virtual const ManagedFolders& managedFolders() const = 0;

    // Link packets.
    virtual QCoro::Task<bool> sendFileStart(QString peerId, QString transferId, TransferKind kind, QString fileName,
                                            std::int64_t bytes, DateTime timestamp) = 0;
    virtual QCoro::Task<bool> sendFileChunk(QString peerId, QString transferId, std::int64_t chunkIndex,
                                            std::int64_t offset, QByteArray chunk) = 0;
    // A chunk's line built ahead into `line` (its capacity reused) while the chunk before it waits
    // for its acknowledgement (left empty: built when sent), and the send of a chunk with its
    // prepared line.
    virtual void prepareFileChunk(QByteArray& line, const QString& /*transferId*/, std::int64_t /*chunkIndex*/,
                                  std::int64_t /*offset*/, QByteArrayView /*chunk*/) const {
        line.resize(0);
    }
    virtual QCoro::Task<bool> sendPreparedFileChunk(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                    std::int64_t offset, QByteArray chunk, QByteArray /*line*/) {
        return sendFileChunk(std::move(peerId), std::move(transferId), chunkIndex, offset, std::move(chunk));
    }
    virtual QCoro::Task<bool> sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                               std::int64_t offset) = 0;
    virtual QCoro::Task<bool> sendFilePause(QString peerId, QString transferId) = 0;
    virtual QCoro::Task<bool> sendFileResume(QString peerId, QString transferId, std::int64_t offset) = 0;
    virtual QCoro::Task<bool> sendFileComplete(QString peerId, QString transferId) = 0;
    virtual QCoro::Task<bool> sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                                  std::optional<QString> reason) = 0;
    virtual QCoro::Task<bool> sendMessageRecall(QString peerId, QString messageId) = 0;

    // Link states.
    virtual QCoro::Task<bool> ensureConnected(QString peerId, bool forceReconnect) = 0;
    // Shows the peer's link as lost and announces it.
    virtual void markLinkDisconnected(const QString& peerId) = 0;
    // Tests the link with a keepalive and drops it when it is dead; not awaited by callers.
    virtual void checkLink(const QString& peerId) = 0;
    // Every platform but the browser's acknowledges slowly and is given the long waits.
    virtual bool isSlowPeer(const QString& peerId) const = 0;

    // Outgoing messages: a new message at the end of the contact's list, announced; true once its
    // record is on disk. And the failed-file message of a file that cannot be read.
    virtual QCoro::Task<bool> addOutgoingMessage(const TransferMessage& message) = 0;
    virtual void addFailedFileMessage(const QString& contactId, const SelectedTransferFile& file,
                                      TransferKind kind) = 0;

    // Conversations: appends the message (any message of that id in the list is removed first),
    // joins the peer to the conversations and counts it unread unless it is being viewed.
    virtual void addIncomingMessage(const TransferMessage& message) = 0;
    // Announces a change made by replaceMessage.
    virtual void announce(const QString& conversationId, const QString& messageId) = 0;
    virtual bool requiresReceiveConfirmation(const QString& peerId) const = 0;
    virtual void refreshStorageStats() = 0;
    virtual void transferStarted(const TransferMessage& message) = 0;
    // A finished image or video gets its preview made.
    virtual void cachePreview(const TransferMessage& message) = 0;

    // Receive folders: the target folder of a kind (created by the caller) and its free space
    // (none when it cannot be read; a folder not made yet counts by its nearest existing parent).
    virtual QString incomingDirectoryFor(TransferKind kind) const = 0;
    virtual std::optional<std::int64_t> freeBytesAt(const QString& folder) const = 0;
    // The name of a resumed file whose message has none.
    virtual QString unnamedFileName() const = 0;
};
