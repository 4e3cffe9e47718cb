#pragma once

#include <QString>

// One finished browser upload. `receivedAtMicros`: wall time (microseconds since the epoch, UTC)
// at which the upload finished.
struct WebTransferReceivedFile {
    QString id;
    QString name;
    qint64 bytes = 0;
    QString path;
    qint64 receivedAtMicros = 0;

    bool operator==(const WebTransferReceivedFile&) const = default;
};
