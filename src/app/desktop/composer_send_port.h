#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"

// The state's send operations as the composer uses them. Each answers whether the send was
// accepted: sent, or queued for a contact that is not online.
class ComposerSendPort {
public:
    virtual ~ComposerSendPort() = default;
    virtual QCoro::Task<bool> sendText(QString contactId, QString text) = 0;
    // A clipboard text.
    virtual QCoro::Task<bool> sendKind(QString contactId, QString text) = 0;
    virtual QCoro::Task<bool> sendFile(QString contactId, SelectedTransferFile file, TransferKind kind) = 0;
    virtual QCoro::Task<bool> sendImageGroup(QString contactId, QList<SelectedTransferFile> files) = 0;
};
