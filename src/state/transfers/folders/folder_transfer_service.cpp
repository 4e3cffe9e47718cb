/*
 * Joins folder sending and receiving to the link, the history and the interface: outside calls go
 * on to one sender and one receiver, and both call back into this object for what they need. An
 * outgoing folder can be staged into a queue folder, then prepared and sent; incoming packets
 * reach the receiver as start, file, chunk and complete. Messages are changed in place in the
 * shared history, so a pointer into it is looked up again after a suspension. Coroutines that use
 * members after a suspension hold a token of the alive flag, which dispose clears. Copying, moving
 * and sweeping run on worker threads over captured copies.
 */
#include "state/transfers/folders/folder_transfer_service.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "state/changes/recent_message.h"
#include "state/contacts/contact_book.h"
#include "state/files/managed_folders.h"
#include "state/history/history_data.h"
#include "state/history/message_history_port.h"
#include "state/ports/link_service_port.h"
#include "state/transfers/decision_reasons.h"
#include "state/transfers/folders/folder_names.h"
#include "state/transfers/folders/folder_operations.h"

namespace {

using DecisionReasons::kReceiveFailed;

// The folder ends as `status`; its files not yet through end with it (the receiver ends its
// records the same way).
TransferMessage endedAs(TransferMessage message, TransferStatus status, TransferFileStatus files,
                        std::optional<std::int64_t> sent) {
    // Works on its own copy, so the caller's message stays as it was. With one completed, one
    // failed and one unfinished record, ending as cancelled changes only the third; the first two
    // keep their result.
    for (TransferFileRecord& record : message.folderFiles) {
        if (record.status != TransferFileStatus::completed && record.status != TransferFileStatus::failed)
            record.status = files;
    }
    message.status = status;
    // An empty count replaces the old one too, so callers pass the value they want kept.
    message.transferredBytes = sent;
    return message;
}

} // namespace

// The options are stored first because both helpers are built from them. Each helper gets this
// object as its environment and keeps that address.
FolderTransferService::FolderTransferService(Options options) : m_options(std::move(options)) {
    m_sender = std::make_unique<FolderSender>(
        FolderSender::Options{.environment = this, .clock = m_options.clock, .timings = m_options.timings});
    m_receiver = std::make_unique<FolderReceiver>(FolderReceiver::Options{
        .environment = this, .managed = m_options.managed, .maxFiles = FolderReceiver::kMaxFiles});
}

// Runs while the sender still exists, so its jobs can be cancelled before the members are
// destroyed.
FolderTransferService::~FolderTransferService() {
    dispose();
}

void FolderTransferService::dispose() {
    // The flag goes down before the first cancel: a cancelled job may end at once and resume
    // whoever awaited it, and that code must already see the service as gone.
    m_alive.clear();
    if (m_sender) {
        // runningIds returns its own list of keys, so the loop stays valid when a cancel takes an
        // entry out of the sender's table.
        for (const QString& id : m_sender->runningIds())
            m_sender->cancel(id);
    }
}

// The request is taken by value, so its strings live in the coroutine while the send is suspended.
// After dispose no new send begins and the answer is false.
QCoro::Task<bool> FolderTransferService::sendFolder(OutgoingTransferRequest request) {
    const auto alive = m_alive.token();
    if (!alive)
        co_return false;
    const bool sent = co_await m_sender->sendFolder(request.contactId, request.messageId, request.selection);
    co_return sent;
}

// False is the sender's refusal, or means that the service was disposed before the call; in the
// second case no message was touched.
QCoro::Task<bool> FolderTransferService::prepareFolder(OutgoingTransferRequest request) {
    const auto alive = m_alive.token();
    if (!alive)
        co_return false;
    const bool ready = co_await m_sender->prepareFolder(request.contactId, request.messageId, request.selection);
    co_return ready;
}

// Puts the selected folder into a directory of its own below the queue folder and returns a
// selection pointing there. The result is empty when the source is no real directory, no target
// could be made, the copy or move failed, or the service was disposed meanwhile.
QCoro::Task<std::optional<SelectedTransferFile>> FolderTransferService::stageFolder(SelectedTransferFile selection,
                                                                                    QString queueFolder) {
    const auto alive = m_alive.token();
    // Asked here, before the worker starts, so the callback is not called from another thread.
    // Without a callback the selection counts as the user's own and is copied, never moved.
    const bool temporary = m_options.isTemporarySelection && m_options.isTemporarySelection(selection.path);
    auto staging = QtConcurrent::run([selection, queueFolder, temporary]() -> QString {
        // isDir follows links, so a link to a directory passes the first test; the second one
        // refuses it.
        if (!QFileInfo(selection.path).isDir() || QFileInfo(selection.path).isSymLink())
            return {};
        if (!QDir().mkpath(queueFolder))
            return {};
        const QString target = FolderOperations::uniqueDirectory(queueFolder, selection.name);
        if (target.isEmpty())
            return {};
        QString error;
        const bool done = temporary ? FolderOperations::moveDirectory(selection.path, target, &error)
                                    : FolderOperations::copyDirectoryRecursive(selection.path, target, &error);
        if (!done) {
            qWarning().noquote() << "Stage outgoing selection failed:" << error;
            // After a failed copy the source is still whole and the partial target can go. After a
            // failed move the target may hold files that are no longer in the source, so it is
            // kept.
            if (!temporary)
                ManagedFolders::removeTreeNoFollow(target);
            return {};
        }
        return target;
    });
    const QString target = co_await staging;
    if (!alive || target.isEmpty())
        co_return std::nullopt;
    SelectedTransferFile staged;
    staged.path = target;
    // The name shown to the peer stays the selected one, even when the unique directory on disk is
    // called something else. The byte count is taken over too, not measured again.
    staged.name = selection.name;
    staged.bytes = selection.bytes;
    staged.isDirectory = true;
    co_return staged;
}

// The four packet handlers only forward. Nothing here queues or reorders events, so they must be
// called in the order in which the packets arrived.
QCoro::Task<void> FolderTransferService::handleFolderStart(QString peerId, FileTransferEvent event) {
    co_await m_receiver->start(peerId, event);
}

QCoro::Task<void> FolderTransferService::handleFolderFile(QString peerId, FileTransferEvent event) {
    co_await m_receiver->appendFile(peerId, event);
}

QCoro::Task<void> FolderTransferService::handleFolderChunk(QString peerId, FileTransferEvent event) {
    co_await m_receiver->appendChunk(peerId, event);
}

QCoro::Task<void> FolderTransferService::handleFolderComplete(QString peerId, FileTransferEvent event) {
    co_await m_receiver->complete(peerId, event);
}

bool FolderTransferService::hasIncomingTransfer(const QString& key) const {
    // The key is peer id, "::", transfer id. For "p1::t9" the split is 2, giving "p1" and "t9". A
    // missing separator (-1) and an empty peer id (0) both answer false. The first separator
    // counts, so a peer id must not contain one.
    const qsizetype split = key.indexOf(QStringLiteral("::"));
    return split > 0 && m_receiver->isRunning(key.left(split), key.mid(split + 2));
}

bool FolderTransferService::handleChunkAck(const QString& peerId, const FileTransferEvent& event) {
    // The first test is for presence, not value: chunk 0 is a valid acknowledgement, while an
    // event without an index is answered false without asking the sender.
    return event.chunkIndex && m_sender->acknowledge(peerId, event.id, *event.chunkIndex);
}

void FolderTransferService::stopOutgoingForPeer(const QString& peerId, const QString& transferId) {
    const OutgoingFolderTransfer* transfer = m_sender->transfer(transferId);
    // The id alone is not enough: a transfer to another contact keeps running when this peer names
    // its id.
    if (transfer && transfer->contactId == peerId)
        m_sender->cancel(transferId);
}

// With discard the receiver drops the transfer and nothing more happens. Otherwise it is marked
// cancelled first and then failed with a fixed local reason.
void FolderTransferService::endIncoming(const QString& peerId, const QString& transferId, bool discard) {
    if (discard) {
        m_receiver->discard(peerId, transferId);
        return;
    }
    m_receiver->markCancelled(peerId, transferId);
    m_receiver->fail(peerId, transferId, QStringLiteral("local_cancel_or_reject"), false);
}

int FolderTransferService::outgoingCountForPeer(const QString& peerId) const {
    return m_sender->countForContact(peerId);
}

int FolderTransferService::incomingCountForPeer(const QString& peerId) const {
    return m_receiver->countForPeer(peerId);
}

// Both directions are told, since sending and receiving share the contact's one link.
void FolderTransferService::linkLost(const QString& peerId) {
    m_sender->cancelContact(peerId);
    m_receiver->peerLost(peerId);
}

// Brings a folder the user accepted from its stored path into the receive folder. The history is
// not touched: the caller gets a changed copy and has to store it.
QCoro::Task<TransferMessage> FolderTransferService::finishAcceptedFolder(TransferMessage message) {
    const QString fallback = m_options.fallbackFolderName ? m_options.fallbackFolderName() : QStringLiteral("folder");
    const QString path = message.localPath.value_or(QString());
    // The dereference is reached only when a non-empty name is present; a missing and an empty
    // name both take the fallback.
    const QString name = message.fileName.value_or(QString()).isEmpty() ? fallback : *message.fileName;
    if (path.isEmpty() || !QFileInfo(path).isDir() || !m_options.managed)
        co_return message.copyWith({.status = TransferStatus::failed});
    // The worker gets its own copy of the managed folders and the destination, and no member is
    // used after the wait, so no alive token is needed.
    auto finishing = QtConcurrent::run([path, name, managed = *m_options.managed,
                                        destination = folderReceiveFolder()]() {
        // When the folder cannot be brought to its destination it stays at its old path, and the
        // message still ends as received with that path.
        return FolderReceiver::finalizeInto(destination, managed, path, FolderNames::displayName(name)).value_or(path);
    });
    const QString finalPath = co_await finishing;
    co_return message.copyWith({.status = TransferStatus::received, .localPath = finalPath});
}

// The order is mark, stop, save, tell the peer. False means there was nothing to cancel or the
// cancel could not be stored; true means it is stored, even when the peer could not be told.
QCoro::Task<bool> FolderTransferService::cancelTransfer(TransferMessage message) {
    const auto alive = m_alive.token();
    TransferMessage* current = this->message(message.contactId, message.id);
    // The history's form wins over the caller's copy, which may be older; the copy serves only
    // when the message is gone.
    const TransferMessage seen = current ? *current : message;
    if (seen.kind != TransferKind::folderZip || seen.direction != TransferDirection::outgoing ||
        (seen.status != TransferStatus::sending && seen.status != TransferStatus::paused))
        co_return false;
    // Read before the job is stopped, since the running transfer's count replaces the recorded
    // one. If the history says 524288 (two chunks) and the transfer already counts 786432 (three),
    // the message ends with 786432.
    std::optional<std::int64_t> sent = seen.transferredBytes;
    if (const OutgoingFolderTransfer* transfer = m_sender->transfer(message.id))
        sent = transfer->sentBytes;
    const TransferMessage cancelled = endedAs(seen, TransferStatus::cancelled, TransferFileStatus::cancelled, sent);
    // Marked before the job is stopped: the job may end at once, and whoever awaited it then
    // reads a cancel, not a failure.
    if (current)
        *current = cancelled;
    m_sender->cancel(message.id);
    const bool saved = co_await m_options.history->saveAndWait();
    if (!alive)
        co_return saved;
    if (!saved) {
        // Not on disk: the peer hears the sender's abort, not "cancelled", and the folder shows
        // failed, as a restart would show it.
        qDebug().noquote() << "Cancel could not be stored: " << message.id;
        // Looked up again because the list may have changed during the save. Only a message still
        // cancelled is turned to failed, so a newer status is not overwritten.
        TransferMessage* now = this->message(message.contactId, message.id);
        if (now && now->status == TransferStatus::cancelled)
            *now = endedAs(seen, TransferStatus::failed, TransferFileStatus::failed, sent);
        messageChanged(message.contactId, message.id, true);
        keepAwakeChanged();
        tellSenderAborted(message.contactId, message.id);
        co_return false;
    }
    // Already on disk, so it is announced without asking for another save.
    messageChanged(message.contactId, message.id, false);
    keepAwakeChanged();
    const bool told =
        co_await m_options.link->sendMessageDecision(message.contactId, message.id, false, QStringLiteral("cancelled"));
    // The recall follows only a delivered decision. Its task is not awaited, so its outcome does
    // not change the result.
    if (alive && told) {
        // The receiver removes what it kept of the folder.
        auto recalling = m_options.link->sendMessageRecall(message.contactId, message.id);
        Q_UNUSED(recalling)
    }
    co_return true;
}

// Gathers every path that must stay, then lets a worker clear the staging root of the rest. The
// history is read completely before the suspension, so no reference into it is held across the
// wait.
QCoro::Task<void> FolderTransferService::sweepStaging() {
    const auto alive = m_alive.token();
    if (!m_options.managed || !m_options.history)
        co_return;
    QSet<QString> referenced;
    const HistoryData& data = m_options.history->data();
    for (const QString& conversation : data.messages.keys()) {
        const MessageList* list = data.messages.find(conversation);
        for (const TransferMessage& m : *list) {
            if (m.localPath)
                referenced.insert(*m.localPath);
        }
    }
    // Folders still being received are kept whether or not a message names them yet.
    for (const QString& id : m_receiver->runningStagingFolders())
        referenced.insert(id);
    const ManagedFolders managed = *m_options.managed;
    const QString root = m_receiver->stagingRoot();
    auto sweeping =
        QtConcurrent::run([root, referenced, managed]() { FolderReceiver::sweepStaging(root, referenced, managed); });
    co_await sweeping;
    if (!alive)
        co_return;
}

// Environment ---------------------------------------------------------------------------------

QCoro::Task<bool> FolderTransferService::ensureConnected(QString contactId, bool forceReconnect) {
    const auto alive = m_alive.token();
    if (!m_options.ensureConnected)
        co_return false;
    // Dropped before connecting, so that the old connection cannot be taken for a working one.
    if (forceReconnect && m_options.link)
        m_options.link->dropConnection(contactId);
    const bool linked = co_await m_options.ensureConnected(contactId);
    // A service disposed during the wait reports not connected, whatever the link answered.
    co_return alive&& linked;
}

QCoro::Task<bool> FolderTransferService::sendFolderStart(QString contactId, QString transferId, QString folderName,
                                                         std::int64_t bytes, std::int64_t fileCount,
                                                         DateTime timestamp) {
    const bool sent = co_await m_options.link->sendFolderTransferStart(contactId, transferId, folderName, bytes,
                                                                       fileCount, timestamp);
    co_return sent;
}

QCoro::Task<bool> FolderTransferService::sendFolderFile(QString contactId, QString transferId, QString relativePath,
                                                        std::int64_t bytes) {
    // The ordered type keeps the keys as inserted, with "type" first. toStdString gives UTF-8,
    // which the JSON library requires for names outside ASCII.
    nlohmann::ordered_json packet;
    packet["type"] = "folderFile";
    packet["id"] = transferId.toStdString();
    packet["relativePath"] = relativePath.toStdString();
    packet["bytes"] = bytes;
    const bool sent = co_await m_options.link->sendJsonPacket(contactId, std::move(packet));
    co_return sent;
}

// Folder chunks travel as ordinary file chunks under the folder's transfer id.
QCoro::Task<bool> FolderTransferService::sendFileChunk(QString contactId, QString transferId, std::int64_t chunkIndex,
                                                       std::int64_t offset, QByteArray bytes) {
    const bool sent = co_await m_options.link->sendFileTransferChunkBytes(contactId, transferId, chunkIndex, offset,
                                                                          std::move(bytes));
    co_return sent;
}

QCoro::Task<bool> FolderTransferService::sendFolderComplete(QString contactId, QString transferId) {
    const bool sent = co_await m_options.link->sendFolderTransferComplete(contactId, transferId);
    co_return sent;
}

QCoro::Task<bool> FolderTransferService::sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                          std::int64_t offset) {
    const bool sent = co_await m_options.link->sendFileTransferChunkAck(peerId, transferId, chunkIndex, offset);
    co_return sent;
}

QCoro::Task<bool> FolderTransferService::sendDecision(QString peerId, QString transferId, bool accepted,
                                                      std::optional<QString> reason) {
    const bool sent = co_await m_options.link->sendMessageDecision(peerId, transferId, accepted, reason);
    co_return sent;
}

bool FolderTransferService::isSlowPeer(const QString& contactId) const {
    // Without a callback every contact counts as slow and gets the long waits.
    return !m_options.isSlowPeer || m_options.isSlowPeer(contactId);
}

QString FolderTransferService::peerPlatformName(const QString& contactId) const {
    return devicePlatformName(m_options.peerPlatform ? m_options.peerPlatform(contactId)
                                                     : ContactBook::platformFromPeerId(contactId));
}

void FolderTransferService::markConnected(const QString& contactId) {
    if (m_options.markPeerConnected)
        m_options.markPeerConnected(contactId);
}

void FolderTransferService::markDisconnectedUnlessVerified(const QString& contactId) {
    // The link is not tested here; that check is left to the callback.
    if (m_options.markPeerUnavailable)
        m_options.markPeerUnavailable(contactId);
}

// Sent as a negative decision with the receive-failed reason, which sets it apart from a user's
// cancel, sent with "cancelled".
void FolderTransferService::tellSenderAborted(const QString& contactId, const QString& transferId) {
    // Fire and forget: the notice's failure changes nothing here.
    m_options.link->sendMessageDecision(contactId, transferId, false, kReceiveFailed);
}

TransferMessage* FolderTransferService::message(const QString& conversationId, const QString& messageId) {
    MessageList* list = m_options.history->data().messages.find(conversationId);
    const qsizetype at = recentIndexOf(list, messageId);
    // Points into the list itself, so appending or removing messages can invalidate it.
    return at >= 0 ? &(*list)[at] : nullptr;
}

// A replaced message moves to the end of its conversation, which is created when missing. The
// argument must not refer into that same list, because the removal comes before the append. No
// save is requested.
void FolderTransferService::putMessage(const TransferMessage& message) {
    HistoryData& data = m_options.history->data();
    MessageList& list = data.messages[message.contactId];
    list.removeIf([&](const TransferMessage& m) { return m.id == message.id; });
    list.append(message);
    if (m_options.messageChanged)
        m_options.messageChanged(message.contactId, message.id);
}

void FolderTransferService::messageChanged(const QString& conversationId, const QString& messageId, bool save) {
    if (save)
        m_options.history->requestSave();
    if (m_options.messageChanged)
        m_options.messageChanged(conversationId, messageId);
    if (m_options.notify)
        m_options.notify();
}

QCoro::Task<bool> FolderTransferService::storeMessage(QString conversationId, QString messageId) {
    // Announced before it is written, so listeners see the change without waiting for the disk;
    // the save flag is off because the next step writes this message itself.
    messageChanged(conversationId, messageId, false);
    auto saving = m_options.history->saveMessageAndWait(conversationId, messageId);
    co_return co_await saving;
}

void FolderTransferService::reportProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                                           TransferStatus status) {
    m_options.history->updateMessageProgress(conversationId, messageId, bytes, status);
}

void FolderTransferService::incomingStarted(const QString& peerId) {
    if (m_options.incomingStarted)
        m_options.incomingStarted(peerId);
}

QString FolderTransferService::folderReceiveFolder() const {
    return m_options.folderReceiveFolder ? m_options.folderReceiveFolder() : QString();
}

bool FolderTransferService::requiresConfirmation(const QString& peerId) const {
    return m_options.requiresConfirmation && m_options.requiresConfirmation(peerId);
}

std::optional<std::int64_t> FolderTransferService::freeBytes(const QString& path) const {
    QString existing = path;
    // Climbs to the nearest existing directory, as a path not yet created has no volume to ask.
    // With only "/data" present, "/data/in/a" goes to "/data/in" and then "/data". A root is its
    // own parent, which ends the loop.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    // Counts what this user may still write, which can be less than the free space of the volume.
    return storage.bytesAvailable();
}

void FolderTransferService::storageChanged() {
    if (m_options.refreshStorage)
        m_options.refreshStorage();
}

void FolderTransferService::keepAwakeChanged() {
    if (m_options.syncKeepScreenOn)
        m_options.syncKeepScreenOn();
}

// Lists the files of every registered transfer, including waiting ones and files already sent,
// until the transfer leaves the sender's table.
QStringList FolderTransferService::outgoingFiles() const {
    QStringList files;
    for (const QString& id : m_sender->runningIds()) {
        if (const OutgoingFolderTransfer* transfer = m_sender->transfer(id)) {
            for (const FolderEntry& entry : transfer->entries)
                files.append(entry.absolutePath);
        }
    }
    return files;
}
