/*
 * Sends text, clipboard content, files, folders and image groups to a contact and keeps the
 * history record in step with the outcome. The send paths first ask for a link; without one,
 * files, folders and images go to the outgoing queue, while text and clipboard content just fail.
 * A file up to the inline limit travels inside its message as Base64, a larger one goes through
 * the chunked transfer, and a folder is prepared at once but sent in turn. Single files and
 * folders pass through one chain per contact. The coroutines take their arguments by value and
 * test a liveness token after a wait, before they touch members again. The checks at the end judge
 * a stored message by its fields alone.
 */
#include "state/transfers/outgoing_transfers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "localization/app_localizations.h"
#include "localization/transfer_kind_name.h"
#include "models/transfer_ranges.h"
#include "state/contacts/contact_book.h"
#include "state/files/managed_folders.h"
#include "state/history/long_text_store.h"
#include "state/history/message_history_port.h"
#include "state/ports/link_service_port.h"
#include "state/transfers/outgoing_queue.h"
#include "state/transfers/transfer_analytics.h"
#include "state/transfers/transfer_context.h"
#include "state/transfers/working_copies.h"

namespace {

// The file's bytes when it is a readable file of at most the inline limit; none otherwise.
std::optional<QByteArray> readInline(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Asks for one byte more than the limit, so a file that is too big, or has grown since its
    // size was taken, shows by its length without being read whole. An empty file gives an empty
    // array, not none, and can be sent.
    QByteArray bytes = file.read(TransferLimits::kInlineFileBytes + 1);
    if (bytes.size() > TransferLimits::kInlineFileBytes || file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

// The real size of a regular file; none when there is none at the path.
std::optional<std::int64_t> realFileSize(const QString& path) {
    // QFileInfo follows symbolic links: a link to a file counts as a file and gives the size of
    // its target, while a directory gives none.
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    return info.size();
}

// Keeps a selection's files among the files in use while the send that reads them runs.
class FilesInUseHold final {
public:
    // Takes the working path and, when there is one, the original path of each selection. The list
    // is shared, so the destructor can still reach it when a suspended send outlives the object
    // that started it.
    FilesInUseHold(std::shared_ptr<QStringList> list, const QList<SelectedTransferFile>& selections)
        : m_list(std::move(list)) {
        for (const SelectedTransferFile& selection : selections) {
            m_files.append(selection.path);
            if (selection.originalPath && !selection.originalPath->isEmpty())
                m_files.append(*selection.originalPath);
        }
        m_list->append(m_files);
    }
    ~FilesInUseHold() {
        // Removes one entry per path added, not every match. When two sends hold the same path,
        // the list has it twice, and the end of the first send leaves the entry of the second in
        // place.
        for (const QString& file : m_files)
            m_list->removeOne(file);
    }
    FilesInUseHold(const FilesInUseHold&) = delete;
    FilesInUseHold& operator=(const FilesInUseHold&) = delete;

private:
    std::shared_ptr<QStringList> m_list;
    QStringList m_files;
};

// The path to store in a message. The original comes first because the working copy is cleaned up
// after the send, and resendMessage later looks for the file at the stored path.
QString recordedPath(const SelectedTransferFile& selection) {
    return selection.originalPath && !selection.originalPath->isEmpty() ? *selection.originalPath : selection.path;
}

} // namespace

OutgoingTransfers::OutgoingTransfers(TransferContext& context, OutgoingQueue& queue)
    : m_context(context), m_queue(queue) {}

OutgoingTransfers::~OutgoingTransfers() = default;

// Fills only what every outgoing message shares; the caller adds text, payload and paths. The
// fresh local id is a default: sendFileConnected overwrites it with the queued id for an item that
// comes from the queue.
TransferMessage OutgoingTransfers::newMessage(const QString& contactId, TransferKind kind,
                                              TransferStatus status) const {
    TransferMessage message;
    message.id = m_context.newLocalId();
    message.contactId = contactId;
    message.kind = kind;
    message.direction = TransferDirection::outgoing;
    message.timestamp = DateTime::nowLocal(*m_context.clock);
    message.status = status;
    return message;
}

// The append comes first, so that the save and the announcement both see the new record. The save
// is only requested here, in contrast to sendText, which waits for it.
void OutgoingTransfers::recordAndAnnounce(const QString& contactId, const TransferMessage& message,
                                          const std::optional<QString>& replaces) {
    m_context.appendMessage(contactId, message, replaces);
    m_context.history->requestSave();
    m_context.announce();
}

// Records the message before it is sent, so it shows as sending meanwhile. `message` is what goes
// to the peer; `recorded`, when given, is the form kept in history. Both must carry the same id,
// because the later status updates find the record by `message.id`.
QCoro::Task<bool> OutgoingTransfers::recordAndSend(QString contactId, TransferMessage message,
                                                   std::optional<QString> replaces, FailureStatus onFailure,
                                                   std::optional<TransferMessage> recorded) {
    const auto alive = m_alive.token();
    recordAndAnnounce(contactId, recorded ? *recorded : message, replaces);
    TransferAnalytics::logTransferStarted(message);
    if (!fitsPeer(message)) {
        // A message too long for the peer ends failed even under FailureStatus::keep, since
        // sending it again could not help.
        m_context.history->updateMessageStatus(contactId, message.id, TransferStatus::failed);
        co_return false;
    }
    auto sending = sendMessageWithReconnect(contactId, message);
    const bool sent = co_await sending;
    // The context may not be touched after disposal, so the result is returned without a status
    // update.
    if (!alive) {
        co_return sent;
    }
    if (sent) {
        m_context.markPeerConnected(contactId);
    }
    // Success is written in every case, a failure only under `record`. Under `keep` a failed
    // message stays `sending`, and sendFileConnected reads that as its sign to put the item back
    // into the queue.
    if (sent || onFailure == FailureStatus::record) {
        m_context.history->updateMessageStatus(contactId, message.id,
                                               sent ? TransferStatus::sent : TransferStatus::failed);
    }
    co_return sent;
}

// Without a link there is nothing to measure against, so the message counts as fitting. The
// missing link is then reported by sendMessageWithReconnect, and a queued item is not marked
// failed for its length.
bool OutgoingTransfers::fitsPeer(const TransferMessage& message) const {
    if (!m_context.link || m_context.link->messageFitsPeer(message)) {
        return true;
    }
    qDebug().noquote() << "Message too long for one link line, not sent: " << message.id;
    return false;
}

// Makes at most two attempts, with one reconnect between them. Both carry the same message under
// the same id, so a first attempt that arrived although it was reported as failed does not become
// a second message at the peer.
QCoro::Task<bool> OutgoingTransfers::sendMessageWithReconnect(QString contactId, TransferMessage message) {
    if (!m_context.link) {
        co_return false;
    }
    const auto alive = m_alive.token();
    auto first = m_context.link->sendMessage(contactId, message);
    if (co_await first) {
        co_return true;
    }
    if (!alive) {
        co_return false;
    }
    // The failed send is taken as the sign that the peer is gone, so the contact is marked before
    // a new link is asked for. A failure of the second attempt is left to the caller and marks
    // nothing.
    m_context.markPeerUnavailable(contactId);
    auto reconnect = m_context.ensureConnected(contactId);
    const bool linked = co_await reconnect;
    if (!alive || !linked) {
        co_return false;
    }
    auto second = m_context.link->sendMessage(contactId, message);
    co_return co_await second;
}

// Gives the form of a message to store in history. When there is no store for long texts, the text
// need not be kept apart, or keeping it apart fails, the message comes back unchanged, so its text
// is not lost.
QCoro::Task<TransferMessage> OutgoingTransfers::keptForm(TransferMessage message) {
    if (!m_context.longTexts || !LongTextStore::keepsApart(message)) {
        co_return message;
    }
    auto keeping = m_context.longTexts->keepApart(message);
    const std::optional<TransferMessage> kept = co_await keeping;
    co_return kept ? *kept : message;
}

// Unlike the other sends, this one writes to history only after the attempt, with the final
// status. Blank text and an unreachable contact return false and leave no record; a text that was
// tried but not delivered is recorded as failed.
QCoro::Task<bool> OutgoingTransfers::sendText(QString contactId, QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return false;
    }
    const auto alive = m_alive.token();
    auto connecting = m_context.ensureConnected(contactId);
    const bool linked = co_await connecting;
    if (!alive || !linked) {
        co_return false;
    }
    TransferMessage message = newMessage(contactId, TransferKind::text, TransferStatus::sending);
    message.text = trimmed;
    bool sent = false;
    // Too long for the peer's reader: kept as failed, the link left as it is.
    if (fitsPeer(message)) {
        auto sending = sendMessageWithReconnect(contactId, message);
        sent = co_await sending;
        if (!alive) {
            co_return sent;
        }
    }
    // The status must be set before keptForm, because the form it returns replaces `message` and
    // is appended as it is.
    message.status = sent ? TransferStatus::sent : TransferStatus::failed;
    auto keeping = keptForm(message);
    message = co_await keeping;
    if (!alive) {
        co_return sent;
    }
    m_context.appendMessage(contactId, message);
    if (sent) {
        m_context.markPeerConnected(contactId);
    }
    // Listeners are told only after the save has finished, and not at all when the object was
    // disposed during that wait.
    auto saving = m_context.history->saveAndWait();
    co_await saving;
    if (alive) {
        m_context.announce();
    }
    co_return sent;
}

// Sends clipboard text as it is: blanks around it are kept and empty text is not refused, in
// contrast to sendText. The record is made before the send, through recordAndSend.
QCoro::Task<bool> OutgoingTransfers::sendKind(QString contactId, QString text) {
    const auto alive = m_alive.token();
    auto connecting = m_context.ensureConnected(contactId);
    const bool linked = co_await connecting;
    if (!alive || !linked) {
        co_return false;
    }
    TransferMessage message = newMessage(contactId, TransferKind::clipboard, TransferStatus::sending);
    message.text = text;
    // Two forms are needed from here on: history gets the kept form, while the peer must get
    // `message` with its full text.
    auto keeping = keptForm(message);
    const TransferMessage recorded = co_await keeping;
    if (!alive) {
        co_return false;
    }
    auto sending = recordAndSend(contactId, message, std::nullopt, FailureStatus::record, recorded);
    co_return co_await sending;
}

// True means sent or, for a contact that cannot be reached, queued. False covers a failure as well
// as a pause or cancel; a caller that must tell these apart uses sendFileWithOutcome.
QCoro::Task<bool> OutgoingTransfers::sendFile(QString contactId, SelectedTransferFile selection, TransferKind kind) {
    return sendFileReplacing(std::move(contactId), std::move(selection), kind, std::nullopt);
}

QCoro::Task<FileSendOutcome> OutgoingTransfers::sendFileWithOutcome(QString contactId, SelectedTransferFile selection,
                                                                    TransferKind kind) {
    return sendFileOutcome(std::move(contactId), std::move(selection), kind, std::nullopt);
}

QCoro::Task<bool> OutgoingTransfers::sendFileReplacing(QString contactId, SelectedTransferFile selection,
                                                       TransferKind kind, std::optional<QString> replaces) {
    auto sending = sendFileOutcome(std::move(contactId), std::move(selection), kind, std::move(replaces));
    co_return co_await sending == FileSendOutcome::accepted;
}

// Tells a stop by the user from a real failure once a send has returned false. A paused or
// cancelled record settles it. A record that is still sending, or no longer there, leaves the
// answer to the chunked transfer; any other status counts as failed.
FileSendOutcome OutgoingTransfers::unsentOutcome(const QString& contactId, const QString& messageId) const {
    const auto message = m_context.messageOf(contactId, messageId);
    if (message && (message->status == TransferStatus::paused || message->status == TransferStatus::cancelled)) {
        return FileSendOutcome::stopped;
    }
    // A pause still on its way leaves the message sending for a moment; a lost link marks it
    // failed although the transfer stays resumable.
    const bool failed = message && message->status != TransferStatus::sending;
    if (!failed && m_context.chunked->wasPausedOrCancelled(messageId)) {
        return FileSendOutcome::stopped;
    }
    return FileSendOutcome::failed;
}

// Decides the route of a file or folder: into the queue without a link, by folderTransfers for a
// folder, by sendFileConnected for the rest. `replaces` names the message that this send takes the
// place of, and its state is checked after each wait that a cancel could fall into.
QCoro::Task<FileSendOutcome> OutgoingTransfers::sendFileOutcome(QString contactId, SelectedTransferFile selection,
                                                                TransferKind kind, std::optional<QString> replaces) {
    const auto alive = m_alive.token();
    // Either sign is enough, and a directory given with another kind is queued and sent as
    // folderZip.
    const bool folder = selection.isDirectory || kind == TransferKind::folderZip;
    auto connecting = m_context.ensureConnected(contactId);
    const bool linked = co_await connecting;
    // A queued item the user cancelled meanwhile is neither sent nor queued again.
    if (!alive || !m_queue.stillQueued(contactId, replaces)) {
        co_return FileSendOutcome::stopped;
    }
    if (!linked) {
        auto queueing =
            m_queue.queueOutgoingFile(contactId, selection, folder ? TransferKind::folderZip : kind, replaces);
        co_return co_await queueing ? FileSendOutcome::accepted : FileSendOutcome::failed;
    }
    // The folder job captures this pointer instead of `this`, so running it needs the context but
    // not this object.
    TransferContext* context = &m_context;
    if (folder) {
        // Recorded and listed before it waits for the transfers ahead of it, so it shows and can
        // be cancelled meanwhile.
        // A queued folder goes out under its queued id: whichever of the two records a stop leaves
        // on disk, a start finds one item, never the queued one beside the sent one.
        const bool fromQueue = replaces && WorkingCopies::isQueuedStagingPath(selection.path);
        OutgoingTransferRequest request{contactId, fromQueue ? *replaces : context->newLocalId(), selection,
                                        TransferKind::folderZip, 0};
        // An item from outside the staging folder gets a new id, so its old record has to go or
        // both would show. For a staged item queued as "q1", the request itself uses "q1" and
        // nothing is removed here.
        if (replaces && !fromQueue) {
            context->removeMessage(contactId, *replaces);
        }
        auto preparing = context->folderTransfers->prepareFolder(request);
        const bool ready = co_await preparing;
        if (!alive) {
            co_return FileSendOutcome::stopped;
        }
        if (!ready) {
            // A cancel while the folder was listed stops it: that is not a failure.
            co_return unsentOutcome(contactId, request.messageId);
        }
        auto job = [context, request]() -> QCoro::Task<bool> {
            auto sending = context->folderTransfers->sendFolder(request);
            co_return co_await sending;
        };
        // Only the sending waits in the contact's chain; the preparation above has already run
        // outside it.
        auto queued = enqueueOutgoingTransfer(contactId, std::move(job));
        const bool sent = co_await queued;
        if (sent) {
            co_return FileSendOutcome::accepted;
        }
        co_return alive ? unsentOutcome(contactId, request.messageId) : FileSendOutcome::stopped;
    }
    // The chain hands back only a bool, so the job leaves its exact outcome here. The starting
    // value is what remains when the job gives up before it sends anything.
    auto outcome = std::make_shared<FileSendOutcome>(FileSendOutcome::stopped);
    auto job = [this, alive, contactId, selection, kind, replaces, outcome]() -> QCoro::Task<bool> {
        // Asked again because the job may have waited long behind other transfers, and a cancel or
        // a disposal can have come meanwhile.
        if (!alive || !m_queue.stillQueued(contactId, replaces)) {
            co_return false;
        }
        auto sending = sendFileConnected(contactId, selection, kind, replaces);
        *outcome = co_await sending;
        co_return *outcome == FileSendOutcome::accepted;
    };
    auto queued = enqueueOutgoingTransfer(contactId, std::move(job));
    co_await queued;
    co_return *outcome;
}

// Runs a job in the contact's chain and returns its result. The chain takes steps without a value,
// so the bool travels through shared memory; it stays false unless the job reports true.
QCoro::Task<bool> OutgoingTransfers::enqueueOutgoingTransfer(QString contactId,
                                                             std::function<QCoro::Task<bool>()> job) {
    auto result = std::make_shared<bool>(false);
    // A coroutine lambda reaches its captures through the closure object, not through its own
    // frame. `job` therefore moves into the step, which must live until `running` has finished.
    auto step = [job = std::move(job), result]() -> QCoro::Task<void> {
        auto running = job();
        *result = co_await running;
    };
    auto waiting = m_chains.run(contactId, std::move(step));
    co_await waiting;
    co_return *result;
}

// Handles one file over a linked contact: a missing file becomes a failed record, a file above the
// inline limit goes to the chunked transfer, and the rest is sent as one message. A file of
// exactly the limit still goes inline, and one byte more makes it chunked.
QCoro::Task<FileSendOutcome> OutgoingTransfers::sendFileConnected(QString contactId, SelectedTransferFile selection,
                                                                  TransferKind kind,
                                                                  std::optional<QString> replaces) {
    const auto outcomeOf = [](bool sent) { return sent ? FileSendOutcome::accepted : FileSendOutcome::failed; };
    const auto alive = m_alive.token();
    // The picker's size may be 0 when it could not read it: decide by what is on disk now.
    const auto size = realFileSize(selection.path);
    if (!size) {
        co_return outcomeOf(addFailedFileMessage(contactId, selection, kind, replaces));
    }
    if (*size > TransferLimits::kInlineFileBytes) {
        // As a folder: a queued file keeps its id, so its sending record replaces the queued one.
        const bool fromQueue = replaces && WorkingCopies::isQueuedStagingPath(selection.path);
        if (replaces && !fromQueue) {
            m_context.removeMessage(contactId, *replaces);
        }
        OutgoingTransferRequest request{contactId, fromQueue ? *replaces : m_context.newLocalId(), selection, kind,
                                        *size};
        // Copied out because the request is moved into the send on the next step, while the id is
        // still needed to work out the outcome.
        const QString messageId = request.messageId;
        auto sending = m_context.chunked->sendFile(std::move(request));
        const bool sent = co_await sending;
        // A send that never recorded its start leaves the queued entry: it ends failed rather
        // than being taken by the drain again and again.
        if (alive && fromQueue) {
            if (const auto left = m_context.messageOf(contactId, *replaces);
                left && left->status == TransferStatus::queued) {
                m_context.history->updateMessageStatus(contactId, *replaces, TransferStatus::failed);
            }
        }
        if (sent) {
            co_return FileSendOutcome::accepted;
        }
        co_return alive ? unsentOutcome(contactId, messageId) : FileSendOutcome::stopped;
    }
    // The file is read after its size was checked, so it can have vanished or grown past the limit
    // in between; it then ends as a failed record.
    const auto bytes = readInline(selection.path);
    if (!bytes) {
        co_return outcomeOf(addFailedFileMessage(contactId, selection, kind, replaces));
    }
    // Lives until this coroutine ends, which covers the send, the preview copies and a return to
    // the queue.
    const FilesInUseHold hold(m_inlineFiles, {selection});
    TransferMessage message = newMessage(contactId, kind, TransferStatus::sending);
    // A queued item goes out under its queued id, so a resend after a broken link is one message
    // at the peer, which keeps one per id.
    const bool fromQueue = replaces && WorkingCopies::isQueuedStagingPath(selection.path);
    if (fromQueue) {
        message.id = *replaces;
    }
    message.fileName = selection.name;
    // The size comes from the bytes just read, not from the picker, so it matches the payload.
    // Base64 makes the payload about a third longer: 3 bytes become 4 characters.
    message.bytes = static_cast<std::int64_t>(bytes->size());
    message.payloadBase64 = QString::fromLatin1(bytes->toBase64());
    message.localPath = recordedPath(selection);
    // Beside the send, from the file it reads; its working copy stays until the copy is made.
    QCoro::Task<void> caching = m_context.cachePreviews(message, {selection.path});
    // A queued item keeps its `sending` status after a failed send, so that the check below can
    // tell a lost link from a cancel or from a message too long for the peer, both of which leave
    // another status.
    auto sending = recordAndSend(contactId, message, replaces, fromQueue ? FailureStatus::keep : FailureStatus::record);
    const bool sent = co_await sending;
    if (!alive) {
        co_return outcomeOf(sent);
    }
    co_await caching;
    if (!alive) {
        co_return outcomeOf(sent);
    }
    // Looked up again because the record can have changed or gone during the waits.
    const auto left = m_context.messageOf(contactId, message.id);
    if (!sent && fromQueue && left && left->status == TransferStatus::sending) {
        // The link is gone (a failed write ends it and the reconnect failed): back into the
        // queue in the same place, under the same staged copy.
        auto queueing = m_queue.queueOutgoingFile(contactId, selection, kind, message.id);
        co_await queueing;
        // The item is queued again, yet the caller hears `failed`, since nothing was delivered.
        // Returning here also skips the cleanup, which would take away the staged copy that the
        // queue still needs.
        co_return FileSendOutcome::failed;
    }
    // Reached after success and after a final failure. It has to follow the wait for the previews,
    // which are made from this copy.
    WorkingCopies::cleanupOutgoingWorkingCopy(*m_context.folders, selection);
    co_return outcomeOf(sent);
}

// Records a file that could not be read. The size is the one from the selection, as there is no
// real one to take. The result is always false, so callers can return it directly as their own.
bool OutgoingTransfers::addFailedFileMessage(const QString& contactId, const SelectedTransferFile& selection,
                                             TransferKind kind, const std::optional<QString>& replaces) {
    TransferMessage message = newMessage(contactId, kind, TransferStatus::failed);
    message.fileName = selection.name;
    message.bytes = selection.bytes;
    message.localPath = selection.path;
    recordAndAnnounce(contactId, message, replaces);
    return false;
}

QString OutgoingTransfers::imageGroupTitle(int count, const QString& languageCode) {
    const QLocale locale = AppLocalizations::localeForCode(languageCode);
    const AppLocalizations texts(locale);
    // One image gets the plain label of its kind; any other count gets the title with the number
    // in it.
    if (count == 1) {
        return texts.kindLabel(TransferKindName::image);
    }
    return texts.imageGroupTitle(count);
}

// Takes one of three routes. Without a link each image is queued by itself; if one is above the
// inline limit, all are sent as single files in order; otherwise they travel as groups. False
// means that at least one image or group failed, or that the object was disposed.
QCoro::Task<bool> OutgoingTransfers::sendImageGroup(QString contactId, QList<SelectedTransferFile> images) {
    if (images.isEmpty()) {
        co_return false;
    }
    const auto alive = m_alive.token();
    auto connecting = m_context.ensureConnected(contactId);
    const bool linked = co_await connecting;
    if (!alive) {
        co_return false;
    }
    if (!linked) {
        bool all = true;
        for (const SelectedTransferFile& image : images) {
            auto queueing = m_queue.queueOutgoingFile(contactId, image, TransferKind::image);
            // The wait stands before `all` on purpose: with the operands swapped, the first
            // failure would short-circuit and the remaining images would never be queued. The
            // loops below rely on the same order.
            all = co_await queueing && all;
            if (!alive) {
                co_return false;
            }
        }
        co_return all;
    }
    bool anyLarge = false;
    for (const SelectedTransferFile& image : images) {
        const auto size = realFileSize(image.path);
        // A missing image does not count as large. It is found by whichever route follows, which
        // records it as failed.
        anyLarge = anyLarge || (size && *size > TransferLimits::kInlineFileBytes);
    }
    if (anyLarge) {
        bool all = true;
        for (const SelectedTransferFile& image : images) {
            // A large image paused or cancelled on its way is no failure of the group.
            auto sending = sendFileWithOutcome(contactId, image, TransferKind::image);
            all = co_await sending != FileSendOutcome::failed && all;
            if (!alive) {
                co_return false;
            }
        }
        co_return all;
    }
    // Read every image first: one unreadable image fails alone and nothing is sent.
    QList<TransferAttachment> attachments;
    // Attachments are added in the order of the images, and a failed read returns at once, so both
    // lists match index by index when they are split below.
    for (const SelectedTransferFile& image : images) {
        const auto bytes = readInline(image.path);
        if (!bytes) {
            co_return addFailedFileMessage(contactId, image, TransferKind::image);
        }
        TransferAttachment attachment;
        attachment.name = image.name;
        attachment.bytes = static_cast<std::int64_t>(bytes->size());
        attachment.payloadBase64 = QString::fromLatin1(bytes->toBase64());
        attachment.localPath = recordedPath(image);
        attachments.append(std::move(attachment));
    }
    // A group travels in one line: split it so that no line grows without bound.
    bool all = true;
    qsizetype start = 0;
    while (start < attachments.size()) {
        // Fills each group until the next image would pass the attachment count or the payload
        // limit. With a limit of 10 and sizes 6, 5 and 4, 6 + 5 is too much, so the first group is
        // {6} and the second is {5, 4} with 9. The `end == start` test lets a single image exceed
        // the payload limit, without which the outer loop would not advance.
        qsizetype end = start;
        std::int64_t payload = 0;
        while (end < attachments.size() && end - start < TransferRanges::kMaxAttachments &&
               (end == start || payload + attachments[end].bytes <= kMaxGroupPayloadBytes)) {
            payload += attachments[end].bytes;
            ++end;
        }
        auto sending = sendGroup(contactId, images.mid(start, end - start), attachments.mid(start, end - start));
        all = co_await sending && all;
        if (!alive) {
            co_return false;
        }
        start = end;
    }
    co_return all;
}

// Sends one group as a single message. The attachments must not be empty, because first() is
// called on them; the splitting loop puts at least one image into each group.
QCoro::Task<bool> OutgoingTransfers::sendGroup(QString contactId, QList<SelectedTransferFile> images,
                                               QList<TransferAttachment> attachments) {
    const auto alive = m_alive.token();
    const FilesInUseHold hold(m_inlineFiles, images);
    TransferMessage message = newMessage(contactId, TransferKind::image, TransferStatus::sending);
    message.fileName = imageGroupTitle(static_cast<int>(attachments.size()), m_context.languageCode());
    std::int64_t total = 0;
    for (const TransferAttachment& attachment : attachments) {
        total += attachment.bytes;
    }
    // The message size is the sum over the group, so images of 3 and 5 bytes give 8, while payload
    // and path at message level are those of the first image.
    message.bytes = total;
    message.payloadBase64 = attachments.first().payloadBase64;
    message.localPath = attachments.first().localPath;
    message.attachments = attachments;
    QStringList sources;
    for (const SelectedTransferFile& image : images) {
        sources.append(image.path);
    }
    QCoro::Task<void> caching = m_context.cachePreviews(message, sources);
    auto sending = recordAndSend(contactId, message);
    const bool sent = co_await sending;
    if (!alive) {
        co_return sent;
    }
    // The previews read the images' files, so they must be finished before the working copies are
    // cleaned up.
    co_await caching;
    if (!alive) {
        co_return sent;
    }
    for (const SelectedTransferFile& image : images) {
        WorkingCopies::cleanupOutgoingWorkingCopy(*m_context.folders, image);
    }
    co_return sent;
}

// Sends the file of an ended message again as a new one. The file is looked for before the old
// record is deleted, so a file that has gone leaves the record in place.
QCoro::Task<bool> OutgoingTransfers::resendMessage(TransferMessage message) {
    if (!canResendMessage(message)) {
        co_return false;
    }
    const QFileInfo info(*message.localPath);
    if (!info.isFile() && !info.isDir()) {
        co_return false;
    }
    SelectedTransferFile selection;
    selection.path = *message.localPath;
    // Set to the same path, so that the new record points to this file again even if the send
    // works on a copy.
    selection.originalPath = *message.localPath;
    selection.name = message.fileName.value_or(QString());
    selection.bytes = message.bytes.value_or(0);
    selection.isDirectory = info.isDir() || message.kind == TransferKind::folderZip;
    const auto alive = m_alive.token();
    // An outgoing message's file is the user's own: removing the message leaves it on disk.
    auto removal = m_context.contacts->deleteMessageLocally(message);
    co_await removal;
    if (!alive) {
        co_return false;
    }
    // Nothing is named as replaced, because the old record is already gone; the new message gets
    // its own id, and an unreachable contact puts the file into the queue.
    auto sending = sendFile(message.contactId, selection, message.kind);
    co_return co_await sending;
}

// Needs a stored path, since resendMessage reads the file from there. A failed chunked file can
// pass both this check and canResumeTransfer.
bool OutgoingTransfers::canResendMessage(const TransferMessage& message) {
    return message.direction == TransferDirection::outgoing && !isTextKind(message.kind) &&
           (message.status == TransferStatus::failed || message.status == TransferStatus::cancelled ||
            message.status == TransferStatus::rejected) &&
           message.localPath && !message.localPath->isEmpty();
}

bool OutgoingTransfers::canShowTransferDetails(const TransferMessage& message) {
    if (isTextKind(message.kind)) {
        return false;
    }
    // A file name counts as soon as it is set, even when it is empty.
    if (!message.folderFiles.isEmpty() || message.fileName) {
        return true;
    }
    return !message.attachments.isEmpty();
}

// Wider than canPauseTransfer: it takes every kind but text, folders and inline files included,
// and also items still waiting in the queue.
bool OutgoingTransfers::canCancelTransfer(const TransferMessage& message) {
    return message.direction == TransferDirection::outgoing && !isTextKind(message.kind) &&
           (message.status == TransferStatus::sending || message.status == TransferStatus::paused ||
            message.status == TransferStatus::queued);
}

bool OutgoingTransfers::canPauseTransfer(const TransferMessage& message) {
    return message.direction == TransferDirection::outgoing && message.status == TransferStatus::sending &&
           isChunkedTransferMessage(message);
}

// Failed is accepted beside paused, because a lost link marks a chunked transfer failed while it
// can still be continued.
bool OutgoingTransfers::canResumeTransfer(const TransferMessage& message) {
    return message.direction == TransferDirection::outgoing &&
           (message.status == TransferStatus::paused || message.status == TransferStatus::failed) &&
           isChunkedTransferMessage(message);
}

// Works out from the record alone whether the file went through the chunked transfer. An inline
// file has a payload, an image group has attachments, and folders are ruled out by kind. A missing
// size counts as 0 and so as not chunked.
bool OutgoingTransfers::isChunkedTransferMessage(const TransferMessage& message) {
    return !isTextKind(message.kind) && message.kind != TransferKind::folderZip && message.attachments.isEmpty() &&
           (!message.payloadBase64 || message.payloadBase64->isEmpty()) &&
           message.bytes.value_or(0) > TransferLimits::kInlineFileBytes &&
           (message.localPath || message.transferredBytes);
}

// Gives the share done from 0 to 1, or none when there is nothing to show. A missing or zero size
// returns early, which also keeps the division below from dividing by zero.
std::optional<double> OutgoingTransfers::transferProgressFor(const TransferMessage& message) {
    if (!message.bytes || *message.bytes <= 0) {
        return std::nullopt;
    }
    const std::int64_t total = *message.bytes;
    // Keeps the share in range whatever the record says: with a total of 200, a count of 250
    // becomes 200 and gives 1.0, and a negative count becomes 0.
    const std::int64_t done = std::clamp<std::int64_t>(message.transferredBytes.value_or(0), 0, total);
    // At zero bytes, only a transfer under way or paused shows 0.0; a queued or failed one shows
    // none. Once bytes have moved, the status no longer matters: 50 of 200 gives 0.25 even when
    // cancelled.
    if (done < 1 && message.status != TransferStatus::sending && message.status != TransferStatus::receiving &&
        message.status != TransferStatus::paused) {
        return std::nullopt;
    }
    return static_cast<double>(done) / static_cast<double>(total);
}
