#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "models/user_profile.h"
#include "state/history/message_list.h"
#include "state/transfers/text_budget.h"

class ChunkedFileTransfers;
class Clock;
class ContactBook;
class FolderTransfers;
class IdSource;
class LongTextStore;
class LinkServicePort;
class ManagedFolders;
class MessageHistoryPort;
class ReceiveFolders;

// What the transfer components share of the state: the history, the contacts, the link, the
// folders and the hooks of the link component. Built once by Transfers; every pointer outlives it.
struct TransferContext {
    MessageHistoryPort* history = nullptr;
    ContactBook* contacts = nullptr;
    LinkServicePort* link = nullptr; // none: nothing is sent
    ManagedFolders* folders = nullptr;
    LongTextStore* longTexts = nullptr; // none: texts stay whole in the history
    const ReceiveFolders* receiveFolders = nullptr;
    const Clock* clock = nullptr;
    IdSource* ids = nullptr;
    QString dataFolder;
    QString localPeerId;
    // The streaming components behind the seams (never null once Transfers is built).
    ChunkedFileTransfers* chunked = nullptr;
    FolderTransfers* folderTransfers = nullptr;

    std::function<UserProfile()> profile;
    std::function<QString()> languageCode;
    std::function<QCoro::Task<bool>(QString peerId)> ensureConnected;
    std::function<void(const QString& peerId)> markPeerConnected;
    std::function<void(const QString& peerId)> markPeerUnavailable;
    // A socket is held for the peer or its link state is connected.
    std::function<bool(const QString& peerId)> isPeerLinked;
    std::function<void()> notify;
    // One message was added, replaced or removed (what the screens redraw and the counts follow).
    std::function<void(const QString& conversationId, const QString& messageId)> messageChanged;
    // False only when the conversation surely holds no message of that id (kept as messages
    // change, so a new id is told apart without a pass over the list); empty: the list is searched.
    std::function<bool(const QString& conversationId, const QString& messageId)> mayHoldMessage;
    // Whether outgoing messages wait "queued" for the peer (kept as messages change); none (or
    // empty): the list is searched.
    std::function<std::optional<bool>(const QString& conversationId)> hasQueuedMessages;
    // Decoded bytes the conversation's incoming items waiting for a decision hold (kept as messages
    // change); none (or empty): the list is searched.
    std::function<std::optional<std::int64_t>(const QString& conversationId)> pendingIncomingBytes;
    std::function<void()> refreshStorage;
    std::function<void()> syncKeepScreenOn;
    // What peers' texts may take, and what the peer's and all peers' stored texts take now (kept
    // as messages change); empty: no budget.
    TextBudget textBudget;
    std::function<TextBudget::Used(const QString& peerId)> textBytesUsed;
    // Caches the previews of an image or video message (MediaPreviews::withPreviewsCached).
    std::function<QCoro::Task<void>(TransferMessage message, QStringList sources)> previewCache;

    // A fresh "local-" id.
    QString newLocalId() const;
    // The conversation's list (empty when it has none).
    MessageList messagesOf(const QString& contactId) const;
    std::optional<TransferMessage> messageOf(const QString& contactId, const QString& messageId) const;
    // Appends to the end of the contact's list (made when missing); `replaces` names a message
    // whose place it takes in the same step, so one save holds both changes.
    void appendMessage(const QString& contactId, const TransferMessage& message,
                       const std::optional<QString>& replaces = std::nullopt) const;
    void removeMessage(const QString& contactId, const QString& messageId) const;
    // Replaces a message in place (no save) and says so.
    void replaceMessage(const QString& contactId, const QString& messageId, const TransferMessage& message) const;
    void messageTouched(const QString& contactId, const QString& messageId) const;
    void announce() const;
    // The previews of an image or video message; `sources` as for previewCache. Never fails.
    QCoro::Task<void> cachePreviews(TransferMessage message, QStringList sources = {}) const;
};
