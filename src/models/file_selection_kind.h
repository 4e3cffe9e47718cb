#pragma once

#include <array>

#include <QString>

// What a picker asks for; sent to the host by value name. "directory" opens the folder dialog.
enum class FileSelectionKind {
    image,
    video,
    audio,
    file,
    directory,
};

inline constexpr std::array<FileSelectionKind, 5> kFileSelectionKindValues{
    FileSelectionKind::image,
    FileSelectionKind::video,
    FileSelectionKind::audio,
    FileSelectionKind::file,
    FileSelectionKind::directory,
};

inline QString fileSelectionKindName(FileSelectionKind value) {
    switch (value) {
    case FileSelectionKind::image: return QStringLiteral("image");
    case FileSelectionKind::video: return QStringLiteral("video");
    case FileSelectionKind::audio: return QStringLiteral("audio");
    case FileSelectionKind::file: return QStringLiteral("file");
    case FileSelectionKind::directory: return QStringLiteral("directory");
    }
    return {};
}
