/*
 * Adapts AppState to the ComposerSendPort interface, so that code written against the interface
 * can send without depending on AppState itself.
 */
#pragma once

#include "app/desktop/composer_send_port.h"

class AppState;

// The composer's sends, answered by the one AppState.
class StateComposerPort final : public ComposerSendPort {
public:
    explicit StateComposerPort(AppState& state) : m_state(state) {}

    QCoro::Task<bool> sendText(QString contactId, QString text) override;
    QCoro::Task<bool> sendKind(QString contactId, QString text) override;
    QCoro::Task<FileSendOutcome> sendFile(QString contactId, SelectedTransferFile file, TransferKind kind) override;
    QCoro::Task<bool> sendImageGroup(QString contactId, QList<SelectedTransferFile> files) override;

private:
    // Held by reference and not owned: the AppState must outlive this port.
    AppState& m_state;
};
