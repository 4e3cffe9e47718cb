#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/file_transfer_event.h"
#include "models/transfer_message.h"
#include "models/utf8_text.h"
#include "utils/async_guard.h"
#include "utils/serial_chain.h"

struct TransferContext;

// The receiving side of chat messages: incoming texts, clipboard texts, inline files and image
// groups stored one after another per peer, held for the user's decision when asked to, the
// decisions sent back and received, and the peer's recall. Nothing a peer sends chooses a path
// here: local paths, statuses and byte counts of a received message are this side's own.
class IncomingMessages final {
public:
    // No sender of this protocol puts more than this in one inline file or attachment.
    static constexpr std::int64_t kMaxInlineBytes = 1'048'576;
    // Decoded payloads one peer may keep waiting for the user's decision; over it new items fail.
    static constexpr std::int64_t kMaxPendingBytesPerPeer = std::int64_t{32} << 20;
    // What a text that could not be kept keeps of itself: enough for the user to tell which it was.
    static constexpr qsizetype kFailedTextChars = 256;
    // A peer's texts refused for the budget (and its files refused while too much of it waits for
    // a decision) share its last such refusal's failed record while that is the newest of the
    // conversation, and for this long in any case: a peer that keeps sending cannot grow the
    // history by one record each, and the user still sees that items were refused.
    static constexpr std::int64_t kSharedRefusalMs = 60'000;
    // Rejected files swept per start: only a stop between a rejection's save and its deletion
    // leaves one, so a few are all there ever are; the rest wait for the next start.
    static constexpr int kMaxRejectedSweep = 256;

    explicit IncomingMessages(TransferContext& context);
    ~IncomingMessages();
    IncomingMessages(const IncomingMessages&) = delete;
    IncomingMessages& operator=(const IncomingMessages&) = delete;

    void dispose() { m_alive.clear(); }

    // Queues the message on the peer's chain. `longText`: its text as the link read it, when that
    // came apart from the message (whose text is then "").
    void handleIncomingMessage(const QString& peerId, const TransferMessage& message,
                               std::optional<Utf8Text> longText = std::nullopt);
    QCoro::Task<void> storeIncomingMessage(QString peerId, TransferMessage message,
                                           std::optional<Utf8Text> longText = std::nullopt);
    // A "messageDecision" of the peer about one of its transfers with us.
    void handleTransferDecision(const QString& peerId, const FileTransferEvent& event);
    // The peer recalls an item it sent: honoured only within the window counted from when this
    // side received the item (the receipt times are kept with the history). A transfer of the
    // item still running is ended first, its partial data deleted.
    QCoro::Task<void> handleIncomingRecall(QString peerId, QString messageId);
    // The item's message was removed here: a transfer of it still running stops, its partial data
    // deleted, and the peer hears that it was not received.
    void endRemovedReceive(const QString& peerId, const QString& messageId);
    // A step of an incoming transfer ran: when it left an incoming item of that id (a chunked file
    // or folder started, completed, held or refused), its receipt time is noted now.
    void noteReceived(const QString& peerId, const QString& messageId);
    // The peer's conversation holds an incoming item of this id.
    bool holdsIncoming(const QString& peerId, const QString& messageId) const;

    QCoro::Task<bool> acceptIncomingMessage(TransferMessage message);
    QCoro::Task<void> rejectIncomingMessage(TransferMessage message);
    // After a load: rejected items whose written file a stop kept from going (the rejection is
    // saved naming it, the file goes after) lose it now. True when a message changed.
    QCoro::Task<bool> sweepRejectedFiles();

    void sendDecision(const QString& peerId, const QString& messageId, bool accepted,
                      std::optional<QString> reason = std::nullopt) const;
    void notifyPeerForIncomingResult(const QString& peerId, const QString& messageId, TransferStatus status) const;

    static bool hasFilePayload(const TransferMessage& message);
    // Writes inline content into the kind's target folder; failed (payload kept) when it cannot.
    TransferMessage saveIncomingMessagePayload(const TransferMessage& message) const;
    QCoro::Task<TransferMessage> finalizePendingLocalMessageFile(TransferMessage message) const;

    // Decoded payload bytes of the peer's items waiting for a decision.
    std::int64_t pendingPayloadBytes(const QString& peerId) const;

private:
    // Why an arriving message is refused (sizes or counts out of range, a payload that is not
    // clean base64 or over the inline limit); none when it can be taken.
    std::optional<QString> refusal(const TransferMessage& message) const;
    // The message would take the peer's items waiting for a decision over their budget.
    bool overPendingBudget(const QString& peerId, const TransferMessage& message) const;
    // The id is already in the peer's conversation: its answer is repeated (or refused when the
    // id is one of ours).
    bool answeredAgain(const QString& peerId, const QString& messageId);
    // Why a text of this many bytes would take the peer's or all peers' texts over their budget.
    std::optional<QString> overTextBudget(const QString& peerId, std::int64_t textBytes) const;
    // What a refusal that shares its record is for.
    enum class Refused { none, textBudget, waitingFiles };
    // An item refused for `why`: when the peer's last refusal of that kind still stands for it, it
    // is answered "receiveFailed" and not recorded (true).
    bool answeredAsRefusedBefore(Refused why, const QString& peerId, const QString& messageId);
    TransferMessage saveIncomingMessageAttachments(const TransferMessage& message) const;
    std::optional<QString> writePayload(TransferKind kind, const QString& name, const QString& payload) const;
    QCoro::Task<void> saveThenDecide(QString peerId, QString messageId, TransferStatus status);
    // The message's record could not be made durable: it shows failed, its written files go.
    void markNotStored(const QString& peerId, const QString& messageId);
    // Removes the received files `written` points at that `before` did not.
    void removeWrittenFiles(const TransferMessage& written, const TransferMessage& before) const;
    // The rejected message's file is gone: it names it no more.
    void forgetRejectedFile(const QString& peerId, const QString& messageId, const QString& path);
    // The message is still there with `status`, and no removal of it is under way.
    bool stillHolds(const QString& peerId, const QString& messageId, TransferStatus status) const;
    void recordReceiveTime(const QString& peerId, const QString& messageId);
    std::uint64_t conversationEndings(const QString& peerId) const;
    bool replaceStored(const QString& peerId, const TransferMessage& message);

    TransferContext& m_context;
    SerialChain m_chain;
    QSet<QString> m_savingBeforeAnswer; // "peer::id" stored, its answer waiting for the disk
    QSet<QString> m_arriving;           // "peer::id" arrived, not yet in its conversation
    QSet<QString> m_recalledArriving;   // of those, recalled by the peer meanwhile
    struct Refusal {
        QString messageId;
        std::int64_t madeAtMs = 0; // steady clock
    };
    // Per peer: the failed record of its last refusal of each kind.
    QHash<QString, Refusal> m_textRefusals;
    QHash<QString, Refusal> m_fileRefusals;
    QHash<QString, Refusal>& refusals(Refused why) { return why == Refused::textBudget ? m_textRefusals : m_fileRefusals; }
    AliveFlag m_alive;
};
