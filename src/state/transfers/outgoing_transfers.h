#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "state/transfers/file_send_outcome.h"
#include "state/transfers/transfer_seams.h"
#include "utils/async_guard.h"
#include "utils/serial_chain.h"

class OutgoingQueue;
struct TransferContext;

// Everything sent on the user's behalf: texts, clipboard texts, files (inline up to the inline
// limit by their real size, else chunked), image groups, folders and resends. File and folder
// jobs of one contact run one after another in that contact's chain; texts, clipboard texts and
// image groups go straight out.
class OutgoingTransfers final {
public:
    // Decoded payloads of one image group message; a larger selection is split into several.
    static constexpr std::int64_t kMaxGroupPayloadBytes = std::int64_t{16} << 20;

    OutgoingTransfers(TransferContext& context, OutgoingQueue& queue);
    ~OutgoingTransfers();
    OutgoingTransfers(const OutgoingTransfers&) = delete;
    OutgoingTransfers& operator=(const OutgoingTransfers&) = delete;

    void dispose() { m_alive.clear(); }

    QCoro::Task<bool> sendText(QString contactId, QString text);
    QCoro::Task<bool> sendKind(QString contactId, QString text); // a clipboard text, sent as given
    QCoro::Task<bool> sendFile(QString contactId, SelectedTransferFile selection, TransferKind kind);
    // As sendFile, telling a pause or a cancel apart from a failure.
    QCoro::Task<FileSendOutcome> sendFileWithOutcome(QString contactId, SelectedTransferFile selection,
                                                     TransferKind kind);
    // As sendFile; the message `replaces` leaves the list in the same step that records the new
    // one (the offline queue's drain), so no save ever holds neither.
    QCoro::Task<bool> sendFileReplacing(QString contactId, SelectedTransferFile selection, TransferKind kind,
                                        std::optional<QString> replaces);
    QCoro::Task<bool> sendImageGroup(QString contactId, QList<SelectedTransferFile> images);
    QCoro::Task<bool> resendMessage(TransferMessage message);

    // Runs a job after every job queued before it for the contact; a failed job never stops the next.
    QCoro::Task<bool> enqueueOutgoingTransfer(QString contactId, std::function<QCoro::Task<bool>()> job);
    // Records the failed-file message of a selection that could not be sent; always false.
    bool addFailedFileMessage(const QString& contactId, const SelectedTransferFile& selection, TransferKind kind,
                              const std::optional<QString>& replaces = std::nullopt);

    // The files of inline sends and image groups on their way (sources and working copies).
    QStringList filesInUse() const { return *m_inlineFiles; }

    static bool canResendMessage(const TransferMessage& message);
    static bool canShowTransferDetails(const TransferMessage& message);
    static bool canCancelTransfer(const TransferMessage& message);
    static bool canPauseTransfer(const TransferMessage& message);
    static bool canResumeTransfer(const TransferMessage& message);
    static bool isChunkedTransferMessage(const TransferMessage& message);
    static std::optional<double> transferProgressFor(const TransferMessage& message);
    // The title of an image group of `count` images in a language.
    static QString imageGroupTitle(int count, const QString& languageCode);

private:
    QCoro::Task<FileSendOutcome> sendFileOutcome(QString contactId, SelectedTransferFile selection,
                                                 TransferKind kind, std::optional<QString> replaces);
    QCoro::Task<FileSendOutcome> sendFileConnected(QString contactId, SelectedTransferFile selection,
                                                   TransferKind kind, std::optional<QString> replaces);
    // Why a streamed transfer (file or folder) under the id did not end sent.
    FileSendOutcome unsentOutcome(const QString& contactId, const QString& messageId) const;
    // False (and logged) when the peer's reader would drop the message's line and end the link.
    bool fitsPeer(const TransferMessage& message) const;
    QCoro::Task<bool> sendMessageWithReconnect(QString contactId, TransferMessage message);
    QCoro::Task<bool> sendGroup(QString contactId, QList<SelectedTransferFile> images,
                                QList<TransferAttachment> attachments);
    TransferMessage newMessage(const QString& contactId, TransferKind kind, TransferStatus status) const;
    void recordAndAnnounce(const QString& contactId, const TransferMessage& message,
                           const std::optional<QString>& replaces = std::nullopt);
    // Whether a failed send is recorded as failed, or left to the caller (a drained item that goes
    // back into the queue).
    enum class FailureStatus { record, keep };
    // Records a "sending" message, sends it and settles it as sent or failed; the peer counts as
    // connected again once it took the message.
    // `recorded` is the form kept in the history when it differs from the one sent (a long text
    // kept apart).
    QCoro::Task<bool> recordAndSend(QString contactId, TransferMessage message,
                                    std::optional<QString> replaces = std::nullopt,
                                    FailureStatus onFailure = FailureStatus::record,
                                    std::optional<TransferMessage> recorded = std::nullopt);
    // The message as the history keeps it: a long text in a file of its own, or whole when that
    // file could not be written (the user's own text is never dropped).
    QCoro::Task<TransferMessage> keptForm(TransferMessage message);

    TransferContext& m_context;
    OutgoingQueue& m_queue;
    SerialChain m_chains;
    std::shared_ptr<QStringList> m_inlineFiles = std::make_shared<QStringList>();
    AliveFlag m_alive;
};
