#pragma once

#include "models/transfer_message.h"

// A message of a kind, direction and status with nothing else set.
inline TransferMessage testMessage(TransferKind kind, TransferDirection direction, TransferStatus status) {
    TransferMessage m;
    m.id = QStringLiteral("m");
    m.kind = kind;
    m.direction = direction;
    m.status = status;
    return m;
}
