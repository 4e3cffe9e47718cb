#include "state/transfers/incoming_messages.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>
#include <exception>
#include <memory>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/transfer_ranges.h"
#include "state/changes/message_counts.h"
#include "state/contacts/contact_book.h"
#include "state/files/managed_folders.h"
#include "state/history/long_text_store.h"
#include "state/history/history_data.h"
#include "state/history/message_history_port.h"
#include "state/ports/link_service_port.h"
#include "state/transfers/decision_reasons.h"
#include "state/transfers/folders/folder_operations.h"
#include "state/transfers/received_files.h"
#include "state/transfers/transfer_context.h"
#include "state/transfers/transfer_seams.h"
#include "state/transfers/working_copies.h"
#include "utils/clock.h"
#include "utils/transfer_debug_log.h"

namespace {

using DecisionReasons::kReceiveFailed;
using DecisionReasons::kRejected;
using DecisionReasons::kCancelled;

bool isFileReference(const QString& path) {
    return path.startsWith(QStringLiteral("content://")) || path.startsWith(QStringLiteral("photos://"));
}

// Base64 text whose decoded form cannot exceed `limit`, with room for padding.
bool mayDecodeWithin(const QString& payload, std::int64_t limit) {
    return payload.size() <= (limit + 2) / 3 * 4 + 4;
}

// The strictly decoded payload; none when it is not clean base64 or decodes to more than the limit.
std::optional<QByteArray> decodePayload(const QString& payload, std::int64_t limit) {
    if (!mayDecodeWithin(payload, limit)) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > limit) {
        return std::nullopt;
    }
    // A character outside Latin-1 would have been mangled by toLatin1 rather than refused.
    for (const QChar c : payload) {
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
    }
    return std::move(decoded.decoded);
}

// A message as this side keeps it: nothing of status, paths or counts comes from the wire.
TransferMessage asArrived(const QString& peerId, const TransferMessage& message) {
    TransferMessage copy = message;
    copy.contactId = peerId;
    copy.direction = TransferDirection::incoming;
    copy.status = TransferStatus::received;
    copy.localPath.reset();
    copy.transferredBytes.reset();
    for (TransferAttachment& attachment : copy.attachments) {
        attachment.localPath.reset();
    }
    for (TransferFileRecord& record : copy.folderFiles) {
        record.status = TransferFileStatus::pending;
    }
    return copy;
}

// A text that could not be kept (over the budget, or its file not written), as the user sees
// it: failed, with only its start.
TransferMessage failedText(const TransferMessage& message) {
    TransferMessage copy = message.copyWith({.status = TransferStatus::failed});
    if (copy.text) {
        copy.text = LongTextStore::startOf(*copy.text, IncomingMessages::kFailedTextChars);
    }
    copy.textFile.reset();
    return copy;
}

TransferMessage withoutPayloads(const TransferMessage& message, TransferStatus status) {
    TransferMessageChanges changes;
    changes.status = status;
    changes.clearPayloadBase64 = true;
    changes.clearAttachmentsPayloadBase64 = true;
    return message.copyWith(changes);
}

} // namespace

IncomingMessages::IncomingMessages(TransferContext& context) : m_context(context) {}

IncomingMessages::~IncomingMessages() = default;

bool IncomingMessages::hasFilePayload(const TransferMessage& message) {
    if (message.kind == TransferKind::text || message.kind == TransferKind::clipboard) {
        return false;
    }
    if (message.fileName && message.payloadBase64 && !message.payloadBase64->isEmpty()) {
        return true;
    }
    return std::any_of(message.attachments.cbegin(), message.attachments.cend(),
                       [](const TransferAttachment& a) { return a.payloadBase64 && !a.payloadBase64->isEmpty(); });
}

std::int64_t IncomingMessages::pendingPayloadBytes(const QString& peerId) const {
    // Kept as messages change, so a peer's next item costs no pass over its conversation.
    if (m_context.pendingIncomingBytes) {
        if (const auto kept = m_context.pendingIncomingBytes(peerId)) {
            return *kept;
        }
    }
    std::int64_t total = 0;
    const auto* list = m_context.history->messagesFor(peerId);
    if (!list) {
        return 0;
    }
    for (const TransferMessage& message : *list) {
        if (message.direction == TransferDirection::incoming && message.status == TransferStatus::pending) {
            total += MessageCounts::inlineFileBytesOf(message);
        }
    }
    return total;
}

void IncomingMessages::handleIncomingMessage(const QString& peerId, const TransferMessage& message,
                                             std::optional<Utf8Text> longText) {
    if (!m_alive.alive() || !isValidConversationId(peerId, m_context.localPeerId)) {
        return;
    }
    const auto alive = m_alive.token();
    // Taken by the step when it runs, so the step's own copy does not hold a long text to its end.
    auto text = std::make_shared<std::optional<Utf8Text>>(std::move(longText));
    m_chain.enqueue(peerId, [this, alive, peerId, message, text]() -> QCoro::Task<void> {
        if (!alive) {
            co_return;
        }
        try {
            auto storing = storeIncomingMessage(peerId, message, std::exchange(*text, std::nullopt));
            co_await storing;
        } catch (const std::exception& error) {
            qDebug().noquote() << "Incoming message pipeline error: " << error.what();
        }
    });
}

std::optional<QString> IncomingMessages::refusal(const TransferMessage& message) const {
    if (auto range = TransferRanges::messageRangeError(message)) {
        return range;
    }
    if (!hasFilePayload(message)) {
        return std::nullopt;
    }
    if (message.attachments.isEmpty()) {
        if (!decodePayload(message.payloadBase64.value_or(QString()), kMaxInlineBytes)) {
            return QStringLiteral("inline payload is not clean base64 or too large");
        }
    }
    for (const TransferAttachment& attachment : message.attachments) {
        if (attachment.payloadBase64 && !attachment.payloadBase64->isEmpty() &&
            !decodePayload(*attachment.payloadBase64, kMaxInlineBytes)) {
            return QStringLiteral("attachment payload is not clean base64 or too large");
        }
    }
    return std::nullopt;
}

bool IncomingMessages::overPendingBudget(const QString& peerId, const TransferMessage& message) const {
    if (!hasFilePayload(message) || !m_context.profile().requireReceiveConfirmation ||
        m_context.contacts->isTrusted(peerId)) {
        return false;
    }
    return pendingPayloadBytes(peerId) + MessageCounts::inlineFileBytesOf(message) > kMaxPendingBytesPerPeer;
}

std::optional<QString> IncomingMessages::overTextBudget(const QString& peerId, std::int64_t textBytes) const {
    if (textBytes <= 0 || !m_context.textBytesUsed) {
        return std::nullopt;
    }
    const TextBudget& budget = m_context.textBudget;
    const TextBudget::Used used = m_context.textBytesUsed(peerId);
    if (used.peerBytes + textBytes > budget.perPeerBytes) {
        return QStringLiteral("peer_text_budget");
    }
    if (used.totalBytes + textBytes > budget.totalBytes) {
        return QStringLiteral("text_budget");
    }
    return std::nullopt;
}

bool IncomingMessages::answeredAsRefusedBefore(Refused why, const QString& peerId, const QString& messageId) {
    const QHash<QString, Refusal>& made = refusals(why);
    const auto last = made.constFind(peerId);
    if (last == made.cend()) {
        return false;
    }
    // Within the minute the record stands even when texts were kept after it (or the user
    // removed it): a peer that alternates cannot make one each.
    const MessageList* list = m_context.history->messagesFor(peerId);
    const bool stands = m_context.clock->steadyMillis() - last->madeAtMs < kSharedRefusalMs ||
                        (list && !list->isEmpty() && list->last().id == last->messageId);
    if (stands) {
        sendDecision(peerId, messageId, false, kReceiveFailed);
    }
    return stands;
}

bool IncomingMessages::answeredAgain(const QString& peerId, const QString& messageId) {
    // A retry delivers the same id again: keep the first and repeat its answer.
    const bool mayBeKnown = !m_context.mayHoldMessage || m_context.mayHoldMessage(peerId, messageId);
    const auto existing = mayBeKnown ? m_context.messageOf(peerId, messageId) : std::nullopt;
    if (!existing) {
        return false;
    }
    if (existing->direction == TransferDirection::incoming) {
        // Still on its way to the disk: the first one's answer follows once it is there.
        if (!m_savingBeforeAnswer.contains(incomingTransferKey(peerId, existing->id))) {
            notifyPeerForIncomingResult(peerId, existing->id, existing->status);
        }
    } else {
        sendDecision(peerId, messageId, false, kReceiveFailed); // never shadows one of ours
    }
    return true;
}

QCoro::Task<void> IncomingMessages::storeIncomingMessage(QString peerId, TransferMessage message,
                                                         std::optional<Utf8Text> longText) {
    // A long text read apart stays UTF-8 until it is in its file, its message holding only the
    // start; one that will not be kept apart is read whole, as a short one is.
    if (longText) {
        if (m_context.longTexts && isTextKind(message.kind) && !message.textFile &&
            longText->units > LongTextStore::kKeptApartChars) {
            message.text = longText->start(LongTextStore::kStartChars);
        } else {
            message.text = longText->toString();
            longText.reset();
        }
    }
    const TransferMessage arrived = asArrived(peerId, message);
    if (answeredAgain(peerId, arrived.id)) {
        co_return;
    }
    // What no real sender sends is answered and never stored: it would only fill the history.
    if (const auto why = refusal(arrived)) {
        qDebug().noquote() << "Incoming message refused: " << *why;
        sendDecision(peerId, arrived.id, false, kReceiveFailed);
        co_return;
    }
    TransferMessage stored = arrived;
    // A long text is counted by what it will take once kept apart (its file holds at least a
    // byte per unit); the exact figure is checked again once the file is written.
    const bool apart = m_context.longTexts && (longText || LongTextStore::keepsApart(arrived));
    const qsizetype chars = longText ? longText->units : arrived.text ? arrived.text->size() : 0;
    const std::int64_t textBytes =
        apart ? LongTextStore::keptBytesAtLeast(chars) + TextBudget::recordBytes(arrived.id.size())
              : MessageCounts::textBytesOf(arrived);
    Refused refused = Refused::none;
    try {
        // Over the budget of kept text a text is refused as a file too large for the disk is:
        // the peer hears "receiveFailed" and the user sees it failed.
        if (const auto over = overTextBudget(peerId, textBytes)) {
            qDebug().noquote() << "Incoming text refused: " << *over;
            TransferDebugLog::rx(QStringLiteral("text_refused"),
                                 {{QStringLiteral("reason"), *over}, {QStringLiteral("bytes"), textBytes}}, peerId,
                                 arrived.id);
            if (answeredAsRefusedBefore(Refused::textBudget, peerId, arrived.id)) {
                co_return;
            }
            stored = failedText(arrived);
            refused = Refused::textBudget;
        } else if (overPendingBudget(peerId, arrived)) {
            qDebug().noquote() << "Incoming message refused: too much waiting for a decision from this peer";
            if (answeredAsRefusedBefore(Refused::waitingFiles, peerId, arrived.id)) {
                co_return;
            }
            stored = withoutPayloads(arrived, TransferStatus::failed);
            refused = Refused::waitingFiles;
        } else if (hasFilePayload(arrived) && m_context.profile().requireReceiveConfirmation &&
                   !m_context.contacts->isTrusted(peerId)) {
            stored = arrived.copyWith({.status = TransferStatus::pending});
        } else if (hasFilePayload(arrived)) {
            stored = saveIncomingMessagePayload(arrived);
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << "Store incoming message failed: " << error.what();
        stored = arrived.copyWith({.status = TransferStatus::failed});
    }
    const auto alive = m_alive.token();
    // Until it is in its conversation, a recall or the conversation's deletion is noted here and
    // the item dropped after the wait.
    const QString key = incomingTransferKey(peerId, arrived.id);
    const std::uint64_t endings = conversationEndings(peerId);
    m_arriving.insert(key);
    const auto endedMeanwhile = [&]() {
        const bool ended = m_recalledArriving.remove(key) || conversationEndings(peerId) != endings;
        m_arriving.remove(key);
        return ended;
    };
    if (!apart || stored.status != TransferStatus::received) {
        longText.reset(); // refused: only its start is kept
    } else {
        auto writing = longText ? m_context.longTexts->keepApart(arrived, *std::exchange(longText, std::nullopt))
                                : m_context.longTexts->keepApart(arrived);
        const std::optional<TransferMessage> kept = co_await writing;
        if (!alive) {
            co_return; // a file no message names is swept after the next load
        }
        // The write took a while: the id may have been stored meanwhile.
        if (answeredAgain(peerId, arrived.id)) {
            if (kept) {
                m_context.longTexts->discard(*kept);
            }
            m_arriving.remove(key);
            co_return;
        }
        const std::optional<QString> over =
            kept ? overTextBudget(peerId, MessageCounts::textBytesOf(*kept)) : std::nullopt;
        if (!kept) {
            qDebug().noquote() << "Incoming text could not be kept: " << arrived.id;
            stored = failedText(arrived);
        } else if (over) {
            // Other peers' texts were kept meanwhile, or its characters took more bytes.
            qDebug().noquote() << "Incoming text refused: " << *over;
            TransferDebugLog::rx(QStringLiteral("text_refused"),
                                 {{QStringLiteral("reason"), *over},
                                  {QStringLiteral("bytes"), MessageCounts::textBytesOf(*kept)}},
                                 peerId, arrived.id);
            m_context.longTexts->discard(*kept);
            if (answeredAsRefusedBefore(Refused::textBudget, peerId, arrived.id)) {
                co_return;
            }
            stored = failedText(arrived);
            refused = Refused::textBudget;
        } else {
            stored = *kept;
        }
    }
    // The previews of what was written, so they outlive the files.
    QCoro::Task<void> caching = m_context.cachePreviews(stored);
    co_await caching;
    if (!alive) {
        co_return;
    }
    if (endedMeanwhile()) {
        // Never shown, so nothing is answered; what was written for it goes.
        removeWrittenFiles(stored, arrived);
        if (m_context.longTexts) {
            m_context.longTexts->discard(stored);
        }
        co_return;
    }
    m_context.appendMessage(peerId, stored);
    if (refused != Refused::none) {
        refusals(refused).insert(peerId, {stored.id, m_context.clock->steadyMillis()});
    }
    m_context.contacts->addConversationContact(peerId);
    m_context.contacts->countIncomingItem(peerId);
    // A short text is never recalled: it takes no place in the table of receipt times. A text
    // kept apart may be, as a file may.
    if (!isTextKind(stored.kind) || stored.textFile) {
        recordReceiveTime(peerId, stored.id);
    }
    m_context.announce();
    // The save is awaited before the answer, but the next message of the peer need not wait for
    // it: saves coalesce, so a burst costs a few writes instead of one each.
    saveThenDecide(peerId, stored.id, stored.status);
    co_return;
}

QCoro::Task<void> IncomingMessages::saveThenDecide(QString peerId, QString messageId, TransferStatus status) {
    const auto alive = m_alive.token();
    const QString key = incomingTransferKey(peerId, messageId);
    m_savingBeforeAnswer.insert(key);
    auto saving = m_context.history->saveMessageAndWait(peerId, messageId);
    const bool saved = co_await saving;
    if (!alive) {
        co_return;
    }
    m_savingBeforeAnswer.remove(key);
    if (m_context.refreshStorage) {
        m_context.refreshStorage();
    }
    if (!saved) {
        // Nothing that a restart would not bring back is promised to the peer.
        markNotStored(peerId, messageId);
        sendDecision(peerId, messageId, false, kReceiveFailed);
        co_return;
    }
    if (status == TransferStatus::received && !stillHolds(peerId, messageId, status)) {
        co_return; // deleted or recalled meanwhile: nothing it would promise is here
    }
    notifyPeerForIncomingResult(peerId, messageId, status);
}

void IncomingMessages::markNotStored(const QString& peerId, const QString& messageId) {
    const auto current = m_context.messageOf(peerId, messageId);
    if (!current || current->direction != TransferDirection::incoming) {
        return;
    }
    qDebug().noquote() << "Incoming message could not be stored: " << messageId;
    // What was written for it would be left with no message after a restart.
    removeWrittenFiles(*current, TransferMessage());
    TransferMessageChanges changes;
    changes.status = TransferStatus::failed;
    changes.clearPayloadBase64 = true;
    changes.clearAttachmentsPayloadBase64 = true;
    changes.clearLocalPath = true;
    changes.clearAttachmentsLocalPath = true;
    m_context.replaceMessage(peerId, messageId, current->copyWith(changes));
    m_context.history->requestSave();
    m_context.announce();
}

std::uint64_t IncomingMessages::conversationEndings(const QString& peerId) const {
    return m_context.contacts ? m_context.contacts->conversationEndings(peerId) : 0;
}

void IncomingMessages::recordReceiveTime(const QString& peerId, const QString& messageId) {
    m_context.history->noteReceipt(peerId, messageId, m_context.clock->wallMicros());
}

std::optional<QString> IncomingMessages::writePayload(TransferKind kind, const QString& name,
                                                      const QString& payload) const {
    const auto bytes = decodePayload(payload, kMaxInlineBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const QString folder = ReceivedFiles::incomingDirectoryFor(m_context.profile(), *m_context.receiveFolders, kind);
    auto file = ReceivedFiles::createUnique(folder, name);
    if (!file) {
        return std::nullopt;
    }
    const bool written = file->write(*bytes) == bytes->size() && file->flush();
    file->close();
    if (!written) {
        file->remove();
        return std::nullopt;
    }
    return file->fileName();
}

TransferMessage IncomingMessages::saveIncomingMessagePayload(const TransferMessage& message) const {
    if (!message.attachments.isEmpty()) {
        return saveIncomingMessageAttachments(message);
    }
    if (!message.fileName || !message.payloadBase64 || message.payloadBase64->isEmpty()) {
        return message;
    }
    const auto path = writePayload(message.kind, *message.fileName, *message.payloadBase64);
    if (!path) {
        return message.copyWith({.status = TransferStatus::failed});
    }
    TransferMessageChanges changes;
    changes.status = TransferStatus::received;
    changes.localPath = *path;
    changes.clearPayloadBase64 = true;
    return message.copyWith(changes);
}

TransferMessage IncomingMessages::saveIncomingMessageAttachments(const TransferMessage& message) const {
    QList<TransferAttachment> written;
    bool failed = false;
    for (const TransferAttachment& attachment : message.attachments) {
        if (!attachment.payloadBase64 || attachment.payloadBase64->isEmpty()) {
            written.append(attachment);
            continue;
        }
        const auto path = writePayload(message.kind, attachment.name, *attachment.payloadBase64);
        if (!path) {
            written.append(attachment);
            failed = true;
            continue;
        }
        TransferAttachment saved;
        saved.name = attachment.name;
        saved.bytes = attachment.bytes;
        saved.localPath = *path;
        written.append(saved);
    }
    TransferMessage result = message;
    result.attachments = written;
    const TransferAttachment& first = written.first();
    result.localPath = first.localPath ? first.localPath : message.localPath;
    result.payloadBase64 = first.payloadBase64; // what is written is never kept twice
    result.status = failed ? TransferStatus::failed : TransferStatus::received;
    return result;
}

void IncomingMessages::sendDecision(const QString& peerId, const QString& messageId, bool accepted,
                                    std::optional<QString> reason) const {
    if (!m_context.link) {
        return;
    }
    m_context.link->sendMessageDecision(peerId, messageId, accepted, std::move(reason)); // never awaited
}

void IncomingMessages::notifyPeerForIncomingResult(const QString& peerId, const QString& messageId,
                                                   TransferStatus status) const {
    switch (status) {
    case TransferStatus::received:
        sendDecision(peerId, messageId, true);
        break;
    case TransferStatus::failed:
        sendDecision(peerId, messageId, false, kReceiveFailed);
        break;
    case TransferStatus::rejected:
        sendDecision(peerId, messageId, false, kRejected);
        break;
    default:
        break; // pending: answered when the user decides
    }
}

bool IncomingMessages::replaceStored(const QString& peerId, const TransferMessage& message) {
    if (!m_context.messageOf(peerId, message.id)) {
        return false;
    }
    m_context.replaceMessage(peerId, message.id, message);
    return true;
}

QCoro::Task<TransferMessage> IncomingMessages::finalizePendingLocalMessageFile(TransferMessage message) const {
    const TransferMessage failed = message.copyWith({.status = TransferStatus::failed});
    if (!message.localPath || message.localPath->isEmpty()) {
        co_return failed;
    }
    const QString source = *message.localPath;
    if (isFileReference(source)) {
        co_return message.copyWith({.status = TransferStatus::received});
    }
    // Only a file this program received may be moved: the path must lie in a managed folder.
    if (!m_context.folders->contains(source) || !QFileInfo(source).isFile()) {
        co_return failed;
    }
    const QString folder =
        ReceivedFiles::incomingDirectoryFor(m_context.profile(), *m_context.receiveFolders, message.kind);
    if (QDir(QFileInfo(source).absolutePath()) == QDir(folder)) {
        co_return message.copyWith({.status = TransferStatus::received});
    }
    const QString name = message.fileName ? *message.fileName : QFileInfo(source).fileName();
    auto reserved = ReceivedFiles::createUnique(folder, name);
    if (!reserved) {
        co_return failed;
    }
    const QString target = reserved->fileName();
    reserved->close();
    QFuture<bool> moving =
        QtConcurrent::run([source, target]() { return ReceivedFiles::moveFileOnto(source, target); });
    if (!co_await moving) {
        QFile::remove(target);
        co_return failed;
    }
    TransferMessageChanges changes;
    changes.status = TransferStatus::received;
    changes.localPath = target;
    co_return message.copyWith(changes);
}

QCoro::Task<bool> IncomingMessages::acceptIncomingMessage(TransferMessage message) {
    // The stored message decides, not the caller's copy.
    const auto stored = m_context.messageOf(message.contactId, message.id);
    if (!stored || stored->direction != TransferDirection::incoming || stored->status != TransferStatus::pending) {
        co_return false;
    }
    const QString peerId = stored->contactId;
    const auto alive = m_alive.token();
    // Taken out of pending at once, so a second accept or a reject meanwhile does nothing.
    m_context.replaceMessage(peerId, stored->id, stored->copyWith({.status = TransferStatus::receiving}));
    TransferMessage result = *stored;
    const bool folder =
        stored->kind == TransferKind::folderZip && stored->localPath && QFileInfo(*stored->localPath).isDir();
    if (folder) {
        auto finishing = m_context.folderTransfers->finishAcceptedFolder(*stored);
        result = co_await finishing;
    } else if (hasFilePayload(*stored)) {
        result = saveIncomingMessagePayload(*stored);
        QCoro::Task<void> caching = m_context.cachePreviews(result);
        co_await caching;
    } else if (stored->localPath && !stored->localPath->isEmpty()) {
        auto finalizing = finalizePendingLocalMessageFile(*stored);
        result = co_await finalizing;
    }
    if (!alive) {
        co_return false;
    }
    const bool wroteInline = !folder && hasFilePayload(*stored);
    // Recalled or deleted meanwhile: what this accept wrote would be left with no message.
    if (!stillHolds(peerId, stored->id, TransferStatus::receiving)) {
        if (wroteInline || (!folder && result.localPath != stored->localPath)) {
            removeWrittenFiles(result, *stored);
        } else if (folder && result.localPath && result.localPath != stored->localPath &&
                   m_context.folders->contains(*result.localPath)) {
            m_context.folders->removePath(*result.localPath);
        }
        co_return false;
    }
    replaceStored(peerId, result);
    auto saving = m_context.history->saveMessageAndWait(peerId, result.id);
    const bool saved = co_await saving;
    if (!alive) {
        co_return false;
    }
    if (m_context.refreshStorage) {
        m_context.refreshStorage();
    }
    // Recalled or deleted while it was saved: the removal took its files, and the peer is not
    // told of an item that is gone.
    if (!stillHolds(peerId, result.id, result.status)) {
        co_return false;
    }
    if (!saved && result.status == TransferStatus::received) {
        const bool moved = !wroteInline && result.localPath && result.localPath != stored->localPath;
        if (!moved) {
            // The disk still holds it pending as it was: it stays so, to be accepted again.
            removeWrittenFiles(result, *stored);
            m_context.replaceMessage(peerId, result.id, *stored);
            m_context.announce();
            co_return false;
        }
        // Moved out of where the stored record points: back there, it stays pending as the disk
        // holds it; where that fails a restart would not find it, so it goes.
        const QString from = *result.localPath;
        const QString back = stored->localPath.value_or(QString());
        bool returned = false;
        if (!back.isEmpty() && m_context.folders->contains(back) && m_context.folders->contains(from)) {
            auto returning = QtConcurrent::run([from, back, folder]() {
                if (QFileInfo::exists(back)) {
                    return false;
                }
                return folder ? FolderOperations::moveDirectory(from, back) : ReceivedFiles::moveFileOnto(from, back);
            });
            returned = co_await returning;
            if (!alive) {
                co_return false;
            }
        }
        const auto left = m_context.messageOf(peerId, result.id);
        const bool stillOurs = left && left->status == TransferStatus::received && left->localPath == from;
        if (returned && stillOurs) {
            m_context.replaceMessage(peerId, result.id, *stored);
            m_context.announce();
            co_return false;
        }
        // Recalled or deleted meanwhile, or not moved back: nothing is to name it.
        const QString orphan = returned ? back : from;
        if (m_context.folders->contains(orphan)) {
            m_context.folders->removePath(orphan);
        }
        if (!stillOurs) {
            co_return false;
        }
        TransferMessageChanges changes;
        changes.status = TransferStatus::failed;
        changes.clearLocalPath = true;
        m_context.replaceMessage(peerId, result.id, result.copyWith(changes));
        m_context.history->requestSave();
        m_context.announce();
        sendDecision(peerId, result.id, false, kReceiveFailed);
        co_return false;
    }
    m_context.announce();
    notifyPeerForIncomingResult(peerId, result.id, result.status);
    co_return result.status == TransferStatus::received;
}

bool IncomingMessages::stillHolds(const QString& peerId, const QString& messageId, TransferStatus status) const {
    const auto now = m_context.messageOf(peerId, messageId);
    return now && now->status == status &&
           !(m_context.contacts && m_context.contacts->isBeingRemoved(peerId, messageId));
}

void IncomingMessages::removeWrittenFiles(const TransferMessage& written, const TransferMessage& before) const {
    const auto removeOne = [this, &before](const std::optional<QString>& path) {
        if (!path || path->isEmpty() || path == before.localPath || isFileReference(*path) ||
            !m_context.folders->contains(*path) || !QFileInfo(*path).isFile()) {
            return;
        }
        m_context.folders->removePath(*path);
    };
    removeOne(written.localPath);
    for (const TransferAttachment& attachment : written.attachments) {
        if (attachment.localPath != written.localPath) {
            removeOne(attachment.localPath);
        }
    }
}

QCoro::Task<void> IncomingMessages::rejectIncomingMessage(TransferMessage message) {
    const auto stored = m_context.messageOf(message.contactId, message.id);
    if (!stored || stored->direction != TransferDirection::incoming || stored->status != TransferStatus::pending) {
        co_return;
    }
    const TransferMessage pending = *stored;
    const QString peerId = pending.contactId;
    const auto alive = m_alive.token();
    TransferMessageChanges changes;
    changes.status = TransferStatus::rejected;
    changes.clearPayloadBase64 = true;
    changes.clearAttachmentsPayloadBase64 = true;
    changes.clearAttachmentsLocalPath = true;
    // The saved rejection still names the file it rejected until the file is gone: a stop in
    // between leaves it to the sweep after the next load, never a file that no message names.
    const bool namesFile =
        pending.localPath && !pending.localPath->isEmpty() && !isFileReference(*pending.localPath);
    changes.clearLocalPath = !namesFile;
    m_context.replaceMessage(peerId, pending.id, pending.copyWith(changes));
    // The decision is on disk before its file goes and before the peer hears it: a restart finds
    // the item either pending with its file or rejected, as the peer was told.
    auto saving = m_context.history->saveMessageAndWait(peerId, pending.id);
    const bool saved = co_await saving;
    if (!alive) {
        co_return;
    }
    const auto now = m_context.messageOf(peerId, pending.id);
    const bool stillOurs = now && now->status == TransferStatus::rejected;
    if (!saved && stillOurs) {
        // The disk still holds it pending: so it stays here, with its file, to be decided again.
        qDebug().noquote() << "Rejection could not be stored: " << pending.id;
        m_context.replaceMessage(peerId, pending.id, pending);
        m_context.announce();
        co_return;
    }
    // Rejected, or removed meanwhile (a recall): either way the file is to go.
    if (namesFile) {
        auto removal = WorkingCopies::deleteLocalEntity(*m_context.folders, *pending.localPath);
        co_await removal;
        if (!alive) {
            co_return;
        }
        forgetRejectedFile(peerId, pending.id, *pending.localPath);
    }
    if (m_context.refreshStorage) {
        m_context.refreshStorage();
    }
    m_context.announce();
    if (saved && stillOurs) {
        sendDecision(peerId, pending.id, false, kRejected);
    }
}

namespace {

// A rejected item of ours that still names the file it rejected.
bool namesRejectedFile(const TransferMessage& message) {
    return message.direction == TransferDirection::incoming && message.status == TransferStatus::rejected &&
           message.localPath && !message.localPath->isEmpty() && !isFileReference(*message.localPath);
}

} // namespace

void IncomingMessages::forgetRejectedFile(const QString& peerId, const QString& messageId, const QString& path) {
    const auto now = m_context.messageOf(peerId, messageId);
    if (!now || !namesRejectedFile(*now) || *now->localPath != path) {
        return;
    }
    TransferMessageChanges changes;
    changes.clearLocalPath = true;
    m_context.replaceMessage(peerId, messageId, now->copyWith(changes));
    m_context.history->requestSave();
}

QCoro::Task<bool> IncomingMessages::sweepRejectedFiles() {
    const auto alive = m_alive.token();
    struct Left {
        QString peerId;
        QString messageId;
        QString path;
    };
    // Gathered on a worker from a copy that shares the lists: the history's size never holds the loop.
    QFuture<QList<Left>> gathering = QtConcurrent::run([data = m_context.history->data()]() mutable {
        const HistoryData held = std::exchange(data, {});
        QList<Left> left;
        for (const QString& peerId : held.messages.keys()) {
            const MessageList* list = held.messages.find(peerId);
            if (!list) {
                continue;
            }
            for (const TransferMessage& message : *list) {
                if (left.size() >= kMaxRejectedSweep) {
                    return left;
                }
                if (namesRejectedFile(message)) {
                    left.append({peerId, message.id, *message.localPath});
                }
            }
        }
        return left;
    });
    const QList<Left> left = co_await gathering;
    if (!alive) {
        co_return false;
    }
    bool changed = false;
    for (const Left& entry : left) {
        const auto now = m_context.messageOf(entry.peerId, entry.messageId);
        // Only what a rejection of ours left, inside the managed folders.
        if (!now || !namesRejectedFile(*now) || *now->localPath != entry.path ||
            !m_context.folders->contains(entry.path)) {
            continue;
        }
        auto removal = WorkingCopies::deleteLocalEntity(*m_context.folders, entry.path);
        co_await removal;
        if (!alive) {
            co_return changed;
        }
        if (QFileInfo::exists(entry.path)) {
            continue; // kept: the next start tries again
        }
        const auto after = m_context.messageOf(entry.peerId, entry.messageId);
        if (after && namesRejectedFile(*after) && *after->localPath == entry.path) {
            TransferMessageChanges changes;
            changes.clearLocalPath = true;
            m_context.replaceMessage(entry.peerId, entry.messageId, after->copyWith(changes));
            changed = true;
        }
    }
    co_return changed;
}

QCoro::Task<void> IncomingMessages::handleIncomingRecall(QString peerId, QString messageId) {
    const auto stored = m_context.messageOf(peerId, messageId);
    if (!stored && m_arriving.contains(incomingTransferKey(peerId, messageId))) {
        m_recalledArriving.insert(incomingTransferKey(peerId, messageId)); // received just now
        co_return;
    }
    if (!stored || stored->direction != TransferDirection::incoming) {
        co_return;
    }
    // The sender's window, counted from when this side stored the item: an old item stays.
    ReceiptTimes& receipts = m_context.history->data().receipts;
    if (!receipts.isRecallable(peerId, messageId, m_context.clock->wallMicros())) {
        co_return;
    }
    receipts.remove(peerId, messageId);
    // A receive still running would go on writing what the removal deletes.
    m_context.chunked->endIncoming(peerId, messageId, true);
    m_context.folderTransfers->endIncoming(peerId, messageId, true);
    const auto current = m_context.messageOf(peerId, messageId);
    auto removal = m_context.contacts->removeMessageLocally(current ? *current : *stored);
    co_await removal;
}

void IncomingMessages::endRemovedReceive(const QString& peerId, const QString& messageId) {
    const QString key = incomingTransferKey(peerId, messageId);
    if (holdsIncoming(peerId, messageId) || (!m_context.chunked->hasIncomingTransfer(key) &&
                                             !m_context.folderTransfers->hasIncomingTransfer(key))) {
        return; // kept again meanwhile, or its own step already ended it
    }
    m_context.chunked->endIncoming(peerId, messageId, true);
    m_context.folderTransfers->endIncoming(peerId, messageId, true);
    sendDecision(peerId, messageId, false, kReceiveFailed);
}

bool IncomingMessages::holdsIncoming(const QString& peerId, const QString& messageId) const {
    const auto stored = m_context.messageOf(peerId, messageId);
    return stored && stored->direction == TransferDirection::incoming;
}

void IncomingMessages::noteReceived(const QString& peerId, const QString& messageId) {
    if (!m_alive.alive()) {
        return;
    }
    const auto stored = m_context.messageOf(peerId, messageId);
    if (stored && stored->direction == TransferDirection::incoming) {
        recordReceiveTime(peerId, messageId);
    }
}

void IncomingMessages::handleTransferDecision(const QString& peerId, const FileTransferEvent& event) {
    // Only the peer's own conversation is searched: a decision never reaches another peer's item.
    const auto stored = m_context.messageOf(peerId, event.id);
    if (!stored) {
        return;
    }
    const bool accepted = event.accepted.value_or(false);
    if (accepted) {
        TransferDebugLog::tx(QStringLiteral("peer_decision"), peerId, event.id,
                             {{QStringLiteral("accepted"), true},
                              {QStringLiteral("localStatus"), transferStatusName(stored->status)},
                              {QStringLiteral("kind"), transferKindName(stored->kind)}});
        const TransferStatus status = stored->status;
        if (stored->direction == TransferDirection::outgoing &&
            (status == TransferStatus::sending || status == TransferStatus::sent || status == TransferStatus::paused ||
             status == TransferStatus::failed || status == TransferStatus::rejected)) {
            const std::int64_t done = stored->bytes ? *stored->bytes : stored->transferredBytes.value_or(0);
            m_context.history->updateMessageStatus(peerId, stored->id, TransferStatus::sent, done);
            TransferDebugLog::clear(event.id);
        }
        return;
    }
    m_context.chunked->stopOutgoingForPeer(peerId, event.id);
    m_context.folderTransfers->stopOutgoingForPeer(peerId, event.id);
    const QString reason = event.reason.value_or(QString());
    TransferDebugLog::tx(QStringLiteral("peer_decision"), peerId, event.id,
                         {{QStringLiteral("accepted"), false},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("localStatus"), transferStatusName(stored->status)},
                          {QStringLiteral("kind"), transferKindName(stored->kind)},
                          {QStringLiteral("done"), stored->transferredBytes.value_or(0)},
                          {QStringLiteral("total"), stored->bytes.value_or(0)}});
    bool changed = false;
    if (stored->direction == TransferDirection::outgoing) {
        if (stored->status == TransferStatus::cancelled) {
            return;
        }
        TransferStatus next = TransferStatus::failed;
        if (reason == kCancelled) {
            next = TransferStatus::cancelled;
        } else if (reason == kRejected) {
            next = TransferStatus::rejected;
        }
        const bool keep = next == TransferStatus::failed &&
                          (stored->status == TransferStatus::rejected || stored->status == TransferStatus::failed);
        if (!keep) {
            m_context.history->updateMessageStatus(peerId, stored->id, next);
            changed = true;
        }
    } else {
        const bool cancelling = reason == kCancelled;
        const TransferStatus status = stored->status;
        const bool running = status == TransferStatus::receiving || status == TransferStatus::sending ||
                             status == TransferStatus::paused;
        if (status != TransferStatus::cancelled && (running || (cancelling && status == TransferStatus::failed))) {
            const TransferStatus next = cancelling ? TransferStatus::cancelled : TransferStatus::failed;
            QList<TransferFileRecord> records;
            for (const TransferFileRecord& record : stored->folderFiles) {
                records.append(
                    record.status == TransferFileStatus::completed
                        ? record
                        : record.copyWith(cancelling ? TransferFileStatus::cancelled : TransferFileStatus::failed));
            }
            TransferMessageChanges changes;
            changes.status = next;
            changes.folderFiles = records;
            m_context.replaceMessage(peerId, stored->id, stored->copyWith(changes));
            m_context.history->requestSave();
            m_context.announce();
            m_context.folderTransfers->endIncoming(peerId, event.id, cancelling);
            m_context.chunked->endIncoming(peerId, event.id, cancelling);
            // The sender follows a cancel with a recall: the item ended here just now.
            if (cancelling) {
                recordReceiveTime(peerId, event.id);
            }
            changed = true;
        }
    }
    if (changed && m_context.syncKeepScreenOn) {
        m_context.syncKeepScreenOn();
    }
}
