#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"
#include "models/transfer_message.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "utils/async_guard.h"

struct TransferContext;

// Files, images and folders for a contact that cannot be reached: copied into "outgoing_queue"
// of the application-data folder, recorded as queued, and sent oldest first once the contact is
// linked again.
class OutgoingQueue final {
public:
    static constexpr const char* kFallbackFolderName = "ParlioFolder";
    static constexpr int kMaxNameBytes = 255; // the longest file name the common file systems take

    explicit OutgoingQueue(TransferContext& context);
    ~OutgoingQueue();
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // The send path: a file sent again (replacing a queued message), and a failed-file record.
    struct Sender {
        std::function<QCoro::Task<bool>(QString, SelectedTransferFile, TransferKind, std::optional<QString>)> send;
        std::function<bool(const QString&, const SelectedTransferFile&, TransferKind, const std::optional<QString>&)>
            addFailed;
    };
    void setSender(Sender sender) { m_sender = std::move(sender); }
    void dispose() { m_alive.clear(); }

    // True when queued; false (and a failed-file message) when the item could not be staged.
    // `replaces` is the queued message this one takes the place of (an item queued again).
    QCoro::Task<bool> queueOutgoingFile(QString contactId, SelectedTransferFile selection, TransferKind kind,
                                        std::optional<QString> replaces = std::nullopt);
    QCoro::Task<std::optional<SelectedTransferFile>> stageOutgoingSelection(SelectedTransferFile selection);
    // The user cancels a queued item: its staged copy is deleted and it is never sent; false when
    // the stored message is not (or no longer) queued.
    QCoro::Task<bool> cancelQueued(TransferMessage message);
    // Whether the message an item to be sent replaces is still queued (a cancel may have come
    // while the send waited); true when it replaces nothing.
    bool stillQueued(const QString& contactId, const std::optional<QString>& replaces) const;
    QString outgoingQueueDirectory() const;
    // Sends the contact's queued items one by one; one drain per contact at a time. Asked for
    // while one runs, it runs again after it when the contact is linked then.
    QCoro::Task<void> drainQueuedTransfers(QString contactId);
    bool isDraining(const QString& contactId) const { return m_draining.contains(contactId); }

    // "/", "\" and ":" become "_", blanks around are dropped; "", "." and ".." become
    // "ParlioFolder"; at most 255 bytes of UTF-8, cut at a character boundary.
    static QString safeArchiveName(const QString& name);

private:
    TransferContext& m_context;
    Sender m_sender;
    QSet<QString> m_draining;
    QSet<QString> m_drainAgain; // asked for while a drain ran
    AliveFlag m_alive;
};
