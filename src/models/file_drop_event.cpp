/*
 * Builds the drag events: a drop takes over the file list it is given, while enter and exit hand
 * out shared constants.
 */
#include "models/file_drop_event.h"

FileDropEvent FileDropEvent::drop(QList<SelectedTransferFile> files) {
    return FileDropEvent{FileDropEventType::drop, std::move(files)};
}

const FileDropEvent& FileDropEvent::enter() {
    // Built on the first call; the returned reference stays valid until the program ends.
    static const FileDropEvent event{FileDropEventType::enter, {}};
    return event;
}

const FileDropEvent& FileDropEvent::exit() {
    static const FileDropEvent event{FileDropEventType::exit, {}};
    return event;
}
