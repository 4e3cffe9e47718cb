#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"
#include "state/transfers/file_send_outcome.h"

// The state's send operations as the composer uses them. Each answers whether the send was
// accepted: sent, or queued for a contact that is not online; a file send also tells a pause or
// a cancel on its way apart from a failure.
class ComposerSendPort {
public:
    virtual ~ComposerSendPort() = default;
    virtual QCoro::Task<bool> sendText(QString contactId, QString text) = 0;
    // A clipboard text.
    virtual QCoro::Task<bool> sendKind(QString contactId, QString text) = 0;
    virtual QCoro::Task<FileSendOutcome> sendFile(QString contactId, SelectedTransferFile file, TransferKind kind) = 0;
    virtual QCoro::Task<bool> sendImageGroup(QString contactId, QList<SelectedTransferFile> files) = 0;
};
