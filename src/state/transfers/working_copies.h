#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"

class ManagedFolders;

// Working copies of picked items: temporary selections made outside this program in the system
// temporary folder, and the copies staged in "outgoing_queue" for offline contacts.
class WorkingCopies final {
public:
    static constexpr const char* kQueueFolderName = "outgoing_queue";

    static bool isTemporarySelectionPath(const QString& path);
    static bool isQueuedStagingPath(const QString& path);
    // Deletes a temporary selection (and its emptied selection folder) inside the system temporary
    // folder; true when the path was one. Errors are ignored.
    static bool cleanupTemporarySelection(const QString& path);
    // Deletes what lies at the path when the containment check allows it; never fails.
    static QCoro::Task<void> deleteLocalEntity(const ManagedFolders& folders, QString path);
    // Removes the working copy behind a selection whose path differs from its original path.
    static void cleanupOutgoingWorkingCopy(const ManagedFolders& folders, const SelectedTransferFile& selection);
};
