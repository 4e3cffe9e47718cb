#pragma once

#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "state/files/storage_figures.h"

class AppState;

// What the history and settings pages need of the state beyond its own members: the storage
// figures, clearing the cache, opening a record's file and the saved-location line. One place, so
// tests hand in fakes.
struct DesktopStateAccess {
    std::function<StorageSnapshot()> storageSnapshot;
    std::function<QCoro::Task<void>()> clearCache;
    std::function<QCoro::Task<bool>(TransferMessage)> openMessageFile;
    std::function<QString(const TransferMessage&)> savedLocationLabelFor;

    // The state's own operations (the saved-location words follow the state's language).
    static DesktopStateAccess forState(AppState& state);
};
