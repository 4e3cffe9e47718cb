/*
 * Hands the composer's four kinds of send to AppState and returns its tasks as they are, so
 * results and failures reach the composer unchanged. Nothing is checked or stored on the way.
 */
#include "app/desktop/state_composer_port.h"

#include "state/app_state.h"

QCoro::Task<bool> StateComposerPort::sendText(QString contactId, QString text) {
    return m_state.sendText(std::move(contactId), std::move(text));
}

QCoro::Task<bool> StateComposerPort::sendKind(QString contactId, QString text) {
    return m_state.sendKind(std::move(contactId), std::move(text));
}

QCoro::Task<FileSendOutcome> StateComposerPort::sendFile(QString contactId, SelectedTransferFile file, TransferKind kind) {
    // Uses the variant that yields a FileSendOutcome, where the other sends yield a bool.
    return m_state.sendFileWithOutcome(std::move(contactId), std::move(file), kind);
}

QCoro::Task<bool> StateComposerPort::sendImageGroup(QString contactId, QList<SelectedTransferFile> files) {
    return m_state.sendImageGroup(std::move(contactId), std::move(files));
}
