/*
 * Wires the chunked-file service and the folder service to the shared transfer context and hands
 * both to Transfers. Most of the wiring is small lambdas that read the profile, contacts and
 * folders when they are called, so a changed setting counts from the next call on. Other hooks are
 * taken from the context as they stand during install, so they have to be set before it runs. The
 * chunked service goes in first, then the staging root is registered, then the folder service is
 * built and installed.
 */
#include "state/transfers/streaming_transfers.h"

#include <QDir>

#include "localization/app_localizations.h"
#include "models/device_platform.h"
#include "state/contacts/contact_book.h"
#include "state/files/managed_folders.h"
#include "state/history/message_history_port.h"
#include "state/settings/receive_folders.h"
#include "state/transfers/chunked/chunked_file_service.h"
#include "state/transfers/chunked/link_chunked_transfer_env.h"
#include "state/transfers/folders/folder_transfer_service.h"
#include "state/transfers/outgoing_transfers.h"
#include "state/transfers/received_files.h"
#include "state/transfers/transfer_analytics.h"
#include "state/transfers/transfers.h"
#include "state/transfers/working_copies.h"

namespace {

// Browsers acknowledge at once; every other platform gets the long waits.
bool isSlowPeer(const TransferContext& context, const QString& peerId) {
    return context.contacts->contactFor(peerId).platform != DevicePlatform::web;
}

// Both conditions are read on each call: with the setting on, a trusted peer still passes without
// a question, and with it off nobody is asked.
bool requiresConfirmation(const TransferContext& context, const QString& peerId) {
    return context.profile().requireReceiveConfirmation && !context.contacts->isTrusted(peerId);
}

// The language is looked up per call, so a name made after a language change is in the new
// language.
QString text(const TransferContext& context, const char* key) {
    return AppLocalizations::lookup(context.languageCode(), QString::fromLatin1(key));
}


} // namespace

FolderTransferService* StreamingTransfers::install(Transfers& transfers, Extras extras) {
    // The lambdas below keep these two raw pointers, so the context and the outgoing component
    // must stay where they are for as long as the installed services can call back.
    TransferContext* context = &transfers.context();
    OutgoingTransfers* outgoing = &transfers.outgoing();

    LinkChunkedTransferEnv::Parts parts;
    parts.link = context->link;
    parts.history = context->history;
    parts.folders = context->folders;
    parts.clock = context->clock;
    // Files get the form that can force a reconnect; the folder options further down get the
    // context's own hook, which takes the peer alone.
    parts.ensureConnected = extras.ensureConnected;
    parts.markLinkDisconnected = context->markPeerUnavailable;
    parts.checkLink = extras.checkLink;
    parts.isSlowPeer = [context](const QString& peerId) { return isSlowPeer(*context, peerId); };
    // This lambda is no coroutine: it appends and announces before it returns, then hands back the
    // history's task. The message therefore shows without waiting for the disk, and the reference
    // to it is not used by the lambda after a suspension.
    parts.addOutgoingMessage = [context](const TransferMessage& message) -> QCoro::Task<bool> {
        // A queued item sent now keeps its id and its place.
        context->appendMessage(message.contactId, message, message.id);
        context->announce();
        // Journaled, not saved whole: a save under way would make the first progress step copy
        // the conversation's list. A full save follows only when the journal fails.
        return context->history->saveMessageAndWait(message.contactId, message.id);
    };
    // The result is dropped because addFailedFileMessage returns false in every case.
    parts.addFailedFileMessage = [outgoing](const QString& contactId, const SelectedTransferFile& file,
                                            TransferKind kind) {
        outgoing->addFailedFileMessage(contactId, file, kind);
    };
    // Passing the message's own id as the one to replace makes a second call with the same id
    // overwrite the entry in place instead of adding a duplicate.
    parts.addIncomingMessage = [context](const TransferMessage& message) {
        context->appendMessage(message.contactId, message, message.id);
        context->contacts->addConversationContact(message.contactId);
        context->contacts->countIncomingItem(message.contactId);
        context->announce(); // the receiver records it and answers by what reached the disk
    };
    // The change is reported for the single message first, so whatever follows messageChanged is
    // up to date when the general notification goes out.
    parts.announce = [context](const QString& conversationId, const QString& messageId) {
        context->messageTouched(conversationId, messageId);
        context->announce();
    };
    parts.requiresReceiveConfirmation = [context](const QString& peerId) {
        return requiresConfirmation(*context, peerId);
    };
    parts.refreshStorageStats = context->refreshStorage;
    // The screen hook is looked up when a transfer starts and may be empty; the analytics call
    // does its own filtering by kind and status.
    parts.transferStarted = [context](const TransferMessage& message) {
        TransferAnalytics::logTransferStarted(message);
        if (context->syncKeepScreenOn) {
            context->syncKeepScreenOn();
        }
    };
    parts.cachePreview = extras.cachePreview;
    // The profile is read for each file, so switching automatic import on or off affects the next
    // file without a new install.
    parts.incomingDirectoryFor = [context](TransferKind kind) {
        return ReceivedFiles::incomingDirectoryFor(context->profile(), *context->receiveFolders, kind);
    };
    parts.unnamedFileName = [context]() { return text(*context, "unnamed"); };
    // Only an absent value falls back to the limit; a given one, even 0, is passed on as it is.
    parts.incomingIdleTimeoutMs = extras.incomingIdleTimeoutMs.value_or(TransferLimits::kIncomingIdleTimeoutMs);
    // The service is built on a reference to the environment. Moving the unique_ptr does not move
    // the object, so that reference stays good when both are handed to Transfers together.
    auto env = std::make_unique<LinkChunkedTransferEnv>(std::move(parts));
    auto chunked = std::make_unique<ChunkedFileService>(*env);
    transfers.installChunked(std::move(chunked), std::move(env));

    // The staging area of incoming folders; the folder receive folder itself is a receive root
    // that ReceiveFolders keeps current.
    context->folders->setRoots(QString::fromLatin1(kStagingOwner),
                               {QDir(context->dataFolder).filePath(QString::fromLatin1(kStagingFolderName))});

    FolderTransferService::Options options;
    options.link = context->link;
    options.history = context->history;
    options.managed = context->folders;
    options.clock = context->clock;
    options.dataFolder = context->dataFolder;
    // Import folders play no part here: incomingDirectoryFor redirects images and videos alone, so
    // for folderZip it would give this same directory.
    options.folderReceiveFolder = [context]() {
        return context->receiveFolders->receivedFilesDirectoryForKind(TransferKind::folderZip);
    };
    options.ensureConnected = context->ensureConnected;
    options.requiresConfirmation = [context](const QString& peerId) { return requiresConfirmation(*context, peerId); };
    options.isSlowPeer = [context](const QString& peerId) { return isSlowPeer(*context, peerId); };
    options.peerPlatform = [context](const QString& peerId) { return context->contacts->contactFor(peerId).platform; };
    options.markPeerConnected = context->markPeerConnected;
    options.markPeerUnavailable = context->markPeerUnavailable;
    // Unlike addIncomingMessage above, this appends no message and announces nothing; it lists the
    // contact and counts the item.
    options.incomingStarted = [context](const QString& peerId) {
        context->contacts->addConversationContact(peerId);
        context->contacts->countIncomingItem(peerId);
    };
    options.isTemporarySelection = &WorkingCopies::isTemporarySelectionPath;
    options.fallbackFolderName = [context]() { return text(*context, "folder"); };
    options.notify = context->notify;
    options.messageChanged = context->messageChanged;
    options.refreshStorage = context->refreshStorage;
    options.syncKeepScreenOn = context->syncKeepScreenOn;
    auto folders = std::make_unique<FolderTransferService>(std::move(options));
    // Taken before the move, which leaves `folders` null. The pointer is good for as long as
    // Transfers keeps the service.
    FolderTransferService* service = folders.get();
    transfers.installFolders(std::move(folders));
    return service;
}
