#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "models/transfer_kind.h"

// A picked or dropped file or folder. Never stored.
struct SelectedTransferFile {
    QString path; // where it can be read now (possibly a working copy)
    QString name; // the name to show and to send
    std::int64_t bytes = 0; // 0 for a folder
    bool isDirectory = false;
    std::optional<QString> bookmarkBase64; // passed on as the host gave it
    std::optional<QString> originalPath;   // the user's own file when `path` is a working copy

    bool operator==(const SelectedTransferFile&) const = default;
};

// A picked or dropped file paired with the kind it is sent as.
struct SelectedTransferItem {
    SelectedTransferFile file;
    TransferKind kind = TransferKind::file;

    bool operator==(const SelectedTransferItem&) const = default;
};
