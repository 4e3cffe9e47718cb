#pragma once

#include <array>

#include <QString>

// What happened on the window: files dragged in, dragged out again, or dropped.
enum class FileDropEventType {
    enter,
    exit,
    drop,
};

inline constexpr std::array<FileDropEventType, 3> kFileDropEventTypeValues{
    FileDropEventType::enter,
    FileDropEventType::exit,
    FileDropEventType::drop,
};

inline QString fileDropEventTypeName(FileDropEventType value) {
    switch (value) {
    case FileDropEventType::enter: return QStringLiteral("enter");
    case FileDropEventType::exit: return QStringLiteral("exit");
    case FileDropEventType::drop: return QStringLiteral("drop");
    }
    return {};
}
