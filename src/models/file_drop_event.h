#pragma once

#include <QList>

#include "models/file_drop_event_type.h"
#include "models/selected_transfer_file.h"

// One event of files dragged over or dropped on the window; only a drop carries files.
struct FileDropEvent {
    FileDropEventType type = FileDropEventType::exit;
    QList<SelectedTransferFile> files;

    static FileDropEvent drop(QList<SelectedTransferFile> files);
    static const FileDropEvent& enter();
    static const FileDropEvent& exit();

    bool operator==(const FileDropEvent&) const = default;
};
