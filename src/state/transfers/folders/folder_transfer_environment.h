#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/date_time.h"
#include "models/transfer_message.h"
#include "models/transfer_status.h"

// What the folder sender and receiver need of the rest of the state: the contact's link, the
// message in the history, and a few notifications. AppState provides it; tests use a fake.
class FolderTransferEnvironment {
public:
    virtual ~FolderTransferEnvironment() = default;

    // Link. Every send reports whether the packet was handed to the socket.
    virtual QCoro::Task<bool> ensureConnected(QString contactId, bool forceReconnect) = 0;
    virtual QCoro::Task<bool> sendFolderStart(QString contactId, QString transferId, QString folderName,
                                              std::int64_t bytes, std::int64_t fileCount, DateTime timestamp) = 0;
    virtual QCoro::Task<bool> sendFolderFile(QString contactId, QString transferId, QString relativePath,
                                             std::int64_t bytes) = 0;
    virtual QCoro::Task<bool> sendFileChunk(QString contactId, QString transferId, std::int64_t chunkIndex,
                                            std::int64_t offset, QByteArray bytes) = 0;
    virtual QCoro::Task<bool> sendFolderComplete(QString contactId, QString transferId) = 0;
    virtual QCoro::Task<bool> sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                               std::int64_t offset) = 0;
    // "messageDecision"; a reason only when given.
    virtual QCoro::Task<bool> sendDecision(QString peerId, QString transferId, bool accepted,
                                           std::optional<QString> reason) = 0;
    // Whether the contact gets the long acknowledgement waits of a slow peer.
    virtual bool isSlowPeer(const QString& contactId) const = 0;
    // The contact's platform name for the diagnostics ("windows", "web", ...).
    virtual QString peerPlatformName(const QString& /*contactId*/) const { return {}; }
    // After a complete send: the contact is linked (this also starts its queued transfers).
    virtual void markConnected(const QString& contactId) = 0;
    // After a failed send: the contact is shown disconnected unless its link still answers.
    virtual void markDisconnectedUnlessVerified(const QString& contactId) = 0;
    // The peer is told that the sender gave up on the transfer.
    virtual void tellSenderAborted(const QString& contactId, const QString& transferId) = 0;

    // History. The message itself, to be changed in place; null when it is gone. Valid until the
    // next co_await.
    virtual TransferMessage* message(const QString& conversationId, const QString& messageId) = 0;
    // Appends to the conversation, after removing a message of the same id.
    virtual void putMessage(const TransferMessage& message) = 0;
    // The message changed: announce it, and store it when `save` is set.
    virtual void messageChanged(const QString& conversationId, const QString& messageId, bool save) = 0;
    // The message changed and is stored: completes once its current form is on disk (true) or
    // could not be written (false).
    virtual QCoro::Task<bool> storeMessage(QString conversationId, QString messageId) {
        messageChanged(conversationId, messageId, true);
        co_return true;
    }
    // Progress of a running message (throttled announcement, no save).
    virtual void reportProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                                TransferStatus status) = 0;
    // A new incoming transfer: the peer joins the conversations and its unread count follows.
    virtual void incomingStarted(const QString& peerId) = 0;

    // Receiving.
    virtual QString appDataFolder() const = 0;
    // The receive folder for folders (may be a "content://" reference, which cannot take one).
    virtual QString folderReceiveFolder() const = 0;
    // The user must decide before the folder is stored.
    virtual bool requiresConfirmation(const QString& peerId) const = 0;
    // Free bytes of the volume holding `path` (or its nearest existing parent); none when unknown.
    virtual std::optional<std::int64_t> freeBytes(const QString& path) const = 0;

    // Storage figures and the keep-awake request follow running transfers.
    virtual void storageChanged() = 0;
    virtual void keepAwakeChanged() = 0;
};
