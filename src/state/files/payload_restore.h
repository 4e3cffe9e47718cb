#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "utils/async_guard.h"

class FileMessageStore;

// Writes a message's file again from the inline payload it still holds, when its file is gone:
// into the receive folder of its kind, under a free name. The message then points at the new
// file and holds no payload. An incoming message that had failed becomes received; an outgoing
// one keeps its status (it was never received), and a pending one is never restored: only the
// user's decision saves it.
class PayloadRestore final {
    Q_DISABLE_COPY_MOVE(PayloadRestore)

public:
    struct Options {
        FileMessageStore* messages = nullptr;
        std::function<QString(TransferKind)> receiveFolder;
        std::function<void()> storageChanged;
    };

    explicit PayloadRestore(Options options);
    ~PayloadRestore();

    // The restored message (saved in the history), or none when there was nothing to restore or
    // writing failed (the message then stays as it was).
    QCoro::Task<std::optional<TransferMessage>> restore(TransferMessage message);

    // The message with its payloads written into `folder`; none when nothing could be written.
    static std::optional<TransferMessage> writePayloads(const TransferMessage& message, const QString& folder);

private:
    Options m_options;
    AliveFlag m_alive;
};
