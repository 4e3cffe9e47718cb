/*
 * One object with two faces: callers see the folder part of the transfer seam, while its own
 * sender and receiver see the environment through which they reach link, history and
 * notifications. The environment is a private base, so those calls stay closed to outside users of
 * the class. What it needs from the state arrives once, through Options. Calls run from the seam
 * into the sender or receiver and from there back through the private overrides. After dispose,
 * sending and preparing answer false.
 */
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "models/device_platform.h"
#include "state/transfers/folders/folder_receiver.h"
#include "state/transfers/folders/folder_sender.h"
#include "state/transfers/folders/folder_transfer_environment.h"
#include "state/transfers/transfer_seams.h"
#include "utils/async_guard.h"

class Clock;
class LinkServicePort;
class ManagedFolders;
class MessageHistoryPort;

// Whole folders in both directions behind the transfer seam: the sender and the receiver over
// the link, the history and the folders of the state.
class FolderTransferService final : public FolderTransfers, private FolderTransferEnvironment {
    // The sender and the receiver hold this object's address as their environment, so it must stay
    // where it was built.
    Q_DISABLE_COPY_MOVE(FolderTransferService)

public:
    // The pointers are borrowed and must outlive the service. Each callback is tested before it is
    // called and may be left empty; what then happens is noted where it matters.
    struct Options {
        // Required: the packet sends use it without a test.
        LinkServicePort* link = nullptr;
        // Required: message lookups, saves and progress use it without a test.
        MessageHistoryPort* history = nullptr;
        // When null, an accepted folder ends as failed and the staging sweep does nothing.
        const ManagedFolders* managed = nullptr;
        const Clock* clock = nullptr; // null: the system clock
        QString dataFolder;
        // Empty: the receive folder is an empty path.
        std::function<QString()> folderReceiveFolder;
        // Empty: every attempt to connect answers false, and a forced reconnect drops nothing.
        std::function<QCoro::Task<bool>(QString peerId)> ensureConnected;
        // Empty: no peer needs the user's confirmation.
        std::function<bool(const QString& peerId)> requiresConfirmation;
        // Empty: every contact is treated as slow.
        std::function<bool(const QString& peerId)> isSlowPeer;
        // The platform of the contact as the contacts know it; empty: taken from the peer id.
        std::function<DevicePlatform(const QString& peerId)> peerPlatform;
        std::function<void(const QString& peerId)> markPeerConnected;
        std::function<void(const QString& peerId)> markPeerUnavailable;
        // A new incoming folder: the peer joins the conversations, its unread count follows.
        std::function<void(const QString& peerId)> incomingStarted;
        // A working copy in a temporary selection folder (moved, not copied, when queued).
        std::function<bool(const QString& path)> isTemporarySelection;
        // The localized "folder" for a pending folder without a name.
        std::function<QString()> fallbackFolderName;
        // Runs after messageChanged when a message changes; adding a message does not call it.
        std::function<void()> notify;
        // One message was added or changed.
        std::function<void(const QString& conversationId, const QString& messageId)> messageChanged;
        std::function<void()> refreshStorage;
        std::function<void()> syncKeepScreenOn;
        // Handed to the sender only, when the service is built.
        FolderChunkAckTimings timings;
    };

    explicit FolderTransferService(Options options);
    ~FolderTransferService() override;

    QCoro::Task<bool> prepareFolder(OutgoingTransferRequest request) override;
    QCoro::Task<bool> sendFolder(OutgoingTransferRequest request) override;
    // The returned selection replaces the old one: a temporary source has been moved away and its
    // former path no longer serves.
    QCoro::Task<std::optional<SelectedTransferFile>> stageFolder(SelectedTransferFile selection,
                                                                 QString queueFolder) override;
    QCoro::Task<void> handleFolderStart(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleFolderFile(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleFolderChunk(QString peerId, FileTransferEvent event) override;
    QCoro::Task<void> handleFolderComplete(QString peerId, FileTransferEvent event) override;
    // The key joins peer id and transfer id with "::".
    bool hasIncomingTransfer(const QString& key) const override;
    void stopOutgoingForPeer(const QString& peerId, const QString& transferId) override;
    void endIncoming(const QString& peerId, const QString& transferId, bool discard) override;
    void linkLost(const QString& peerId) override;
    int outgoingCountForPeer(const QString& peerId) const override;
    int incomingCountForPeer(const QString& peerId) const override;
    bool handleChunkAck(const QString& peerId, const FileTransferEvent& event) override;
    QCoro::Task<TransferMessage> finishAcceptedFolder(TransferMessage message) override;
    QCoro::Task<bool> cancelTransfer(TransferMessage message) override;
    // Also run by the destructor, so calling it earlier is optional; a second run finds the flag
    // already cleared.
    void dispose() override;
    QStringList outgoingFiles() const override;

    // Staging folders that no message refers to any more (run at start, off the event loop).
    QCoro::Task<void> sweepStaging();

    // Both helpers are created in the constructor and not replaced, so these references hold as
    // long as the service.
    FolderSender& sender() { return *m_sender; }
    FolderReceiver& receiver() { return *m_receiver; }

private:
    // FolderTransferEnvironment
    QCoro::Task<bool> ensureConnected(QString contactId, bool forceReconnect) override;
    QCoro::Task<bool> sendFolderStart(QString contactId, QString transferId, QString folderName, std::int64_t bytes,
                                      std::int64_t fileCount, DateTime timestamp) override;
    QCoro::Task<bool> sendFolderFile(QString contactId, QString transferId, QString relativePath,
                                     std::int64_t bytes) override;
    QCoro::Task<bool> sendFileChunk(QString contactId, QString transferId, std::int64_t chunkIndex, std::int64_t offset,
                                    QByteArray bytes) override;
    QCoro::Task<bool> sendFolderComplete(QString contactId, QString transferId) override;
    QCoro::Task<bool> sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                       std::int64_t offset) override;
    QCoro::Task<bool> sendDecision(QString peerId, QString transferId, bool accepted,
                                   std::optional<QString> reason) override;
    // Decides between short and long acknowledgement waits for the sender.
    bool isSlowPeer(const QString& contactId) const override;
    QString peerPlatformName(const QString& contactId) const override;
    void markConnected(const QString& contactId) override;
    void markDisconnectedUnlessVerified(const QString& contactId) override;
    void tellSenderAborted(const QString& contactId, const QString& transferId) override;
    // The pointer is meant for immediate use and must be fetched again after a co_await.
    TransferMessage* message(const QString& conversationId, const QString& messageId) override;
    void putMessage(const TransferMessage& message) override;
    void messageChanged(const QString& conversationId, const QString& messageId, bool save) override;
    QCoro::Task<bool> storeMessage(QString conversationId, QString messageId) override;
    void reportProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                        TransferStatus status) override;
    void incomingStarted(const QString& peerId) override;
    QString appDataFolder() const override { return m_options.dataFolder; }
    QString folderReceiveFolder() const override;
    bool requiresConfirmation(const QString& peerId) const override;
    std::optional<std::int64_t> freeBytes(const QString& path) const override;
    void storageChanged() override;
    void keepAwakeChanged() override;

    // Declared before the helpers and therefore destroyed after them, so the callbacks still exist
    // while the helpers go down.
    Options m_options;
    std::unique_ptr<FolderSender> m_sender;
    std::unique_ptr<FolderReceiver> m_receiver;
    // A coroutine takes its token before it suspends and tests it before touching members again.
    AliveFlag m_alive;
};
