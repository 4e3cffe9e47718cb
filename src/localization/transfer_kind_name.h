#pragma once

#include "models/transfer_kind.h"

// The transfer kinds as the text labels know them; the names equal those of TransferKind.
enum class TransferKindName { text, image, video, audio, file, clipboard, folderZip };

// The label kind of the transfer kind of the same name.
inline TransferKindName transferKindNameOf(TransferKind kind) {
    switch (kind) {
    case TransferKind::text:
        return TransferKindName::text;
    case TransferKind::image:
        return TransferKindName::image;
    case TransferKind::video:
        return TransferKindName::video;
    case TransferKind::audio:
        return TransferKindName::audio;
    case TransferKind::file:
        return TransferKindName::file;
    case TransferKind::clipboard:
        return TransferKindName::clipboard;
    case TransferKind::folderZip:
        return TransferKindName::folderZip;
    }
    return TransferKindName::file;
}
