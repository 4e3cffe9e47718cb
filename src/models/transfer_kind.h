#pragma once

#include <array>
#include <optional>

#include <QString>

// What a conversation item is: a text, an image (or a group of images), a video, an audio file,
// any other file, a clipboard text, a folder.
// Stored and sent by value name; the order is the declaration order.
enum class TransferKind {
    text,
    image,
    video,
    audio,
    file,
    clipboard,
    folderZip,
};

inline constexpr std::array<TransferKind, 7> kTransferKindValues{
    TransferKind::text,
    TransferKind::image,
    TransferKind::video,
    TransferKind::audio,
    TransferKind::file,
    TransferKind::clipboard,
    TransferKind::folderZip,
};

// A text typed or a clipboard text: the kinds whose content is the message's own text.
inline bool isTextKind(TransferKind kind) {
    return kind == TransferKind::text || kind == TransferKind::clipboard;
}

inline QString transferKindName(TransferKind value) {
    switch (value) {
    case TransferKind::text: return QStringLiteral("text");
    case TransferKind::image: return QStringLiteral("image");
    case TransferKind::video: return QStringLiteral("video");
    case TransferKind::audio: return QStringLiteral("audio");
    case TransferKind::file: return QStringLiteral("file");
    case TransferKind::clipboard: return QStringLiteral("clipboard");
    case TransferKind::folderZip: return QStringLiteral("folderZip");
    }
    return {};
}

// The value whose name is exactly `name` (case-sensitive); absent for any other text.
inline std::optional<TransferKind> transferKindFromName(const QString& name) {
    for (const auto value : kTransferKindValues) {
        if (transferKindName(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}
