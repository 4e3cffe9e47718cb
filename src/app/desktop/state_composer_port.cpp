#include "app/desktop/state_composer_port.h"

#include "state/app_state.h"

// The state's send operations are not there yet: until they are, nothing is accepted, so the
// composer reports every send as not sent instead of pretending success.
QCoro::Task<bool> StateComposerPort::sendText(QString contactId, QString text) {
    Q_UNUSED(contactId);
    Q_UNUSED(text);
    co_return false;
}

QCoro::Task<bool> StateComposerPort::sendKind(QString contactId, QString text) {
    Q_UNUSED(contactId);
    Q_UNUSED(text);
    co_return false;
}

QCoro::Task<bool> StateComposerPort::sendFile(QString contactId, SelectedTransferFile file, TransferKind kind) {
    Q_UNUSED(contactId);
    Q_UNUSED(file);
    Q_UNUSED(kind);
    co_return false;
}

QCoro::Task<bool> StateComposerPort::sendImageGroup(QString contactId, QList<SelectedTransferFile> files) {
    Q_UNUSED(contactId);
    Q_UNUSED(files);
    co_return false;
}
