#pragma once

#include <QString>

// A file offered to browsers for download. `path` is the file on disk that downloads read.
struct WebTransferSharedFile {
    QString id;
    QString name;
    qint64 bytes = 0;
    QString path;

    bool operator==(const WebTransferSharedFile&) const = default;
};
